// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppHomeFixture.h"

#include <QFileInfo>

#include <stdexcept>

#include "AppFolders.h"
#include "FileBytes.h"
#include "IOS6SmsDbFixture.h"
#include "SampleBackups.h"
#include "TempBackupRoot.h"

namespace AppHomeFixture
{

namespace
{

// mkpath also succeeds when the folder already exists, so a repeated call returns the same folder.
// Only a failure throws.
QDir makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create " + path.toStdString());
    return QDir(path);
}

} // namespace

QDir addLocalDatabase(const QString &name)
{
    return makeFolder(localDatabasesDir().filePath(name));
}

QDir addStoredDeviceFolder(const QString &name)
{
    return makeFolder(appDataDir().filePath(QStringLiteral("virtual_ios/") + name));
}

QDir addStoredDevice(const QString &name, int conversations)
{
    const QDir root = addStoredDeviceFolder(name);
    SampleBackups::writeIOS6SmsDb(IOS6SmsDbFixture::smsDbPath(root), conversations, name);
    return root;
}

QByteArray writeDamagedSmsDb(const QDir &root)
{
    const QString path = IOS6SmsDbFixture::smsDbPath(root);
    // The folder that holds sms.db is created before the bytes are written.
    makeFolder(QFileInfo(path).absolutePath());
    // Twenty-five bytes repeated 200 times give 5000 bytes of plain text with no SQLite header.
    // The same bytes are returned to the caller.
    const QByteArray bytes = QByteArray("this is no database file\n").repeated(200);
    writeWholeFile(path, bytes);
    return bytes;
}

void rememberTempBackupRoot(const QString &folder)
{
    // The folder text is stored as UTF-8 in the file named kTempBackupPathFileName inside the
    // application-data folder.
    writeWholeFile(appDataDir().absoluteFilePath(QLatin1String(kTempBackupPathFileName)), folder.toUtf8());
}

} // namespace AppHomeFixture
