// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "AddressBookFixture.h"
#include "BackupSMSThread.h"
#include "DbInspect.h"
#include "EnglishTexts.h"
#include "IOS5DbFixture.h"
#include "IOS5MessageDb.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "MessageText.h"
#include "MsgSetBuilder.h"
#include "PrivateModes.h"
#include "RecordingProgress.h"
#include "SampleConversations.h"
#include "ThreadedSuite.h"

namespace
{

class BackupSMSThreadTest : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder, and every run in a test writes into the same
    // "local" folder below it. Later runs therefore meet the database and copies that earlier runs
    // left.
    QDir target() const { return QDir(dir.filePath(QStringLiteral("local"))); }
    QString smsDb() const { return IOS6SmsDbFixture::smsDbPath(target()); }
    QString copiedAttachment(int id, const char *name) const
    {
        // Copied attachments sit under the file-relay tree, in a folder named by the two-digit,
        // zero-padded id. For example, id 1 and "IMG_0001.JPG" give
        // ".../Attachments/01/IMG_0001.JPG" and id 3 gives "03".
        return target().absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments/%1/%2")
                                             .arg(id, 2, 10, QLatin1Char('0'))
                                             .arg(QLatin1String(name)));
    }
    // Runs a backup of messages into the target and returns what it posted.
    void run(RecordingProgress &progress, const QList<_MsgMessage *> &messages)
    {
        // The worker runs through RecordingProgress, which records every status, percentage,
        // cancel question and ending the worker posts. The ASSERT fails the test if the run did
        // not complete.
        BackupSMSThread worker(messages, target(), QString(), &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        // Read after each run, so a later run in the same test replaces the value. A test that
        // runs twice sees only the second run's outcome.
        committed = worker.committed();
    }

    QTemporaryDir dir;
    EnglishTexts english;
    // Set by run(). It stays false until a run reports that it committed its writes into the
    // database.
    bool committed = false;
};

LARKSPAN_THREADED_SUITE(BackupSMSThreadTest);

TEST_F(BackupSMSThreadTest, WritesOldestFirstInOneRunAndReportsTheCount)
{
    // Giving a folder lets the sample write its attachment files there, so the run has sources to
    // copy. Tests built without one exercise rows only.
    SampleConversations sample(dir.filePath(QStringLiteral("files")));
    QList<_MsgMessage *> messages = sample.messages();
    // Reversed, so the list arrives newest first. The guid query below shows that the rows still
    // land with MSG-1 as the lowest rowid.
    std::reverse(messages.begin(), messages.end());
    RecordingProgress progress;
    run(progress, messages);

    // One ending posted with result 1 means a single successful finish, not one ending per
    // message.
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(progress.endings(), 1);
    EXPECT_TRUE(committed);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully Backup 6 SMS to local Database."));
    EXPECT_EQ(progress.statuses().first(), QStringLiteral("Backing up SMS to Local Database..."));
    // One value before any message, then one per message as i*100/6 truncated. For example 1*100/6
    // = 16.66 becomes 16, 4*100/6 = 66.66 becomes 66, and 6/6 gives 100.
    EXPECT_EQ(progress.progressValues(), QList<int>({0, 16, 33, 50, 66, 83, 100}));
    EXPECT_EQ(progress.updates().at(1).progressText, QStringLiteral("SMS: 1/6"));
    EXPECT_EQ(progress.updates().last().progressText, QStringLiteral("SMS: 6/6"));
    EXPECT_EQ(queryRows(smsDb(), QStringLiteral("select guid from message order by rowid")),
              QStringList({"MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5", "MSG-6"}));
    // The first sample attachment's source exists, so its file is copied into the local tree next
    // to the database.
    EXPECT_TRUE(QFileInfo::exists(copiedAttachment(1, "IMG_0001.JPG")));
    // A new local database, its folders and its attachments are the user's alone.
    EXPECT_EQ(notPrivateEntries(target().absolutePath()), "");
}

