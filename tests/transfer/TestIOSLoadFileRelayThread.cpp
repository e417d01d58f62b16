// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AppFolders.h"
#include "CpioArchive.h"
#include "DeviceStackFixture.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "FileTimes.h"
#include "IOSDevice.h"
#include "IOSLoadFileRelayThread.h"
#include "PrivateModes.h"
#include "RecordingProgress.h"
#include "ThreadedSuite.h"

namespace
{

using CpioArchive::Entry;

// Returns a copy of the entry with its inode and link count replaced. Entries that share an inode
// and have a count above one then read as names of one hard-linked file. The caller's entry is
// untouched because it is taken by value.
Entry linkedTo(Entry e, qint64 inode, unsigned links)
{
    e.inode = inode;
    e.links = links;
    return e;
}

// Builds one fake device description: its udid and, under "services", the settings of the
// file_relay service alone. These settings can map source names to a prepared folder or archive,
// refuse to start the service, or give a fixed answer.
QJsonObject relayDevice(const QString &id, const QJsonObject &service)
{
    return QJsonObject{{"udid", id}, {"services", QJsonObject{{"com.apple.mobile.file_relay", service}}}};
}

// The fixture has four fake phones. "phone" serves the folder written in SetUp and "crafted"
// serves whatever craft() last wrote. "nostart" refuses to start the service and "denied" answers
// with a Denied status.
class IOSLoadFileRelayThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three databases, one of them empty, are placed under the "relay" folder that the
        // UserDatabases source of "phone", "nostart" and "denied" points to.
        fake.writeFile(QStringLiteral("relay/var/mobile/Library/SMS/sms.db"), smsDb);
        fake.writeFile(QStringLiteral("relay/var/mobile/Library/SMS/empty.db"), QByteArray());
        fake.writeFile(QStringLiteral("relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb"), addressBook);
        const QJsonObject sources{{"UserDatabases", "relay"}};
        const QList<DeviceHandle> arrived = startFakePhones(
            fake,
            QJsonArray{
                relayDevice("phone", {{"sources", sources}}),
                relayDevice("crafted", {{"sources", QJsonObject{{"UserDatabases", "crafted.cpio"}}}}),
                relayDevice("nostart", {{"sources", sources}, {"refuse", "PasswordProtected"}}),
                relayDevice("denied", {{"sources", sources}, {"answer", QJsonObject{{"Status", "Denied"}}}}),
            },
            receiver);
        // Asserting here stops the test if fewer devices arrive, which also keeps the indexing of
        // arrived below in range.
        ASSERT_EQ(arrived.size(), 4);
        // Handles are paired with ids by the order in which the devices were listed in the array
        // above.
        handles = {{"phone", arrived[0]}, {"crafted", arrived[1]}, {"nostart", arrived[2]}, {"denied", arrived[3]}};
    }

    // Builds a device record whose id and name are both the given id. For an id not in handles,
    // QHash::value yields a default-constructed handle.
    IOSDevice device(const QString &id) const
    {
        IOSDevice d;
        d.uniqueDeviceId = id;
        d.deviceName = id;
        d.handle = handles.value(id);
        return d;
    }

    // The archive the "crafted" device sends next.
    void craft(const QByteArray &bytes) { fake.writeFile(QStringLiteral("crafted.cpio"), bytes); }

    // Runs one load of the given device on its own worker, using the program's own unpack limits
    // unless others are passed. The worker holds the addresses of the local device and of
    // progress, and both outlive it here.
    void load(RecordingProgress &progress, const QString &id,
              const IOSLoadFileRelayThread::UnpackLimits &limits = IOSLoadFileRelayThread::UnpackLimits())
    {
        IOSDevice d = device(id);
        IOSLoadFileRelayThread worker(&d, &progress);
        worker.setUnpackLimits(limits);
        ASSERT_TRUE(progress.runWorker(worker));
    }

    // Each device gets a folder under ios_cache named by its id. For example, cachePath("phone",
    // "file-relay.cpio") gives <app data>/ios_cache/phone/file-relay.cpio, and an empty relative
    // part gives the folder itself.
    static QString cachePath(const QString &id, const QString &relative = QString())
    {
        const QString base = appDataDir().absoluteFilePath(QStringLiteral("ios_cache/") + id);
        return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
    }
    // Unpacked entries sit under file-relay inside the device's cache folder, beside the received
    // file-relay.cpio archive.
    static QString unpacked(const QString &id, const QString &relative)
    {
        return cachePath(id, QStringLiteral("file-relay/") + relative);
    }

    // The two-argument constructor keeps all 16 bytes of the SQLite header, trailing NUL included;
    // a plain string literal would stop before that NUL.
    const QByteArray smsDb = QByteArray("SQLite format 3\0", 16) + QByteArray(5000, 's');
    const QByteArray addressBook = QByteArray(700000, 'a');
    EnglishTexts english;
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    QHash<QString, DeviceHandle> handles;
};

