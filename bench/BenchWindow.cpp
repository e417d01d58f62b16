// SPDX-License-Identifier: GPL-3.0-or-later
// Times what the main window does with a large local database, as a user
// meets it, on the offscreen platform:
//
// - open: the first click on the database in the tree, until its messages
//   are listed;
// - read-back: after OK on the success box of a backup into the database,
//   until its messages are listed again;
// - backup list: "Export SMS to iTunes Backup" on the database, until the
//   list of backups shows;
// - export: "Export SMS to File" on the database, until the save dialog
//   shows.
//
// Each line gives the wall time and the longest the window's event loop stood
// still meanwhile (the largest gap between ticks of a 5 ms timer on the
// window's thread): for that long the window neither repaints nor answers.
//
//   bench_window [messages] [conversations]
//
// by default 100000 messages over 500 conversations; the large case is
// bench_window 1000000 5000. The local database is made first, by a backup of
// a generated phone's sms.db (not timed). With KEEP set the work folder stays
// and is named; with DATA set to the home of a kept run (made with the same
// arguments) its local database is used, which saves making one each run.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

#include "AppFolders.h"
#include "BackupSMSThread.h"
#include "BenchCommon.h"
#include "FileDialogs.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "_LocalDBItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

const QString kDatabaseName = QStringLiteral("Big");

// One phone's sms.db: a tenth of the conversations groups of three, every
// 40th message with a picture, dates over about three years.
void generate(const QDir &root, int messageCount, int chatCount)
{
    QRandomGenerator random(20130301);
    IOS6SmsDbFixture sms(IOS6SmsDbFixture::smsDbPath(root), IOS6SmsDbFixture::Device);
    sms.begin();
    QList<qint64> handles;
    for (int i = 0; i < chatCount + 2; ++i)
        handles.append(
            sms.addHandle(QStringLiteral("+1555%1").arg(1000000 + i), QStringLiteral("SMS"), QStringLiteral("us")));
    QList<qint64> chats;
    QList<QList<qint64>> members;
    for (int c = 0; c < chatCount; ++c) {
        QList<qint64> who{handles.at(c)};
        if (c % 10 == 9) {
            who << handles.at(c + 1) << handles.at(c + 2);
            chats.append(sms.addChat(QStringLiteral("iMessage;+;chat%1").arg(c), QStringLiteral("chat%1").arg(c),
                                     QStringLiteral("iMessage"), 43));
        } else {
            chats.append(sms.addChat(QStringLiteral("SMS;-;+1555%1").arg(1000000 + c),
                                     QStringLiteral("+1555%1").arg(1000000 + c)));
        }
        for (qint64 h : who)
            sms.joinChatHandle(chats.last(), h);
        members.append(who);
    }
    int date = 380000000;
    for (int i = 0; i < messageCount; ++i) {
        const int c = int(random.bounded(chatCount)) * int(random.bounded(chatCount)) / chatCount;
        const QList<qint64> &who = members.at(c);
        date += 1 + int(random.bounded(90));
        QString text = bench::sentence(random);
        const bool picture = i % 40 == 0;
        if (picture)
            text += QChar(0xFFFC);
        const qint64 m = sms.addMessage(
            chats.at(c), who.at(random.bounded(int(who.size()))),
            QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 16, QLatin1Char('0')), text, date,
            int(random.bounded(2)), 0, -1, who.size() > 1 ? QStringLiteral("iMessage") : QStringLiteral("SMS"));
        if (picture)
            sms.addAttachment(m, QStringLiteral("AT-%1").arg(i),
                              QStringLiteral("~/Library/SMS/Attachments/IMG_%1.JPG").arg(i),
                              QStringLiteral("image/jpeg"));
    }
    sms.commit();
}

// The local database the window lists: every message of the phone backed up
// into it.
void makeLocalDatabase(const QDir &work, int messageCount, int chatCount)
{
    const QDir phone(work.filePath(QStringLiteral("phone")));
    generate(phone, messageCount, chatCount);
    IOS6MessageDb source(phone, QString(), false);
    MsgDataSet set = MsgDataSet::create();
    source.messages(set, 0);
    source.close();
    BackupSMSThread worker(set.messageList(), QDir(localDatabasesDir().filePath(kDatabaseName)), QString(), nullptr);
    worker.start();
    worker.wait();
}

