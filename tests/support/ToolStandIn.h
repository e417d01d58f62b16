// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What a stand-in for a program does: it waits (seconds; below 0 until it
// is killed), prints output on standard output and errors on standard
// error, and then ends with exitCode, or, when signal is not 0, by that
// signal sent to itself (leaving no core file).
struct ToolStandIn
{
    QByteArray output;
    QByteArray errors;
    int exitCode = 0;
    int signal = 0;
    double seconds = 0;
};

// Writes an executable shell script at path that stands in for a program.
// Each run appends its arguments as a line to path + ".calls", and
// "finished" when it ends by itself. Returns false when the file cannot be
// written.
bool writeToolStandIn(const QString &path, const ToolStandIn &tool);
bool writeToolStandIn(const QString &path, const QByteArray &output, int exitCode, int signal = 0);

// The device backup tool as the program's runner finds it (AppleMobileBackup
// in the folder LARKSPAN_MOBILE_DEVICE_DIR names), played by a stand-in in a
// folder of its own.
class BackupToolStandIn
{
public:
    // From here on the runner starts this stand-in in place of the tool.
    void use(const ToolStandIn &tool);
    // The stand-in the table names for a phone, or else the shipped tool.
    void useFor(const QString &name, const QHash<QString, ToolStandIn> &table);
    // The stand-in's runs: the arguments of each, and "finished" after each
    // that ended by itself.
    QStringList calls() const;

private:
    QString path() const;

    QTemporaryDir m_folder;
};
