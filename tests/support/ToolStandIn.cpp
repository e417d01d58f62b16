// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolStandIn.h"

#include <QFile>

#include <gtest/gtest.h>

#include "DeviceStackFixture.h"
#include "MobileDeviceFramework.h"

bool writeToolStandIn(const QString &path, const ToolStandIn &tool)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // $0 is the script's own path, so each run appends its arguments to a calls file beside the
    // script.
    QByteArray text = "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\n";
    // Waiting for the end of standard input, which its caller keeps open,
    // lasts until the stand-in is killed and leaves no process behind.
    if (tool.seconds < 0)
        text += "while read -r line; do :; done\n";
    else if (tool.seconds > 0)
        text += "sleep " + QByteArray::number(tool.seconds) + "\n";
    // The quoted heredoc delimiter keeps the shell from expanding anything in output, so its bytes
    // come out as given, followed by a newline.
    text += "cat <<'END_OF_OUTPUT'\n" + tool.output + "\nEND_OF_OUTPUT\n";
    if (!tool.errors.isEmpty())
        text += "cat >&2 <<'END_OF_OUTPUT'\n" + tool.errors + "\nEND_OF_OUTPUT\n";
    text += "echo finished >> \"$0.calls\"\n";
    if (tool.signal != 0)
        text += "ulimit -c 0\nkill -" + QByteArray::number(tool.signal) + " $$\n";
    text += "exit " + QByteArray::number(tool.exitCode) + "\n";
    if (script.write(text) != text.size())
        return false;
    script.close();
    // Only the owner may read, write and run the script.
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool writeToolStandIn(const QString &path, const QByteArray &output, int exitCode, int signal)
{
    ToolStandIn tool;
    tool.output = output;
    tool.exitCode = exitCode;
    tool.signal = signal;
    return writeToolStandIn(path, tool);
}

QString BackupToolStandIn::path() const
{
    return m_folder.filePath(QStringLiteral("AppleMobileBackup"));
}

void BackupToolStandIn::use(const ToolStandIn &tool)
{
    // An ASSERT failing here ends only this method, so the caller's test goes on with the failure
    // recorded.
    ASSERT_TRUE(m_folder.isValid());
    ASSERT_TRUE(writeToolStandIn(path(), tool));
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(m_folder.path()));
}

void BackupToolStandIn::useFor(const QString &name, const QHash<QString, ToolStandIn> &table)
{
    if (table.contains(name))
        use(table.value(name));
    else
        qputenv(kMobileDeviceDirVariable, QFile::encodeName(deviceStackDir()));
}

QStringList BackupToolStandIn::calls() const
{
    QFile calls(path() + QStringLiteral(".calls"));
    if (!calls.open(QIODevice::ReadOnly))
        return QStringList();
    // Empty parts are skipped, so the trailing newline adds no empty entry; a missing calls file,
    // before any run, gives an empty list.
    return QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