// The longest time between two ticks of a timer on this thread, the time
// since the last tick included.
class Stillness : public QObject
{
public:
    Stillness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }
    void restart()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
    }
    double longestSeconds()
    {
        tick();
        return m_longest / 1e9;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = qMax(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The window with the commands a user starts opened to the benchmark.
class Window : public MainWindow
{
public:
    using MainWindow::backupMessagesToLocalDb;
    using MainWindow::miExport2iTunesAll;
    using MainWindow::miExportAll;

    _AbsDBItemNode *database() const
    {
        return static_cast<_AbsDBItemNode *>(m_mainModel->localDbRoot()->children.value(0));
    }
    QTreeView *tree() const { return findChild<QTreeView *>(QStringLiteral("treeViewDS")); }
    int listed() const { return m_smsModel->rowCount(); }
};

// Runs the event loop until done() holds.
void waitFor(const std::function<bool()> &done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Acts in the modal dialog of this class as soon as it shows.
class WhenShown : public QObject
{
public:
    WhenShown(const char *className, std::function<void(QWidget *)> act)
        : m_className(className)
        , m_act(std::move(act))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (w && w->inherits(m_className) && w->isVisible() && w != m_done) {
                m_done = w;
                m_act(w);
            }
        });
        m_timer.start(1);
    }

private:
    const char *m_className;
    std::function<void(QWidget *)> m_act;
    QTimer m_timer;
    QWidget *m_done = nullptr;
};

void print(const char *what, double seconds, double still)
{
    std::printf("%-14s %8.3f s   longest still %8.3f s\n", what, seconds, still);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir work;
    const QString kept = qEnvironmentVariable("DATA");
    if (qEnvironmentVariableIsSet("KEEP")) {
        work.setAutoRemove(false);
        std::printf("home: %s\n", qUtf8Printable(work.filePath(QStringLiteral("home"))));
    }
    const QString home = kept.isEmpty() ? work.filePath(QStringLiteral("home")) : kept;
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_DATA_HOME");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int messageCount = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int chatCount = args.size() > 2 ? args.at(2).toInt() : 500;

    if (kept.isEmpty()) {
        QElapsedTimer clock;
        clock.start();
        makeLocalDatabase(QDir(work.path()), messageCount, chatCount);
        std::printf("made a local database of %d messages (%.1f s)\n", messageCount, clock.nsecsElapsed() / 1e9);
    }

    Window window;
    window.resize(1000, 700);
    window.show();
    QApplication::processEvents();
    Stillness still;
    QElapsedTimer clock;

    // The first click on the database.
    _AbsDBItemNode *db = window.database();
    if (!db) {
        std::printf("no local database under %s\n", qUtf8Printable(home));
        return 1;
    }
    still.restart();
    clock.start();
    window.tree()->setCurrentIndex(static_cast<ItemModelMain *>(window.tree()->model())->indexOfNode(db));
    waitFor([&] { return window.listed() > 0; });
    print("open", clock.nsecsElapsed() / 1e9, still.longestSeconds());
    const int listed = window.listed();

    // A backup of a few of its own messages into it (nothing new is
    // written), timed from OK on the success box.
    {
        const MsgDataSet records = db->dataSet;
        const QList<_MsgMessage *> some = records.messageList().mid(0, 10);
        WhenShown confirm("LocalDbSelForm", [](QWidget *form) {
            if (auto *ok = form->findChild<QPushButton *>(QStringLiteral("btnOK")))
                ok->click();
        });
        const MessageBoxRunner previous = setMessageBoxRunner([&](QMessageBox &) {
            still.restart();
            clock.start();
            return int(QMessageBox::Ok);
        });
        window.backupMessagesToLocalDb(kDatabaseName, some);
        waitFor([&] { return window.listed() == listed; });
        print("read-back", clock.nsecsElapsed() / 1e9, still.longestSeconds());
        setMessageBoxRunner(previous);
    }

    // Export into an iTunes backup: until the list of backups shows.
    {
        double shown = -1;
        double stillUntil = 0;
        WhenShown list("LoadItunesBackupDlg", [&](QWidget *dialog) {
            shown = clock.nsecsElapsed() / 1e9;
            stillUntil = still.longestSeconds();
            static_cast<QDialog *>(dialog)->reject();
        });
        still.restart();
        clock.start();
        window.miExport2iTunesAll();
        print("backup list", shown, stillUntil);
    }

    // Export to a file: until the save dialog is asked for.
    {
        double asked = -1;
        double stillUntil = 0;
        const SaveFileNameRunner previous = setSaveFileNameRunner(
            [&](QWidget *, const QString &, const QString &, const QString &, QString *, QFileDialog::Options) {
                asked = clock.nsecsElapsed() / 1e9;
                stillUntil = still.longestSeconds();
                return QString();
            });
        still.restart();
        clock.start();
        window.miExportAll();
        print("export", asked, stillUntil);
        setSaveFileNameRunner(previous);
    }
    std::printf("peak resident memory: %.0f MB\n", bench::peakRssMb());
    return 0;
}
