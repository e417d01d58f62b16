// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleBackups.h"

#include <QDir>
#include <QTemporaryDir>

#include "BackupFolders.h"
#include "FileBytes.h"
#include "IOS6SmsDbFixture.h"

namespace SampleBackups
{

// Everything goes in one begin/commit. For conversation i the number is numbers plus i padded to
// four digits: "+1555000" with i = 7 gives "+15550000007". The guid prefix is guids plus i. The
// received message is dated 400000000 + 100·i and the sent one 50 seconds later; the last argument
// is 0 for the received message and 1 for the sent one.
void writeIOS6SmsDb(const QString &path, int conversations, const QString &guids, const QString &numbers)
{
    IOS6SmsDbFixture sms(path, IOS6SmsDbFixture::Device);
    sms.begin();
    for (int i = 1; i <= conversations; ++i) {
        const QString number = numbers + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString guid = guids + QString::number(i);
        const qint64 handle = sms.addHandle(number);
        const qint64 chat = sms.addChat(QStringLiteral("SMS;-;") + number, number);
        sms.joinChatHandle(chat, handle);
        sms.addMessage(chat, handle, guid + QStringLiteral("-in"), QStringLiteral("Hello %1").arg(i),
                       400000000 + i * 100, 0);
        sms.addMessage(chat, handle, guid + QStringLiteral("-out"), QStringLiteral("Reply %1").arg(i),
                       400000000 + i * 100 + 50, 1);
    }
    sms.commit();
}

// The temporary folder is removed when the function returns, so the file is read into bytes before
// that.
QByteArray ios6SmsDb(int conversations)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    writeIOS6SmsDb(path, conversations);
    return readWholeFile(path);
}

// The first message is deleted only after the other rows are added, in the same transaction, so
// its removal takes place among live rows. The sent message's text is a single U+FFFC and stands
// for the attachment added to it.
void writePhoneSmsDb(const QString &path, IOS9SmsDbFixture::Release release)
{
    const QString number = QStringLiteral("+15555550123");
    IOS9SmsDbFixture sms(path, release);
    sms.begin();
    const qint64 handle = sms.addHandle(number);
    const qint64 chat = sms.addChat({handle}, number);
    const qint64 gone = sms.addMessage({chat, handle, QStringLiteral("0E7B9C31-4D2A-4C85-B6F0-91D3A5E8C724"),
                                        QStringLiteral("See you at 8"), 469990000});
    sms.addMessage({chat, handle, QStringLiteral("5A0C2E47-1B9D-4F36-8E21-7C4D0B9A3F12"),
                    QStringLiteral("Are you home?"), 470000000});
    // A picture alone stands as the object replacement character.
    const qint64 sent = sms.addMessage({chat, handle, QStringLiteral("C81F3D20-6E5A-4B7C-9D13-2A8E4F6B0C59"),
                                        QString(QChar(0xFFFC)), 470000100, QStringLiteral("SMS"), true});
    sms.addAttachment(sent, QStringLiteral("7F3E1A92-0C4B-4D6E-A85B-3E9D2C1F6B07"),
                      QStringLiteral("~/Library/SMS/Attachments/4f/15/7F3E1A92-0C4B-4D6E-A85B-3E9D2C1F6B07/"
                                     "IMG_0412.JPG"),
                      1843214);
    sms.deleteMessage(gone);
    sms.commit();
}

QByteArray phoneSmsDb(IOS9SmsDbFixture::Release release)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sms.db"));
    writePhoneSmsDb(path, release);
    return readWholeFile(path);
}

// Each parent folder's record comes before the sms.db record, from the domain root down to
// Library/SMS.
QList<BackupGenerator::File> smsDbFiles(const QByteArray &smsDb)
{
    using G = BackupGenerator;
    return {
        G::folder("HomeDomain", ""),
        G::folder("HomeDomain", "Library"),
        G::folder("HomeDomain", "Library/SMS"),
        G::file("HomeDomain", "Library/SMS/sms.db", smsDb),
    };
}

// The backup is written into a folder called name under itunesBackupRoot; the function returns
// that folder's absolute path.
QString writeItunesBackup(const QString &name, const QList<BackupGenerator::File> &files,
                          const BackupGenerator::Options &options)
{
    const QString folder = itunesBackupRoot().absoluteFilePath(name);
    BackupGenerator::write(folder, files, options);
    return QDir(folder).absolutePath();
}

// The sms.db is located under the name BackupGenerator::storedName gives for HomeDomain plus its
// relative path, not under its plain file name.
QString storedSmsDb(const QString &backupFolder)
{
    return QDir(backupFolder)
        .absoluteFilePath(
            BackupGenerator::storedName(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")));
}

} // namespace SampleBackups
