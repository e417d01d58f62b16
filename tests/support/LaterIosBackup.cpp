// SPDX-License-Identifier: GPL-3.0-or-later
#include "LaterIosBackup.h"

#include <QDir>

#include "FileBytes.h"
#include "Sqlite3DB.h"

namespace
{

// Wraps body, which must already be a run of key and value items, in the XML prolog, the plist
// DOCTYPE and one top-level dict, encoding it as UTF-8 to match the declaration.
QByteArray plistText(const QString &body)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n<dict>\n")
        + body.toUtf8() + QByteArrayLiteral("</dict>\n</plist>\n");
}

QString stringItem(const QString &key, const QString &value)
{
    // Key and value are both HTML-escaped, so a device name holding "&" or "<" still yields
    // well-formed XML.
    return QStringLiteral("<key>%1</key><string>%2</string>\n").arg(key.toHtmlEscaped(), value.toHtmlEscaped());
}

// The time is shifted to UTC before ISO formatting, so the text ends in "Z" whatever zone the
// caller gave; the key is not escaped, so only plain keys belong here.
QString dateItem(const QString &key, const QDateTime &value)
{
    return QStringLiteral("<key>%1</key><date>%2</date>\n").arg(key, value.toUTC().toString(Qt::ISODate));
}

} // namespace

QString LaterIosBackup::write(const QString &folder, const Info &info)
{
    // mkpath also makes missing parent folders; its result goes unchecked, so a folder that cannot
    // be made shows up as the throw from openThrow below.
    QDir().mkpath(folder);
    const QDir dir(folder);
    {
        // The database lives in its own scope so that Manifest.db is closed before any property
        // list is written beside it.
        Sqlite3DB db;
        db.openThrow(dir.filePath(QStringLiteral("Manifest.db")), Sqlite3DB::ReadWriteCreate);
        // Both tables are created empty: no file record or property row is written, so the
        // catalogue lists no stored files.
        db.executeThrow(Sqlite3Sql("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, "
                                   "flags INTEGER, file BLOB)"));
        db.executeThrow(Sqlite3Sql("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)"));
        db.close();
    }
    // One fixed device id goes into Manifest.plist and Info.plist alike, so the two files name the
    // same device.
    const QString uniqueId = QStringLiteral("00008030-001A2B3C4D5E6F70");
    // Manifest.plist nests the device name, product version and device id in a Lockdown
    // dictionary, and puts the backup date, a false IsEncrypted and its own Version at the top
    // level.
    writeWholeFile(dir.filePath(QStringLiteral("Manifest.plist")),
                   plistText(QStringLiteral("<key>Lockdown</key>\n<dict>\n") + stringItem("DeviceName", info.deviceName)
                             + stringItem("ProductVersion", info.productVersion)
                             + stringItem("UniqueDeviceID", uniqueId) + QStringLiteral("</dict>\n")
                             + dateItem("Date", info.lastBackupDate)
                             + QStringLiteral("<key>IsEncrypted</key><false/>\n") + stringItem("Version", "10.0")));
    writeWholeFile(dir.filePath(QStringLiteral("Status.plist")),
                   plistText(stringItem("SnapshotState", "finished") + stringItem("Version", "3.3")
                             + dateItem("Date", info.lastBackupDate)));
    // With writeInfoPlist false the folder holds only Manifest.db, Manifest.plist and
    // Status.plist, for code that has to cope without Info.plist.
    if (info.writeInfoPlist)
        writeWholeFile(
            dir.filePath(QStringLiteral("Info.plist")),
            plistText(stringItem("Device Name", info.deviceName) + stringItem("Display Name", info.displayName)
                      + dateItem("Last Backup Date", info.lastBackupDate) + stringItem("Product Type", "iPhone12,1")
                      + stringItem("Product Version", info.productVersion)
                      + stringItem("Unique Identifier", uniqueId)));
    return dir.absolutePath();
}
