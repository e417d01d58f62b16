// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportFileReader.h"

#include <QDir>
#include <QFile>

QByteArray readExportedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Writing fails because of the missing subfolder of the temp folder. Nothing here creates that
// subfolder.
QString unwritableExportPath(const QString &fileName)
{
    return QDir::temp().filePath(QStringLiteral("no-such-folder-for-exports/") + fileName);
}