LARKSPAN_THREADED_SUITE(IOSLoadFileRelayThreadTest);

TEST_F(IOSLoadFileRelayThreadTest, TheDeviceDatabasesLandInItsCacheFolder)
{
    RecordingProgress progress;
    load(progress, QStringLiteral("phone"));

    // A result of 1 marks success, exactly one ending is posted, and success carries no text of
    // its own.
    EXPECT_EQ(progress.result(), 1);
    EXPECT_EQ(progress.endings(), 1);
    EXPECT_EQ(progress.successText(), QString());
    EXPECT_EQ(progress.statuses().value(0), QStringLiteral("Loading SMS from iPhone..."));
    EXPECT_EQ(progress.progressValues().value(0), 0);
    EXPECT_EQ(readWholeFile(unpacked("phone", "var/mobile/Library/SMS/sms.db")), smsDb);
    EXPECT_EQ(readWholeFile(unpacked("phone", "var/mobile/Library/AddressBook/AddressBook.sqlitedb")), addressBook);
    // The database of no bytes still lands as a regular file.
    EXPECT_TRUE(QFileInfo(unpacked("phone", "var/mobile/Library/SMS/empty.db")).isFile());
    // The archive goes once everything in it is unpacked.
    EXPECT_FALSE(QFileInfo::exists(cachePath("phone", "file-relay.cpio")));
    // A copy of a person's messages: the user's alone.
    EXPECT_EQ(notPrivateEntries(appDataDir().filePath(QStringLiteral("ios_cache"))), "");
    // The fake's journal records each service request together with the device and the source it
    // named.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("file_relay phone UserDatabases")));

    // Receiving shows the bytes so far with the bar near its end; unpacking
    // names each entry and leaves the bar where it is.
    bool received = false;
    // Extraction texts are collected so that both names can be checked whatever order the archive
    // lists them in.
    QStringList extracting;
    for (const RecordingProgress::Post &p : progress.updates()) {
        if (p.progressText.startsWith(QLatin1String("Received:"))) {
            received = true;
            EXPECT_EQ(p.progress, 99);
        }
        if (p.text.startsWith(QLatin1String("Extracting "))) {
            EXPECT_EQ(p.progress, -1);
            extracting << p.text;
        }
    }
    EXPECT_TRUE(received);
    EXPECT_TRUE(extracting.contains(QStringLiteral("Extracting sms.db")));
    EXPECT_TRUE(extracting.contains(QStringLiteral("Extracting AddressBook.sqlitedb")));
}

