// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "AppFolders.h"
#include "BoundedRead.h"
#include "PlistNode.h"

namespace
{

// Info.plist carries the backed-up applications' data besides the few values
// read here; one beyond this is not worth reading for them.
constexpr qint64 kMaxInfoPlistSize = qint64(64) << 20;

QString trText(const char *source)
{
    return QCoreApplication::translate("BackupFolders", source);
}

// Returns a null node, which is not a dictionary, when the file cannot be opened, cannot be read
// whole or exceeds 64 MB. laterIosBackupNote then falls back on the folder's name and the plain
// version text.
PlistNode readInfoPlist(const QString &folderPath)
{
    QFile file(QDir(folderPath).absoluteFilePath(QStringLiteral("Info.plist")));
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly) || readWithin(file, kMaxInfoPlistSize, bytes) != BoundedRead::Whole)
        return PlistNode();
    return PlistNode::fromData(bytes);
}

} // namespace

QDir itunesBackupRoot()
{
    return QDir(QDir(dataHomeDir()).absoluteFilePath(QStringLiteral("Apple Computer/MobileSync/Backup")));
}

bool isLaterIosBackup(const QString &folderPath)
{
    const QDir folder(folderPath);
    // Only Manifest.db must be a regular file. Manifest.mbdb must merely not exist, so a folder
    // holding both catalogues does not count as a later backup.
    return QFileInfo(folder.filePath(QStringLiteral("Manifest.db"))).isFile()
        && !QFileInfo::exists(folder.filePath(QStringLiteral("Manifest.mbdb")));
}

QString laterIosBackupNote(const QString &folderPath)
{
    const PlistNode info = readInfoPlist(folderPath);
    QString name;
    QDateTime date;
    QString version;
    if (info.isDict()) {
        name = info.dictItem(QStringLiteral("Device Name")).toString();
        // Device Name is preferred, and Display Name is used only when it is absent or empty.
        if (name.isEmpty())
            name = info.dictItem(QStringLiteral("Display Name")).toString();
        date = info.dictItem(QStringLiteral("Last Backup Date")).toDateTime();
        version = info.dictItem(QStringLiteral("Product Version")).toString();
    }
    // Used both when Info.plist is unreadable and when it names no device.
    if (name.isEmpty())
        name = QDir(folderPath).dirName();
    if (version.isEmpty())
        version = trText("10 or later");
    // A missing or unparsable Last Backup Date selects the sentence without a date, so no invalid
    // date is ever formatted.
    if (!date.isValid())
        return trText("The iTunes Backup of \"%1\" with iOS %2 cannot be loaded: this program reads backups of iOS 5 "
                      "to 9.")
            .arg(name, version);
    // The date is shown in local time, in the system locale's short format.
    return trText("The iTunes Backup of \"%1\" made on %2 with iOS %3 cannot be loaded: this program reads backups "
                  "of iOS 5 to 9.")
        .arg(name, QLocale::system().toString(date.toLocalTime(), QLocale::ShortFormat), version);
}
