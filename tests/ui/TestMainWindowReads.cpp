// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "AppFolders.h"
#include "DialogSteps.h"
#include "EnglishTexts.h"
#include "IOS6SmsDbFixture.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "LoadItunesBackupDlg.h"
#include "LocalDbSelForm.h"
#include "MainWindowProbe.h"
#include "MessageBoxAnswerer.h"
#include "ModalDialogDriver.h"
#include "MyTreeView.h"
#include "ProgressForm.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "Sqlite3DB.h"
#include "ThreadHandOff.h"
#include "ThreadedSuite.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using Node = AbsTreeItemModel::_ItemNode;

// Enough messages that reading them on the window's thread holds it still
// for seconds in the sanitizer build the tests run in (about 4 s on an idle
// machine), while the window's own share of the work, once the read is done,
// stays well under the bound below (40 to 80 ms). The ThreadSanitizer build
// looks at the threads of the same reads, a few times slower: a smaller
// database gives it the same to look at.
#if defined(LARKSPAN_THREAD_SANITIZER)
constexpr int kLargeCount = 30000;
#else
constexpr int kLargeCount = 150000;
#endif
// The longest the window's event loop may stand still while a large
// database is read. A timer of the loop can be late on a loaded machine
// running tests side by side; the read it must not wait for takes several
// times as long.
constexpr qint64 kLongestStillMs = 1000;

// An sms.db in the message source folder root, of count messages over 40
// conversations, every message received or sent in turn: a phone's (shape
// Device) or a local database written before the later columns existed
// (OldLocal). The rows go in as IOS6SmsDbFixture writes them, in one
// statement: row by row they would take the test longer than the read.
void writeLargeSmsDb(const QDir &root, IOS6SmsDbFixture::Shape shape, int count)
{
    IOS6SmsDbFixture fx(IOS6SmsDbFixture::smsDbPath(root), shape);
    fx.begin();
    qint64 firstChat = 0;
    for (int c = 0; c < 40; ++c) {
        const QString number = QStringLiteral("+1555%1").arg(1000000 + c);
        const qint64 handle = fx.addHandle(number);
        const qint64 chat = fx.addChat(QStringLiteral("SMS;-;") + number, number);
        fx.joinChatHandle(chat, handle);
        if (c == 0)
            firstChat = chat;
        // Each conversation's one handle has the conversation's place.
        ASSERT_EQ(handle - 1, c);
        ASSERT_EQ(chat - firstChat, c);
    }
    fx.db().executeThrow(
        Sqlite3Sql("insert into message(guid, text, handle_id, version, service, account, date, date_read, "
                   "date_delivered, is_from_me, is_finished, is_sent, is_read) "
                   "with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < ?) "
                   "select 'LARGE-' || i, 'message number ' || i || ' of the large database', i % 40 + 1, 10, "
                   "'SMS', 'e:', 400000000 + i * 60, 400000000 + i * 60, 400000000 + i * 60, i % 2, 1, 1, 1 from n")
            .addIntParam(count));
    fx.db().executeThrow(Sqlite3Sql("insert into chat_message_join(chat_id, message_id) "
                                    "select ? + (cast(substr(guid, 7) as integer) % 40), rowid from message")
                             .addInt64Param(firstChat));
    fx.commit();
}

// <local databases>/<name> of count messages.
void writeLargeLocalDb(const QString &name, int count)
{
    writeLargeSmsDb(QDir(localDatabasesDir().filePath(name)), IOS6SmsDbFixture::OldLocal, count);
}

// The longest the event loop of this thread went without running a timer
// of 20 ms, from start() to longestMs().
class StillnessMeter
{
public:
    StillnessMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    qint64 longestMs()
    {
        tick();
        m_timer.stop();
        return m_longest;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = qMax(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Watches the progress dialogs that come while it lives, shown or not yet.
class ProgressWatch : public QObject
{
public:
    ProgressWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(1);
    }
    // Called once with each dialog as soon as it is there.
    std::function<void(ProgressForm &)> onForm;
    // Whether any of them was shown.
    bool anyShown() const { return m_shown; }
    int forms() const { return int(m_seen.size()); }

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<ProgressForm *>(w);
            if (!form)
                continue;
            if (form->isVisible())
                m_shown = true;
            if (!m_seen.contains(form)) {
                m_seen.append(form);
                if (onForm)
                    onForm(*form);
            }
        }
    }
    QTimer m_timer;
    QList<QPointer<ProgressForm>> m_seen;
    bool m_shown = false;
};

