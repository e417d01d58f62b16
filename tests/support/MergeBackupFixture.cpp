// SPDX-License-Identifier: GPL-3.0-or-later
#include "MergeBackupFixture.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "FileBytes.h"

MergeBackupFixture::MergeBackupFixture(const QString &root, bool laterColumns, const QString &guidColumn)
    : m_root(root)
{
    QDir().mkpath(root);
    // The cached sms.db is made in the device's iOS 6 layout; laterColumns and guidColumn pass
    // straight through to IOS6SmsDbFixture.
    m_sms = std::make_unique<IOS6SmsDbFixture>(cachedSmsDb(), IOS6SmsDbFixture::Device, laterColumns, guidColumn);
}

MergeBackupFixture::MergeBackupFixture(const QString &root, OwnSmsDb)
    : m_root(root)
{
    // Only the cached sms.db's folder is made, so the caller can create its own database there;
    // m_sms stays empty and sms() throws.
    QDir().mkpath(QFileInfo(cachedSmsDb()).absolutePath());
}

MergeBackupFixture::~MergeBackupFixture() = default;

IOS6SmsDbFixture &MergeBackupFixture::sms()
{
    // m_sms is null after writeBackup and, with OwnSmsDb, from the start.
    if (!m_sms)
        throw std::logic_error("the cached sms.db is closed once the backup is written");
    return *m_sms;
}

QDir MergeBackupFixture::cacheDir() const
{
    // The path is derived from m_root on each call; nothing is created here.
    return QDir(QDir(m_root).absoluteFilePath(QStringLiteral("cache")));
}

QDir MergeBackupFixture::backupDir() const
{
    return QDir(QDir(m_root).absoluteFilePath(QStringLiteral("backup")));
}

QString MergeBackupFixture::cachedSmsDb() const
{
    return IOS6SmsDbFixture::smsDbPath(cacheDir());
}

QString MergeBackupFixture::storedSmsDb() const
{
    // The backup keeps its sms.db under the file id rather than its relative path.
    return backupDir().absoluteFilePath(smsDbFileId());
}

QString MergeBackupFixture::catalogue() const
{
    return backupDir().absoluteFilePath(QStringLiteral("Manifest.mbdb"));
}

QString MergeBackupFixture::smsDbFileId()
{
    return BackupGenerator::storedName(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
}

void MergeBackupFixture::writeBackup(const BackupGenerator::Options &options,
                                     const QList<BackupGenerator::File> &extraFiles)
{
    // The fixture is destroyed before its file is read, so the bytes copied into the backup are
    // those of the closed database.
    m_sms.reset();
    const QString home = QStringLiteral("HomeDomain");
    const QString media = QStringLiteral("MediaDomain");
    // Each folder record comes before the entries beneath it; the settings plist is the backup's
    // stored file besides the sms.db, and the media folders hold no files.
    QList<BackupGenerator::File> files = {
        BackupGenerator::folder(home, QStringLiteral("Library")),
        BackupGenerator::folder(home, QStringLiteral("Library/SMS")),
        BackupGenerator::file(home, QStringLiteral("Library/SMS/sms.db"), readWholeFile(cachedSmsDb())),
        BackupGenerator::folder(home, QStringLiteral("Library/Preferences")),
        BackupGenerator::file(home, QStringLiteral("Library/Preferences/com.example.settings.plist"),
                              QByteArray("<plist>settings</plist>")),
        BackupGenerator::folder(media, QStringLiteral("Library")),
        BackupGenerator::folder(media, QStringLiteral("Library/SMS")),
        BackupGenerator::folder(media, QStringLiteral("Library/SMS/Attachments")),
    };
    // Extra files come after the default ones.
    files += extraFiles;
    BackupGenerator::write(backupDir().absolutePath(), files, options);
}

void MergeBackupFixture::recache()
{
    // QFile::copy does not overwrite an existing file, so the cached one is removed first; if it
    // cannot be removed, the copy fails and this throws.
    QFile::remove(cachedSmsDb());
    if (!QFile::copy(storedSmsDb(), cachedSmsDb()))
        throw std::runtime_error("cannot copy the backup's sms.db into the cache");
}
