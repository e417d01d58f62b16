// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Writes an executable shell script at path that stands in for a program:
// it prints output on standard output and then ends with exitCode, or, when
// signal is not 0, by that signal sent to itself (leaving no core file).
// Returns false when the file cannot be written.
bool writeToolStandIn(const QString &path, const QByteArray &output, int exitCode, int signal = 0);
