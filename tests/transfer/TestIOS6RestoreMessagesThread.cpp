// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "BackupGenerator.h"
#include "DbInspect.h"
#include "EnglishTexts.h"
#include "MbdbFile.h"
#include "MergeBackupFixture.h"
#include "MergeRun.h"
#include "MsgSetBuilder.h"
#include "SampleConversations.h"
#include "Sqlite3DB.h"
#include "TestClock.h"
#include "ThreadedSuite.h"

namespace
{

const QString &kIdentifier = kMergeIdentifier;
const QString &kChatGuid = kMergeChatGuid;
const MergeRows &kBackupRows = kMergeBackupRows;
using Chosen = ChosenMessages;
using Outcome = MergeOutcome;
using Snapshots = MergeSnapshots;

// Suffix the run appends to the cached sms.db's name to make its merged copy, so that copy is
// "sms.db" followed by this value.
QString stamp()
{
    return mergeStamp();
}

// Name a backup gives to a MediaDomain file at this path; the attachment test builds a folder
// under this name to block the write.
QString mediaFileId(const QString &path)
{
    return BackupGenerator::storedName(QStringLiteral("MediaDomain"), path);
}

// Counts the log lines of one text, from whatever thread they come.
class LogLineCounter
{
public:
    // The text and count are static, so they are shared by every instance: a second live counter
    // would replace the first's text and reset its count to zero.
    explicit LogLineCounter(const char *text)
    {
        s_text = text;
        s_count = 0;
        // The previous handler is kept so the destructor can put it back; while this one is
        // installed, no message reaches the previous handler.
        m_previous = qInstallMessageHandler(&LogLineCounter::handler);
    }
    ~LogLineCounter() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count.load(); }

private:
    // Only debug messages whose whole text equals the wanted text are counted; every other message
    // is dropped, not forwarded.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtDebugMsg && text == QLatin1String(s_text))
            ++s_count;
    }
    static inline const char *s_text = nullptr;
    // Atomic because the handler may run on the worker thread while the test reads count() on its
    // own.
    static inline std::atomic<int> s_count{0};
    QtMessageHandler m_previous = nullptr;
};

// Merges through the worker, as the window runs it: the messages' order
// and rows, the counts, the progress, and every way a run ends.
class IOS6RestoreMessagesThreadTest : public ::testing::Test
{
protected:
    // Builds a backup fixture under the shared temporary folder, so each call needs its own name.
    // Passing {} as rows leaves the backup without messages. laterColumns and guidColumn only
    // reach the fixture's schema.
    std::unique_ptr<MergeBackupFixture> backup(const char *name, const MergeRows &rows = kBackupRows,
                                               bool laterColumns = true, const QString &guidColumn = QString())
    {
        auto fx = std::make_unique<MergeBackupFixture>(dir.filePath(QLatin1String(name)), laterColumns, guidColumn);
        fillMergeBackup(fx->sms(), rows);
        return fx;
    }

    // cancelAfter of -1 means no cancel; the cancel test passes counts of cancel-flag reads
    // measured in a full run.
    Outcome merge(MergeBackupFixture &fx, const QList<_MsgMessage *> &messages, int cancelAfter = -1,
                  const QString &country = QString())
    {
        return runMerge(fx, messages, cancelAfter, country);
    }

    // Reads the backup's own stored sms.db, not the cached one. Judging by the expectations, each
    // row comes back as one string with its columns joined by '|'.
    QStringList storedRows(MergeBackupFixture &fx, const char *sql)
    {
        return queryRows(fx.storedSmsDb(), QLatin1String(sql));
    }

