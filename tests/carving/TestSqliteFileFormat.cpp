// SPDX-License-Identifier: GPL-3.0-or-later
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "FileBytes.h"
#include "Sqlite3DB.h"
#include "SqliteFileFormat.h"
#include "SqliteImage.h"

// The named fields of the file format against files the engine wrote: each
// name reads what the engine says it wrote there.
namespace
{

using namespace sqliteformat;

// Builds the value most significant byte first, passing each byte through quint8 so a byte of 0x80
// or more does not sign-extend into the higher bits. For example, the bytes 0x10 0x00 with width 2
// give 4096. Width may be at most 4 for the value to fit, and the caller keeps at + width within
// bytes.
quint32 bigEndianAt(const QByteArray &bytes, qint64 at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

qint64 pragma(Sqlite3DB &db, const char *name)
{
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))));
    return c.moveNext() ? c.getInt64(0) : -1;
}

// One instantiation of the header test. name labels the case through CaseName, pageSize is both
// asked for and expected in the header, and wal chooses the log journal over the rollback journal.
struct HeaderCase
{
    std::string name;
    int pageSize;
    bool wal;
};

class SqliteFileFormatHeader : public ::testing::TestWithParam<HeaderCase>
{};

TEST_P(SqliteFileFormatHeader, NamesTheFieldsTheEngineWrites)
{
    const HeaderCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    // The page size is handed over before the first table is created, while the file is still
    // empty.
    keepDeletedBytes(db, c.pageSize);
    if (c.wal)
        db.executeThrow("PRAGMA journal_mode=WAL");
    db.executeThrow("CREATE TABLE t(x)");
    db.executeThrow("CREATE TABLE gone(x)");
    db.beginTran();
    // Forty blobs of half a page each fill many pages of gone, and all of them are written in one
    // transaction. For 512-byte pages each blob is 256 bytes.
    for (int i = 0; i < 40; ++i)
        db.executeThrow(Sqlite3Sql("INSERT INTO gone VALUES(?)").addBlobParam(QByteArray(c.pageSize / 2, 'g')));
    db.commitTran();
    // Dropping gone frees its pages. Without them freelist_count would be 0, the assertion below
    // would fail, and the trunk field would have nothing to point at.
    db.executeThrow("DROP TABLE gone");
    // The file's own header holds what the log has, after a checkpoint.
    if (c.wal)
        db.executeThrow("PRAGMA wal_checkpoint(TRUNCATE)");
    // Both counts are taken after the checkpoint, so they describe the main file that is read
    // next.
    const qint64 pages = pragma(db, "page_count");
    const qint64 freePages = pragma(db, "freelist_count");
    ASSERT_GT(freePages, 0);
    const QByteArray bytes = readWholeFile(path);
    ASSERT_GE(bytes.size(), dbheader::kSize);

    using namespace dbheader;
    EXPECT_EQ(bytes.mid(kHeaderString, kHeaderStringSize), QByteArray(kHeaderStringText, kHeaderStringSize));
    // The two-byte field cannot hold 65536, so for the largest page size the constant for that
    // size is expected instead of the size itself.
    EXPECT_EQ(bigEndianAt(bytes, kPageSize, 2),
              static_cast<quint32>(c.pageSize == kMaxPageSize ? kPageSizeOf65536 : c.pageSize));
    // The write and read version bytes agree, and both tell a log-mode file from a
    // rollback-journal file.
    const int version = c.wal ? kWalVersion : kLegacyVersion;
    EXPECT_EQ(bytes.at(kWriteVersion), version);
    EXPECT_EQ(bytes.at(kReadVersion), version);
    EXPECT_EQ(bytes.at(kReservedSpace), 0);
    // The three payload fractions are fixed by the format, whatever the page size or journal mode.
    EXPECT_EQ(bytes.at(kMaxPayloadFraction), 64);
    EXPECT_EQ(bytes.at(kMinPayloadFraction), 32);
    EXPECT_EQ(bytes.at(kLeafPayloadFraction), 32);
    EXPECT_EQ(bigEndianAt(bytes, kDatabaseSize, 4), static_cast<quint32>(pages));
    // The valid-for field equals the change counter only when the size field in the header is
    // current.
    EXPECT_EQ(bigEndianAt(bytes, kVersionValidFor, 4), bigEndianAt(bytes, kFileChangeCounter, 4));
    EXPECT_EQ(bigEndianAt(bytes, kFreelistPageCount, 4), static_cast<quint32>(freePages));
    // The first trunk page cannot be page 1, which holds the schema, and it must lie inside the
    // file.
    const quint32 trunk = bigEndianAt(bytes, kFirstFreelistTrunk, 4);
    EXPECT_GT(trunk, 1u);
    EXPECT_LE(trunk, static_cast<quint32>(pages));
    EXPECT_EQ(bigEndianAt(bytes, kSchemaFormat, 4), 4u);
    EXPECT_EQ(bigEndianAt(bytes, kTextEncoding, 4), static_cast<quint32>(kUtf8));
}

