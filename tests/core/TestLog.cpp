// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include "FileBytes.h"
#include "Log.h"
#include "TestClock.h"
#include "ThreadedSuite.h"

namespace
{

// Builds a UTC time from its parts. Tests set the clock in UTC and pass times through fileNameFor
// and timeOf, which convert to local time, so their expectations hold in any time zone.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Writes an empty byte array to the path. This is for files whose presence matters but whose
// contents do not.
void touch(const QString &path)
{
    writeWholeFile(path, {});
}

// Every test gets its own temporary directory and a clock fixed at 09:05:03 UTC on 2023-04-05. The
// log takes its time from that clock.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    // Removes whatever handler initLog installed. TearDown runs before the members are destroyed,
    // so no later message goes through that handler into the deleted temporary directory.
    void TearDown() override { qInstallMessageHandler(nullptr); }

    // The qlogs sub-folder does not exist until a test or the log creates it.
    QString folder() const { return tmp.filePath("qlogs"); }
    // The name and line time the log derives from the test clock (local time).
    static QString fileNameFor(const QDateTime &t) { return "log-" + t.toLocalTime().toString("yyyyMMdd") + ".txt"; }
    static QString timeOf(const QDateTime &t) { return t.toLocalTime().toString("hh:mm:ss"); }

    QTemporaryDir tmp;
    // The clock is fixed so that every expected file name and line time can be computed in
    // advance.
    TestClock clock{utc(2023, 4, 5, 9, 5, 3)};
};

LARKSPAN_THREADED_SUITE(LogTest);

// initLog(folder, keep) deletes plain files in name order, smallest name first, until at most keep
// remain. In the case with a-notes.txt there are eleven plain files, and "a-notes.txt" sorts
// before every "log-" name, so it is the one removed. A keep of zero or below removes every plain
// file.
TEST_F(LogTest, InitLogKeepsTheFilesWithTheGreatestNames)
{
    struct Case
    {
        const char *name = nullptr;
        QStringList files;
        int keep = 0;
        QStringList remaining;
    };
    // Names log-20230101.txt to log-20230111.txt. The two-digit zero padding makes name order
    // match day order.
    QStringList eleven;
    for (int day = 1; day <= 11; ++day)
        eleven << QStringLiteral("log-202301%1.txt").arg(day, 2, 10, QLatin1Char('0'));
    // Drops only the first, oldest name, which is what is left when eleven files are trimmed to
    // ten.
    const QStringList lastTen = eleven.mid(1);
    const QStringList ten = eleven.mid(0, 10);

    const Case cases[] = {
        {"eleven days: only the oldest goes", eleven, 10, lastTen},
        {"ten files: nothing goes", ten, 10, ten},
        {"fewer files: nothing goes", eleven.mid(0, 3), 10, eleven.mid(0, 3)},
        {"other plain files count too", QStringList(ten) << "a-notes.txt", 10, ten},
        {"keep nothing", eleven.mid(0, 2), 0, {}},
        {"a negative keep keeps nothing", eleven.mid(0, 2), -3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder so earlier cases leave nothing behind.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        for (const QString &f : c.files)
            touch(QDir(folder()).filePath(f));
        // A sub-folder is no plain file and neither counts nor goes.
        QDir().mkpath(QDir(folder()).filePath("0-sub"));

        initLog(folder(), c.keep);
        // Lists plain files only, sorted by name, so the result compares directly with the
        // expected list.
        QStringList left = QDir(folder()).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(left, c.remaining);
        EXPECT_TRUE(QFileInfo(QDir(folder()).filePath("0-sub")).isDir());
    }
}

// Makes a scratch directory the current one before calling initLog with an empty folder and keep
// 0. If the empty path were taken as the current directory, precious.txt would be deleted.
TEST_F(LogTest, InitLogWithoutAFolderDeletesNothing)
{
    QTemporaryDir cwd;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    touch(cwd.filePath("precious.txt"));
    initLog(QString(), 0);
    EXPECT_TRUE(QFile::exists(cwd.filePath("precious.txt")));
    QDir::setCurrent(old);
}

// Debug, warning and critical lines start with "(D ", "(W " and "(C " followed by the time. Info
// lines carry only the time in parentheses. The text "100%1" passed through %s shows the message
// is written as given, with no second round of placeholder formatting.
TEST_F(LogTest, EachTypeHasItsLine)
{
    initLog(folder(), 10);
    qDebug("a debug line");
    qInfo("an info line");
    qWarning("x");
    qCritical("%s", "bad 100%1 thing");
    const QString t = timeOf(clock.currentDateTime());
    const QByteArray expected = ("(D " + t
                                 + ") a debug line\n"
                                   "("
                                 + t
                                 + ") an info line\n"
                                   "(W "
                                 + t
                                 + ") x\n"
                                   "(C "
                                 + t + ") bad 100%1 thing\n")
                                    .toUtf8();
    EXPECT_EQ(readWholeFile(QDir(folder()).filePath(fileNameFor(clock.currentDateTime()))), expected);
}

// Under UTC, local and UTC times agree, so the file name and line time can be written out
// literally.
TEST_F(LogTest, AWarningAtAGivenTimeInUtc)
{
    // The test processes run with TZ=UTC; then the file and the line show
    // the clock's own date and time.
    if (QDateTime::currentDateTime().offsetFromUtc() != 0)
        GTEST_SKIP() << "needs TZ=UTC";
    initLog(folder(), 10);
    // The stream form gives the same line as the printf form: just the text, with no quotes or
    // extra spaces.
    qWarning() << "x";
    EXPECT_EQ(readWholeFile(folder() + "/log-20230405.txt"), QByteArray("(W 09:05:03) x\n"));
}

TEST_F(LogTest, TextIsWrittenAsUtf8)
{
    initLog(folder(), 10);
    // The format string is handed UTF-8 bytes, and the file must hold the same bytes after the
    // closing parenthesis of the time.
    qWarning("%s", QStringLiteral("Zoë 😀").toUtf8().constData());
    const QByteArray line = readWholeFile(QDir(folder()).filePath(fileNameFor(clock.currentDateTime())));
    EXPECT_TRUE(line.endsWith(QStringLiteral(") Zoë 😀\n").toUtf8())) << line.constData();
}

// Only debug messages are copied to standard output, without the time prefix. The warning reaches
// the file alone.
TEST_F(LogTest, DebugGoesToStandardOutputToo)
{
    initLog(folder(), 10);
    testing::internal::CaptureStdout();
    qDebug("seen on the console");
    qWarning("not on the console");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seen on the console\n");
}

// At 23:59:59 UTC the first message fixes the file. Two seconds later the date moves on, but the
// second line still goes into that same file, and no second file appears.
TEST_F(LogTest, ARunPastMidnightStaysInTheFileOfItsFirstMessage)
{
    clock.set(utc(2023, 4, 5, 23, 59, 59));
    const QString first = fileNameFor(clock.currentDateTime());
    initLog(folder(), 10);
    qWarning("before");
    clock.advanceSecs(2);
    qWarning("after");
    EXPECT_NE(fileNameFor(clock.currentDateTime()), first);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{first});
    EXPECT_EQ(readWholeFile(QDir(folder()).filePath(first)).count('\n'), 2);
}