// Each case maps an entry name to the relative path it is written to, or marks it as refused with
// std::runtime_error. A leading "./", "." segments and repeated slashes drop out, and "./", "."
// and "" all give the output folder itself. The characters :?*"<>| are removed, while a backslash
// stays as an ordinary character. Any ".." segment or leading slash is refused.
TEST_F(IOSLoadFileRelayThreadTest, EntryNamesStayInsideTheOutputFolder)
{
    const struct
    {
        const char *name;
        const char *target; // nullptr: refused
    } cases[] = {
        {"./var/mobile/Library/SMS/sms.db", "var/mobile/Library/SMS/sms.db"},
        {"var/a.db", "var/a.db"},
        {"./", ""},
        {".", ""},
        {"", ""},
        {"./a:b?c*d\"e<f>g|h.db", "abcdefgh.db"},
        {"a//b/./c", "a/b/c"},
        {"a\\b", "a\\b"},
        {"..", nullptr},
        {"./../x", nullptr},
        {"var/../../x", nullptr},
        {"var/..", nullptr},
        {"/etc/passwd", nullptr},
        {"//etc/passwd", nullptr},
        {".:/../x", nullptr}, // the colon goes first, then the step up shows
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target) {
            EXPECT_EQ(IOSLoadFileRelayThread::entryTargetName(QString::fromUtf8(c.name)), QString::fromUtf8(c.target));
        } else {
            EXPECT_THROW(IOSLoadFileRelayThread::entryTargetName(QString::fromUtf8(c.name)), std::runtime_error);
        }
    }
}