// The written order for lists that come in key order and in other orders:
// dates decide when keys or dates lie far apart, keys when both are close.
TEST_F(BackupSMSThreadTest, WritesInMessageOrderWhateverTheListOrder)
{
    struct Case
    {
        const char *name;
        // Pairs are given in list order. Each key also becomes the message's guid as "K<key>",
        // which is what the written column is checked against.
        QList<QPair<qint64, int>> keyAndDate; // in list order
        QStringList written;                  // guids by rowid
    };
    // Each row pins one rule. Close keys and close dates, as 105/1000 then 103/1050, follow the
    // keys. Far dates, as 101/5000 then 102/1000, follow the dates. Far keys with equal dates keep
    // key order.
    const QList<Case> cases = {
        {"keys and dates rising", {{101, 1000}, {102, 1000}, {103, 5000}}, {"K101", "K102", "K103"}},
        {"close keys falling, close dates rising", {{105, 1000}, {103, 1050}}, {"K103", "K105"}},
        {"keys rising, far dates falling", {{101, 5000}, {102, 1000}}, {"K102", "K101"}},
        {"far keys rising, far dates falling", {{101, 5000}, {300, 1000}}, {"K300", "K101"}},
        {"close keys rising, close dates falling", {{101, 1100}, {102, 1000}}, {"K101", "K102"}},
        {"far keys rising, equal dates", {{101, 1000}, {200, 1000}, {201, 1000}}, {"K101", "K200", "K201"}},
        {"keys falling, dates rising far", {{300, 1000}, {101, 9000}}, {"K300", "K101"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sample and a fresh temporary database for each case, so rows from one case
        // cannot affect another case's rowids.
        SampleConversations sample;
        MsgSetBuilder b(sample.set);
        QList<_MsgMessage *> list;
        for (const auto &[key, date] : c.keyAndDate) {
            _MsgMessage *m =
                b.message(sample.chat(1), key, date, QStringLiteral("text %1").arg(key), sample.message(1)->sender);
            m->guid = QStringLiteral("K%1").arg(key);
            list.append(m);
        }
        QTemporaryDir own;
        RecordingProgress progress;
        BackupSMSThread worker(list, QDir(own.path()), QString(), &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        EXPECT_EQ(progress.result(), 1);
        EXPECT_EQ(queryRows(IOS6SmsDbFixture::smsDbPath(QDir(own.path())),
                            QStringLiteral("select guid from message order by rowid")),
                  c.written);
    }
}

TEST_F(BackupSMSThreadTest, SkippedAndPresentMessagesStillCount)
{
    SampleConversations sample;
    MsgSetBuilder b(sample.set);
    // A message with no chat. It cannot be written into any conversation, yet the success text
    // below still counts it.
    _MsgMessage *loose = b.message(nullptr, 100, 5, QStringLiteral("no chat"));
    loose->guid = QStringLiteral("LOOSE");
    RecordingProgress first;
    run(first, {sample.message(1), loose});
    EXPECT_EQ(first.successText(), QStringLiteral("Successfully Backup 2 SMS to local Database."));
    RecordingProgress again;
    // Message 1 is already stored, so this run writes nothing new. It is still reported as one
    // backed-up message.
    run(again, {sample.message(1)});
    EXPECT_EQ(again.successText(), QStringLiteral("Successfully Backup 1 SMS to local Database."));
    // A single row: the chatless message was never written, and the repeat of message 1 did not
    // add a duplicate.
    EXPECT_EQ(tableRowCounts(smsDb()).value("message"), 1);
}

// A long run asks the dialog whether it was cancelled when the percentage
// changes (and every thousand messages between), not for every message, and
// a cancel half way still leaves the file as it was.
TEST_F(BackupSMSThreadTest, ALongRunAsksAboutCancelOncePerPercent)
{
    // 3000 messages is enough for every one of the 101 percentages to appear. It also puts more
    // than one block of 1024 messages between checks.
    constexpr int kMessages = 3000;
    SampleConversations sample;
    MsgSetBuilder b(sample.set);
    QList<_MsgMessage *> list;
    // Keys and dates both rise together, so the written order is plain and only the count of
    // cancel checks is of interest.
    for (int i = 0; i < kMessages; ++i) {
        _MsgMessage *m =
            b.message(sample.chat(1), 1000 + i, 5000 + i, QStringLiteral("text %1").arg(i), sample.message(1)->sender);
        m->guid = QStringLiteral("LONG-%1").arg(i);
        list.append(m);
    }
    RecordingProgress whole;
    run(whole, list);
    EXPECT_TRUE(committed);
    // Once for each of the 101 percentages, and at the thousands between.
    EXPECT_LE(whole.cancelChecks(), 101 + kMessages / 1024);
    EXPECT_GE(whole.cancelChecks(), 101);

    // Other messages, which the run would add.
    for (_MsgMessage *m : list) {
        // New guids and texts make every message new to the database. The cancelled run therefore
        // has real rows to roll back.
        m->guid += QStringLiteral("-AGAIN");
        m->text += QStringLiteral(" again");
    }
    const QByteArray before = fileDigest(smsDb());
    RecordingProgress cancelled;
    // The recorder answers cancel only after 50 questions have been answered "go on". The test
    // expects the run to stop at the next question, 51 in all.
    cancelled.cancelAfterChecks(50);
    run(cancelled, list);
    EXPECT_FALSE(committed);
    EXPECT_EQ(cancelled.cancelChecks(), 51);
    // The database's digest is unchanged although the cancel came part way through new inserts.
    // Nothing from the cancelled run reached the file.
    EXPECT_EQ(fileDigest(smsDb()), before);
}

TEST_F(BackupSMSThreadTest, AnEmptyListCommitsNothingAndSucceeds)
{
    RecordingProgress progress;
    // The empty list still opens the target. The database exists afterwards with an empty message
    // table, which tableRowCounts reads.
    run(progress, {});
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(progress.successText(), QStringLiteral("Successfully Backup 0 SMS to local Database."));
    // With no messages only the starting 0 is posted, so no per-message percentage is ever
    // computed.
    EXPECT_EQ(progress.progressValues(), QList<int>{0});
    EXPECT_EQ(tableRowCounts(smsDb()).value("message"), 0);
}

TEST_F(BackupSMSThreadTest, ACancelHalfWayLeavesTheFileAsItWas)
{
    SampleConversations sample(dir.filePath(QStringLiteral("files")));
    {
        RecordingProgress seed;
        // The seed makes the database exist with one row, so "before" is the digest of a real file
        // and not of a missing one.
        run(seed, {sample.message(1)});
    }
    const QByteArray before = fileDigest(smsDb());
    RecordingProgress progress;
    // Messages 1 to 3 are written (2 copies a file), then the user cancels.
    progress.cancelAfterChecks(3);
    run(progress, sample.messages());
    EXPECT_EQ(progress.endings(), 0) << "a cancel posts nothing";
    EXPECT_FALSE(committed);
    EXPECT_EQ(progress.cancelChecks(), 4);
    EXPECT_EQ(fileDigest(smsDb()), before);
    // That file was copied during the cancelled run. After the cancel it is gone again, so copies
    // roll back along with rows.
    EXPECT_FALSE(QFileInfo::exists(copiedAttachment(1, "IMG_0001.JPG")));
    // No rollback journal is left next to the database after the cancel.
    EXPECT_FALSE(QFileInfo::exists(smsDb() + QStringLiteral("-journal")));
}

// A backup of messages stored already still copies the file of an attachment
// whose copy is missing once its source is there, and keeps every copy in
// place as it is, a link to a file among them.
TEST_F(BackupSMSThreadTest, ABackupAgainCopiesOnlyTheFilesWhoseCopiesAreMissing)
{
    SampleConversations sample(dir.filePath(QStringLiteral("files")));
    {
        RecordingProgress first;
        run(first, sample.messages());
    }
    ASSERT_TRUE(QFileInfo::exists(copiedAttachment(1, "IMG_0001.JPG")));
    // The clip's source file does not exist yet, so the first run could store its row but not its
    // file.
    ASSERT_FALSE(QFileInfo::exists(copiedAttachment(3, "clip.mov")));
    {
        // Overwritten with other bytes. The second run must leave an existing copy as it is, and
        // not replace it from the source.
        QFile kept(copiedAttachment(1, "IMG_0001.JPG"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kept.write("kept");
    }
    // The second copy gives way to a link to the first.
    ASSERT_TRUE(QFile::remove(copiedAttachment(2, "IMG_0002.JPG")));
    // The link stands where a copy was. It must survive the second run still as a link.
    ASSERT_TRUE(QFile::link(copiedAttachment(1, "IMG_0001.JPG"), copiedAttachment(2, "IMG_0002.JPG")));
    {
        // Writing the clip's source now makes the missing copy possible on the second run.
        QFile arrived(sample.message(5)->attachmentIds().last()->_local_path);
        ASSERT_TRUE(arrived.open(QIODevice::WriteOnly));
        arrived.write("arrived");
    }
    const QByteArray before = fileDigest(smsDb());
    RecordingProgress again;
    run(again, sample.messages());
    EXPECT_TRUE(committed);
    // The database is byte for byte the same, so the second run changed no rows while it copied
    // the clip.
    EXPECT_EQ(fileDigest(smsDb()), before) << "every row was there";
    QFile copied(copiedAttachment(3, "clip.mov"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("arrived"));
    QFile kept(copiedAttachment(1, "IMG_0001.JPG"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo(copiedAttachment(2, "IMG_0002.JPG")).isSymLink());
}

TEST_F(BackupSMSThreadTest, AnInvalidChatServiceIsReportedAndLeavesTheFileAsItWas)
{
    SampleConversations sample;
    {
        RecordingProgress seed;
        run(seed, {sample.message(1)});
    }
    const QByteArray before = fileDigest(smsDb());
    // Chat 2 now has a service the writer rejects. The run should fail only once it reaches a
    // message of that chat.
    sample.chat(2)->service_name = QStringLiteral("Email");
    RecordingProgress progress;
    run(progress, sample.messages());
    EXPECT_EQ(progress.result(), 0);
    EXPECT_EQ(progress.endings(), 1);
    // The error text names the writer's method and the offending service name. It is posted as the
    // single ending with result 0.
    EXPECT_EQ(progress.errorText(), QStringLiteral("IOS6MessageDb::insertChat, invalid chat, service_name:Email"));
    EXPECT_FALSE(committed);
    // Messages of chat 1 may be inserted before the failure, but the file's digest proves that
    // none of them was kept.
    EXPECT_EQ(fileDigest(smsDb()), before);
}

TEST_F(BackupSMSThreadTest, ADeviceDatabaseRoundTripsThroughALocalDatabase)
{
    const QDir device(dir.filePath(QStringLiteral("device")));
    {
        IOS6SmsDbFixture sms(IOS6SmsDbFixture::smsDbPath(device), IOS6SmsDbFixture::Device);
        const qint64 ann = sms.addHandle(QStringLiteral("+15550000001"));
        const qint64 bob = sms.addHandle(QStringLiteral("bob@example.com"), QStringLiteral("iMessage"));
        const qint64 one = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        sms.joinChatHandle(one, ann);
        const qint64 group =
            sms.addChat(QStringLiteral("iMessage;+;chat1"), QStringLiteral("chat1"), QStringLiteral("iMessage"), 43);
        sms.joinChatHandle(group, ann);
        sms.joinChatHandle(group, bob);
        sms.addMessage(one, ann, QStringLiteral("D1"), QStringLiteral("first"), 1000, 0);
        sms.addMessage(one, ann, QStringLiteral("D2"), QStringLiteral("second"), 1100, 1);
        sms.addMessage(group, bob, QStringLiteral("D3"), QStringLiteral("group"), 1200, 0, 0, -1,
                       QStringLiteral("iMessage"));
    }
    // false opens the folder as a device backup. true, used below, opens the local database
    // written by the run.
    IOS6MessageDb source(device, QString(), false);
    MsgDataSet read = MsgDataSet::create();
    source.messages(read, 0);
    ASSERT_EQ(read.data()->messages.size(), 3);

    RecordingProgress progress;
    run(progress, read.messageList());
    ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();

    IOS6MessageDb local(target(), QString(), true);
    MsgDataSet back = MsgDataSet::create();
    local.messages(back, 0);
    // One line per message holding guid, text, date, direction, sender id, chat guid and the
    // chat's _last value. Lines are sorted so that the order of reading does not matter.
    auto describe = [](const MsgDataSet &set) {
        QStringList lines;
        for (const _MsgMessage *m : set.messageList()) {
            lines.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                             .arg(m->guid, m->text)
                             .arg(m->date)
                             .arg(m->is_from_me)
                             .arg(m->sender ? m->sender->id : QString(), m->chat ? m->chat->guid : QString())
                             .arg(m->chat ? m->chat->_last : -1));
        }
        lines.sort();
        return lines;
    };
    EXPECT_EQ(describe(back), describe(read));
    // For D1, _last is 1100, the date of D2, the latest message in that chat. The round trip keeps
    // each chat's last-message date.
    EXPECT_EQ(describe(back).first(), QStringLiteral("D1 first 1000 0 +15550000001 SMS;-;+15550000001 1100"));
}

// Every file below folder, relative to it, with its bytes.
QMap<QString, QByteArray> filesBelow(const QDir &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder.absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // An unreadable file is recorded with "?" as its bytes, so it shows up as a difference
        // instead of being dropped.
        files.insert(folder.relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?"));
    }
    return files;
}

TEST_F(BackupSMSThreadTest, PictureMessagesKeepTheirFilesThroughALocalDatabase)
{
    const QDir device(dir.filePath(QStringLiteral("device")));
    // The mark holds an attachment's place in a message's text. messageText shows each one as a
    // tag such as [IMAGE].
    const QString mark(QChar(0xFFFC));
    {
        // The extra true gives this fixture attachment tables, which the round-trip test above
        // does not use.
        IOS6SmsDbFixture sms(IOS6SmsDbFixture::smsDbPath(device), IOS6SmsDbFixture::Device, true);
        const qint64 ann = sms.addHandle(QStringLiteral("+15550000001"));
        const qint64 bob = sms.addHandle(QStringLiteral("bob@example.com"), QStringLiteral("iMessage"));
        const qint64 one = sms.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        sms.joinChatHandle(one, ann);
        const qint64 group =
            sms.addChat(QStringLiteral("iMessage;+;chat1"), QStringLiteral("chat1"), QStringLiteral("iMessage"), 43);
        sms.joinChatHandle(group, ann);
        sms.joinChatHandle(group, bob);
        const qint64 m1 = sms.addMessage(one, ann, QStringLiteral("D1"), QStringLiteral("Look") + mark, 1000, 0);
        const qint64 m2 = sms.addMessage(one, ann, QStringLiteral("D2"), mark + mark, 1100, 1);
        const qint64 m3 =
            sms.addMessage(group, bob, QStringLiteral("D3"), mark, 1200, 0, 0, -1, QStringLiteral("iMessage"));
        const qint64 m4 = sms.addMessage(group, ann, QStringLiteral("D4"), QStringLiteral("odd"), 1300, 0);
        const qint64 shared =
            sms.addAttachment(m1, QStringLiteral("A1"), QStringLiteral("~/Library/SMS/Attachments/0a/10/IMG_0001.JPG"),
                              QStringLiteral("image/jpeg"));
        // A1 is joined to both D1 and D3. That gives six attachment rows but seven join rows, as
        // counted below.
        sms.joinMessageAttachment(m3, shared);
        sms.addAttachment(m2, QStringLiteral("A2"),
                          QStringLiteral("/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG"),
                          QStringLiteral("image/png"));
        sms.addAttachment(m2, QStringLiteral("A3"), QStringLiteral("~/Library/SMS/Attachments/0c/clip.MOV"),
                          QStringLiteral("video/quicktime"));
        // H1 through H3 carry paths that are not inside the SMS attachments folder: one that
        // climbs out through "..", an absolute system path, and none at all. None of them gets a
        // file copied.
        sms.addAttachment(m4, QStringLiteral("H1"), QStringLiteral("~/../../../../outside.jpg"),
                          QStringLiteral("image/jpeg"));
        sms.addAttachment(m4, QStringLiteral("H2"), QStringLiteral("/etc/passwd"), QStringLiteral("text/plain"));
        sms.addAttachment(m4, QStringLiteral("H3"), QString(), QStringLiteral("image/jpeg"));
    }
    // Only A1's and A2's sources exist. A3's clip has a row but no source file, so no copy of it
    // can be made.
    IOS6SmsDbFixture::writeDeviceFile(device, QStringLiteral("/var/mobile/Library/SMS/Attachments/0a/10/IMG_0001.JPG"),
                                      "jpeg bytes");
    IOS6SmsDbFixture::writeDeviceFile(device, QStringLiteral("/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG"),
                                      "png bytes");
    // Where the hostile name would lead if it were followed: next to the
    // device folder.
    {
        // A file where the climbing path of H1 would arrive. Leaving it out of the expected copies
        // shows that no copy was taken from there.
        QFile f(dir.filePath(QStringLiteral("outside.jpg")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outside");
    }

    IOS6MessageDb source(device, QString(), false);
    MsgDataSet read = MsgDataSet::create();
    source.messages(read, 0);
    {
        RecordingProgress progress;
        run(progress, read.messageList());
        ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    }
    const QMap<QString, QByteArray> expectedFiles = {
        {"file-relay/var/mobile/Library/SMS/Attachments/0a/10/IMG_0001.JPG", "jpeg bytes"},
        {"file-relay/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG", "png bytes"},
        {"file-relay/var/mobile/Library/SMS/sms.db", QByteArray()},
    };
    auto withoutDbBytes = [](QMap<QString, QByteArray> files) {
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (it.key().endsWith(QLatin1String("sms.db")))
                it.value().clear();
        }
        return files;
    };
    EXPECT_EQ(withoutDbBytes(filesBelow(target())), expectedFiles);
    const QMap<QString, qint64> counts = tableRowCounts(smsDb());
    EXPECT_EQ(counts.value("attachment"), 6);
    // 7 joins for 6 attachments: A1 is shared by D1 and D3.
    EXPECT_EQ(counts.value("message_attachment_join"), 7);

    // A second backup, of the same records and of a new load, adds nothing.
    {
        RecordingProgress progress;
        run(progress, read.messageList());
        ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    }
    {
        // A fresh load makes new record objects for the same rows. The run must still recognise
        // every row and file as already stored.
        IOS6MessageDb again(device, QString(), false);
        MsgDataSet reread = MsgDataSet::create();
        again.messages(reread, 0);
        RecordingProgress progress;
        run(progress, reread.messageList());
        ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    }
    // Equal counts in every table mean neither second run added a row.
    EXPECT_EQ(tableRowCounts(smsDb()), counts);
    EXPECT_EQ(withoutDbBytes(filesBelow(target())), expectedFiles);

    // Read back, the attachments point at the local database's copies.
    IOS6MessageDb local(target(), QString(), true);
    MsgDataSet back = MsgDataSet::create();
    local.messages(back, 0);
    struct Case
    {
        const char *guid;
        // An empty string means the attachment reads back with no local path at all. file says
        // whether a file exists at that path.
        const char *localPath; // under the local database's folder; empty: none
        bool file;
    };
    const Case cases[] = {
        {"A1", "file-relay/var/mobile/Library/SMS/Attachments/0a/10/IMG_0001.JPG", true},
        {"A2", "file-relay/var/mobile/Library/SMS/Attachments/0b/IMG_0002.PNG", true},
        {"A3", "file-relay/var/mobile/Library/SMS/Attachments/0c/clip.MOV", false},
        {"H1", "", false},
        {"H2", "", false},
        {"H3", "", false},
    };
    QHash<QString, _MsgAttachment *> byGuid;
    for (_MsgAttachment *a : std::as_const(back.data()->attachments))
        byGuid.insert(a->guid, a);
    EXPECT_EQ(byGuid.size(), 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.guid);
        const _MsgAttachment *a = byGuid.value(QLatin1String(c.guid));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->_local_path, *c.localPath ? target().absoluteFilePath(QLatin1String(c.localPath)) : QString());
        EXPECT_EQ(QFileInfo(a->_local_path).isFile(), c.file);
    }
    QStringList texts;
    for (const _MsgMessage *m : back.messageList())
        texts.append(m->guid + QLatin1Char(' ') + messageText(m));
    texts.sort();
    EXPECT_EQ(texts,
              QStringList({"D1 Look [IMAGE]", "D2 [IMAGE] [VIDEO]", "D3 [IMAGE]", "D4 odd [IMAGE] [ATTA] [IMAGE]"}));
    const _MsgMessage *first = nullptr;
    const _MsgMessage *third = nullptr;
    for (const _MsgMessage *m : back.messageList()) {
        if (m->guid == QLatin1String("D1"))
            first = m;
        if (m->guid == QLatin1String("D3"))
            third = m;
    }
    ASSERT_TRUE(first && third);
    // The two messages share the same attachment ids after reading back, so the shared attachment
    // was not split into two records.
    EXPECT_EQ(first->attachmentIds(), third->attachmentIds()) << "still one record for both messages";

    // And on into a second local database, from the first one's copies.
    const QDir next(dir.filePath(QStringLiteral("next")));
    {
        RecordingProgress progress;
        // A second worker with its own target reads the first local database's copies as its
        // sources. The same three files must appear below it.
        BackupSMSThread onward(back.messageList(), next, QString(), &progress);
        ASSERT_TRUE(progress.runWorker(onward));
        ASSERT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    }
    EXPECT_EQ(withoutDbBytes(filesBelow(next)), expectedFiles);
}

// A conversation and its messages as the user sees them in the window: the
// conversation's members by name, and for each message its direction, date,
// sender and text. Members are sorted, since a conversation keeps them in a
// hash.
QStringList asSeen(const MsgDataSet &set)
{
    QStringList lines;
    for (const _MsgChat *chat : set.chatList()) {
        QStringList members;
        // Names come from displayName, so the comparison tests what the window shows and not the
        // raw handle ids.
        for (const _MsgHandle *h : chat->handles)
            members.append(h->displayName(true));
        members.sort();
        lines.append(
            QStringLiteral("chat %1 [%2] %3").arg(chat->guid, members.join(QStringLiteral(", ")), chat->display_name));
    }
    for (const _MsgMessage *m : set.messageList()) {
        // Messages without a conversation are left out. The window has nowhere to show them.
        if (!m->chat)
            continue;
        lines.append(QStringLiteral("%1 %2 %3 %4 from %5: %6")
                         .arg(m->chat->guid)
                         .arg(m->date)
                         .arg(m->is_from_me ? QStringLiteral("sent") : QStringLiteral("received"), m->service,
                              m->sender ? m->sender->displayName(true) : QStringLiteral("-"), messageText(m)));
    }
    lines.sort();
    return lines;
}

TEST_F(BackupSMSThreadTest, AnIOS5DatabaseIsBackedUpOnceAndReadsBackAsOnThePhone)
{
    // India (MCC 404): ten-digit mobile numbers get "+91".
    const QString asha = QStringLiteral("9876543210");
    const QString bina = QStringLiteral("9812345678");
    const QString chandra = QStringLiteral("9123456789");
    const QString mate = QStringLiteral("friend@example.com");
    // SMS rows are stored in Unix seconds, so this offset is added to the small test dates. Row 11
    // is stored as 978307260 and reads back as 60, as the line checked below shows.
    const qint64 unix2001 = 978307200;
    const QString source = dir.filePath(QStringLiteral("phone"));
    {
        AddressBookFixture book(source);
        book.addPerson(1, QStringLiteral("Asha"), QString(), QStringLiteral("Rao"));
        book.addValue(1, asha);
        book.write();
    }
    // Opened after the address book is written into the same folder, so the reader can name Asha
    // from it.
    IOS5DbFixture fx(source);
    fx.begin();
    // SMS: Asha alone; Asha and Bina together (and Chandra, who is no member,
    // writing into it); one row of a group that no longer exists.
    fx.addGroup(1, 11, 11);
    fx.addMember(1, 1, asha, QStringLiteral("in"));
    fx.addGroup(2, 22, 22);
    fx.addMember(2, 2, asha, QStringLiteral("in"));
    fx.addMember(3, 2, bina, QStringLiteral("in"));
    // iMessage: a friend by e-mail alone; a room of the friend and Bina.
    fx.addMadridChat(1, mate, IOS5DbFixture::participants({mate}, IOS5DbFixture::Binary));
    // This room's participants are written in the Xml form, while the first chat uses the Binary
    // form, so the reader is checked on both.
    fx.addMadridChat(2, QStringLiteral("chat222"), IOS5DbFixture::participants({mate, bina}, IOS5DbFixture::Xml), 43);
    struct Sms
    {
        qint64 rowid, group, date;
        int flags;
        QString address;
        const char *text;
    };
    const Sms smsRows[] = {
        {10, 1, 0, 3, asha, "Are you home?"},         {11, 1, 60, 2, asha, "Yes \xF0\x9F\x98\x80"},
        {12, 1, 61, 2, asha, "Yes \xF0\x9F\x98\x80"}, // the same text a second later is another message
        {20, 2, 100, 3, asha, "Dinner at 8"},         {21, 2, 110, 2, bina, "OK"},
        {22, 2, 120, 2, chandra, "Who is this?"},     {50, 9, 7000, 2, asha, "lost"},
    };
    for (const Sms &r : smsRows) {
        IOS5DbFixture::Sms s;
        s.rowid = r.rowid;
        s.groupId = r.group;
        s.date = unix2001 + r.date;
        s.flags = r.flags;
        s.address = r.address;
        s.country = QStringLiteral("in");
        s.text = QString::fromUtf8(r.text);
        fx.addSms(s);
    }
    struct IMessage
    {
        qint64 rowid, date;
        QString handle, room;
        qint64 delivered;
        const char *text;
    };
    const IMessage iRows[] = {
        {30, 5000, mate, QString(), 0, "See you"},
        {31, 5050, mate, QString(), 5100, "Sure"},
        {40, 6000, bina, QStringLiteral("chat222"), 0, "Room hello"},
        {41, 6100, mate, QStringLiteral("chat222"), 6200, "Hi all"},
    };
    for (const IMessage &r : iRows) {
        IOS5DbFixture::IMessage m;
        m.rowid = r.rowid;
        m.date = r.date;
        m.handle = r.handle;
        m.roomName = r.room;
        m.dateDelivered = r.delivered;
        // iMessage guids are built from the rowid padded to twelve digits, so each one is fixed
        // and distinct.
        m.guid = QStringLiteral("00000000-0000-0000-0000-%1").arg(r.rowid, 12, 10, QLatin1Char('0'));
        m.text = QString::fromUtf8(r.text);
        fx.addIMessage(m);
    }
    fx.commit();

    auto load = [&source] {
        // "404" is the MCC passed to the reader. It is what makes the ten-digit numbers read as
        // +91 numbers in the lines checked below.
        IOS5MessageDb phone(QDir(source), QStringLiteral("404"));
        MsgDataSet set = MsgDataSet::create();
        phone.messages(set, 0);
        return set;
    };
    const MsgDataSet read = load();
    const QStringList seen = asSeen(read);
    // What the phone shows, so that a reader fault cannot hide behind a
    // matching round trip.
    EXPECT_TRUE(
        seen.contains(QStringLiteral("SMS;-;+919876543210 60 received SMS from Asha Rao (+919876543210): Yes [EMOJI]")))
        << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("chat iMessage;+;chat222 [+919812345678, friend@example.com] ")))
        << seen.join(QLatin1Char('\n')).toStdString();

    RecordingProgress first;
    run(first, read.messageList());
    ASSERT_EQ(first.result(), 1) << first.errorText().toStdString();
    // The count is 11, all 7 SMS rows plus 4 iMessage rows, including the lost-group row that gets
    // no message row.
    EXPECT_EQ(first.successText(), QStringLiteral("Successfully Backup 11 SMS to local Database."));
    const QMap<QString, qint64> counts = tableRowCounts(smsDb());
    EXPECT_EQ(counts.value("message"), 10) << "the message of the lost group has no conversation to go to";
    EXPECT_EQ(counts.value("chat_message_join"), 10);
    EXPECT_EQ(counts.value("chat"), 4);
    // Asha's and Bina's numbers by SMS, the friend's and Bina's addresses by
    // iMessage.
    EXPECT_EQ(counts.value("handle"), 4);
    // One SMS pair member for Asha alone, two for Asha and Bina, one for the friend's chat and two
    // for the room: 1+2+1+2 = 6. Chandra is in no chat.
    EXPECT_EQ(counts.value("chat_handle_join"), 6);
    EXPECT_EQ(counts.value("attachment"), 0);

    // Again with the same records, and with a new load, whose SMS rows get
    // new made-up guids: only their fingerprints find them.
    RecordingProgress second;
    run(second, read.messageList());
    ASSERT_EQ(second.result(), 1) << second.errorText().toStdString();
    EXPECT_EQ(tableRowCounts(smsDb()), counts);
    const MsgDataSet reloaded = load();
    RecordingProgress third;
    run(third, reloaded.messageList());
    ASSERT_EQ(third.result(), 1) << third.errorText().toStdString();
    EXPECT_EQ(tableRowCounts(smsDb()), counts);

    // The local database has no address book: the names come from its rows.
    IOS6MessageDb local(target(), QString(), true);
    MsgDataSet back = MsgDataSet::create();
    local.messages(back, 0);
    // The comparison includes names such as "Asha Rao (+919876543210)". With no address book next
    // to the local database, those names can only come from what the run wrote.
    EXPECT_EQ(asSeen(back), seen);
}

} // namespace
