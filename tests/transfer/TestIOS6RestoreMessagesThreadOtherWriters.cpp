// SPDX-License-Identifier: GPL-3.0-or-later
// Merges into a backup that another writer changes meanwhile: a new backup
// of the phone landing in the folder at each step of the merge's update, and
// a second copy of the program merging into the same backup. After each the
// backup is read by the program and by the engine and compared with what
// was asked: nobody's change is lost, and nothing is left half done.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

#include "BackupGenerator.h"
#include "BackupReadBack.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "FolderSnapshot.h"
#include "IOS6MessageDb.h"
#include "IOS6RestoreMessagesThread.h"
#include "MbdbFile.h"
#include "MbdbJournal.h"
#include "MergeBackupFixture.h"
#include "MsgSetBuilder.h"
#include "PhoneSmsDbFiles.h"
#include "RecordingProgress.h"
#include "SecondProcess.h"
#include "ThreadedSuite.h"

namespace
{

const QString kHome = QStringLiteral("HomeDomain");
const QString kMedia = QStringLiteral("MediaDomain");
const QString kPhotoPath = QStringLiteral("Library/SMS/Attachments/4f/IMG_0100.JPG");

std::string lines(QStringList rows)
{
    std::sort(rows.begin(), rows.end());
    return rows.join(QLatin1Char('\n')).toStdString();
}

// Messages of the phone's conversation chosen from another source, with
// guids "<prefix>-1", "<prefix>-2", ...
struct Chosen
{
    Chosen(const QString &prefix, int count)
    {
        chat = b.chat(1, PhoneSmsDbFiles::kFriend);
        _MsgHandle *friendHandle = b.handle(chat, 1, PhoneSmsDbFiles::kFriend);
        for (int i = 1; i <= count; ++i) {
            _MsgMessage *m = b.message(chat, 1000 + i, 470000000 + 45 * i, QStringLiteral("%1 %2").arg(prefix).arg(i),
                                       i % 2 ? friendHandle : nullptr);
            m->guid = QStringLiteral("%1-%2").arg(prefix).arg(i);
            m->service = QStringLiteral("SMS");
            list.append(m);
            guids << m->guid;
        }
    }
    MsgSetBuilder b;
    _MsgChat *chat = nullptr;
    QList<_MsgMessage *> list;
    QStringList guids;
};

struct Outcome
{
    int result = -1;
    QString error;
};

Outcome merge(const QDir &cacheDir, const QDir &backupDir, const QList<_MsgMessage *> &messages,
              const std::function<void(const RecordingProgress::Post &)> &watcher = {})
{
    IOS6MessageDb source(cacheDir, QString(), false);
    RecordingProgress progress;
    progress.setPostWatcher(watcher);
    IOS6RestoreMessagesThread worker(QString(), messages, &source, backupDir, &progress);
    Outcome o;
    progress.runWorker(worker);
    o.result = progress.result();
    o.error = progress.errorText();
    return o;
}

// A backup of the phone in log mode: its sms.db with the log and the log's
// index beside it, stored and listed, and, for the newer backup, a photo.
void writePhoneBackup(MergeBackupFixture &fx, int fileMessages, int logMessages, bool photo)
{
    PhoneSmsDbFiles::writeWithLog(fx.cachedSmsDb(), IOS9SmsDbFixture::IOS9, QStringLiteral("B"), fileMessages,
                                  logMessages);
    QList<BackupGenerator::File> extra;
    for (const char *suffix : {"-wal", "-shm"})
        extra << BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db") + QLatin1String(suffix),
                                       readWholeFile(fx.cachedSmsDb() + QLatin1String(suffix)));
    if (photo)
        extra << BackupGenerator::folder(kMedia, QStringLiteral("Library/SMS/Attachments/4f"))
              << BackupGenerator::file(kMedia, kPhotoPath, QByteArray("a new photo of the phone's"));
    fx.writeBackup(BackupGenerator::Options(), extra);
}

QStringList guidsFrom(int first, int last)
{
    QStringList guids;
    for (int i = first; i <= last; ++i)
        guids << QStringLiteral("B-%1").arg(i);
    return guids;
}