// Three rollback-journal cases span the smallest page size, 512, a common one and the largest,
// 65536, whose size field has its own encoding. A single log case covers the other version bytes.
INSTANTIATE_TEST_SUITE_P(Cases, SqliteFileFormatHeader,
                         ::testing::Values(HeaderCase{"journal_512", 512, false},
                                           HeaderCase{"journal_4096", 4096, false},
                                           HeaderCase{"journal_65536", 65536, false},
                                           HeaderCase{"log_4096", 4096, true}),
                         CaseName());

// Every b-tree page of a table and of its index, as the engine's dbstat
// table describes them: the page type and cell count its header holds.
TEST(SqliteFileFormat, PageHeadersHoldTheTypeAndCellCountTheEngineReports)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    // Small pages and 3000 rows make both the table and its index deep enough to need interior
    // pages, which the final check on all four page types depends on.
    const int pageSize = 1024;
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    keepDeletedBytes(db, pageSize);
    db.executeThrow("CREATE TABLE t(id INTEGER PRIMARY KEY, x TEXT)");
    db.executeThrow("CREATE INDEX t_x ON t(x)");
    db.beginTran();
    for (int i = 0; i < 3000; ++i)
        db.executeThrow(Sqlite3Sql("INSERT INTO t(x) VALUES(?)").addTextParam(QStringLiteral("text %1").arg(i)));
    db.commitTran();
    const qint64 pages = pragma(db, "page_count");
    const QByteArray bytes = readWholeFile(path);

    QSet<int> types;
    Sqlite3Cursor c = db.queryThrow(
        Sqlite3Sql("SELECT name, pageno, pagetype, ncell FROM dbstat WHERE name IN ('t', 't_x') ORDER BY pageno"));
    while (c.moveNext()) {
        const bool index = c.getText(QStringLiteral("name")) == QLatin1String("t_x");
        // Any page type other than "leaf" is expected to carry one of the two interior type bytes.
        const bool leaf = c.getText(QStringLiteral("pagetype")) == QLatin1String("leaf");
        const qint64 pageNo = c.getInt64(QStringLiteral("pageno"));
        // Page 1 is the schema's.
        ASSERT_GT(pageNo, 1);
        // Page n starts at (n - 1) * pageSize; for example, page 3 of 1024-byte pages starts at
        // 2048. Because page 1 is excluded, no page here begins after the 100-byte file header.
        const qint64 header = (pageNo - 1) * pageSize;
        // The interior header is the longer of the two, so this bound also covers the fields of a
        // leaf header.
        ASSERT_LE(header + btree::kInteriorHeaderSize, bytes.size());
        const int expected = index ? (leaf ? btree::kLeafIndexPage : btree::kInteriorIndexPage)
                                   : (leaf ? btree::kLeafTablePage : btree::kInteriorTablePage);
        const int type = quint8(bytes.at(header + btree::kPageType));
        EXPECT_EQ(type, expected) << pageNo;
        // The cell count is a two-byte big-endian field and must match what dbstat counted.
        EXPECT_EQ(qint64(bigEndianAt(bytes, header + btree::kCellCount, 2)), c.getInt64(QStringLiteral("ncell")))
            << pageNo;
        if (!leaf) {
            // Only interior pages carry a right-most child pointer. It must name a page other than
            // page 1 that lies inside the file.
            const quint32 right = bigEndianAt(bytes, header + btree::kRightMostPointer, 4);
            EXPECT_GT(right, 1u) << pageNo;
            EXPECT_LE(right, static_cast<quint32>(pages)) << pageNo;
        }
        types.insert(type);
    }
    // All four page kinds must show up. Otherwise a wrong type constant could go unnoticed because
    // no page of that kind was ever checked.
    EXPECT_EQ(types,
              (QSet<int>{btree::kInteriorIndexPage, btree::kInteriorTablePage, btree::kLeafIndexPage,
                         btree::kLeafTablePage}));
}

