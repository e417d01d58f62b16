// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolStandIn.h"

#include <QFile>

bool writeToolStandIn(const QString &path, const QByteArray &output, int exitCode, int signal)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "#!/bin/sh\ncat <<'END_OF_OUTPUT'\n" + output + "\nEND_OF_OUTPUT\n";
    if (signal != 0)
        text += "ulimit -c 0\nkill -" + QByteArray::number(signal) + " $$\n";
    text += "exit " + QByteArray::number(exitCode) + "\n";
    if (script.write(text) != text.size())
        return false;
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