// Has a backup tool write the newer backup into the folder: every file
// written whole beside its place and renamed there, the catalogue last.
void land(const QString &newer, const QString &folder)
{
    QStringList names = QDir(newer).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.removeAll(QStringLiteral("Manifest.mbdb"));
    names.append(QStringLiteral("Manifest.mbdb"));
    for (const QString &name : std::as_const(names)) {
        const QString temp = QDir(folder).filePath(name + QStringLiteral(".landing"));
        QFile::remove(temp);
        if (!QFile::copy(QDir(newer).filePath(name), temp)
            || ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(QDir(folder).filePath(name)).constData())
                != 0)
            throw std::runtime_error("cannot land " + name.toStdString());
    }
}

class IOS6RestoreMessagesThreadOtherWriters : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    EnglishTexts english;
};

// The hook runs land() once, at the chosen step of the merge's update.
int g_landAt = 0;
QString g_newer;
QString g_folder;
bool g_landed = false;

void landAtStep()
{
    if (--g_landAt != 0)
        return;
    land(g_newer, g_folder);
    g_landed = true;
}

LARKSPAN_THREADED_SUITE(IOS6RestoreMessagesThreadOtherWriters);

TEST_F(IOS6RestoreMessagesThreadOtherWriters, ANewBackupLandingAtAnyStepOfTheMergeIsNeverOverwritten)
{
    // The newer backup: ten newer messages in the log, a new photo and its
    // record.
    MergeBackupFixture newer(dir.filePath(QStringLiteral("newer")), MergeBackupFixture::OwnSmsDb());
    writePhoneBackup(newer, 50, 40, true);
    const QStringList newerGuids = guidsFrom(1, 90);
    ASSERT_EQ(lines(BackupReadBack::engineGuids(newer.backupDir().absolutePath(), dir.filePath("newer-read"))),
              lines(newerGuids));

    int landedAndRefused = 0;
    int landedAfter = 0;
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(step);
        ASSERT_LT(step, 400);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("merge%1").arg(step)), MergeBackupFixture::OwnSmsDb());
        writePhoneBackup(fx, 50, 30, false);
        const QString folder = fx.backupDir().absolutePath();
        // What the folder holds once the newer backup has landed in it.
        QMap<QString, QByteArray> landedFolder = folderSnapshot(folder);
        const auto newerFiles = folderSnapshot(newer.backupDir().absolutePath());
        for (auto it = newerFiles.cbegin(); it != newerFiles.cend(); ++it)
            landedFolder.insert(it.key(), it.value());

        Chosen chosen(QStringLiteral("C"), 20);
        g_landAt = step;
        g_newer = newer.backupDir().absolutePath();
        g_folder = folder;
        g_landed = false;
        MbdbJournal::setStepHook(&landAtStep);
        const Outcome o = merge(fx.cacheDir(), fx.backupDir(), chosen.list);
        MbdbJournal::setStepHook(nullptr);

        const QString scratch = dir.filePath(QStringLiteral("read%1").arg(step));
        const std::string engine = lines(BackupReadBack::engineGuids(folder, scratch + QStringLiteral("/engine")));
        const std::string program = lines(BackupReadBack::programGuids(folder, scratch + QStringLiteral("/program")));
        const auto catalogue = readMbdb(fx.catalogue());
        if (!g_landed) {
            // The merge ended before the step: nothing else happened.
            ASSERT_EQ(o.result, 1) << o.error.toStdString();
            EXPECT_EQ(engine, lines(guidsFrom(1, 80) + chosen.guids));
            EXPECT_EQ(program, engine);
            break;
        }
        // Whatever the merge says, the newer backup is whole: its messages,
        // its photo with its record.
        EXPECT_EQ(engine, lines(newerGuids));
        EXPECT_EQ(program, lines(newerGuids));
        EXPECT_TRUE(catalogue.contains(mbdbFileId(kMedia, kPhotoPath)));
        EXPECT_TRUE(QFileInfo::exists(fx.backupDir().absoluteFilePath(mbdbFileId(kMedia, kPhotoPath))));
        if (o.result == 1) {
            // It landed after the merge was made: the newer backup replaced
            // the merged one, as any later backup does.
            ++landedAfter;
        } else {
            ++landedAndRefused;
            EXPECT_EQ(o.error.toStdString(),
                      QStringLiteral("The backup in %1 was changed by another program while the messages were being "
                                     "merged into it. Nothing was written into the backup: load it again and repeat "
                                     "the merge.")
                          .arg(folder)
                          .toStdString());
            // And nothing of the merge was left in it.
            const auto after = folderSnapshot(folder);
            EXPECT_TRUE(after == landedFolder) << snapshotDifference(landedFolder, after).toStdString();
        }
    }
    EXPECT_GT(landedAndRefused, 10);
    EXPECT_GT(landedAfter, 0);
}

