// SPDX-License-Identifier: GPL-3.0-or-later
// Merges into sms.db files as the phones of iOS 7, 8 and 9 keep them, with
// their own tables and triggers (IOS9SmsDbFixture).

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "DbInspect.h"
#include "IOS6MessageDb.h"
#include "IOS6RestoreMessagesThread.h"
#include "IOS6SmsDbFixture.h"
#include "IOS9SmsDbFixture.h"
#include "MergeBackupFixture.h"
#include "PhoneDbTables.h"
#include "RecordingProgress.h"
#include "SampleBackups.h"
#include "ThreadedSuite.h"

namespace
{

using Fixture = IOS9SmsDbFixture;

const QString kFriend = QStringLiteral("+15555550123");
const QString kSecondFriend = QStringLiteral("+15555550177");
const QString kThirdFriend = QStringLiteral("lee.roe@example.net");

// The phone written into (SampleBackups::phoneSmsDb): a received message,
// a sent one with a picture, and one deleted before.
const QStringList kTargetGuids = {"5A0C2E47-1B9D-4F36-8E21-7C4D0B9A3F12", "C81F3D20-6E5A-4B7C-9D13-2A8E4F6B0C59"};
const QString kGoneGuid = QStringLiteral("0E7B9C31-4D2A-4C85-B6F0-91D3A5E8C724");

// The phone the messages come from (iOS 9): one in the same SMS
// conversation, and an iMessage group with a picture and a reply.
void writeSource(const QString &path)
{
    Fixture sms(path);
    sms.begin();
    const qint64 a = sms.addHandle(kFriend);
    const qint64 b = sms.addHandle(kSecondFriend, QStringLiteral("iMessage"));
    const qint64 c = sms.addHandle(kThirdFriend, QStringLiteral("iMessage"));
    const qint64 single = sms.addChat({a}, kFriend);
    const qint64 group = sms.addChat({b, c}, QStringLiteral("chat552101848306150272"), QStringLiteral("iMessage"),
                                     QStringLiteral("chat552101848306150272"));
    sms.addMessage(
        {single, a, QStringLiteral("3C9E5B18-7A2D-4E60-B1F4-0D8C6A2E9B53"), QStringLiteral("On my way"), 470000050});
    const qint64 picture = sms.addMessage({group, b, QStringLiteral("A46D0F2B-9E13-4C7A-85D2-6B1E3F0C8A94"),
                                           QString(QChar(0xFFFC)), 470000200, QStringLiteral("iMessage")});
    sms.addAttachment(picture, QStringLiteral("E2B84C06-3F71-4A9D-B05E-8C1D7A4F2E63"),
                      QStringLiteral("~/Library/SMS/Attachments/e2/02/E2B84C06-3F71-4A9D-B05E-8C1D7A4F2E63/"
                                     "IMG_2207.JPG"),
                      902114);
    sms.addMessage({group, 0, QStringLiteral("6D1A8E5C-2B0F-4397-9C64-E3A7B50D1F28"), QStringLiteral("Nice!"),
                    470000300, QStringLiteral("iMessage"), true});
    sms.commit();
}

// Rows one a line, for readable differences.
std::string lines(const QStringList &rows)
{
    return rows.join(QLatin1Char('\n')).toStdString();
}

// The cache columns of the messages, which the phone's triggers keep from
// their joins: "guid has-attachments room-names".
QStringList cacheColumns(const QString &path, const QStringList &guids)
{
    return queryRows(path,
                     QStringLiteral("select guid||' '||cache_has_attachments||' '||ifnull(cache_roomnames, "
                                    "'none') from message where guid in ('%1') order by guid")
                         .arg(guids.join(QStringLiteral("','"))));
}

LARKSPAN_THREADED_SUITE(IOS6RestoreMessagesThreadPhoneFiles);

TEST(IOS6RestoreMessagesThreadPhoneFiles, AMergeIntoAPhonesFileChangesNothingButItsMessages)
{
    const struct
    {
        const char *name;
        Fixture::Release release;
    } cases[] = {{"iOS 7", Fixture::IOS7}, {"iOS 8", Fixture::IOS8}, {"iOS 9", Fixture::IOS9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        MergeBackupFixture fx(dir.filePath(QStringLiteral("target")), MergeBackupFixture::OwnSmsDb());
        SampleBackups::writePhoneSmsDb(fx.cachedSmsDb(), c.release);
        fx.writeBackup();
        const QDir sourceRoot(dir.filePath(QStringLiteral("source")));
        writeSource(IOS6SmsDbFixture::smsDbPath(sourceRoot));

        const QString stored = fx.storedSmsDb();
        const QStringList unownedBefore = PhoneDbTables::unownedRows(stored);
        const QStringList schemaBefore = PhoneDbTables::schemaRows(stored);
        const QMap<QString, QString> ownBefore = PhoneDbTables::messagesByGuid(stored);
        const QStringList attachmentsBefore = PhoneDbTables::tableRows(stored, QStringLiteral("attachment"));
        ASSERT_EQ(ownBefore.keys(), kTargetGuids) << "the fixture's phone";
        if (c.release == Fixture::IOS9) {
            ASSERT_TRUE(unownedBefore.contains(QStringLiteral("deleted_messages: 1|'%1'").arg(kGoneGuid)))
                << unownedBefore.join('\n').toStdString();
        }

        IOS6MessageDb source(sourceRoot, QString(), false);
        MsgDataSet set = MsgDataSet::create();
        source.messages(set, 0);
        QList<_MsgMessage *> chosen = set.data()->messages.values();
        std::sort(chosen.begin(), chosen.end(), [](auto *a, auto *b) { return a->_key < b->_key; });
        const QMap<QString, QString> sourceMessages = PhoneDbTables::messagesByGuid(source.dbFilePath());
        ASSERT_EQ(chosen.size(), 3);

        IOS6MessageDb target(fx.cacheDir(), QString(), false);
        RecordingProgress progress;
        IOS6RestoreMessagesThread worker(QString(), chosen, &target, fx.backupDir(), &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
        EXPECT_EQ(worker.writtenCount(), 3);

        // The tables of the phone's own, deleted_messages among them, and
        // the schema, triggers and all, are as they were.
        EXPECT_EQ(lines(PhoneDbTables::unownedRows(stored)), lines(unownedBefore));
        EXPECT_EQ(lines(PhoneDbTables::schemaRows(stored)), lines(schemaBefore));
        // The phone's messages are as they were but for their rowids, in
        // their conversation and with their picture; its attachments keep
        // their rows.
        const QMap<QString, QString> after = PhoneDbTables::messagesByGuid(stored);
        for (const QString &guid : kTargetGuids)
            EXPECT_EQ(after.value(guid).toStdString(), ownBefore.value(guid).toStdString()) << qPrintable(guid);
        const QStringList attachmentsAfter = PhoneDbTables::tableRows(stored, QStringLiteral("attachment"));
        EXPECT_EQ(lines(attachmentsAfter.mid(0, attachmentsBefore.size())), lines(attachmentsBefore));
        // The merged ones are there, their cache columns as the phone they
        // came from made them: the group's name, the picture.
        QStringList merged;
        for (const _MsgMessage *m : std::as_const(chosen))
            merged << m->guid;
        EXPECT_EQ(after.size(), kTargetGuids.size() + merged.size());
        EXPECT_EQ(lines(cacheColumns(stored, merged)), lines(cacheColumns(source.dbFilePath(), merged)));
        EXPECT_EQ(lines(cacheColumns(stored, merged)),
                  lines({"3C9E5B18-7A2D-4E60-B1F4-0D8C6A2E9B53 0 none",
                         "6D1A8E5C-2B0F-4397-9C64-E3A7B50D1F28 0 chat552101848306150272",
                         "A46D0F2B-9E13-4C7A-85D2-6B1E3F0C8A94 1 chat552101848306150272"}));
    }
}

} // namespace
