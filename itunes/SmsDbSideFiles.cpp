// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmsDbSideFiles.h"

#include <QFile>
#include <QtGlobal>

const QStringList &smsDbSideSuffixes()
{
    static const QStringList suffixes = {QStringLiteral("-wal"), QStringLiteral("-journal"), QStringLiteral("-shm")};
    return suffixes;
}

qint64 maxSmsDbSideFileSize(qint64 smsDbSize)
{
    // A negative size counts as 0; a 10 MB database allows 2 × 10 + 64 = 84 MB.
    return 2 * qMax<qint64>(smsDbSize, 0) + (qint64(64) << 20);
}

void removeWithSideFiles(const QString &path)
{
    // Failed removals, such as a side file that does not exist, are ignored.
    QFile::remove(path);
    for (const QString &suffix : smsDbSideSuffixes())
        QFile::remove(path + suffix);
}