// A log the engine keeps: its header and the header of each of its frames.
TEST(SqliteFileFormat, LogHeadersHoldWhatTheEngineWrote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    const int pageSize = 4096;
    Sqlite3DB db;
    db.openThrow(path, Sqlite3DB::ReadWriteCreate);
    keepDeletedBytes(db, pageSize);
    db.executeThrow("PRAGMA journal_mode=WAL");
    // With automatic checkpoints turned off the engine never resets the log, so every frame
    // written since the file was created stays in it.
    db.executeThrow("PRAGMA wal_autocheckpoint=0");
    db.executeThrow("CREATE TABLE t(x)");
    for (int i = 0; i < 3; ++i)
        db.executeThrow(Sqlite3Sql("INSERT INTO t VALUES(?)").addIntParam(i));
    const qint64 pages = pragma(db, "page_count");
    // The engine keeps the log in a file named after the database with "-wal" appended.
    const QByteArray log = readWholeFile(path + QStringLiteral("-wal"));
    ASSERT_GT(log.size(), walheader::kSize);

    // The lowest bit of the magic records the byte order of the checksums and may be either 0 or
    // 1, so it is masked off before comparing.
    EXPECT_EQ(bigEndianAt(log, walheader::kMagic, 4) & ~quint32(1), walheader::WAL_MAGIC);
    EXPECT_EQ(bigEndianAt(log, walheader::kFileFormatVersion, 4), walheader::WAL_MAX_VERSION);
    EXPECT_EQ(bigEndianAt(log, walheader::kPageSize, 4), static_cast<quint32>(pageSize));
    // A frame is a frame header followed by one whole page. The log must therefore be its header
    // plus a whole number of frames.
    const qint64 frameSize = walframe::kSize + pageSize;
    ASSERT_EQ((log.size() - walheader::kSize) % frameSize, 0);
    int commits = 0;
    quint32 lastCommitSize = 0;
    for (qint64 at = walheader::kSize; at < log.size(); at += frameSize) {
        const quint32 pageNo = bigEndianAt(log, at + walframe::kPageNumber, 4);
        EXPECT_GE(pageNo, 1u) << at;
        EXPECT_LE(pageNo, static_cast<quint32>(pages)) << at;
        // Every frame carries the same two salts as the log header, since the log was never
        // restarted.
        EXPECT_EQ(bigEndianAt(log, at + walframe::kSalt1, 4), bigEndianAt(log, walheader::kSalt1, 4)) << at;
        EXPECT_EQ(bigEndianAt(log, at + walframe::kSalt2, 4), bigEndianAt(log, walheader::kSalt2, 4)) << at;
        // Only a transaction's last frame has a non-zero commit size, which is the size of the
        // database in pages after that commit.
        const quint32 commitSize = bigEndianAt(log, at + walframe::kCommitSize, 4);
        if (commitSize != 0) {
            ++commits;
            lastCommitSize = commitSize;
        }
    }
    // The CREATE TABLE and the three INSERTs, each a transaction of its own.
    EXPECT_EQ(commits, 4);
    EXPECT_EQ(lastCommitSize, static_cast<quint32>(pages));
}

} // namespace