// A plain file sits where a parent folder should be, so the folders cannot be made. The "lost"
// message is dropped rather than kept for later. After the blocker is removed, the next message
// creates the folders and the file.
TEST_F(LogTest, AMissingFolderIsCreatedAndAnUnwritableOneRetriedLater)
{
    // A plain file where the log folder's parent should be: nothing can be
    // written, and nothing breaks.
    const QString blocker = tmp.filePath("blocker");
    touch(blocker);
    const QString nested = blocker + "/deep/qlogs";
    initLog(nested, 10);
    qWarning("lost");
    EXPECT_FALSE(QFileInfo::exists(nested));

    // Once the way is clear the next message opens the file.
    ASSERT_TRUE(QFile::remove(blocker));
    qWarning("kept");
    const QByteArray content = readWholeFile(QDir(nested).filePath(fileNameFor(clock.currentDateTime())));
    EXPECT_TRUE(content.endsWith(") kept\n")) << content.constData();
    EXPECT_FALSE(content.contains("lost"));
}

// Eight threads write 400 long lines each. Every line must match the full pattern, which shows no
// two writes interleave within a line. The set of 3200 distinct thread/line pairs shows no line
// was lost or doubled.
TEST_F(LogTest, LinesOfSeveralThreadsNeverMix)
{
    initLog(folder(), 10);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::unique_ptr<QThread>> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes before the thread runs.
        threads.emplace_back(QThread::create([t] {
            for (int i = 0; i < kLines; ++i)
                qWarning("thread %d line %d with some padding to make the lines long", t, i);
        }));
    }
    for (auto &th : threads)
        th->start();
    for (auto &th : threads)
        ASSERT_TRUE(th->wait(60000));

    const QByteArray content = readWholeFile(QDir(folder()).filePath(fileNameFor(clock.currentDateTime())));
    ASSERT_TRUE(content.endsWith('\n'));
    // The final newline is cut before splitting so no empty last element appears. For example,
    // "a\nb\n" becomes "a\nb" and splits into two lines.
    const QList<QByteArray> lines = content.left(content.size() - 1).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines);
    static const QRegularExpression pattern(
        "^\\(W \\d\\d:\\d\\d:\\d\\d\\) thread (\\d+) line (\\d+) with some padding to make the lines long$");
    QSet<QString> seen;
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(line));
        ASSERT_TRUE(m.hasMatch()) << line.constData();
        seen.insert(m.captured(1) + "/" + m.captured(2));
    }
    EXPECT_EQ(seen.size(), kThreads * kLines);
}

// The child process logs a fatal message and must die with SIGABRT; the empty pattern accepts any
// stderr. The parent then reads the file, so the line must be written before the abort.
TEST_F(LogTest, AFatalMessageIsWrittenThenTheProgramAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child runs this test again from the start, so the folder must
    // be the same in both processes.
    const QString fatalFolder = QDir::tempPath() + "/fatal-qlogs";
    // Removes anything left by an earlier run, so only this run's output is compared.
    QDir(fatalFolder).removeRecursively();
    EXPECT_EXIT(
        {
            initLog(fatalFolder, 10);
            qFatal("it all ends here");
        },
        testing::KilledBySignal(SIGABRT), "");
    // Both processes start from the fixture's fixed clock, so the parent computes the same file
    // name and time the child used.
    const QString t = timeOf(clock.currentDateTime());
    EXPECT_EQ(readWholeFile(QDir(fatalFolder).filePath(fileNameFor(clock.currentDateTime()))),
              ("(F " + t + ") it all ends here\n").toUtf8());
    // This folder lies outside the temporary directory, so it has to be removed by hand.
    QDir(fatalFolder).removeRecursively();
}

} // namespace