// Each case feeds one archive to the "crafted" device and checks the result, the files left with
// their contents, the names that must not appear, and that nothing escapes the cache folder.
TEST_F(IOSLoadFileRelayThreadTest, CraftedArchives)
{
    const QByteArray big(300000, 'b');
    const QByteArray wellFormed =
        CpioArchive::write({CpioArchive::folder("./var"), CpioArchive::file("./var/big.db", big),
                            CpioArchive::file("./var/next.db", "next")});
    // The offset of big.db's data in the stream, used to cut the archive at known places.
    const qsizetype bigData = CpioArchive::dataOffset(wellFormed, "./var/big.db");
    ASSERT_GT(bigData, 0);
    // Searching for the newc magic "070701" from near the end of big.db's data finds the header of
    // next.db, the entry that follows it.
    const qsizetype nextHeader = wellFormed.indexOf("070701", bigData + big.size() - 8);
    ASSERT_GT(nextHeader, 0);

    // In the hard-link cases, every name of a file receives its data whether that data travels
    // with the last name or the first. If one name of the group is a symlink, no name is written.
    // A newc header is 110 bytes, so cutting 110 bytes before "TRAILER!!!" ends the stream exactly
    // where the trailer's header begins.
    const struct
    {
        const char *name;
        QByteArray archive;
        QStringList present; // relative to file-relay, with their content after '='
        QStringList absent;
        const char *error; // nullptr: success
    } cases[] = {
        {"a file before its folder",
         CpioArchive::write({CpioArchive::file("./var/mobile/Library/SMS/sms.db", "db")}),
         {"var/mobile/Library/SMS/sms.db=db"},
         {},
         nullptr},
        {"reserved characters leave the name",
         CpioArchive::write({CpioArchive::folder("./"), CpioArchive::file("./a:b?c.db", "abc")}),
         {"abc.db=abc"},
         {},
         nullptr},
        {"links and special files are skipped",
         CpioArchive::write(
             {CpioArchive::folder("./var"), CpioArchive::special("./var/link", Entry::Symlink, "/etc/passwd"),
              CpioArchive::special("./var/fifo", Entry::Fifo), CpioArchive::special("./var/tty", Entry::CharDevice),
              CpioArchive::special("./var/socket", Entry::Socket), CpioArchive::file("./var/keep.db", "keep")}),
         {"var/keep.db=keep"},
         {"var/link", "var/fifo", "var/tty", "var/socket"},
         nullptr},
        {"a file of no bytes", CpioArchive::write({CpioArchive::file("./empty.db", {})}), {"empty.db="}, {}, nullptr},
        {"a file under two names, its data with the last",
         CpioArchive::write(CpioArchive::hardLinked({"./var/a.db", "./var/b.db"}, "pair", 100)),
         {"var/a.db=pair", "var/b.db=pair"},
         {},
         nullptr},
        {"a file under three names",
         CpioArchive::write(CpioArchive::hardLinked({"./c.db", "./d.db", "./e.db"}, "three", 100)),
         {"c.db=three", "d.db=three", "e.db=three"},
         {},
         nullptr},
        {"a file whose data comes with its first name",
         CpioArchive::write({linkedTo(CpioArchive::file("./f.db", "first"), 100, 2),
                             linkedTo(CpioArchive::file("./g.db", {}), 100, 2)}),
         {"f.db=first", "g.db=first"},
         {},
         nullptr},
        {"an empty file under two names",
         CpioArchive::write(CpioArchive::hardLinked({"./h.db", "./i.db"}, {}, 100)),
         {"h.db=", "i.db="},
         {},
         nullptr},
        {"a name of a link",
         CpioArchive::write({linkedTo(CpioArchive::special("./link", Entry::Symlink, "/etc/passwd"), 100, 2),
                             linkedTo(CpioArchive::file("./j.db", {}), 100, 2)}),
         {},
         {"link", "j.db"},
         nullptr},
        {"a compressed archive",
         CpioArchive::write({CpioArchive::folder("./var"), CpioArchive::file("./var/z.db", "zipped")}, true),
         {"var/z.db=zipped"},
         {},
         nullptr},
        {"an empty stream", QByteArray(), {}, {"var"}, nullptr},
        {"a step up",
         CpioArchive::write({CpioArchive::file("./var/../../escape.db", "x")}),
         {},
         {},
         "outside its folder"},
        {"an absolute name", CpioArchive::write({CpioArchive::file("/abs.db", "x")}), {}, {}, "outside its folder"},
        {"cut inside a file", wellFormed.left(bigData + 1000), {}, {"var/next.db"}, "read "},
        {"cut inside a header", wellFormed.left(nextHeader + 50), {}, {"var/next.db"}, "read "},
        {"cut before its trailer", wellFormed.left(wellFormed.indexOf("TRAILER!!!") - 110), {}, {}, "read "},
        {"not an archive", QByteArray(2000, 'x'), {}, {}, "open "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // removeRecursively also returns true when the folder is already gone, so the first case
        // passes on a fresh cache.
        ASSERT_TRUE(QDir(cachePath("crafted")).removeRecursively());
        craft(c.archive);
        RecordingProgress progress;
        load(progress, QStringLiteral("crafted"));
        EXPECT_EQ(progress.endings(), 1);
        if (c.error) {
            EXPECT_EQ(progress.result(), 0);
            EXPECT_TRUE(progress.errorText().contains(QLatin1String(c.error))) << progress.errorText().toStdString();
            // What was received stays for a look.
            EXPECT_TRUE(QFileInfo(cachePath("crafted", "file-relay.cpio")).isFile());
        } else {
            EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
            // On success the received archive is deleted once it is unpacked.
            EXPECT_FALSE(QFileInfo::exists(cachePath("crafted", "file-relay.cpio")));
        }
        for (const QString &p : c.present) {
            // Each present item is "path=content". The part before the first '=' is the path and
            // everything after it is the expected bytes, so "empty.db=" expects an empty file.
            const QString path = p.section(QLatin1Char('='), 0, 0);
            EXPECT_TRUE(QFileInfo(unpacked("crafted", path)).isFile()) << path.toStdString();
            EXPECT_EQ(readWholeFile(unpacked("crafted", path)), p.section(QLatin1Char('='), 1).toUtf8());
        }
        for (const QString &path : c.absent)
            EXPECT_FALSE(QFileInfo(unpacked("crafted", path)).exists()) << path.toStdString();
        // Nothing ever lands beside the output folder or above the cache.
        EXPECT_FALSE(QFileInfo::exists(cachePath("crafted", "escape.db")));
        EXPECT_FALSE(QFileInfo::exists(appDataDir().absoluteFilePath(QStringLiteral("ios_cache/escape.db"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs.db")));
    }
}

TEST_F(IOSLoadFileRelayThreadTest, UnpackingStopsAtItsBoundsAndKeepsNothing)
{
    using Limits = IOSLoadFileRelayThread::UnpackLimits;
    constexpr qint64 KiB = 1024;
    // Builds the limits for one case. The free-space callback ignores its path and reports the 1
    // MiB margin plus the given amount, or passes -1 through unchanged for unknown space. For
    // example, free = 200 KiB reports 1224 KiB, which leaves only 200 KiB past the margin.
    const auto limits = [](qint64 maxTotal, qint64 maxExpansion, qint64 floor, qint64 free) {
        Limits l;
        l.maxTotal = maxTotal;
        l.maxExpansion = maxExpansion;
        l.expansionFloor = floor;
        l.freeSpaceMargin = 1024 * KiB;
        // free: what is left past the margin.
        l.freeSpace = [free](const QString &) { return free < 0 ? free : 1024 * KiB + free; };
        return l;
    };
    // An entry whose header claims 4 GB, the most a "newc" size holds,
    // with nothing after it.
    QByteArray claimsFourGb = CpioArchive::write({CpioArchive::file("./var/sms.db", "x")});
    claimsFourGb = claimsFourGb.left(CpioArchive::dataOffset(claimsFourGb, "./var/sms.db"));
    // In a newc header the size field follows the six-byte magic and six eight-digit hex fields,
    // which puts it at offset 54. FFFFFFFF is the largest value those eight digits allow.
    claimsFourGb.replace(6 + 6 * 8, 8, "FFFFFFFF");
    // Eight entries of 192 KiB each: every one stays below the 256 KiB floor used below, yet
    // together they reach 1536 KiB.
    QList<Entry> eightSmall;
    for (int i = 0; i < 8; ++i)
        eightSmall.append(CpioArchive::file("./var/" + QByteArray::number(i) + ".db", QByteArray(192 * KiB, '\0')));

    // Worked cases: two files of 600 KiB make 1200 KiB against a 1024 KiB cap, which the error
    // names as 1 MB. A 300 KiB file fails with 200 KiB free past the margin and passes with 400
    // KiB. Unknown free space does not block the load.
    const struct
    {
        const char *name;
        QByteArray archive;
        Limits limits;
        const char *error; // nullptr: success
    } cases[] = {
        {"with the program's bounds, an entry claiming 4 GB", claimsFourGb, Limits(), "unpacks to more than 64 MB"},
        {"a small stream that unpacks far past its size",
         CpioArchive::write({CpioArchive::file("./var/sms.db", QByteArray(4096 * KiB, '\0'))}, true),
         limits(1 << 30, 100, 256 * KiB, -1), "unpacks to more than"},
        {"entries that each fit but not together", CpioArchive::write(eightSmall, true),
         limits(1 << 30, 100, 256 * KiB, -1), "unpacks to more than"},
        {"past the cap whatever the archive",
         CpioArchive::write({CpioArchive::file("./a.db", QByteArray(600 * KiB, 'a')),
                             CpioArchive::file("./b.db", QByteArray(600 * KiB, 'b'))}),
         limits(1024 * KiB, 1000, 0, -1), "unpacks to more than 1 MB"},
        {"more than the free space leaves",
         CpioArchive::write({CpioArchive::file("./var/sms.db", QByteArray(300 * KiB, 's'))}),
         limits(1 << 30, 1000, 0, 200 * KiB), "not enough free disk space"},
        {"within every bound", CpioArchive::write({CpioArchive::file("./var/sms.db", QByteArray(300 * KiB, 's'))}),
         limits(1 << 30, 1000, 0, 400 * KiB), nullptr},
        {"free space unknown", CpioArchive::write({CpioArchive::file("./var/sms.db", QByteArray(300 * KiB, 's'))}),
         limits(1 << 30, 1000, 0, -1), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(cachePath("crafted")).removeRecursively());
        // What an earlier load left.
        const QString earlier = unpacked("crafted", "var/earlier.db");
        QDir().mkpath(QFileInfo(earlier).absolutePath());
        // An empty file from that earlier load. On failure the whole file-relay folder, this file
        // included, must be gone.
        QFile(earlier).open(QIODevice::WriteOnly);
        craft(c.archive);
        RecordingProgress progress;
        load(progress, QStringLiteral("crafted"), c.limits);
        EXPECT_EQ(progress.endings(), 1);
        if (c.error) {
            EXPECT_EQ(progress.result(), 0);
            EXPECT_TRUE(progress.errorText().contains(QLatin1String(c.error))) << progress.errorText().toStdString();
            EXPECT_FALSE(QFileInfo::exists(unpacked("crafted", QString()))) << "a partial tree stays";
        } else {
            EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
            EXPECT_TRUE(QFileInfo(unpacked("crafted", "var/sms.db")).isFile());
        }
    }
}

// Both files start longer than what the archive brings, so a stale tail would show if the new file
// were not truncated. other.db is absent from the archive and must survive untouched, so a load
// does not empty the folder first.
TEST_F(IOSLoadFileRelayThreadTest, AnEarlierLoadIsOverwrittenNotCleared)
{
    const QString db = unpacked("crafted", "var/mobile/Library/SMS/sms.db");
    const QString other = unpacked("crafted", "var/other.db");
    QDir().mkpath(QFileInfo(db).absolutePath());
    for (const QString &path : {db, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents, longer than the new");
    }
    craft(CpioArchive::write(
        {CpioArchive::folder("./var"), CpioArchive::file("./var/mobile/Library/SMS/sms.db", "new", 1300000000)}));

    RecordingProgress progress;
    load(progress, QStringLiteral("crafted"));
    EXPECT_EQ(progress.result(), 1) << progress.errorText().toStdString();
    // The file keeps the time the archive gives it, for both times (looked
    // at before reading it moves the access time on).
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(db).constData(), &st), 0);
    EXPECT_EQ(st.st_atime, 1300000000);
    EXPECT_EQ(fileModifiedTime(db), 1300000000);
    EXPECT_EQ(readWholeFile(db), QByteArray("new"));
    EXPECT_EQ(readWholeFile(other), QByteArray("old contents, longer than the new"));
}

// The var folder inside the output folder is made a symbolic link to a temporary folder elsewhere.
// The load must fail with a "through the link" error and leave that folder empty.
TEST_F(IOSLoadFileRelayThreadTest, ALinkInTheCacheFolderIsNotWrittenThrough)
{
    QTemporaryDir outside;
    QDir().mkpath(unpacked("crafted", QString()));
    ASSERT_TRUE(QFile::link(outside.path(), unpacked("crafted", "var")));
    craft(CpioArchive::write({CpioArchive::folder("./var"), CpioArchive::file("./var/sms.db", "x")}));

    RecordingProgress progress;
    load(progress, QStringLiteral("crafted"));
    EXPECT_EQ(progress.result(), 0);
    EXPECT_TRUE(progress.errorText().contains(QLatin1String("through the link"))) << progress.errorText().toStdString();
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(IOSLoadFileRelayThreadTest, ProgressTextsOfSmallFiles)
{
    // The archive holds only one empty file, so the whole stream received stays under 1024 bytes.
    craft(CpioArchive::write({CpioArchive::file("./empty.db", {})}));
    RecordingProgress progress;
    load(progress, QStringLiteral("crafted"));
    ASSERT_EQ(progress.result(), 1);

    QStringList texts;
    for (const RecordingProgress::Post &p : progress.updates())
        texts << p.progressText;
    // Under 1024 bytes received shows 0; a file of no bytes shows its one
    // extraction text with both numbers 0.
    EXPECT_EQ(texts.count(QStringLiteral("Received:0KB")), 1);
    EXPECT_EQ(texts.count(QStringLiteral("Extracted: 0KB / 0KB")), 1);
    EXPECT_TRUE(progress.statuses().contains(QStringLiteral("Extracting empty.db")));
}

// Neither a refused start nor a Denied answer may leave an archive or an output folder behind, and
// each error text names the step that failed.
TEST_F(IOSLoadFileRelayThreadTest, ServiceFailuresWriteNothing)
{
    const struct
    {
        const char *id;
        const char *error;
    } cases[] = {
        {"nostart", "AMDeviceStartService"},
        {"denied", "Denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        RecordingProgress progress;
        load(progress, QString::fromUtf8(c.id));
        EXPECT_EQ(progress.result(), 0);
        EXPECT_EQ(progress.endings(), 1);
        EXPECT_TRUE(progress.errorText().contains(QLatin1String(c.error))) << progress.errorText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(cachePath(c.id, "file-relay.cpio")));
        EXPECT_FALSE(QFileInfo::exists(cachePath(c.id, "file-relay")));
    }
}

// The device keeps phone's handle, so only the id decides the outcome, and the journal shows the
// service is never asked. For "..", ios_cache/.. resolves to the app data folder itself, which is
// why no file-relay.cpio may appear there.
TEST_F(IOSLoadFileRelayThreadTest, AnIdentifierThatNamesNoSingleFolderIsRefused)
{
    for (const char *id : {"..", "", "a/b"}) {
        SCOPED_TRACE(id);
        IOSDevice d = device(QStringLiteral("phone"));
        d.uniqueDeviceId = QString::fromUtf8(id);
        RecordingProgress progress;
        IOSLoadFileRelayThread worker(&d, &progress);
        ASSERT_TRUE(progress.runWorker(worker));
        EXPECT_EQ(progress.result(), 0);
        EXPECT_TRUE(progress.errorText().contains(QLatin1String("cannot name a cache folder")));
    }
    EXPECT_FALSE(QFileInfo::exists(appDataDir().absoluteFilePath(QStringLiteral("file-relay.cpio"))));
    EXPECT_TRUE(fake.journal().filter(QStringLiteral("file_relay phone")).isEmpty());
}

TEST_F(IOSLoadFileRelayThreadTest, ACancelStopsSilentlyAndTheNextLoadStartsAgain)
{
    // One chunk arrives (one check), then one check per entry and one per
    // chunk of a file.
    craft(CpioArchive::write({CpioArchive::folder("./var"), CpioArchive::file("./var/a.db", "aaa"),
                              CpioArchive::file("./var/b.db", "bbb")}));
    // With zero checks allowed the cancel lands while receiving; with one, it lands before any
    // entry. Three checks leave a.db created but empty, and five leave a.db whole with b.db never
    // started.
    const struct
    {
        const char *name;
        int checks;
        const char *first; // what var/a.db holds afterwards; nullptr: absent
    } cases[] = {
        {"while receiving", 0, nullptr},
        {"before the first entry", 1, nullptr},
        {"inside the first file", 3, ""},
        {"before the second file", 5, "aaa"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(cachePath("crafted")).removeRecursively());
        RecordingProgress progress;
        progress.cancelAfterChecks(c.checks);
        load(progress, QStringLiteral("crafted"));
        // A cancel posts no ending at all, unlike a failure, and the received archive is kept.
        EXPECT_EQ(progress.endings(), 0);
        EXPECT_TRUE(QFileInfo(cachePath("crafted", "file-relay.cpio")).isFile());
        const QString first = unpacked("crafted", "var/a.db");
        EXPECT_EQ(QFileInfo(first).isFile(), c.first != nullptr);
        if (c.first) {
            EXPECT_EQ(readWholeFile(first), QByteArray(c.first));
        }
        EXPECT_FALSE(QFileInfo::exists(unpacked("crafted", "var/b.db")));
    }

    RecordingProgress again;
    load(again, QStringLiteral("crafted"));
    EXPECT_EQ(again.result(), 1);
    EXPECT_EQ(readWholeFile(unpacked("crafted", "var/b.db")), QByteArray("bbb"));
    // Four cancelled loads plus this one make five requests, so each load asks the device afresh
    // instead of unpacking the archive that was kept.
    EXPECT_EQ(fake.journal().count(QStringLiteral("file_relay crafted UserDatabases")), 5);
}

} // namespace
