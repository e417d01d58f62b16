// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "BackupGenerator.h"
#include "IOS9SmsDbFixture.h"

// Phones' message databases and the iTunes backups that hold them, for the
// roads that read from or write into a backup.
namespace SampleBackups
{

// A phone's iOS 6 sms.db written at path, with one-to-one SMS conversations
// of two messages each: conversation i with "<numbers>000i" holds "Hello i"
// (received, guid "<guids>i-in") and "Reply i" (sent, guid "<guids>i-out").
// A phone that receives the sample local database's messages wants numbers
// other than its "+15550000001".
void writeIOS6SmsDb(const QString &path, int conversations, const QString &guids = QString(),
                    const QString &numbers = QStringLiteral("+1555000"));
// The same as bytes, with guids "i-in" and "i-out".
QByteArray ios6SmsDb(int conversations);

// A phone's own sms.db of iOS 7, 8 or 9 (IOS9SmsDbFixture): an SMS
// conversation with "+15555550123" holding a received message and a sent
// one with a picture, and a message the phone deleted before (iOS 9 keeps
// its guid in deleted_messages).
QByteArray phoneSmsDb(IOS9SmsDbFixture::Release release);
// The same written at path.
void writePhoneSmsDb(const QString &path, IOS9SmsDbFixture::Release release);

// The records of a backup whose one file is the sms.db, with its folders.
QList<BackupGenerator::File> smsDbFiles(const QByteArray &smsDb);

// Writes a backup into the user's backup folder, where the backup list finds
// it; its absolute folder path.
QString writeItunesBackup(const QString &name, const QList<BackupGenerator::File> &files,
                          const BackupGenerator::Options &options = BackupGenerator::Options());

// The path of the stored sms.db of a backup folder.
QString storedSmsDb(const QString &backupFolder);

} // namespace SampleBackups
