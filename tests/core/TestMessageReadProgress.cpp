// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "CachedMessageDb.h"
#include "CaseName.h"
#include "IOS5DbFixture.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "IOS9SmsDbFixture.h"
#include "MessageReadProgress.h"
#include "RecordingProgress.h"
#include "ThreadedSuite.h"

namespace
{

// One row of the percent table: a case name, the rows handed out so far, the messages counted, and
// the percent the bar must show.
struct PercentCase
{
    const char *name;
    qint64 rows;
    qint64 count;
    int percent;
};

// gtest prints a parameter with this overload in its messages, so a failing case shows only its
// name instead of the raw bytes of the struct.
void PrintTo(const PercentCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadPercentTest : public ::testing::TestWithParam<PercentCase>
{};

// The rows handed out against the messages counted, short of the end until
// the read is over.
TEST_P(ReadPercentTest, RowsAgainstTheCount)
{
    const PercentCase &c = GetParam();
    // As the table expects, the result is rows times 100 over the count, cut down (515 of 1000
    // gives 51, 500000 of 1000000 gives 50). It is held at 99 once rows reach or pass the count.
    // It is 0 when the count is zero or negative, or the rows are negative.
    EXPECT_EQ(MessageReadProgress::percent(c.rows, c.count), c.percent);
}

// Each case is run as its own test; the last argument gives each generated test its name.
INSTANTIATE_TEST_SUITE_P(Cases, ReadPercentTest,
                         ::testing::Values(PercentCase{"NothingYet", 0, 1000, 0}, PercentCase{"AFifth", 200, 1000, 20},
                                           PercentCase{"AboutHalf", 515, 1000, 51},
                                           PercentCase{"NeverTheEnd", 1000, 1000, 99},
                                           PercentCase{"NorPastIt", 5000, 1000, 99},
                                           PercentCase{"AMillionRows", 500000, 1000000, 50},
                                           PercentCase{"NoCount", 10, 0, 0}, PercentCase{"NegativeCount", 10, -5, 0},
                                           PercentCase{"NegativeRows", -3, 1000, 0}),
                         CaseName());

// The phones' layouts and a local database of the same messages: the bar
// moves all along the read and ends near its end, never past it, however
// many steps of the engine a layout's row takes.
class ReadProgressLayoutTest : public ::testing::Test
{
protected:
    // 5000 messages dealt round-robin over 50 chats, so every chat holds 100 of them.
    static constexpr int kMessages = 5000;
    static constexpr int kChats = 50;

    // Each layout's files live in their own subfolder of the temporary directory.
    QDir folder(const char *name) const { return QDir(dir.filePath(QLatin1String(name))); }
    // What the bar showed while every message of db was read.
    static QList<int> barOfRead(AbsMessageDb &db, qint64 *counted)
    {
        // Holds every value the bar was set to, in order, for the checks after the read.
        RecordingProgress progress;
        MsgDataSet set = MsgDataSet::create();
        {
            // The progress object lives in its own block so it is destroyed before the queued
            // events are flushed. The count it reports is taken before any row is read.
            MessageReadProgress read(db, &progress);
            *counted = read.messageCount();
            // Reads every message of the database into set, with the progress object watching the
            // same db.
            db.messages(set, 0);
        }
        // Delivers events still queued on this thread, so any report posted during the read
        // reaches the recorder before its values are taken.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(set.data()->messages.size(), kMessages);
        return progress.progressValues();
    }

    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir dir;
};

LARKSPAN_THREADED_SUITE(ReadProgressLayoutTest);

TEST_F(ReadProgressLayoutTest, TheBarMovesAlongTheReadOfEachLayout)
{
    {
        IOS6SmsDbFixture six(IOS6SmsDbFixture::smsDbPath(folder("ios6")), IOS6SmsDbFixture::Device, true);
        IOS6SmsDbFixture local(IOS6SmsDbFixture::smsDbPath(folder("local")), IOS6SmsDbFixture::OldLocal);
        IOS9SmsDbFixture nine(IOS6SmsDbFixture::smsDbPath(folder("ios9")));
        IOS5DbFixture five(folder("ios5").absolutePath());
        // Every fixture is begun before any insert and committed only after the last one.
        for (auto *fx : {&six, &local})
            fx->begin();
        nine.begin();
        five.begin();
        QList<qint64> sixChats;
        QList<qint64> localChats;
        QList<qint64> nineChats;
        // Chat c gets the number +1555 followed by 3000000 + c, so chat 7 is +15553000007. Each
        // layout gets one handle and one chat for it; the iOS 5 group and member take id c + 1.
        for (int c = 0; c < kChats; ++c) {
            const QString number = QStringLiteral("+1555%1").arg(3000000 + c);
            const qint64 h6 = six.addHandle(number);
            sixChats.append(six.addChat(QStringLiteral("SMS;-;") + number, number));
            six.joinChatHandle(sixChats.last(), h6);
            const qint64 hl = local.addHandle(number);
            localChats.append(local.addChat(QStringLiteral("SMS;-;") + number, number));
            local.joinChatHandle(localChats.last(), hl);
            nineChats.append(nine.addChat({nine.addHandle(number)}, number));
            five.addGroup(c + 1, c + 1, 0);
            five.addMember(c + 1, c + 1, number, QStringLiteral("us"));
        }
        // Message i goes to chat i % 50 with handle c + 1. For example, i = 123 lands in chat 23
        // with guid G123 and date 400000123. Its iOS 5 twin gets rowid 124 and date 1300000123.
        for (int i = 0; i < kMessages; ++i) {
            const int c = i % kChats;
            const QString guid = QStringLiteral("G%1").arg(i);
            // The last argument alternates between 0 and 1 with i % 2.
            six.addMessage(sixChats.at(c), c + 1, guid, QStringLiteral("hello %1").arg(i), 400000000 + i, i % 2);
            local.addMessage(localChats.at(c), c + 1, guid, QStringLiteral("hello %1").arg(i), 400000000 + i, i % 2);
            IOS9SmsDbFixture::Message m;
            m.chat = nineChats.at(c);
            m.handle = c + 1;
            m.guid = guid;
            m.text = QStringLiteral("hello %1").arg(i);
            m.date = 400000000 + i;
            nine.addMessage(m);
            IOS5DbFixture::Sms sms;
            sms.rowid = i + 1;
            sms.address = QStringLiteral("+1555%1").arg(3000000 + c);
            sms.date = 1300000000 + i;
            sms.text = QStringLiteral("hello %1").arg(i);
            sms.groupId = c + 1;
            five.addSms(sms);
        }
        for (auto *fx : {&six, &local})
            fx->commit();
        nine.commit();
        five.commit();
    }
    struct Layout
    {
        const char *name;
        QSharedPointer<AbsMessageDb> db;
    };
    // Three layouts are opened through the cached opener; the local file is opened directly as an
    // IOS6MessageDb.
    const QList<Layout> layouts{
        {"iOS 6 with the later columns", openCachedMessageDb(folder("ios6"), QString())},
        {"iOS 9", openCachedMessageDb(folder("ios9"), QString())},
        {"iOS 5", openCachedMessageDb(folder("ios5"), QString())},
        {"local", QSharedPointer<AbsMessageDb>(new IOS6MessageDb(folder("local"), QString(), true))},
    };
    // For each layout: the count must be all 5000 messages. The bar must show at least 10 values
    // and never go back. Its last value must be between 90 and 99, short of 100.
    for (const Layout &layout : layouts) {
        qint64 counted = 0;
        const QList<int> bar = barOfRead(*layout.db, &counted);
        EXPECT_EQ(counted, kMessages) << layout.name;
        ASSERT_FALSE(bar.isEmpty()) << layout.name;
        EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << layout.name;
        EXPECT_GE(bar.size(), 10) << layout.name;
        EXPECT_GE(bar.last(), 90) << layout.name;
        EXPECT_LE(bar.last(), 99) << layout.name;
    }
}

} // namespace
