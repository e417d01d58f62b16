// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

// A backup folder as iOS 10 and later leave it: Manifest.db (an SQLite
// catalogue) in place of Manifest.mbdb, with Manifest.plist, Status.plist
// and Info.plist beside it.
namespace LaterIosBackup
{

struct Info
{
    QString deviceName = QStringLiteral("Ann's iPhone");
    QString displayName = QStringLiteral("Ann's iPhone");
    QDateTime lastBackupDate = QDateTime(QDate(2021, 3, 4), QTime(10, 0), Qt::UTC);
    QString productVersion = QStringLiteral("14.4");
    bool writeInfoPlist = true;
};

// Writes the folder (created when missing); its absolute path.
QString write(const QString &folder, const Info &info = Info());

} // namespace LaterIosBackup