// Cancels each progress dialog once its bar has come this far (0: as soon
// as the dialog is there), early enough in a read of seconds that it is
// still running.
void cancelWhenTheBarReaches(ProgressWatch &progress, int percent)
{
    progress.onForm = [percent](ProgressForm &form) {
        if (percent == 0) {
            form.close();
            return;
        }
        auto *bar = form.findChild<QProgressBar *>(QStringLiteral("progressBar"));
        QObject::connect(bar, &QProgressBar::valueChanged, &form, [&form, percent](int v) {
            if (v >= percent)
                form.close();
        });
    };
}

class WindowReadsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(driver.pendingSteps(), 0) << "dialogs that never came";
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(',').toStdString();
        window.reset();
    }
    void build()
    {
        window = std::make_unique<MainWindowProbe>();
        window->resize(1000, 700);
        window->show();
        QCoreApplication::processEvents();
    }
    Node *localDb(const QString &name) const { return window->findLocalDb(name); }

    EnglishTexts english;
    ServiceUrlScope url{QStringLiteral("none:")};
    MessageBoxAnswerer boxes;
    ModalDialogDriver driver;
    StillnessMeter still;
    std::unique_ptr<MainWindowProbe> window;
};

LARKSPAN_THREADED_SUITE(WindowReadsTest);

TEST_F(WindowReadsTest, TheWindowKeepsAnsweringWhileALargeDatabaseOpens)
{
    writeLargeLocalDb(QStringLiteral("Large"), kLargeCount);
    build();
    ProgressWatch progress;
    QList<int> bar;
    progress.onForm = [&bar](ProgressForm &form) {
        if (auto *b = form.findChild<QProgressBar *>(QStringLiteral("progressBar")))
            QObject::connect(b, &QProgressBar::valueChanged, b, [&bar](int v) { bar.append(v); });
    };

    still.start();
    window->makeCurrent(localDb(QStringLiteral("Large")));
    const qint64 longest = still.longestMs();

    EXPECT_EQ(window->smsModel()->rowCount(), kLargeCount);
    EXPECT_EQ(localDb(QStringLiteral("Large"))->children.size(), 40);
    EXPECT_LT(longest, kLongestStillMs);
    EXPECT_TRUE(progress.anyShown());
    // The bar went along with the read.
    EXPECT_GE(bar.size(), 3) << bar.size();
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(WindowReadsTest, TheReadBackAfterABackupKeepsTheWindowAnswering)
{
    writeLargeLocalDb(QStringLiteral("Large"), kLargeCount);
    SampleLocalDb::write(QStringLiteral("Small"));
    build();
    window->makeCurrent(localDb(QStringLiteral("Small")));
    const QList<_MsgMessage *> some = window->smsModel()->messages();
    ASSERT_EQ(some.size(), 6);

    // The success box stays drawn until the loop runs again: it must run at
    // once after OK, while the database is read back.
    qint64 longest = -1;
    boxes.click(QMessageBox::Ok);
    boxes.setInspector([this](QMessageBox &) { still.start(); });
    driver.then<LocalDbSelForm>(DialogSteps::confirmName(nullptr));
    window->backupMessagesToLocalDb(QStringLiteral("Large"), some);
    longest = still.longestMs();

    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Information);
    // Its forty conversations and the two of the messages backed up.
    EXPECT_EQ(localDb(QStringLiteral("Large"))->children.size(), 42);
    EXPECT_LT(longest, kLongestStillMs);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->currentNode(), localDb(QStringLiteral("Large")));
}

