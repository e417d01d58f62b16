// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>

// The folder under which the backup program keeps one sub-folder per device
// backup: "Apple Computer/MobileSync/Backup" inside the user's data home, the
// same base the application-data folder uses. Whether the folder itself
// exists is not tested, and nothing is created.
QDir itunesBackupRoot();

// A backup made by iOS 10 or later: its catalogue is Manifest.db, and it has
// no Manifest.mbdb, the catalogue this program reads.
bool isLaterIosBackup(const QString &folderPath);

// One sentence, plain text, telling which backup of iOS 10 or later the
// folder holds (the device's name, the backup's date and the iOS version, as
// its Info.plist gives them) and that backups of iOS 5 to 9 are the ones
// this program reads. Without a readable Info.plist the folder's name stands
// for the device's.
QString laterIosBackupNote(const QString &folderPath);