    // Merged copies the run left in the cache folder.
    QStringList mergedCopies(MergeBackupFixture &fx)
    {
        // The pattern needs at least one character after "sms.db", so the cached sms.db itself is
        // left out. Hidden is included so hidden copies are listed too.
        QDir sms(QFileInfo(fx.cachedSmsDb()).absolutePath());
        return sms.entryList({QStringLiteral("sms.db?*")}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir dir;
    EnglishTexts english;
    // Fixed clock for the whole test, so every run in a test sees the same time.
    TestClock clock{kMergeNow};
};

LARKSPAN_THREADED_SUITE(IOS6RestoreMessagesThreadTest);

TEST_F(IOS6RestoreMessagesThreadTest, MergesTheChosenMessagesInDateOrderWithTheBackupsOwn)
{
    struct Pick
    {
        qint64 key;
        int date;
        const char *guid;
    };
    struct Case
    {
        const char *name = nullptr;
        QList<Pick> picks;
        QStringList order; // guids by new rowid
    };
    // Backup rows B1, B2, B3 sit around the chosen dates: from the first case, B1 comes before
    // 2000, B2 between 2000 and 4000, and B3 between 4000 and 6000. The last two cases set ties:
    // key 2 at date 3000 matches B2 and goes after it, and key 3 at 2990 goes after B2 although it
    // is older.
    const Case cases[] = {
        {"interleaved",
         {{101, 2000, "C1"}, {102, 4000, "C2"}, {103, 6000, "C3"}},
         {"B1", "C1", "B2", "C2", "B3", "C3"}},
        {"all older than the backup's", {{101, 10, "C1"}, {102, 20, "C2"}}, {"C1", "C2", "B1", "B2", "B3"}},
        {"given newest first",
         {{103, 6000, "C3"}, {101, 2000, "C1"}, {102, 4000, "C2"}},
         {"B1", "C1", "B2", "C2", "B3", "C3"}},
        {"same key and date as a backup row: the backup's first", {{2, 3000, "C1"}}, {"B1", "B2", "C1", "B3"}},
        {"close in key and date: by key, though older", {{3, 2990, "C1"}}, {"B1", "B2", "C1", "B3"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Names run "order1", "order2"… so that each case's backup gets its own folder under the
        // shared temporary directory.
        auto fx = backup(QByteArray("order").append(QByteArray::number(++n)).constData());
        fx->writeBackup();
        Chosen chosen;
        for (const Pick &p : c.picks)
            chosen.add(p.key, p.date, QLatin1String(p.guid));
        const Outcome o = merge(*fx, chosen.list);
        // ASSERT stops this case on failure, because the row checks below would only repeat the
        // failure.
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        EXPECT_EQ(o.endings, 1);
        // None of the picks is in the backup, so each one is both taken into the merge and
        // written.
        EXPECT_EQ(o.merged, c.picks.size());
        EXPECT_EQ(o.written, c.picks.size());
        EXPECT_EQ(storedRows(*fx, "select guid from message order by rowid"), c.order);
        // Fresh rowids from 1, each message in the conversation once.
        EXPECT_EQ(storedRows(*fx, "select min(rowid), max(rowid), count(*) from message"),
                  QStringList(QStringLiteral("1|%1|%1").arg(c.order.size())));
        // Equal counts mean no message was joined to conversation 1 twice.
        EXPECT_EQ(storedRows(*fx, "select count(*), count(distinct message_id) from chat_message_join where chat_id=1"),
                  QStringList(QStringLiteral("%1|%1").arg(c.order.size())));
        // The backup's conversation (without its properties), handle and
        // attachment keep their rowids; the attachment follows its message
        // to the new rowid.
        EXPECT_EQ(storedRows(*fx, "select rowid, guid, properties is null from chat"),
                  QStringList({"1|SMS;-;+15550000001|1"}));
        EXPECT_EQ(storedRows(*fx, "select rowid, id from handle"), QStringList({"1|+15550000001"}));
        EXPECT_EQ(storedRows(*fx,
                             "select m.guid as message, a.rowid as id, a.guid as attachment from "
                             "message_attachment_join j join message m on m.rowid=j.message_id join attachment a "
                             "on a.rowid=j.attachment_id"),
                  QStringList({"B2|1|ATT-B2"}));
        EXPECT_EQ(storedRows(*fx, "select count(distinct handle_id) from message"), QStringList({"1"}));
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, PostsTheStatusAndProgressAndSucceedsWithoutText)
{
    struct Case
    {
        int chosen = 0;
        QList<int> progress;
    };
    // Progress starts at 0 and then moves one step per message, up to 99. With 3 messages the
    // steps are 99/3 = 33, giving 0, 33, 66, 99. With 1 message it goes straight from 0 to 99.
    const Case cases[] = {{1, {0, 99}}, {3, {0, 33, 66, 99}}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        // An empty row list gives a backup with no messages of its own.
        auto fx = backup(QByteArray("progress").append(QByteArray::number(++n)).constData(), {});
        fx->writeBackup();
        Chosen chosen;
        for (int i = 1; i <= c.chosen; ++i)
            chosen.add(100 + i, 1000 * i, QStringLiteral("C%1").arg(i));
        const Outcome o = merge(*fx, chosen.list);
        EXPECT_EQ(o.result, 1) << o.error.toStdString();
        // A success posts no text, only the status and the progress.
        EXPECT_EQ(o.success, QString());
        EXPECT_EQ(o.statuses, QStringList({"Saving SMS to iPhone..."}));
        EXPECT_EQ(o.progress, c.progress);
        // A backup without messages: the first chosen message gets rowid 1.
        EXPECT_EQ(storedRows(*fx, "select rowid, guid from message order by rowid").first(), QStringLiteral("1|C1"));
        // The merged copy stays beside the cached sms.db after a success.
        EXPECT_EQ(mergedCopies(*fx), QStringList(QStringLiteral("sms.db") + stamp()));
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, MessagesWithoutAUsableConversationAreLeftOutAndCounted)
{
    struct Case
    {
        const char *name = nullptr;
        std::optional<qint64> chatRowid; // nullopt: no conversation
        bool merged = false;
    };
    // Each case adds one message in its own conversation (or none). Only the cases marked true are
    // expected in the result; the rest must be counted in noChat and logged once each.
    const Case cases[] = {
        {"no conversation", std::nullopt, false},
        {"recycled conversation without identifier", -2047483647, false},
        {"lowest conversation without identifier", -2147483646, false},
        {"recycled conversation with identifier", -2047483646, true},
        {"conversation of the source", 7, true},
    };
    auto fx = backup("skip");
    fx->writeBackup();
    MsgSetBuilder b;
    _MsgChat *good = b.chat(1, kIdentifier);
    _MsgHandle *ann = b.handle(good, 1, kIdentifier);
    QList<_MsgMessage *> messages;
    // Starts at 1 for "kept", filed under the backup's own identifier and placed between B1 and B2
    // by its date of 2000.
    int expectMerged = 1;
    int expectSkipped = 0;
    _MsgMessage *first = b.message(good, 1000, 2000, QStringLiteral("kept"), ann);
    first->guid = QStringLiteral("KEPT");
    messages.append(first);
    QStringList expectGuids = {"B1", "KEPT", "B2", "B3"};
    // Key counter: each conversation takes one value for its identifier and the message the next.
    // With dates of 6000 plus the key, every message lands after B3, so merged guids are appended
    // in case order.
    qint64 key = 2000;
    for (const Case &c : cases) {
        _MsgChat *chat = nullptr;
        if (c.chatRowid)
            chat = b.chat(*c.chatRowid, QStringLiteral("+1555%1").arg(++key));
        ++key;
        // No handle is given, so the result depends on the conversation alone.
        _MsgMessage *m = b.message(chat, key, 6000 + int(key), QLatin1String(c.name), nullptr);
        m->guid = QStringLiteral("G%1").arg(key);
        messages.append(m);
        if (c.merged) {
            ++expectMerged;
            expectGuids.append(m->guid);
        } else {
            ++expectSkipped;
        }
    }
    // Installed just before the merge, so only the skip lines of this run are counted.
    LogLineCounter log("IOS6RestoreMessagesThread skip message with unknown chat.");
    const Outcome o = merge(*fx, messages);
    ASSERT_EQ(o.result, 1) << o.error.toStdString();
    EXPECT_EQ(o.merged, expectMerged);
    EXPECT_EQ(o.noChat, expectSkipped);
    EXPECT_EQ(log.count(), expectSkipped);
    EXPECT_EQ(storedRows(*fx, "select guid from message order by rowid"), expectGuids);
    // Three conversations: the backup's own plus the two merged cases that bring a conversation.
    EXPECT_EQ(storedRows(*fx, "select count(*) from chat"), QStringList({"3"}));
}

TEST_F(IOS6RestoreMessagesThreadTest, SystemMessagesAreLeftOutSilentlyWhereTheBackupCannotHoldThem)
{
    // Runs once without and once with the later columns in the backup's schema.
    for (bool laterColumns : {false, true}) {
        SCOPED_TRACE(laterColumns);
        auto fx = backup(laterColumns ? "events-later" : "events-early", kBackupRows, laterColumns);
        fx->writeBackup();
        Chosen chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        // add returns the message, so its item_type can be set to mark it as a system message.
        chosen.add(102, 4000, QStringLiteral("EVENT"))->item_type = 1;
        LogLineCounter log("IOS6RestoreMessagesThread skip message with unknown chat.");
        const Outcome o = merge(*fx, chosen.list);
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        // Without the later columns the event is dropped: it is neither merged nor counted as
        // lacking a conversation, and nothing is logged.
        EXPECT_EQ(o.merged, laterColumns ? 2 : 1);
        EXPECT_EQ(o.noChat, 0);
        EXPECT_EQ(log.count(), 0);
        EXPECT_EQ(storedRows(*fx, "select count(*) from message where guid='EVENT'"),
                  QStringList(laterColumns ? "1" : "0"));
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, AMessageTheBackupHoldsAlreadyIsWrittenOnce)
{
    struct Case
    {
        const char *name;
        // B2 is at 3000, so 2000 and 4000 put the chosen copy on either side of it.
        int date;   // the chosen copy's date; the backup's B2 is at 3000
        bool twice; // chosen twice in the list
    };
    const Case cases[] = {
        {"chosen copy dated before the backup's", 2000, false},
        {"chosen copy dated after the backup's", 4000, false},
        {"same date", 3000, false},
        {"chosen twice", 4500, true},
    };
    // The backup's guids are found in memory where they compare as bytes
    // under a unique index, and by asking the copy otherwise: both ways
    // agree.
    const QString guidColumns[] = {QString(), QStringLiteral("TEXT UNIQUE NOT NULL COLLATE NOCASE"),
                                   QStringLiteral("TEXT NOT NULL")};
    int n = 0;
    for (const QString &guidColumn : guidColumns) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // An empty guidColumn is the fixture's default, TEXT UNIQUE NOT NULL.
            SCOPED_TRACE(guidColumn.isEmpty() ? std::string("TEXT UNIQUE NOT NULL") : guidColumn.toStdString());
            auto fx =
                backup(QByteArray("dup").append(QByteArray::number(++n)).constData(), kBackupRows, true, guidColumn);
            fx->writeBackup();
            Chosen chosen;
            _MsgMessage *copy = chosen.add(102, c.date, QStringLiteral("B2"));
            // Attachment 9 on the chosen copy must end up joined to the single B2 row, next to the
            // backup's own ATT-B2.
            MsgSetBuilder(chosen.b.set()).attachment(copy, 9, QStringLiteral("~/Library/SMS/Attachments/0c/c.jpg"));
            if (c.twice)
                chosen.list.append(copy);
            chosen.add(103, 6000, QStringLiteral("C1"));
            const Outcome o = merge(*fx, chosen.list);
            ASSERT_EQ(o.result, 1) << o.error.toStdString();
            // Every entry in the list counts as merged, including the repeated one; only C1 is
            // written.
            EXPECT_EQ(o.merged, c.twice ? 3 : 2);
            EXPECT_EQ(o.written, 1) << "C1 alone is new";
            // B1, B2, B3 and C1: four rows, with the existing B2 neither replaced nor doubled.
            EXPECT_EQ(storedRows(*fx, "select count(*) from message"), QStringList({"4"}));
            EXPECT_EQ(storedRows(*fx, "select count(*) from message where guid='B2'"), QStringList({"1"}));
            EXPECT_EQ(storedRows(*fx,
                                 "select count(*) from chat_message_join j join message m on m.rowid=j.message_id "
                                 "where m.guid='B2'"),
                      QStringList({"1"}));
            // Whichever entry came first wrote the row; the other added its
            // joins: the backup's attachment and the chosen copy's.
            EXPECT_EQ(storedRows(*fx,
                                 "select a.guid from message_attachment_join j join message m on "
                                 "m.rowid=j.message_id join attachment a on a.rowid=j.attachment_id where "
                                 "m.guid='B2' order by a.guid"),
                      QStringList({"ATT-9", "ATT-B2"}));
        }
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, AnSmsDbWithATriggerTheMergeDoesNotKnowIsRefusedBeforeAnythingIsWritten)
{
    // What these would do while the message tables are emptied and written
    // again is a trace of the merge in the phone's file, or a merge half
    // done: recording, counting or removing rows of other tables, refusing
    // to let a row go or in.
    struct Case
    {
        const char *name = nullptr;
        QStringList prepare; // run on the backup's sms.db
        const char *trigger = nullptr;
    };
    const Case cases[] = {
        {"an insert into a table of its own",
         {"create table deleted_log(guid text)",
          "create trigger log_deleted after delete on message begin insert into deleted_log(guid) values "
          "(old.guid); end"},
         "log_deleted"},
        {"an update of a table the merge keeps, for every join",
         {"create table counters(n integer)", "insert into counters values (0)",
          "create trigger count_joins after delete on chat_message_join begin update counters set n = n + 1; end"},
         "count_joins"},
        {"a delete from a table the merge keeps",
         {"create table keepers(id integer)", "insert into keepers values (7)",
          "create trigger drop_keepers after delete on chat begin delete from keepers; end"},
         "drop_keepers"},
        {"a refusal to let a message of the backup go",
         {"create trigger keep_b2 before delete on message when old.guid='B2' begin select raise(abort, 'B2 is "
          "kept'); end"},
         "keep_b2"},
        {"a refusal to let a join in",
         {"create trigger refuse_join before insert on chat_message_join when new.message_id = 3 begin select "
          "raise(abort, 'join refused'); end"},
         "refuse_join"},
        {"a name that is markup",
         {"create trigger \"<b>t</b>\" after insert on message begin select 1; end"},
         "&lt;b&gt;t&lt;/b&gt;"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = backup(QByteArray("trigger").append(QByteArray::number(++n)).constData());
        for (const QString &sql : c.prepare)
            fx->sms().db().executeThrow(Sqlite3Sql(sql));
        fx->writeBackup();
        Chosen chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        // The snapshot is taken after the trigger is in place, so the check is that the merge
        // itself changed nothing.
        const Snapshots before(*fx);
        const Outcome o = merge(*fx, chosen.list);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.endings, 1);
        // The trigger's name is shown with markup escaped, as the last case expects.
        EXPECT_EQ(o.error,
                  QStringLiteral("can not write messages into this sms.db: it has a trigger this program does "
                                 "not know (%1). Nothing was changed.")
                      .arg(QLatin1String(c.trigger)));
        before.expectUnchanged(*fx);
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, ASecondRunOfTheSameMessagesAddsNothing)
{
    for (bool recache : {false, true}) {
        // In the second variant the cache is rebuilt from the merged backup before the second run.
        SCOPED_TRACE(recache ? "cache taken from the merged backup" : "the same cache again");
        auto fx = backup(recache ? "again-recache" : "again-same");
        fx->writeBackup();
        SampleConversations sample(dir.filePath(QStringLiteral("files")));
        const Outcome first = merge(*fx, sample.messages());
        ASSERT_EQ(first.result, 1) << first.error.toStdString();
        // Rowids are part of what is compared, so the second run must not renumber anything, not
        // only avoid adding rows.
        const char *tables[] = {"select rowid, guid, date, handle_id from message order by rowid",
                                "select * from chat_message_join order by chat_id, message_id",
                                "select * from message_attachment_join order by message_id, attachment_id",
                                "select * from chat_handle_join order by chat_id, handle_id",
                                "select rowid, guid from chat order by rowid",
                                "select rowid, id, service from handle order by rowid",
                                "select rowid, guid from attachment order by rowid"};
        QList<QStringList> rows;
        for (const char *sql : tables)
            rows.append(storedRows(*fx, sql));
        // Only the catalogue's keys are compared below, as sets: which entries exist, not their
        // order or contents.
        const auto catalogue = readMbdb(fx->catalogue());

        if (recache)
            fx->recache();
        const Outcome second = merge(*fx, sample.messages());
        ASSERT_EQ(second.result, 1) << second.error.toStdString();
        // The second run still counts every message as merged, as the first did, while writing
        // nothing new.
        EXPECT_EQ(second.merged, first.merged);
        for (int i = 0; i < rows.size(); ++i)
            EXPECT_EQ(storedRows(*fx, tables[i]), rows.at(i)) << tables[i];
        const auto again = readMbdb(fx->catalogue());
        EXPECT_EQ(QSet<QString>(again.keyBegin(), again.keyEnd()),
                  QSet<QString>(catalogue.keyBegin(), catalogue.keyEnd()));
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, AMergeThatWritesNoMessageLeavesEveryByteAsItWas)
{
    // Every chosen message is in the backup already, under its guid; filed
    // under the backup's conversation, or under one the backup does not
    // have, which alone would have made an empty conversation there.
    // The chosen copies either far from the backup's rows in key, so that
    // the backup's rows go first, or just before them in key and date, so
    // that the chosen copies do.
    const struct
    {
        const char *name;
        const char *chatGuid;
        const char *service;
        bool chosenFirst;
    } cases[] = {
        {"the backup's conversation", "SMS;-;+15550000001", "SMS", false},
        {"a conversation the backup does not have", "iMessage;-;+15550000001", "iMessage", false},
        {"the backup's conversation, chosen copies first", "SMS;-;+15550000001", "SMS", true},
        {"another conversation, chosen copies first", "iMessage;-;+15550000001", "iMessage", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = backup(QByteArray("known").append(QByteArray::number(++n)).constData());
        fx->writeBackup();
        Chosen chosen;
        chosen.chat->guid = QLatin1String(c.chatGuid);
        chosen.chat->service_name = QLatin1String(c.service);
        chosen.ann->service = QLatin1String(c.service);
        // Backup rows get rowids 1, 2 and 3 in list order. With chosenFirst the copies take keys
        // 0, 1 and 2 and dates 10 earlier; otherwise they take keys 100 beyond their dates, far
        // from the backup's.
        qint64 backupRowid = 0;
        for (const auto &row : kBackupRows) {
            ++backupRowid;
            if (c.chosenFirst)
                chosen.add(backupRowid - 1, row.second - 10, row.first);
            else
                chosen.add(100 + row.second, row.second, row.first);
        }
        const Snapshots before(*fx);

        const Outcome o = merge(*fx, chosen.list);

        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        EXPECT_EQ(o.endings, 1);
        EXPECT_EQ(o.success, QString());
        // Counted as taken into the merge, as any message found there.
        EXPECT_EQ(o.merged, 3);
        EXPECT_EQ(o.written, 0);
        // Even the conversation that is new to the backup must not be written, since no message
        // would go into it.
        before.expectUnchanged(*fx);
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, ACancelAnywhereLeavesEveryByteAsItWas)
{
    // How often a whole run reads the flag.
    int checks = 0;
    {
        auto fx = backup("cancel-count");
        fx->writeBackup();
        SampleConversations sample(dir.filePath(QStringLiteral("files")));
        const Outcome o = merge(*fx, sample.messages());
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        // Number of times a complete run read the cancel flag; the points below are chosen inside
        // that range.
        checks = o.cancelChecks;
    }
    // More than 12 reads keeps the six points apart. With 13 reads they are 0, 1, 5, 6, 11 and 12.
    ASSERT_GT(checks, 12);
    const int points[] = {0, 1, 5, checks / 2, checks - 2, checks - 1};
    for (int point : points) {
        SCOPED_TRACE(point);
        auto fx = backup(QByteArray("cancel").append(QByteArray::number(point)).constData());
        fx->writeBackup();
        SampleConversations sample(dir.filePath(QStringLiteral("files")));
        const Snapshots before(*fx);
        const Outcome o = merge(*fx, sample.messages(), point);
        // A cancelled run posts neither a success nor an error.
        EXPECT_EQ(o.endings, 0) << "a cancel posts nothing";
        before.expectUnchanged(*fx);
    }
}

TEST_F(IOS6RestoreMessagesThreadTest, AnErrorIsReportedAndLeavesEveryByteAsItWas)
{
    struct Case
    {
        const char *name;
        // Changes the prepared backup; returns the expected error text
        // (empty: any text).
        std::function<QString(MergeBackupFixture &, Chosen &)> prepare;
    };
    // Each prepare damages the backup or the choice, and returns the expected error text, or an
    // empty string when any error text will do.
    const Case cases[] = {
        {"a conversation of another service",
         [](MergeBackupFixture &, Chosen &c) {
             _MsgChat *odd = c.b.chat(5, QStringLiteral("+15550000005"));
             // The error names this service, and the merge must stop before changing anything.
             odd->service_name = QStringLiteral("sms");
             _MsgMessage *m = c.b.message(odd, 200, 2500, QStringLiteral("odd"), nullptr);
             m->guid = QStringLiteral("ODD");
             c.list.append(m);
             return QStringLiteral("IOS6MessageDb::insertChat, invalid chat, service_name:sms");
         }},
        {"the copy refusing a row half way through the merge",
         [](MergeBackupFixture &fx, Chosen &c) {
             // The merged copy is written without a rollback journal: rows
             // written before the failure must go with the whole copy. A
             // second message of B2's date comes after B1, C1 and B2.
             Sqlite3DB stored;
             stored.openThrow(fx.storedSmsDb(), Sqlite3DB::ReadWrite);
             // The unique index on date is put straight into the stored copy. C2 shares B2's date
             // of 3000, so the merged copy fails when it reaches C2.
             stored.executeThrow(Sqlite3Sql("create unique index one_message_a_second on message(date)"));
             c.add(102, 3000, QStringLiteral("C2"));
             return QString();
         }},
        {"no Manifest.mbdb",
         [](MergeBackupFixture &fx, Chosen &) {
             QFile::remove(fx.catalogue());
             return QStringLiteral("can not find %1.").arg(fx.catalogue());
         }},
        {"Manifest.mbdb cut short",
         [](MergeBackupFixture &fx, Chosen &) {
             QFile f(fx.catalogue());
             // Three bytes are cut off the end, so the last record is incomplete; any error text
             // will do.
             f.resize(f.size() - 3);
             return QString();
         }},
        // Read as cut at the zero byte, the record would take the file id of
        // the real sms.db's, and the catalogue written back would lose that.
        {"a catalogue path holding a zero byte",
         [](MergeBackupFixture &fx, Chosen &) {
             BackupGenerator::MbdbEntry crafted;
             crafted.domain = QByteArray("HomeDomain");
             // The length of 20 is given explicitly: 18 bytes of path, a zero byte and "x".
             // Without it the QByteArray would end at the zero byte.
             crafted.path = QByteArray("Library/SMS/sms.db\0x", 20);
             crafted.mode = BackupGenerator::FileMode;
             QFile f(fx.catalogue());
             f.open(QIODevice::Append);
             // Taken before writing, because in append mode the record starts at the file's old
             // end. That offset is what the error must report.
             const qint64 offset = f.size();
             f.write(BackupGenerator::mbdbRecord(crafted));
             return QStringLiteral("%1 is damaged: the record at offset %2 holds a zero byte in its domain or path.")
                 .arg(fx.catalogue())
                 .arg(offset);
         }},
        {"no message with a usable conversation",
         [](MergeBackupFixture &, Chosen &c) {
             // Only the two messages without a conversation remain, so the error counts 2.
             c.list.clear();
             for (qint64 key : {300, 301}) {
                 _MsgMessage *m = c.b.message(nullptr, key, 2000, QStringLiteral("lost"), nullptr);
                 m->guid = QStringLiteral("LOST%1").arg(key);
                 c.list.append(m);
             }
             return QStringLiteral("No message for recovering. Only found 2 messages with unknown contact info. "
                                   "Please right click the messages to set contact info first and try again.");
         }},
        // The merge reads the backup's own sms.db, not the cached one.
        {"no stored sms.db",
         [](MergeBackupFixture &fx, Chosen &) {
             // The cached copy is still there; the error must come from the stored one missing.
             QFile::remove(fx.storedSmsDb());
             return QStringLiteral("The backup in %1 holds no sms.db (%2). Nothing was written into it.")
                 .arg(fx.backupDir().absolutePath(), fx.storedSmsDb());
         }},
        {"no room for the merged copy",
         [](MergeBackupFixture &fx, Chosen &) {
             // Every name it may take is another's: none is written over.
             QDir().mkpath(fx.cachedSmsDb() + stamp() + QStringLiteral("/inner"));
             for (int n = 2; n <= 10; ++n)
                 QDir().mkpath(fx.cachedSmsDb() + stamp() + QStringLiteral("-%1/inner").arg(n));
             return QStringLiteral("copy database to %1%2 failed.").arg(fx.cachedSmsDb(), stamp());
         }},
        {"an attachment's place in the backup taken by a folder",
         [](MergeBackupFixture &fx, Chosen &c) {
             _MsgAttachment *a = MsgSetBuilder(c.b.set()).attachment(
                 c.list.first(), 50, QStringLiteral("~/Library/SMS/Attachments/0f/x.jpg"));
             // The source file lies outside the backup and holds one byte; only the write into the
             // backup can fail.
             a->_local_path = fx.backupDir().absoluteFilePath(QStringLiteral("../local-x.jpg"));
             QFile f(a->_local_path);
             f.open(QIODevice::WriteOnly);
             f.write("x");
             f.close();
             const QString target =
                 fx.backupDir().absoluteFilePath(mediaFileId(QStringLiteral("Library/SMS/Attachments/0f/x.jpg")));
             // A non-empty folder at the attachment's place in the backup makes the overwrite
             // fail.
             QDir().mkpath(target + QStringLiteral("/inner"));
             return QStringLiteral("can not overwrite %1.").arg(target);
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = backup(QByteArray("error").append(QByteArray::number(++n)).constData());
        fx->writeBackup();
        Chosen chosen;
        chosen.add(101, 2000, QStringLiteral("C1"));
        // Prepare runs before the snapshot, so the snapshot holds the damage and only the merge's
        // own changes would show.
        const QString expected = c.prepare(*fx, chosen);
        const Snapshots before(*fx);
        const Outcome o = merge(*fx, chosen.list);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.endings, 1);
        // An empty expected text means only that some error was posted.
        if (expected.isEmpty())
            EXPECT_FALSE(o.error.isEmpty());
        else
            EXPECT_EQ(o.error, expected);
        before.expectUnchanged(*fx);
    }
}

// Not a timing test: the time is measured and printed, the result checked.
TEST_F(IOS6RestoreMessagesThreadTest, TenThousandMessagesMergeIntoTenThousand)
{
    const int count = 10000;
    auto fx = std::make_unique<MergeBackupFixture>(dir.filePath(QStringLiteral("large")));
    {
        IOS6SmsDbFixture &sms = fx->sms();
        sms.begin();
        const qint64 handle = sms.addHandle(kIdentifier);
        const qint64 chat = sms.addChat(kChatGuid, kIdentifier);
        sms.joinChatHandle(chat, handle);
        for (int i = 0; i < count; ++i)
            sms.addMessage(chat, handle, QStringLiteral("B%1").arg(i), QStringLiteral("backup message %1").arg(i),
                           100000 + i * 200, i % 2);
        sms.commit();
    }
    fx->writeBackup();
    Chosen chosen;
    for (int i = 0; i < count; ++i)
        chosen.add(1000000 + i, 100000 + i * 200 + 100, QStringLiteral("C%1").arg(i));

    QElapsedTimer clock;
    clock.start();
    const Outcome o = merge(*fx, chosen.list);
    const qint64 ms = clock.elapsed();
    std::cout << "[ MEASURED ] merge of " << count << " chosen into " << count << " backup messages: " << ms << " ms\n";
    // Stores the time as a property of this test in Google Test's report, next to the printed
    // line.
    RecordProperty("merge_ms", int(ms));
    ASSERT_EQ(o.result, 1) << o.error.toStdString();
    EXPECT_EQ(o.merged, count);
    // The 20000 rows are numbered 1 to 20000 with no gaps.
    EXPECT_EQ(storedRows(*fx, "select count(*), max(rowid) from message"),
              QStringList(QStringLiteral("%1|%1").arg(2 * count)));
    // Alternating, oldest first.
    EXPECT_EQ(storedRows(*fx, "select guid from message where rowid in (1, 2, 3, 20000) order by rowid"),
              QStringList({"B0", "C0", "B1", "C9999"}));
    // Counts neighbouring rowids whose dates go backwards; zero means the whole table is in date
    // order.
    EXPECT_EQ(storedRows(*fx,
                         "select count(*) from message a join message b on b.rowid=a.rowid+1 where b.date < "
                         "a.date"),
              QStringList({"0"}));
}

} // namespace