TEST_F(WindowReadsTest, TheBackupListOfAnExportIntoABackupComesAfterAReadThatKeepsTheWindowAnswering)
{
    writeLargeLocalDb(QStringLiteral("Large"), kLargeCount);
    build();
    window->makeCurrent(localDb(QStringLiteral("Large")));
    ASSERT_EQ(window->smsModel()->rowCount(), kLargeCount);

    qint64 longest = -1;
    driver.then<LoadItunesBackupDlg>([&](LoadItunesBackupDlg &list) {
        longest = still.longestMs();
        list.reject();
        return true;
    });
    still.start();
    window->invoke("miExport2iTunesAll");

    EXPECT_GE(longest, 0) << "the list never came";
    EXPECT_LT(longest, kLongestStillMs);
    // The list shows what it showed.
    EXPECT_EQ(window->smsModel()->rowCount(), kLargeCount);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(WindowReadsTest, ACancelledFirstReadLeavesTheDatabaseUnreadAndTheListAsItWas)
{
    writeLargeLocalDb(QStringLiteral("Large"), kLargeCount);
    SampleLocalDb::write(QStringLiteral("Small"));
    build();
    window->makeCurrent(localDb(QStringLiteral("Small")));
    ASSERT_EQ(window->smsModel()->rowCount(), 6);

    ProgressWatch progress;
    cancelWhenTheBarReaches(progress, 0);
    window->makeCurrent(localDb(QStringLiteral("Large")));

    EXPECT_EQ(progress.forms(), 1);
    EXPECT_TRUE(localDb(QStringLiteral("Large"))->children.isEmpty());
    EXPECT_EQ(window->smsModel()->rowCount(), 6);
    EXPECT_TRUE(boxes.shown().isEmpty());

    // The next click reads it whole.
    progress.onForm = nullptr;
    window->makeCurrent(localDb(QStringLiteral("Small")));
    window->makeCurrent(localDb(QStringLiteral("Large")));
    EXPECT_EQ(window->smsModel()->rowCount(), kLargeCount);
    EXPECT_EQ(localDb(QStringLiteral("Large"))->children.size(), 40);
}

// A device's conversations are listed when it comes, its messages read when
// one of them is first chosen. A read cancelled half way leaves the device
// unread: the list keeps what it showed, and the next choice reads it again
// rather than show the conversation half read.
TEST_F(WindowReadsTest, ACancelledReadOfADeviceIsDoneAgainAtTheNextChoice)
{
    writeLargeSmsDb(QDir(appDataDir().filePath(QStringLiteral("virtual_ios/Desk Phone"))), IOS6SmsDbFixture::Device,
                    kLargeCount);
    SampleLocalDb::write(QStringLiteral("Small"));
    build();
    Node *phone = window->mainModel()->deviceRoot()->children.value(0);
    ASSERT_NE(phone, nullptr);
    ASSERT_EQ(phone->children.size(), 40);
    window->makeCurrent(localDb(QStringLiteral("Small")));
    ASSERT_EQ(window->smsModel()->rowCount(), 6);

    for (Node *choice : {phone->children.value(0), phone}) {
        SCOPED_TRACE(choice->name.toStdString());
        {
            // A third of the way: some of the messages are read by then (the
            // engine's first steps go to the joins' preparations).
            ProgressWatch progress;
            cancelWhenTheBarReaches(progress, 30);
            window->makeCurrent(choice);
            EXPECT_EQ(progress.forms(), 1);
            const qsizetype read = static_cast<_AbsDBItemNode *>(phone)->dataSet.data()->messages.size();
            EXPECT_GT(read, 0);
            EXPECT_LT(read, kLargeCount);
        }
        EXPECT_EQ(window->smsModel()->rowCount(), 6);
        EXPECT_TRUE(boxes.shown().isEmpty());
        window->makeCurrent(localDb(QStringLiteral("Small")));
    }

    ProgressWatch progress;
    window->makeCurrent(phone->children.value(0));
    EXPECT_EQ(progress.forms(), 1);
    EXPECT_EQ(window->smsModel()->rowCount(), kLargeCount / 40);
    // Read once whole, its other conversations show without a read.
    window->makeCurrent(phone->children.value(1));
    EXPECT_EQ(progress.forms(), 1);
    EXPECT_EQ(window->smsModel()->rowCount(), kLargeCount / 40);
}

TEST_F(WindowReadsTest, ADatabaseReadInAMomentShowsNoDialog)
{
    SampleLocalDb::write(QStringLiteral("Small"));
    build();
    ProgressWatch progress;
    window->makeCurrent(localDb(QStringLiteral("Small")));
    EXPECT_EQ(window->smsModel()->rowCount(), 6);
    EXPECT_EQ(progress.forms(), 1);
    EXPECT_FALSE(progress.anyShown());
}

} // namespace