// The hook reads the folder as another program would, by its catalogue, at
// every step of the merge's update.
QString g_readFolder;
QString g_readScratch;
QList<QStringList> g_seen;
QStringList g_readErrors;

void readAtStep()
{
    const QString scratch = g_readScratch + QStringLiteral("/%1").arg(g_seen.size() + g_readErrors.size());
    try {
        g_seen.append(BackupReadBack::catalogueGuids(g_readFolder, scratch));
    } catch (const std::exception &e) {
        g_readErrors << QStringLiteral("step %1: %2").arg(g_seen.size() + g_readErrors.size()).arg(e.what());
    }
}

// Another program reading the backup by its catalogue while the merge
// updates it, before each of the update's steps and after the last: it
// finds the old messages, then the new ones, and never anything between
// (the sms.db without the log it was listed with, or with a log of
// another file), whatever side file the phone left.
TEST_F(IOS6RestoreMessagesThreadOtherWriters, AReaderByTheCatalogueFindsTheOldMessagesOrTheNewAtEveryStep)
{
    struct Case
    {
        const char *name;
        std::function<void(MergeBackupFixture &)> write;
    };
    const Case cases[] = {
        {"a log listed beside the sms.db", [](MergeBackupFixture &fx) { writePhoneBackup(fx, 50, 30, false); }},
        {"a hot journal listed beside it",
         [](MergeBackupFixture &fx) {
             PhoneSmsDbFiles::writeWithHotJournal(fx.cachedSmsDb(), IOS9SmsDbFixture::IOS9, QStringLiteral("B"), 40,
                                                  200);
             fx.writeBackup(BackupGenerator::Options(),
                            {BackupGenerator::file(kHome, QStringLiteral("Library/SMS/sms.db-journal"),
                                                   readWholeFile(fx.cachedSmsDb() + QStringLiteral("-journal")))});
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MergeBackupFixture fx(dir.filePath(QStringLiteral("reader%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        c.write(fx);
        const QString folder = fx.backupDir().absolutePath();
        const QStringList old = BackupReadBack::catalogueGuids(folder, dir.filePath(QStringLiteral("old%1").arg(n)));
        ASSERT_EQ(BackupReadBack::programGuids(folder, dir.filePath(QStringLiteral("program%1").arg(n))), old);
        Chosen chosen(QStringLiteral("C"), 20);
        QStringList fresh = old + chosen.guids;
        std::sort(fresh.begin(), fresh.end());

        g_readFolder = folder;
        g_readScratch = dir.filePath(QStringLiteral("steps%1").arg(n));
        g_seen.clear();
        g_readErrors.clear();
        MbdbJournal::setStepHook(&readAtStep);
        const Outcome o = merge(fx.cacheDir(), fx.backupDir(), chosen.list);
        MbdbJournal::setStepHook(nullptr);
        ASSERT_EQ(o.result, 1) << o.error.toStdString();
        readAtStep();

        EXPECT_EQ(g_readErrors, QStringList());
        ASSERT_GT(g_seen.size(), 10);
        bool isNew = false;
        for (qsizetype i = 0; i < g_seen.size(); ++i) {
            SCOPED_TRACE(i);
            if (g_seen[i] == fresh)
                isNew = true;
            else
                EXPECT_EQ(lines(g_seen[i]), isNew ? lines(fresh) : lines(old));
        }
        EXPECT_EQ(lines(g_seen.last()), lines(fresh));
    }
}

// ---------------------------------------------------------------------------
// Two copies of the program: the test runner started again as a second
// process, which runs one merge as told by its environment and ends.

const char kChildVariable[] = "LARKSPAN_TEST_MERGE_CHILD";

struct ChildJob
{
    QString backup;
    QString cache;
    QString prefix;
    int count = 0;
    QString reached;     // made when the merge reaches its first change of the backup
    QString waiting;     // made when the merge shows that it waits for another copy
    QStringList waitFor; // at the first change, waited for until one of them is there
    bool dieThere = false;
    QString result; // the outcome, written at the end
    // The first change is the first after the catalogue was staged: the
    // update has staged everything and not yet begun its commit.
    bool atCatalogue = false;

    QByteArray encode() const
    {
        return QStringList({backup, cache, prefix, QString::number(count), reached, waiting,
                            waitFor.join(QLatin1Char('\t')), dieThere ? QStringLiteral("1") : QStringLiteral("0"),
                            result, atCatalogue ? QStringLiteral("1") : QStringLiteral("0")})
            .join(QLatin1Char('\n'))
            .toUtf8();
    }
    static ChildJob decode(const QByteArray &text)
    {
        const QStringList f = QString::fromUtf8(text).split(QLatin1Char('\n'));
        ChildJob j;
        if (f.size() != 10)
            return j;
        j.atCatalogue = f[9] == QLatin1String("1");
        j.backup = f[0];
        j.cache = f[1];
        j.prefix = f[2];
        j.count = f[3].toInt();
        j.reached = f[4];
        j.waiting = f[5];
        j.waitFor = f[6].split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        j.dieThere = f[7] == QLatin1String("1");
        j.result = f[8];
        return j;
    }
};

ChildJob g_job;
bool g_reached = false;

bool anyExists(const QStringList &paths)
{
    return std::any_of(paths.cbegin(), paths.cend(), [](const QString &p) { return QFileInfo::exists(p); });
}

QDateTime g_started;

// Whether this copy has staged the backup's new catalogue: a staged
// catalogue written since it started, not another copy's before.
bool catalogueStaged()
{
    const QFileInfoList staged =
        QDir(g_job.backup).entryInfoList({QStringLiteral("Manifest.mbdb.larkspan-part*")}, QDir::Files | QDir::Hidden);
    return std::any_of(staged.cbegin(), staged.cend(),
                       [](const QFileInfo &f) { return f.lastModified() >= g_started; });
}

void childStep()
{
    if (g_reached || (g_job.atCatalogue && !catalogueStaged()))
        return;
    g_reached = true;
    writeWholeFile(g_job.reached, "reached");
    if (g_job.dieThere)
        ::raise(SIGKILL);
    // Not a time limit of the test: the other copy says where it is.
    while (!g_job.waitFor.isEmpty() && !anyExists(g_job.waitFor))
        QThread::msleep(10);
}

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(IOS6RestoreMessagesThreadChild, kIsTheSecondRunner);

// Not a test of its own: the body of the second process.
TEST(IOS6RestoreMessagesThreadChild, MergeAsTold)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the second process of another test";
    g_started = QDateTime::currentDateTime();
    g_job = ChildJob::decode(qgetenv(kChildVariable));
    ASSERT_GT(g_job.count, 0);
    EnglishTexts english;
    Chosen chosen(g_job.prefix, g_job.count);
    MbdbJournal::setStepHook(&childStep);
    const Outcome o = merge(QDir(g_job.cache), QDir(g_job.backup), chosen.list, [](const RecordingProgress::Post &p) {
        if (p.text.startsWith(QLatin1String("Another copy of this program is changing the backup")))
            writeWholeFile(g_job.waiting, "waiting");
    });
    MbdbJournal::setStepHook(nullptr);
    writeWholeFile(g_job.result, QByteArray::number(o.result) + '\n' + o.error.toUtf8());
}

class IOS6RestoreMessagesThreadTwoCopies : public IOS6RestoreMessagesThreadOtherWriters
{
protected:
    // Starts the test runner as a second copy merging as the job says.
    static std::unique_ptr<QProcess> start(const ChildJob &job,
                                           const SecondProcessSetting &setting = SecondProcessSetting())
    {
        return startSecondProcess(QStringLiteral("IOS6RestoreMessagesThreadChild.MergeAsTold"), kChildVariable,
                                  job.encode(), setting);
    }

    ChildJob job(MergeBackupFixture &fx, const QString &prefix, int count)
    {
        ChildJob j;
        j.backup = fx.backupDir().absolutePath();
        // Each copy has a cache of its own, as it would of a backup it loaded.
        j.cache = dir.filePath(QStringLiteral("cache-") + prefix);
        const QString smsDb = IOS6SmsDbFixture::smsDbPath(QDir(j.cache));
        QDir().mkpath(QFileInfo(smsDb).absolutePath());
        QFile::copy(fx.cachedSmsDb(), smsDb);
        j.prefix = prefix;
        j.count = count;
        j.reached = dir.filePath(prefix + QStringLiteral("-reached"));
        j.waiting = dir.filePath(prefix + QStringLiteral("-waiting"));
        j.result = dir.filePath(prefix + QStringLiteral("-result"));
        return j;
    }

    // A bound only against a copy that hangs, never reached otherwise.
    static bool waitForFile(const QString &path, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(path)) {
            if (waited.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    static QString resultOf(const ChildJob &j) { return QString::fromUtf8(readWholeFile(j.result)); }
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(IOS6RestoreMessagesThreadTwoCopies, kStartsASecondRunner);

// Two copies merge into one backup at once: the second waits for the first
// and merges into what the first wrote, so the backup holds the messages of
// both, by the program's reading and by the engine's.
TEST_F(IOS6RestoreMessagesThreadTwoCopies, TwoCopiesMergingIntoOneBackupBothLand)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("shared")), MergeBackupFixture::OwnSmsDb());
    writePhoneBackup(fx, 50, 30, false);

    // The first stops at its first change of the backup, everything read,
    // until the second has either got as far or is seen to wait for it.
    ChildJob first = job(fx, QStringLiteral("A"), 20);
    ChildJob second = job(fx, QStringLiteral("E"), 15);
    first.waitFor = QStringList({second.reached, second.waiting});
    auto a = start(first);
    ASSERT_TRUE(waitForFile(first.reached, 120000)) << "the first copy never reached its update";
    auto b = start(second);
    ASSERT_TRUE(a->waitForFinished(120000));
    ASSERT_TRUE(b->waitForFinished(120000));
    EXPECT_EQ(resultOf(first), QStringLiteral("1\n"));
    EXPECT_EQ(resultOf(second), QStringLiteral("1\n"));

    const QString folder = fx.backupDir().absolutePath();
    const std::string expected =
        lines(guidsFrom(1, 80) + Chosen(QStringLiteral("A"), 20).guids + Chosen(QStringLiteral("E"), 15).guids);
    EXPECT_EQ(lines(BackupReadBack::engineGuids(folder, dir.filePath(QStringLiteral("read/engine")))), expected);
    EXPECT_EQ(lines(BackupReadBack::programGuids(folder, dir.filePath(QStringLiteral("read/program")))), expected);
    EXPECT_EQ(BackupReadBack::standingSideFiles(folder), QStringList());
}

// Two copies that share nothing but the backup: each keeps a data folder of
// its own, and the second reaches the backup through another path as well
// (a bind mount, seen by it alone). The first stops with everything staged,
// its catalogue too, until the second is seen to wait for it or has staged
// as far; the second then stops until the first has ended. One at a time,
// both land, and the catalogue matches every file.
TEST_F(IOS6RestoreMessagesThreadTwoCopies, CopiesOfTheirOwnDataFoldersAndPathsMergeOneAfterTheOther)
{
    struct Case
    {
        const char *name;
        bool bind;
    };
    const Case cases[] = {{"another data folder", false}, {"another data folder, through a bind mount", true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        if (c.bind && !secondProcessCanBind(&why)) {
            std::printf("not run: %s: %s\n", c.name, qUtf8Printable(why));
            continue;
        }
        MergeBackupFixture fx(dir.filePath(QStringLiteral("shared%1").arg(++n)), MergeBackupFixture::OwnSmsDb());
        writePhoneBackup(fx, 50, 30, false);
        const QString folder = fx.backupDir().absolutePath();
        const QString tag = QString::number(n);

        ChildJob first = job(fx, QStringLiteral("A") + tag, 20);
        ChildJob second = job(fx, QStringLiteral("E") + tag, 15);
        first.atCatalogue = true;
        first.waitFor = QStringList({second.reached, second.waiting});
        second.atCatalogue = true;
        second.waitFor = QStringList({first.result});
        SecondProcessSetting firstSetting;
        firstSetting.home = dir.filePath(QStringLiteral("home-first%1").arg(n));
        SecondProcessSetting secondSetting;
        secondSetting.home = dir.filePath(QStringLiteral("home-second%1").arg(n));
        if (c.bind) {
            secondSetting.bindSource = folder;
            secondSetting.bindPoint = dir.filePath(QStringLiteral("elsewhere%1").arg(n));
            second.backup = secondSetting.bindPoint;
        }
        auto a = start(first, firstSetting);
        ASSERT_TRUE(waitForFile(first.reached, 120000)) << "the first copy never staged its update";
        auto b = start(second, secondSetting);
        ASSERT_TRUE(a->waitForFinished(120000));
        ASSERT_TRUE(b->waitForFinished(120000));
        EXPECT_EQ(resultOf(first).toStdString(), "1\n");
        EXPECT_EQ(resultOf(second).toStdString(), "1\n");

        const std::string expected =
            lines(guidsFrom(1, 80) + Chosen(first.prefix, 20).guids + Chosen(second.prefix, 15).guids);
        EXPECT_EQ(lines(BackupReadBack::engineGuids(folder, dir.filePath(QStringLiteral("read%1/engine").arg(n)))),
                  expected);
        EXPECT_EQ(lines(BackupReadBack::programGuids(folder, dir.filePath(QStringLiteral("read%1/program").arg(n)))),
                  expected);
        const MbdbRecord sms = readMbdb(fx.catalogue()).value(MergeBackupFixture::smsDbFileId());
        EXPECT_EQ(sms.dataHash.data, fileSha1(fx.storedSmsDb()));
        EXPECT_EQ(sms.size, quint64(QFileInfo(fx.storedSmsDb()).size()));
        EXPECT_EQ(fx.backupDir().entryList({QStringLiteral("*.larkspan-*")}, QDir::Files | QDir::Hidden),
                  QStringList());
    }
}

// The first copy is killed while it holds the backup: the second takes the
// lock over, finds the first one's update cut short and undoes it, and
// merges.
TEST_F(IOS6RestoreMessagesThreadTwoCopies, ALockLeftByAKilledCopyIsTakenOver)
{
    MergeBackupFixture fx(dir.filePath(QStringLiteral("shared")), MergeBackupFixture::OwnSmsDb());
    writePhoneBackup(fx, 50, 30, false);

    ChildJob first = job(fx, QStringLiteral("A"), 20);
    first.dieThere = true;
    ChildJob second = job(fx, QStringLiteral("E"), 15);
    auto a = start(first);
    ASSERT_TRUE(a->waitForFinished(120000));
    EXPECT_EQ(a->exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(QFileInfo::exists(first.reached));
    auto b = start(second);
    ASSERT_TRUE(b->waitForFinished(120000));
    EXPECT_EQ(resultOf(second), QStringLiteral("1\n"));

    const QString folder = fx.backupDir().absolutePath();
    const std::string expected = lines(guidsFrom(1, 80) + Chosen(QStringLiteral("E"), 15).guids);
    EXPECT_EQ(lines(BackupReadBack::engineGuids(folder, dir.filePath(QStringLiteral("read/engine")))), expected);
    EXPECT_EQ(lines(BackupReadBack::programGuids(folder, dir.filePath(QStringLiteral("read/program")))), expected);
}

} // namespace
