// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "BackupGenerator.h"
#include "FileBytes.h"
#include "MbdbFile.h"

namespace
{

using Entry = BackupGenerator::MbdbEntry;

// Builds a generator entry with fixed values in every field, so each test overrides only the
// fields it checks; the 20-byte dataHash is the digest that file records carry.
Entry fileEntry(const QByteArray &domain, const QByteArray &path, quint32 inode = 1)
{
    Entry e;
    e.domain = domain;
    e.path = path;
    e.dataHash = QByteArray(20, '\x11');
    e.mode = 0x81A4;
    e.inode = inode;
    e.userId = e.groupId = 501;
    e.mtime = e.atime = e.ctime = 1357000000;
    e.size = 10;
    e.protectionClass = 4;
    return e;
}

// Wraps raw bytes with setData, which also sets the string's length, as the later checks of length
// after setData rely on.
MbdbString mbdbString(const QByteArray &bytes)
{
    MbdbString s;
    s.setData(bytes);
    return s;
}

// Sets only domain, path and inode[1]; every other field keeps the MbdbRecord default.
// ReadsEveryField shows inode[1] holds the low 32 bits of the stored inode, so inodeLow is the low
// word.
MbdbRecord record(const QString &domain, const QString &path, quint32 inodeLow = 0)
{
    MbdbRecord r;
    r.domain = mbdbString(domain.toUtf8());
    r.path = mbdbString(path.toUtf8());
    r.inode[1] = inodeLow;
    return r;
}

// Each test gets a fresh temporary folder; path() names a file inside it and defaults to
// Manifest.mbdb, the name the size-limit message expects.
class MbdbFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const char *name = "Manifest.mbdb") const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

// Both mbdbFileId and MbdbRecord::fileId must give the lowercase hex SHA-1 of the domain, a dash
// and the path. This holds even when either part is empty (two empty parts hash just "-") and when
// the path has non-ASCII text, which is hashed as its UTF-8 bytes. The sha1 lambda computes the
// expected id from that same joined text.
TEST(MbdbFileId, IsTheHexSha1OfDomainDashPath)
{
    struct Case
    {
        QString domain;
        QString path;
        QString expected;
    };
    const auto sha1 = [](const QByteArray &text) {
        return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
    };
    const Case cases[] = {
        {"HomeDomain", "Library/SMS/sms.db", "3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
        {"HomeDomain", "", sha1("HomeDomain-")},
        {"", "", sha1("-")},
        {"MediaDomain", QString::fromUtf8("Library/SMS/Attachments/\xc3\xa9.jpg"),
         sha1("MediaDomain-Library/SMS/Attachments/\xc3\xa9.jpg")},
    };
    for (const Case &c : cases) {
        // Labels any failure with the key being hashed, since the loop runs every case under one
        // test.
        SCOPED_TRACE((c.domain + "-" + c.path).toStdString());
        EXPECT_EQ(mbdbFileId(c.domain, c.path), c.expected);
        EXPECT_EQ(record(c.domain, c.path).fileId(), c.expected);
    }
}

// The domain decides first and the path only when domains match, and strings are compared after
// decoding, as UTF-16 code units. So "Zebra" sorts before "apple", and in the last case the path
// whose first byte is \xef is not less, although \xef < \xf0 bytewise.
TEST(MbdbRecordLess, OrdersByDecodedDomainThenPathAsCodeUnits)
{
    struct Case
    {
        MbdbRecord a;
        MbdbRecord b;
        bool less = false;
    };
    // The stored domain has a zero byte followed by "zzz". The two cases using it expect "not
    // less" both ways against the plain "HomeDomain", so the decoded domain ends at the zero byte.
    MbdbRecord cutAtZero = record("HomeDomain", "Library");
    cutAtZero.domain.setData(QByteArray("HomeDomain\0zzz", 14));
    const Case cases[] = {
        {record("HomeDomain", "z"), record("MediaDomain", "a"), true},
        {record("MediaDomain", "a"), record("HomeDomain", "z"), false},
        {record("HomeDomain", "Library"), record("HomeDomain", "Library/SMS"), true},
        {record("HomeDomain", "Zebra"), record("HomeDomain", "apple"), true},
        {record("HomeDomain", "a"), record("HomeDomain", "a"), false},
        {MbdbRecord(), record("", "a"), true},
        {cutAtZero, record("HomeDomain", "Library"), false},
        {record("HomeDomain", "Library"), cutAtZero, false},
        {record("D", QString::fromUtf8("\xef\xbd\x81")), record("D", QString::fromUtf8("\xf0\x9f\x98\x80")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.a.domain.toString() + "/" + c.a.path.toString() + " < " + c.b.domain.toString() + "/"
                      + c.b.path.toString())
                         .toStdString());
        // mbdbKeyLess on the decoded strings must agree with mbdbRecordLess on the records in
        // every case, since both are used for the same order.
        EXPECT_EQ(mbdbRecordLess(c.a, c.b), c.less);
        EXPECT_EQ(mbdbKeyLess(c.a.domain.toString(), c.a.path.toString(), c.b.domain.toString(), c.b.path.toString()),
                  c.less);
    }
}

// Writing an empty list still writes the 6-byte header ("mbdb", 0x05, 0x00) and nothing else, and
// reading that file back yields an empty table rather than an error.
TEST_F(MbdbFileTest, EmptyCatalogueIsExactlyTheHeader)
{
    QList<MbdbRecord> none;
    writeMbdb(none, path());
    EXPECT_EQ(readWholeFile(path()), QByteArray("mbdb\x05\x00", 6));
    EXPECT_TRUE(readMbdb(path()).isEmpty());
}

// Each field is given a value that would show a byte-order or width mistake. The inode has
// distinct high and low words, the size needs more than 32 bits, and the group id is all ones. One
// property has an empty name and no value.
TEST_F(MbdbFileTest, ReadsEveryField)
{
    Entry e = fileEntry("HomeDomain", "Library/SMS/sms.db");
    e.linkTarget = QByteArray();
    e.encryptionKey = QByteArray(44, '\x22');
    e.mode = 0x8180;
    e.inode = 0x0000000700000009ull;
    e.userId = 0x01020304;
    e.groupId = 0xFFFFFFFF;
    e.mtime = 1;
    e.atime = 2;
    e.ctime = 3;
    e.size = 0x123456789Aull;
    e.protectionClass = 0xFE;
    e.properties = {{QByteArray("name"), QByteArray("\x00\x01", 2)}, {QByteArray(), std::nullopt}};
    writeWholeFile(path(), BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(e));

    const QHash<QString, MbdbRecord> table = readMbdb(path());
    ASSERT_EQ(table.size(), 1);
    // The table is keyed by file id; this is the id from the first MbdbFileId case.
    const MbdbRecord r = table.value("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    EXPECT_EQ(r.domain.toString(), "HomeDomain");
    EXPECT_EQ(r.path.toString(), "Library/SMS/sms.db");
    // An empty link target reads back as a present string of length 0, unlike a none string.
    EXPECT_EQ(r.linkTarget.length, 0);
    EXPECT_EQ(r.dataHash.data, QByteArray(20, '\x11'));
    EXPECT_EQ(r.encryptionKey.length, 44);
    EXPECT_EQ(r.mode, 0x8180);
    EXPECT_EQ(r.inode[0], 7u);
    EXPECT_EQ(r.inode[1], 9u);
    EXPECT_EQ(r.userId, 0x01020304u);
    EXPECT_EQ(r.groupId, 0xFFFFFFFFu);
    EXPECT_EQ(r.mtime, 1u);
    EXPECT_EQ(r.atime, 2u);
    EXPECT_EQ(r.ctime, 3u);
    EXPECT_EQ(r.size, 0x123456789Aull);
    EXPECT_EQ(r.protectionClass, 0xFE);
    ASSERT_EQ(r.properties.size(), 2);
    EXPECT_EQ(r.properties[0].name.toString(), "name");
    EXPECT_EQ(r.properties[0].value.data, QByteArray("\x00\x01", 2));
    EXPECT_EQ(r.properties[1].name.length, 0);
    // A property value given as std::nullopt reads back with length 0xFFFF, which is how an absent
    // string is kept.
    EXPECT_EQ(r.properties[1].value.length, 0xFFFF);
}

TEST_F(MbdbFileTest, RoundTripIsByteExact)
{
    // Records already in the writer's order, so that the output must equal
    // the input byte for byte.
    Entry folder = fileEntry("HomeDomain", "Library");
    // The folder has no digest and an empty, not absent, link target, so both encodings must
    // survive the round trip.
    folder.dataHash = std::nullopt;
    folder.linkTarget = QByteArray(); // empty, not none
    folder.mode = 0x41ED;
    folder.size = 0;
    Entry big = fileEntry("HomeDomain", "Library/SMS/sms.db", 2);
    big.encryptionKey = QByteArray(44, '\x33');
    big.inode = 0xFFFFFFFF80000001ull;
    big.size = 0xFFFFFFFFFFFFFFFFull;
    big.mtime = big.atime = big.ctime = 0xFFFFFFFF;
    big.protectionClass = 0xFF;
    // i % 3 cycles the values through absent (0), empty (1) and one byte 'v' (2). With 200
    // properties the count exceeds one byte's worth of small values.
    for (int i = 0; i < 200; ++i)
        big.properties.append(
            {QByteArray::number(i), i % 3 == 0 ? std::nullopt : std::optional<QByteArray>(QByteArray(i % 3 - 1, 'v'))});
    // "Library/" is 8 bytes, so the path is 8 + (0xFFFE - 8) = 0xFFFE bytes long, one below the
    // 0xFFFF length used for an absent string.
    Entry longest = fileEntry("MediaDomain", "Library/" + QByteArray(0xFFFE - 8, 'p'), 3);
    Entry emptyPath = fileEntry("MediaDomain", "", 4);
    emptyPath.path = QByteArray(); // sorts first within its domain
    const QByteArray bytes = BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(folder)
        + BackupGenerator::mbdbRecord(big) + BackupGenerator::mbdbRecord(emptyPath)
        + BackupGenerator::mbdbRecord(longest);
    writeWholeFile(path("in.mbdb"), bytes);

    const QHash<QString, MbdbRecord> table = readMbdb(path("in.mbdb"));
    ASSERT_EQ(table.size(), 4);
    EXPECT_EQ(table.value(mbdbFileId("HomeDomain", "Library/SMS/sms.db")).properties.size(), 200);
    // QHash yields records in no set order, so the byte-exact match depends on writeMbdb sorting
    // them back into the input's order.
    QList<MbdbRecord> list = table.values();
    writeMbdb(list, path("out.mbdb"));
    EXPECT_EQ(readWholeFile(path("out.mbdb")), bytes);
}

TEST_F(MbdbFileTest, HeaderIsSkippedNotChecked)
{
    // The first six bytes are garbage, yet the record after them is still found: the reader skips
    // the header by length alone.
    writeWholeFile(path(), QByteArray("XXXX\x01\x02", 6) + BackupGenerator::mbdbRecord(fileEntry("HomeDomain", "a")));
    EXPECT_TRUE(readMbdb(path()).contains(mbdbFileId("HomeDomain", "a")));
}

TEST_F(MbdbFileTest, FileCutShortAnywhereThrows)
{
    Entry e = fileEntry("HomeDomain", "Library/SMS/sms.db");
    e.encryptionKey = QByteArray(44, '\x22');
    e.properties = {{QByteArray("k"), QByteArray("v")}};
    const QByteArray whole = BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(fileEntry("HomeDomain", "a"))
        + BackupGenerator::mbdbRecord(e);
    writeWholeFile(path(), whole);
    EXPECT_EQ(readMbdb(path()).size(), 2);

    // Offset where the second record starts, i.e. the end of the first: the total size minus the
    // size of the last record.
    const int secondRecord = whole.size() - BackupGenerator::mbdbRecord(e).size();
    // Cut 0 covers an empty file. The full length is not tried, since the loop stops one byte
    // short of it.
    for (int cut = 0; cut < whole.size(); ++cut) {
        if (cut == 6 || cut == secondRecord)
            continue; // ends exactly after the header or a record: complete
        SCOPED_TRACE(cut);
        writeWholeFile(path(), whole.left(cut));
        EXPECT_THROW(readMbdb(path()), std::runtime_error);
    }
}

TEST_F(MbdbFileTest, MissingCatalogueThrows)
{
    // A catalogue that does not exist is an error, not an empty table.
    EXPECT_THROW(readMbdb(path("nothing.mbdb")), std::runtime_error);
}

// A record is kept as stored or the catalogue is refused: a name cut at a
// zero byte would take the file id of another record, and a catalogue
// written back from the table would lose one of the two.
TEST_F(MbdbFileTest, ACatalogueWhoseRecordsCannotAllBeKeptIsRefused)
{
    struct Case
    {
        const char *name;
        QList<Entry> records;
        QString error; // %1: the catalogue's path
    };
    // Offset 6 is where the first record starts, right after the header.
    const QString atOffset6 =
        QStringLiteral("%1 is damaged: the record at offset 6 holds a zero byte in its domain or path.");
    const Case cases[] = {
        {"zero byte in the path", {fileEntry("HomeDomain", QByteArray("Library/SMS/sms.db\0x", 20))}, atOffset6},
        {"zero byte in the domain", {fileEntry(QByteArray("HomeDomain\0", 11), "Library/SMS/sms.db")}, atOffset6},
        {"the same domain and path twice",
         {fileEntry("HomeDomain", "Library/SMS/sms.db", 1), fileEntry("HomeDomain", "Library/SMS/sms.db", 2)},
         QStringLiteral("%1 is damaged: it holds the path \"Library/SMS/sms.db\" of the domain \"HomeDomain\" twice.")},
        {"two byte sequences of one text",
         {fileEntry("HomeDomain", "a\xff"), fileEntry("HomeDomain", "a\xfe")},
         QStringLiteral("%1 is damaged: it holds the path \"a\uFFFD\" of the domain \"HomeDomain\" twice.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = BackupGenerator::mbdbHeader();
        for (const Entry &e : c.records)
            bytes += BackupGenerator::mbdbRecord(e);
        writeWholeFile(path(), bytes);
        try {
            readMbdb(path());
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error &e) {
            // Damage messages name the catalogue file itself, filled into %1.
            EXPECT_EQ(QString::fromUtf8(e.what()), c.error.arg(path()));
        }
    }
}

// A catalogue larger than any phone writes is refused by its size, before a
// byte of it is read: the sparse files here take no disk, and reading one
// would take gigabytes of memory.
TEST_F(MbdbFileTest, ACatalogueLargerThanAnyPhoneWritesIsRefusedUnread)
{
    // One size just over the limit and one of 3 << 30 bytes, i.e. 3 GiB.
    const qint64 sizes[] = {kMaxMbdbSize + 1, qint64(3) << 30};
    for (const qint64 size : sizes) {
        SCOPED_TRACE(size);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(QByteArray("mbdb\x05\x00", 6)), 6);
        // resize grows the file past its 6-byte header, with the rest left as zeros, so only the
        // size can trigger the refusal.
        ASSERT_TRUE(file.resize(size));
        file.close();
        try {
            readMbdb(path());
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error &e) {
            // Unlike the damage messages, this one names the backup folder (dir.path()) and gives
            // the catalogue's file name separately.
            EXPECT_EQ(std::string(e.what()),
                      QStringLiteral("The backup in %1 cannot be opened: its catalogue Manifest.mbdb is larger than "
                                     "256 MB, far more than any phone writes.")
                          .arg(dir.path())
                          .toStdString());
        }
    }
}

// writeMbdb takes the list by reference and leaves it sorted, in the order the file is written.
// Uppercase sorts before lowercase ("Zebra" before "library"), and an empty path comes first
// within its domain.
TEST_F(MbdbFileTest, WriterSortsByDomainThenPathInPlace)
{
    QList<MbdbRecord> list = {
        record("MediaDomain", "Library/SMS/Attachments"),
        record("HomeDomain", "Library/SMS/sms.db"),
        record("HomeDomain", "library"),
        record("HomeDomain", "Library/SMS"),
        record("AppDomain-com.example", ""),
        record("HomeDomain", "Library"),
        record("HomeDomain", "Zebra"),
    };
    writeMbdb(list, path());
    const QStringList expected = {
        "AppDomain-com.example/",
        "HomeDomain/Library",
        "HomeDomain/Library/SMS",
        "HomeDomain/Library/SMS/sms.db",
        "HomeDomain/Zebra",
        "HomeDomain/library",
        "MediaDomain/Library/SMS/Attachments",
    };
    QStringList inPlace;
    for (const MbdbRecord &r : list)
        inPlace << r.domain.toString() + "/" + r.path.toString();
    EXPECT_EQ(inPlace, expected);

    // The expected bytes come from entries with only domain and path set. The records here
    // likewise set nothing else, so default record fields must be written the way default
    // generator fields are.
    QByteArray bytes = BackupGenerator::mbdbHeader();
    for (const MbdbRecord &r : list) {
        Entry e;
        e.domain = r.domain.data;
        e.path = r.path.data;
        bytes += BackupGenerator::mbdbRecord(e);
    }
    EXPECT_EQ(readWholeFile(path()), bytes);
}

TEST_F(MbdbFileTest, FailedWriteLeavesTheOldCatalogue)
{
    // The previous catalogue, which each failed write below must leave unchanged byte for byte.
    const QByteArray old = BackupGenerator::mbdbHeader() + BackupGenerator::mbdbRecord(fileEntry("HomeDomain", "a"));
    writeWholeFile(path(), old);
    struct Case
    {
        const char *name;
        std::function<void(MbdbRecord &)> spoil;
    };
    const Case cases[] = {
        {"string length disagrees with its bytes", [](MbdbRecord &r) { r.dataHash.length = 21; }},
        {"256 properties", [](MbdbRecord &r) { r.properties = QList<MbdbProperty>(256); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first record is valid and only the second is spoiled, so the old file survives only
        // if nothing replaces it before every record has been encoded.
        QList<MbdbRecord> list = {record("HomeDomain", "a"), record("HomeDomain", "b")};
        list[0].dataHash.setData(QByteArray(20, 'h'));
        c.spoil(list[1]);
        EXPECT_THROW(writeMbdb(list, path()), std::runtime_error);
        EXPECT_EQ(readWholeFile(path()), old);
    }
    QList<MbdbRecord> any = {record("HomeDomain", "a")};
    // A target in a folder that does not exist must also throw, not fail silently.
    EXPECT_THROW(writeMbdb(any, dir.filePath("no/such/folder/Manifest.mbdb")), std::runtime_error);
}

TEST_F(MbdbFileTest, FileSha1StreamsTheContents)
{
    // Three MiB plus five bytes, so the content does not fall on a whole number of MiB.
    const QByteArray content(3 * 1024 * 1024 + 5, 'q');
    writeWholeFile(path("data"), content);
    writeWholeFile(path("empty"), {});
    EXPECT_EQ(fileSha1(path("data")), QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    EXPECT_EQ(fileSha1(path("empty")).toHex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // A missing file gives an empty digest instead of throwing; UnreadableFileGetsAnEmptyDigest
    // depends on this.
    EXPECT_TRUE(fileSha1(path("missing")).isEmpty());
}

namespace
{

// One record that putMbdbRecord is expected to add: its path, its mode and the low word of its
// inode. The high word is always expected to be 0.
struct Expected
{
    QString path;
    quint16 mode;
    quint32 inode;
};

class PutMbdbRecordTest : public MbdbFileTest
{
protected:
    // Creates the local file to register and notes its modification time in whole seconds.
    // putMbdbRecord must copy that time into mtime and atime.
    void SetUp() override
    {
        local = dir.filePath("local.db");
        writeWholeFile(local, content);
        mtime = QFileInfo(local).lastModified().toSecsSinceEpoch();
    }
    QString local;
    QByteArray content = "new contents";
    quint32 mtime = 0;
};

} // namespace

// New inodes continue from the largest low word in the whole table, all domains included. Missing
// parents are numbered deepest first and the file comes last. For example, with a largest word of
// 30, Parts/a gets 31, Parts 32 and b.jpg 33. Library/SMS already exists in HomeDomain, so it is
// not added; the MediaDomain record only raises the counter. The test treats 0x41C0 as the folder
// mode and 0x81A4 as the file mode.
TEST_F(PutMbdbRecordTest, AddsMissingFoldersDeepestFirstWithTheNextInodes)
{
    struct Case
    {
        const char *name;
        QList<MbdbRecord> table;
        QString path;
        QList<Expected> added;
    };
    const Case cases[] = {
        {"deep path below an existing folder",
         {record("HomeDomain", "Library/SMS", 7), record("MediaDomain", "Library/SMS/Parts", 30)},
         "Library/SMS/Parts/a/b.jpg",
         {{"Library/SMS/Parts/a", 0x41C0, 31},
          {"Library/SMS/Parts", 0x41C0, 32},
          {"Library/SMS/Parts/a/b.jpg", 0x81A4, 33}}},
        {"no folder in the path", {record("HomeDomain", "x", 3)}, "sms.db", {{"sms.db", 0x81A4, 4}}},
        {"empty table", {}, "Library/a", {{"Library", 0x41C0, 1}, {"Library/a", 0x81A4, 2}}},
        {"leading slash adds no root folder", {}, "/a", {{"/a", 0x81A4, 1}}},
        {"inode words compare as signed",
         {record("HomeDomain", "x", 0xFFFFFFF0), record("HomeDomain", "y", 5)},
         "z",
         {{"z", 0x81A4, 6}}},
        {"largest signed word", {record("HomeDomain", "x", 0x7FFFFFFF)}, "z", {{"z", 0x81A4, 0x80000000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, MbdbRecord> table;
        for (const MbdbRecord &r : c.table)
            table.insert(r.fileId(), r);
        putMbdbRecord(table, local, "HomeDomain", c.path);
        // Exactly the listed records are added and nothing else, which also shows that an existing
        // parent folder is never added again.
        ASSERT_EQ(table.size(), c.table.size() + c.added.size());
        for (const Expected &e : c.added) {
            SCOPED_TRACE(e.path.toStdString());
            const MbdbRecord r = table.value(mbdbFileId("HomeDomain", e.path));
            const bool isFile = e.mode == 0x81A4;
            EXPECT_EQ(r.domain.toString(), "HomeDomain");
            EXPECT_EQ(r.path.data, e.path.toUtf8());
            EXPECT_EQ(r.path.length, e.path.toUtf8().size());
            EXPECT_EQ(r.mode, e.mode);
            EXPECT_EQ(r.inode[0], 0u);
            EXPECT_EQ(r.inode[1], e.inode);
            EXPECT_EQ(r.userId, 501u);
            EXPECT_EQ(r.groupId, 501u);
            EXPECT_EQ(r.protectionClass, 4);
            EXPECT_EQ(r.mtime, mtime);
            EXPECT_EQ(r.atime, mtime);
            // ctime is set by putMbdbRecord when it writes, so only a nonzero value is checked.
            EXPECT_NE(r.ctime, 0u);
            EXPECT_TRUE(r.linkTarget.isNone());
            EXPECT_TRUE(r.encryptionKey.isNone());
            EXPECT_TRUE(r.properties.isEmpty());
            // Folders get size 0 and no digest; only the file carries the local file's size and
            // SHA-1.
            EXPECT_EQ(r.size, isFile ? quint64(content.size()) : 0u);
            if (isFile)
                EXPECT_EQ(r.dataHash.data, QCryptographicHash::hash(content, QCryptographicHash::Sha1));
            else
                EXPECT_TRUE(r.dataHash.isNone());
        }
    }
}

// When the record already exists, putMbdbRecord replaces only the digest, the times and the size.
// Mode, inode, owner, protection class, link target, key and properties stay as they were.
TEST_F(PutMbdbRecordTest, RefreshesAnExistingRecordAndKeepsTheRest)
{
    MbdbRecord old = record("HomeDomain", "Library/SMS/sms.db");
    old.mode = 0x8180;
    old.inode[0] = 2;
    old.inode[1] = 9;
    old.userId = 1;
    old.groupId = 2;
    old.protectionClass = 3;
    old.linkTarget.setData({});
    old.encryptionKey.setData(QByteArray(44, 'k'));
    old.dataHash.setData(QByteArray(20, 'o'));
    old.properties = {MbdbProperty{mbdbString("n"), mbdbString("v")}};
    old.mtime = old.atime = old.ctime = 5;
    old.size = 99999;
    // The parent folder's id is present, holding a default record, so no folder is added and the
    // table stays at two records.
    QHash<QString, MbdbRecord> table = {{old.fileId(), old}, {mbdbFileId("HomeDomain", "Library/SMS"), {}}};

    putMbdbRecord(table, local, "HomeDomain", "Library/SMS/sms.db");
    // Still two records: the existing entry is refreshed, not duplicated.
    ASSERT_EQ(table.size(), 2);
    const MbdbRecord r = table.value(old.fileId());
    EXPECT_EQ(r.dataHash.data, QCryptographicHash::hash(content, QCryptographicHash::Sha1));
    EXPECT_EQ(r.dataHash.length, 20);
    EXPECT_EQ(r.mtime, mtime);
    EXPECT_EQ(r.atime, mtime);
    EXPECT_NE(r.ctime, 5u);
    EXPECT_EQ(r.size, quint64(content.size()));
    EXPECT_EQ(r.mode, 0x8180);
    EXPECT_EQ(r.inode[0], 2u);
    EXPECT_EQ(r.inode[1], 9u);
    EXPECT_EQ(r.userId, 1u);
    EXPECT_EQ(r.groupId, 2u);
    EXPECT_EQ(r.protectionClass, 3);
    EXPECT_EQ(r.linkTarget.length, 0);
    EXPECT_EQ(r.encryptionKey.data, QByteArray(44, 'k'));
    ASSERT_EQ(r.properties.size(), 1);
    EXPECT_EQ(r.properties[0].value.toString(), "v");
}

// Passing a digest changes only the file record's dataHash. Every other field, and every folder
// added, matches the call that hashes the file itself.
TEST_F(PutMbdbRecordTest, ADigestGivenByTheCallerTakesThePlaceOfTheFilesOwn)
{
    QHash<QString, MbdbRecord> fromFile;
    putMbdbRecord(fromFile, local, "HomeDomain", "Library/SMS/sms.db");
    QHash<QString, MbdbRecord> given;
    putMbdbRecord(given, local, "HomeDomain", "Library/SMS/sms.db", QByteArray(20, 'd'));
    ASSERT_EQ(given.keys(), fromFile.keys());
    for (auto it = fromFile.cbegin(); it != fromFile.cend(); ++it) {
        const MbdbRecord &want = it.value();
        const MbdbRecord &got = given.value(it.key());
        EXPECT_EQ(got.path.toString(), want.path.toString());
        EXPECT_EQ(got.mode, want.mode);
        EXPECT_EQ(got.inode[1], want.inode[1]);
        EXPECT_EQ(got.mtime, want.mtime);
        EXPECT_EQ(got.ctime, want.ctime);
        EXPECT_EQ(got.size, want.size);
        if (got.path.toString() == QLatin1String("Library/SMS/sms.db")) {
            EXPECT_EQ(want.dataHash.data, QCryptographicHash::hash(content, QCryptographicHash::Sha1));
            EXPECT_EQ(got.dataHash.data, QByteArray(20, 'd'));
        } else {
            EXPECT_EQ(got.dataHash.isNone(), want.dataHash.isNone());
        }
    }
}

TEST_F(PutMbdbRecordTest, UnreadableFileGetsAnEmptyDigest)
{
    QHash<QString, MbdbRecord> table;
    // The local file does not exist. The record is still added, and since "a" has no folder, it is
    // the only one.
    putMbdbRecord(table, dir.filePath("missing"), "HomeDomain", "a");
    ASSERT_EQ(table.size(), 1);
    EXPECT_EQ(table.begin()->dataHash.length, 0);
    // The digest is present but empty (length 0), matching fileSha1's empty result for a missing
    // file, and is not treated as absent.
    EXPECT_FALSE(table.begin()->dataHash.isNone());
}
