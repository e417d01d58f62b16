// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaseName.h"
#include "FileBytes.h"
#include "LogRecorder.h"
#include "Sqlite3DB.h"
#include "Sqlite3File.h"
#include "SqliteFileFormat.h"
#include "SqliteImage.h"

namespace
{

using namespace sqliteformat;
using Row = Sqlite3File::_Row;
using Page = Sqlite3File::_Page;

// Views the array's bytes as the unsigned pointer the reader functions take; the pointer stays
// valid only while the array lives unchanged, so callers keep the array in a local for the whole
// check.
const uchar *bytesOf(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

// Turns open()'s outcome into a string that can be compared: the runtime_error message when
// opening is refused, an empty string when it succeeds. Any other exception type is not caught
// here and fails the calling test.
std::string errorOf(Sqlite3File &file)
{
    try {
        file.open();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return std::string();
}

// The columns of the test table t(id INTEGER PRIMARY KEY, name TEXT,
// n INTEGER, data BLOB) as a carving scan describes them.
QList<_SqliteCol> tableColumns()
{
    // Only id passes the extra flags; the carving tests below expect its value back as NULL with
    // the rowid taken from elsewhere, as stored records hold a NULL for an INTEGER PRIMARY KEY
    // column.
    return {_SqliteCol(QStringLiteral("id"), QStringLiteral("INTEGER"), false, false, true),
            _SqliteCol(QStringLiteral("name"), QStringLiteral("TEXT")),
            _SqliteCol(QStringLiteral("n"), QStringLiteral("INTEGER")),
            _SqliteCol(QStringLiteral("data"), QStringLiteral("BLOB"))};
}

// Real files written by the engine, with deleted bytes kept.
class Sqlite3FileRealFile : public ::testing::Test
{
protected:
    // An ASSERT in SetUp stops the test before its body runs, so no test writes into a directory
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Every call names the same file, so create() deletes it first and each test starts from an
    // empty database.
    QString path() const { return m_dir.filePath(QStringLiteral("t.db")); }

    // A fresh file with the table t.
    void create(Sqlite3DB &db, int pageSize)
    {
        QFile::remove(path());
        // Opening with create makes a new file, because the remove above left none there.
        db.openThrow(path(), Sqlite3DB::ReadWriteCreate);
        // Called while the database has no table yet; the helper gets the page size each test
        // chooses.
        keepDeletedBytes(db, pageSize);
        // The four columns match tableColumns() one for one, so carved rows can be compared with
        // what was inserted.
        db.executeThrow("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, data BLOB)");
    }

    static void insert(Sqlite3DB &db, qint64 id, const QString &name, qint64 n, const QByteArray &data = QByteArray())
    {
        // Parameters are bound in column order: id, name, n, data.
        Sqlite3Sql sql("INSERT INTO t(id, name, n, data) VALUES(?, ?, ?, ?)");
        sql.addInt64Param(id).addTextParam(name).addInt64Param(n);
        // A null QByteArray, the default, binds SQL NULL; an empty but non-null array would bind a
        // zero-length blob instead, so callers pass nothing to leave data out.
        if (data.isNull())
            sql.addNullParam();
        else
            sql.addBlobParam(data);
        db.executeThrow(sql);
    }

    // Each row's name is derived from its id, so a row read or carved later can be checked against
    // its rowid without a table of expected values.
    static QString nameOf(qint64 id) { return QStringLiteral("name %1").arg(id); }

    // Page numbers of a table's b-tree by kind, as the engine reports them.
    static QList<quint32> pagesOf(Sqlite3DB &db, const QString &table, const QString &kind)
    {
        QList<quint32> pages;
        // Asks the engine's dbstat table, which lists the pages of each b-tree with their kind
        // ("leaf", "internal"), so the reader's walks can be compared with the engine's own view;
        // the list comes sorted by page number.
        Sqlite3Cursor c =
            db.queryThrow(Sqlite3Sql("SELECT pageno FROM dbstat WHERE name=? AND pagetype=? ORDER BY pageno")
                              .addTextParam(table)
                              .addTextParam(kind));
        while (c.moveNext())
            pages.append(static_cast<quint32>(c.getInt64(QStringLiteral("pageno"))));
        return pages;
    }

    static quint32 rootPage(Sqlite3DB &db, const QString &table)
    {
        Sqlite3Cursor c =
            db.queryThrow(Sqlite3Sql("SELECT rootpage FROM sqlite_master WHERE name=?").addTextParam(table));
        // Returns 0 when the table is not in the schema; page 0 is no page, so reading it gives an
        // empty record.
        return c.moveNext() ? static_cast<quint32>(c.getInt64(QStringLiteral("rootpage"))) : 0;
    }

    QTemporaryDir m_dir;
};

// --- bounded readers ---------------------------------------------------------

TEST(Sqlite3FileReaders, NumbersAreReadOnlyWhenAllTheirBytesLieBeforeTheEnd)
{
    // Eight known bytes, so each reader can be checked right at the end boundary.
    const QByteArray buf = QByteArray::fromHex("123456789abcdef0");
    const uchar *p = bytesOf(buf);
    const uchar *end = p + buf.size();

    // The last byte, at offset 7, is read; at end itself nothing remains and 0 comes back instead
    // of a read past the buffer.
    EXPECT_EQ(Sqlite3File::readU8(p + 7, end), 0xF0);
    EXPECT_EQ(Sqlite3File::readU8(end, end), 0);
    // A 2-byte value whose last byte is the last byte is read; one further, 0.
    EXPECT_EQ(Sqlite3File::readBE16(p + 6, end), static_cast<qint16>(0xDEF0));
    EXPECT_EQ(Sqlite3File::readBE16(p + 7, end), 0);
    // From p + 4 exactly four bytes remain (9a bc de f0); from p + 5 only three, so 0.
    EXPECT_EQ(Sqlite3File::readBE32(p + 4, end), 0x9ABCDEF0u);
    EXPECT_EQ(Sqlite3File::readBE32(p + 5, end), 0u);
    // The eight-byte read needs the whole buffer: from p it succeeds, from p + 1 it would need one
    // byte past end.
    EXPECT_EQ(Sqlite3File::readBE64(p, end), 0x123456789ABCDEF0ull);
    EXPECT_EQ(Sqlite3File::readBE64(p + 1, end), 0u);
    // A null end or a null position counts as no bytes at all.
    EXPECT_EQ(Sqlite3File::readBE32(p, nullptr), 0u);
    EXPECT_EQ(Sqlite3File::readBE32(nullptr, end), 0u);
    // An end before the position reads nothing either.
    EXPECT_EQ(Sqlite3File::readU8(p + 3, p + 2), 0);

    uchar dst[16] = {};
    // copyBytes copies the smaller of the requested count and what remains: from p + 5 three bytes
    // (bc de f0) are left, so it returns 3 and dst starts with 0xBC.
    EXPECT_EQ(Sqlite3File::copyBytes(dst, 10, p + 5, end), 3);
    EXPECT_EQ(dst[0], 0xBC);
    EXPECT_EQ(Sqlite3File::copyBytes(dst, 10, end, end), 0);
    // A negative count copies nothing and returns 0.
    EXPECT_EQ(Sqlite3File::copyBytes(dst, -1, p, end), 0);

    // bytesAt returns what remains when fewer bytes than asked lie before end: 3 asked from p + 6
    // give the two bytes de f0. With nothing left, or nothing asked, it returns a null array.
    EXPECT_EQ(Sqlite3File::bytesAt(3, p + 6, end), QByteArray::fromHex("def0"));
    EXPECT_TRUE(Sqlite3File::bytesAt(3, end, end).isNull());
    EXPECT_TRUE(Sqlite3File::bytesAt(0, p, end).isNull());
}

struct VarintCase
{
    std::string name;
    QByteArray bytes;
    quint64 value;
    int length; // 0: cannot be read
};

class Sqlite3FileVarints : public ::testing::TestWithParam<VarintCase>
{};

TEST_P(Sqlite3FileVarints, DecodeAsTheFormatDefinesThem)
{
    const VarintCase &c = GetParam();
    // A sentinel no case decodes to: a failed read must leave out untouched, which the check below
    // relies on.
    quint64 out = 0xDEAD;
    const uchar *p = bytesOf(c.bytes);
    // An empty case passes a null start, so the nullptr path is checked too; the return value is
    // the number of bytes the varint took, 0 when it could not be read.
    EXPECT_EQ(Sqlite3File::readVarint(out, c.bytes.isEmpty() ? nullptr : p, p + c.bytes.size()), c.length);
    // On success out holds the decoded value; on failure it still holds the sentinel.
    EXPECT_EQ(out, c.length ? c.value : 0xDEADu);
}

// Worked cases: 81 00 is (0x01 << 7) | 0x00 = 128; 81 80 00 is ((1 << 7) | 0) << 7 = 16384; in 81
// 00 ff the second byte has its high bit clear, so the third is never read. In nine bytes the
// first eight give seven bits each (56) and the ninth all eight, so nine 0xff give all 64 bits and
// eight 0x80 then 0xff give 0xFF. A lone 81, or eight 0xff, announce a next byte that is missing:
// length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sqlite3FileVarints,
    ::testing::Values(VarintCase{"one_byte", QByteArray::fromHex("05"), 5, 1},
                      VarintCase{"largest_one_byte", QByteArray::fromHex("7f"), 127, 1},
                      VarintCase{"two_bytes", QByteArray::fromHex("8100"), 128, 2},
                      VarintCase{"three_bytes", QByteArray::fromHex("818000"), 16384, 3},
                      VarintCase{"stops_at_the_first_clear_bit", QByteArray::fromHex("8100ff"), 128, 2},
                      VarintCase{"nine_bytes", QByteArray::fromHex("ffffffffffffffffff"), ~0ull, 9},
                      VarintCase{"ninth_byte_takes_all_eight_bits", QByteArray::fromHex("8080808080808080ff"), 0xFF, 9},
                      VarintCase{"continuation_runs_out", QByteArray::fromHex("81"), 0, 0},
                      VarintCase{"ninth_byte_missing", QByteArray::fromHex("ffffffffffffffff"), 0, 0},
                      VarintCase{"nothing", QByteArray(), 0, 0}),
    CaseName());

TEST(Sqlite3FileReaders, VarintLengthsAndRoundTrips)
{
    // Each length boundary: every byte up to the eighth adds seven bits, so 2^7 is the first
    // two-byte value, 2^14 the first three-byte one and 2^56 - 1 the largest eight-byte one; from
    // 2^56 on the ninth byte carries a full eight bits, so every value up to all ones fits in
    // nine.
    const std::vector<std::pair<quint64, int>> cases = {{0, 1},
                                                        {127, 1},
                                                        {128, 2},
                                                        {(1ull << 14) - 1, 2},
                                                        {1ull << 14, 3},
                                                        {1ull << 21, 4},
                                                        {1ull << 28, 5},
                                                        {1ull << 35, 6},
                                                        {1ull << 42, 7},
                                                        {1ull << 49, 8},
                                                        {(1ull << 56) - 1, 8},
                                                        {1ull << 56, 9},
                                                        {~0ull, 9}};
    for (const auto &[value, length] : cases) {
        EXPECT_EQ(Sqlite3File::varintLength(value), length) << value;
        // sqliteVarint is the image builder's encoder; the round trip shows it and readVarint
        // agree, besides checking varintLength against the encoded size.
        const QByteArray encoded = sqliteVarint(value);
        ASSERT_EQ(encoded.size(), length) << value;
        quint64 out = 0;
        EXPECT_EQ(Sqlite3File::readVarint(out, bytesOf(encoded), bytesOf(encoded) + encoded.size()), length);
        EXPECT_EQ(out, value);
    }
}

// --- opening -----------------------------------------------------------------

struct OpenCase
{
    std::string name;
    QByteArray file;   // the whole file
    std::string error; // empty: opens
    int pageSize;
    int usableSize;
};

// Builds a two-page image whose pages really are pageSize bytes, but whose header field holds
// stored, which may differ or be invalid; reserved bytes per page come off the usable size.
QByteArray imageWithPageSize(quint16 stored, int pageSize = 512, quint8 reserved = 0)
{
    SqliteImage image(pageSize, 2);
    image.setStoredPageSize(stored);
    image.setReservedBytes(reserved);
    return image.bytes();
}

class Sqlite3FileOpening : public ::testing::TestWithParam<OpenCase>
{};

TEST_P(Sqlite3FileOpening, AcceptsThePageSizesTheFormatAllows)
{
    const OpenCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    writeWholeFile(path, c.file);
    Sqlite3File file(path);
    // Checks both outcomes together: the error text, empty when the file opens, and the sizes the
    // reader then reports.
    EXPECT_EQ(errorOf(file), c.error);
    EXPECT_EQ(file.pageSize(), c.pageSize);
    EXPECT_EQ(file.usableSize(), c.usableSize);
    if (c.error.empty()) {
        // pageCount is the file size divided by the page size, rounded down, so a partial last
        // page is not counted.
        EXPECT_EQ(file.pageCount(), static_cast<quint32>(c.file.size() / c.pageSize));
    } else {
        // A refused file reads as an empty one.
        EXPECT_EQ(file.pageCount(), 0u);
        // A refused file has no pages, and even page 1 gives a null page pointer.
        EXPECT_EQ(file.readPage(1).page, nullptr);
    }
}

// The header's page size field is two bytes at dbheader::kPageSize: a file cut after one of them
// gives no size, one cut after both opens with page size 512 and 18 / 512 = 0 pages. Stored 1
// stands for 65536, which does not fit in 16 bits; 0, 256, 1000 and 65535 are refused. With 32
// reserved bytes 512 - 32 = 480 remain and are accepted; with 33, 479 is below the least usable
// size the format allows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sqlite3FileOpening,
    ::testing::Values(OpenCase{"empty_file", QByteArray(), "invalid page size.", 0, 0},
                      OpenCase{"seventeen_bytes", imageWithPageSize(512).left(dbheader::kPageSize + 1),
                               "invalid page size.", 0, 0},
                      OpenCase{"stored_0", imageWithPageSize(0), "invalid page size.", 0, 0},
                      OpenCase{"stored_256", imageWithPageSize(256), "invalid page size.", 0, 0},
                      OpenCase{"stored_1000", imageWithPageSize(1000), "invalid page size.", 0, 0},
                      OpenCase{"stored_65535", imageWithPageSize(65535), "invalid page size.", 0, 0},
                      OpenCase{"stored_512", imageWithPageSize(512), "", 512, 512},
                      OpenCase{"stored_4096", imageWithPageSize(4096, 4096), "", 4096, 4096},
                      OpenCase{"stored_32768", imageWithPageSize(32768, 32768), "", 32768, 32768},
                      OpenCase{"stored_1_means_65536", imageWithPageSize(1, 65536), "", 65536, 65536},
                      OpenCase{"eighteen_bytes", imageWithPageSize(512).left(dbheader::kPageSize + 2), "", 512, 512},
                      OpenCase{"reserved_leaves_480", imageWithPageSize(512, 512, 32), "", 512, 480},
                      OpenCase{"reserved_leaves_479", imageWithPageSize(512, 512, 33), "invalid page size.", 0, 0}),
    CaseName());

TEST(Sqlite3FileOpen, MissingFilesAndFoldersFailToOpenWithTheirName)
{
    QTemporaryDir dir;
    // Both a missing file and a directory fail in open; the message starts with the path, and the
    // reader then reports no pages.
    for (const QString &path : {dir.filePath(QStringLiteral("missing.db")), dir.path()}) {
        Sqlite3File file(path);
        const QString error = QString::fromStdString(errorOf(file));
        EXPECT_TRUE(error.startsWith(QStringLiteral("open %1 failed. ").arg(path))) << error.toStdString();
        EXPECT_EQ(file.pageCount(), 0u);
    }
}

TEST(Sqlite3FileOpen, ClosedReaderSeesAnEmptyFile)
{
    // The reader is made but open() is never called, so every query must behave as on an empty
    // file rather than touch bytes never mapped.
    Sqlite3File file(QStringLiteral("never-opened"));
    EXPECT_EQ(file.pageCount(), 0u);
    EXPECT_EQ(file.freelistTrunkPage(), 0u);
    EXPECT_EQ(file.readPage(1).page, nullptr);
    EXPECT_TRUE(file.readFreelistTrunk(1).leaves.isEmpty());
    // Carving such a reader returns no rows either.
    EXPECT_TRUE(file.scanFreePage(tableColumns(), 0, 1, 0, nullptr).isEmpty());
}

// --- pages, cells and records of real files -------------------------------------

TEST_F(Sqlite3FileRealFile, PageOneHasItsTreeHeaderAfterTheDatabaseHeader)
{
    Sqlite3DB db;
    create(db, 1024);
    // The connection is closed so the pages are on disk before the reader maps them.
    db.close();
    Sqlite3File file(path());
    file.open();

    // Pages are numbered from 1: page 0 gives a record with only its number and no bytes, type or
    // cells.
    const Page zero = file.readPage(0);
    EXPECT_EQ(zero.pageNo, 0u);
    EXPECT_EQ(zero.page, nullptr);
    EXPECT_EQ(zero.type, 0);
    EXPECT_TRUE(zero.cells.isEmpty());

    const Page first = file.readPage(1);
    // Page 1 starts at the start of the mapped file, and its b-tree header follows the database
    // header of dbheader::kSize bytes, which no other page has.
    EXPECT_EQ(first.page, file.data());
    EXPECT_EQ(first.header, file.data() + dbheader::kSize);
    EXPECT_EQ(first.type, btree::kLeafTablePage);
    ASSERT_EQ(first.cells.size(), 1); // the schema row of t
    // The schema row's columns are type, name, tbl_name, rootpage and sql, so values[3] == 2 says
    // t's b-tree starts at page 2.
    const Row schema = file.rowData(file.readCell(first, first.cells[0]));
    ASSERT_EQ(schema.values.size(), 5);
    EXPECT_EQ(schema.values[0].toString(), QStringLiteral("table"));
    EXPECT_EQ(schema.values[1].toString(), QStringLiteral("t"));
    EXPECT_EQ(schema.values[3].toInt(), 2);

    // Beyond the file: the number, nothing else.
    const Page beyond = file.readPage(file.pageCount() + 5);
    // A page past the end keeps its number so callers can still name it, but it has no bytes and
    // is no tree page.
    EXPECT_EQ(beyond.pageNo, file.pageCount() + 5);
    EXPECT_EQ(beyond.page, nullptr);
    EXPECT_FALSE(beyond.isTreePage());
}

TEST_F(Sqlite3FileRealFile, TreeWalksReachEveryRowInOrderThroughSeveralLevels)
{
    Sqlite3DB db;
    create(db, 1024);
    db.beginTran();
    const int rows = 4000;
    // Roughly 40-byte rows, 4000 of them on 1024-byte pages, need more leaves than one interior
    // page can point to; n runs from -2993 to 24997, so stored integers of several widths and both
    // signs are read, and each blob is 20 bytes of a letter chosen by id % 26.
    for (int id = 1; id <= rows; ++id)
        insert(db, id, nameOf(id), id * 7 - 3000, QByteArray(20, char('a' + id % 26)));
    db.commitTran();
    const quint32 root = rootPage(db, QStringLiteral("t"));
    const QList<quint32> leaves = pagesOf(db, QStringLiteral("t"), QStringLiteral("leaf"));
    const QList<quint32> interior = pagesOf(db, QStringLiteral("t"), QStringLiteral("internal"));
    // More than one interior page means the root points to interior pages, not straight to leaves.
    ASSERT_GT(interior.size(), 1); // more than one level above the leaves

    Sqlite3File file(path());
    file.open();
    const Page rootRecord = file.readPage(root);
    EXPECT_EQ(rootRecord.type, btree::kInteriorTablePage);
    // The root of a multi-level table tree has a right child besides the child pointers in its
    // cells.
    EXPECT_NE(rootRecord.rightChild, 0u);

    // leafPages yields leaves in key order, which the rowid check below relies on: each row's
    // rowid must be exactly one more than the one before.
    const QList<Page> leafRecords = file.leafPages(rootRecord);
    QList<quint32> leafNumbers;
    qint64 expected = 1;
    for (const Page &leaf : leafRecords) {
        leafNumbers.append(leaf.pageNo);
        for (const uchar *cell : leaf.cells) {
            const Row row = file.rowData(file.readCell(leaf, cell));
            ASSERT_EQ(row.rowid, expected);
            ASSERT_EQ(row.values.size(), 4);
            // id is the INTEGER PRIMARY KEY, stored as NULL in the record because its value is the
            // cell's rowid.
            EXPECT_TRUE(row.values[0].isNull()); // the rowid alias
            EXPECT_EQ(row.values[1].toString(), nameOf(expected));
            EXPECT_EQ(row.values[2].toLongLong(), expected * 7 - 3000);
            EXPECT_EQ(row.values[3].toByteArray(), QByteArray(20, char('a' + expected % 26)));
            ++expected;
        }
    }
    // expected reaches rows + 1 only if every leaf was visited, including those under each
    // interior page's right child, which no cell points to.
    EXPECT_EQ(expected, rows + 1); // the right-most subtrees included
    // Tree order need not follow page numbers, so the numbers are sorted before they are compared
    // with dbstat's sorted list.
    std::sort(leafNumbers.begin(), leafNumbers.end());
    EXPECT_EQ(leafNumbers, leaves);

    // treePages starts with the page it is given and covers the tree's interior and leaf pages and
    // nothing else, as the size check shows.
    const QList<Page> all = file.treePages(rootRecord);
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.first().pageNo, root);
    EXPECT_EQ(all.size(), leaves.size() + interior.size());

    // A leaf yields itself.
    const Page leaf = file.readPage(leaves.first());
    // Given a leaf, both walks return just that leaf.
    ASSERT_EQ(file.leafPages(leaf).size(), 1);
    EXPECT_EQ(file.treePages(leaf).size(), 1);
}

TEST_F(Sqlite3FileRealFile, PayloadsFollowTheirOverflowChain)
{
    Sqlite3DB db;
    create(db, 1024);
    // 5000 bytes do not fit on a 1024-byte page, so the record spills into an overflow chain; the
    // pattern i * 31 + 7 makes misplaced or repeated overflow bytes show up in the comparison.
    QByteArray big(5000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + 7);
    insert(db, 1, nameOf(1), 1, big);
    // Row 2 stays small and lies entirely on the page.
    insert(db, 2, nameOf(2), 2);
    const quint32 root = rootPage(db, QStringLiteral("t"));
    db.close();

    Sqlite3File file(path());
    file.open();
    const Page page = file.readPage(root);
    ASSERT_EQ(page.cells.size(), 2);
    const Sqlite3File::_Cell cell = file.readCell(page, page.cells[0]);
    EXPECT_EQ(cell.rowid, 1);
    // A table leaf keeps at most usableSize - 35 bytes of payload locally (989 for 1024); a larger
    // payload has an overflow page.
    EXPECT_GT(cell.payloadSize, file.usableSize() - 35);
    EXPECT_NE(cell.overflowPage, 0u);
    // The cell is the payload size varint, the rowid varint (one byte for rowid 1), the local part
    // of the payload and the four-byte first overflow page number.
    EXPECT_EQ(cell.cellSize,
              static_cast<quint32>(Sqlite3File::varintLength(cell.payloadSize) + 1) + cell.localSize
                  + btree::kOverflowPointerSize);
    // cellPayload joins the local part and the overflow pages into exactly payloadSize bytes, so
    // the blob comes back whole in the row.
    EXPECT_EQ(file.cellPayload(cell).size(), cell.payloadSize);
    EXPECT_EQ(file.rowData(cell).values.value(3).toByteArray(), big);

    const Sqlite3File::_Cell small = file.readCell(page, page.cells[1]);
    EXPECT_EQ(small.overflowPage, 0u);
    // With no overflow page the whole payload is local.
    EXPECT_EQ(small.localSize, static_cast<quint32>(small.payloadSize));
}

TEST_F(Sqlite3FileRealFile, FreedPagesAreListedOnTrunkPages)
{
    Sqlite3DB db;
    create(db, 1024);
    // 600 rows with 40-byte blobs fill many pages, all freed by the DROP below.
    db.beginTran();
    for (int id = 1; id <= 600; ++id)
        insert(db, id, nameOf(id), id, QByteArray(40, 'x'));
    db.commitTran();
    db.executeThrow("DROP TABLE t");
    db.close();

    Sqlite3File file(path());
    file.open();
    ASSERT_GT(file.freelistTrunkPage(), 0u);
    quint32 listed = 0;
    QSet<quint32> pages;
    // Each trunk counts itself and its leaves; the walk ends at a next-trunk of 0.
    for (quint32 trunk = file.freelistTrunkPage(); trunk > 0;) {
        const Sqlite3File::_Trunk t = file.readFreelistTrunk(trunk);
        EXPECT_EQ(t.pageNo, trunk);
        listed += 1 + t.leaves.size();
        pages.insert(trunk);
        for (quint32 leaf : t.leaves)
            pages.insert(leaf);
        trunk = t.nextTrunk;
    }
    // The trunk pages plus their leaves add up to the freelist count stored in the file header.
    EXPECT_EQ(listed, file.freelistPageCount());
    // A set as large as the count means no page is listed twice.
    EXPECT_EQ(pages.size(), static_cast<int>(listed));
    // Trunk 0 is no page: an empty record without bytes.
    EXPECT_TRUE(file.readFreelistTrunk(0).leaves.isEmpty());
    EXPECT_EQ(file.readFreelistTrunk(0).page, nullptr);
}

// --- records of chosen bytes ---------------------------------------------------

TEST(Sqlite3FileRecords, SerialTypesDecodeToTheirValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    // Serial types 0 to 11 in order, then a blob, an empty blob and two texts. Type 3 holds ff ff
    // fe, read sign-extended as -2; type 5 holds 00 00 01 00 00 00, which is 2^24; type 7 holds an
    // IEEE double; types 8 and 9 hold no bytes and stand for 0 and 1; 10 and 11 are reserved.
    const QList<SqliteField> fields = {
        SqliteField::null(),
        SqliteField::integerAs(1, -1),
        SqliteField::integerAs(2, -300),
        {3, QByteArray::fromHex("fffffe")},
        SqliteField::integerAs(4, 2147483647),
        {5, QByteArray::fromHex("000001000000")},
        SqliteField::integerAs(6, std::numeric_limits<qint64>::min()),
        {7, QByteArray::fromHex("3ff0000000000000")},
        {8, {}},
        {9, {}},
        {10, {}},
        {11, {}},
        SqliteField::blob(QByteArray::fromHex("00ff10")),
        SqliteField::blob(QByteArray()),
        SqliteField::text(QByteArray("ab\0cd", 5)),
        SqliteField::text(QStringLiteral("gr\u00fc\u00dfe").toUtf8()),
    };
    SqliteImage image(512, 2);
    // The record becomes the only cell of leaf page 2, with rowid 77.
    image.setLeafPage(2, {sqliteLeafCell(77, sqliteRecord(fields))});
    image.write(path);

    Sqlite3File file(path);
    file.open();
    const Page page = file.readPage(2);
    ASSERT_EQ(page.cells.size(), 1);
    const Row row = file.rowData(file.readCell(page, page.cells[0]));
    EXPECT_EQ(row.rowid, 77);
    ASSERT_EQ(row.values.size(), fields.size());
    // The text "ab\0cd" comes back as "ab": text stops at its first NUL byte. Reserved types 10
    // and 11 come back as invalid values.
    const QList<QVariant> expected = {QVariant(),
                                      QVariant(-1),
                                      QVariant(-300),
                                      QVariant(-2),
                                      QVariant(2147483647),
                                      QVariant(qlonglong(16777216)),
                                      QVariant(qlonglong(std::numeric_limits<qint64>::min())),
                                      QVariant(1.0),
                                      QVariant(0),
                                      QVariant(1),
                                      QVariant(),
                                      QVariant(),
                                      QVariant(QByteArray::fromHex("00ff10")),
                                      QVariant(QByteArray()),
                                      QVariant(QStringLiteral("ab")),
                                      QVariant(QStringLiteral("gr\u00fc\u00dfe"))};
    for (int i = 0; i < expected.size(); ++i) {
        // The type is compared too: serial types 1 to 4 and the constants 8 and 9 must give int
        // values, 5 and 6 qlonglong, so a right number of the wrong type still fails.
        EXPECT_EQ(row.values[i].metaType(), expected[i].metaType()) << i;
        EXPECT_EQ(row.values[i], expected[i]) << i;
    }
}

struct DamagedRecordCase
{
    std::string name;
    QByteArray payload; // stored as the cell's whole payload
    int values;         // values decoded
    QString warning;    // logged once; empty: none
    QVariant last;      // the last value, when values > 0
};

class Sqlite3FileDamagedRecords : public ::testing::TestWithParam<DamagedRecordCase>
{};

TEST_P(Sqlite3FileDamagedRecords, GiveShortValuesOrNoneNeverMore)
{
    const DamagedRecordCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    SqliteImage image(512, 2);
    image.setLeafPage(2, {sqliteLeafCell(5, c.payload)});
    image.write(path);

    // Records warnings from here on, so only lines logged while the damaged record is read are
    // counted.
    LogRecorder log(QtWarningMsg);
    Sqlite3File file(path);
    file.open();
    const Page page = file.readPage(2);
    ASSERT_EQ(page.cells.size(), 1);
    const Row row = file.rowData(file.readCell(page, page.cells[0]));
    EXPECT_EQ(row.rowid, 5);
    ASSERT_EQ(row.values.size(), c.values);
    if (c.values > 0) {
        EXPECT_EQ(row.values.last(), c.last);
    }
    // Exactly one warning when the record cannot be read at all, none when it is only cut short.
    EXPECT_EQ(log.lines().size(), c.warning.isEmpty() ? 0 : 1);
    if (!c.warning.isEmpty()) {
        EXPECT_EQ(log.count(c.warning), 1);
    }
}

// Worked cases: 81 is a header length whose next byte is missing. 7f 01 01 announces a 127-byte
// header in a three-byte payload. 03 01 81 has a header of 3 whose second type is cut. 02 1b is
// header length 2 and type 27, text of (27 - 13) / 2 = 7 bytes of which only "abc" exist. 02 06 is
// an eight-byte integer with three bytes present, read as 0. 0a then a nine-byte type ending in 7e
// is even, a blob of a length no payload has, cut to "xy".
INSTANTIATE_TEST_SUITE_P(
    Cases, Sqlite3FileDamagedRecords,
    ::testing::Values(DamagedRecordCase{"header_length_runs_out",
                                        QByteArray::fromHex("81"),
                                        0,
                                        QStringLiteral("Sqlite3File::rowData, read header length failed."),
                                        {}},
                      DamagedRecordCase{"header_longer_than_payload",
                                        QByteArray::fromHex("7f0101"),
                                        0,
                                        QStringLiteral("Sqlite3File::rowData, read column type failed."),
                                        {}},
                      DamagedRecordCase{"type_runs_out",
                                        QByteArray::fromHex("030181"),
                                        0,
                                        QStringLiteral("Sqlite3File::rowData, read column type failed."),
                                        {}},
                      DamagedRecordCase{"text_cut_at_payload_end", QByteArray::fromHex("021b") + "abc", 1, QString(),
                                        QVariant(QStringLiteral("abc"))},
                      DamagedRecordCase{"number_past_end_reads_0", QByteArray::fromHex("0206") + QByteArray(3, '\x01'),
                                        1, QString(), QVariant(qlonglong(0))},
                      DamagedRecordCase{"absurd_blob_length_is_cut", QByteArray::fromHex("0affffffffffffffff7e") + "xy",
                                        1, QString(), QVariant(QByteArray("xy"))}),
    CaseName());

TEST(Sqlite3FileRecords, TableLeafCellsOfIndexAndInteriorPages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    // Four pages: an index leaf, an interior table page, and an empty leaf as its right child.
    SqliteImage image(512, 4);
    const QByteArray record = sqliteRecord({SqliteField::text("key"), SqliteField::integer(9)});
    // An index leaf cell has no rowid.
    image.setLeafPage(2, {sqliteVarint(record.size()) + record}, btree::kLeafIndexPage);
    // Interior page 3 has one cell pointing to page 2 with key 1000, and page 4 as its right
    // child.
    image.setInteriorPage(3, {{2, 1000}}, 4);
    image.setLeafPage(4, {});
    image.write(path);

    Sqlite3File file(path);
    file.open();
    const Page index = file.readPage(2);
    ASSERT_TRUE(index.isIndex());
    ASSERT_EQ(index.cells.size(), 1);
    const Sqlite3File::_Cell ic = file.readCell(index, index.cells[0]);
    // Index cells carry no rowid, so 0.
    EXPECT_EQ(ic.rowid, 0);
    EXPECT_EQ(ic.payloadSize, record.size());
    EXPECT_EQ(file.rowData(ic).values.value(0).toString(), QStringLiteral("key"));

    const Page interior = file.readPage(3);
    ASSERT_EQ(interior.cells.size(), 1);
    const Sqlite3File::_Cell cc = file.readCell(interior, interior.cells[0]);
    EXPECT_EQ(cc.leftChild, 2u);
    EXPECT_EQ(cc.rowid, 1000);
    EXPECT_EQ(cc.payloadSize, 0);
    // An interior table cell is a four-byte child page number and the key varint; 1000 needs two
    // bytes, so 4 + 2 = 6, with no payload.
    EXPECT_EQ(cc.cellSize, 6u);
    EXPECT_EQ(interior.rightChild, 4u);

    // A cell pointer of another page is no cell of this one.
    EXPECT_EQ(file.readCell(interior, index.cells[0]).payloadSize, 0);
    EXPECT_EQ(file.readCell(interior, nullptr).cellSize, 0u);
}

// --- hostile pages -------------------------------------------------------------

class Sqlite3FileHostileImage : public ::testing::Test
{
protected:
    QString write(const SqliteImage &image)
    {
        // The counter gives each image its own file name, so one test can write several images
        // side by side.
        const QString path = m_dir.filePath(QStringLiteral("h%1.db").arg(m_count++));
        image.write(path);
        return path;
    }
    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(Sqlite3FileHostileImage, FreeblockChainsEndOnARepeatOrWhenTheyLeaveThePage)
{
    struct Case
    {
        const char *name;
        QList<QPair<int, int>> blocks; // offset -> next
        int first;
        QList<int> expected;
    };
    // Each freeblock starts with its next offset and its size. The walk stops at a block seen
    // before (self_loop, back_loop), at a next inside the current block's own four header bytes
    // (202 lies within 200..203), at a next past the 512-byte page, and takes no block whose
    // header would not fit (at 510 only two bytes remain) or that lies inside the page header (at
    // 4).
    const QList<Case> cases = {
        {"ordered", {{200, 300}, {300, 0}}, 200, {200, 300}},
        {"self_loop", {{200, 200}}, 200, {200}},
        {"back_loop", {{200, 300}, {300, 200}}, 200, {200, 300}},
        {"overlapping_next", {{200, 202}}, 200, {200}},
        {"past_the_page", {{200, 600}}, 200, {200}},
        {"last_bytes_of_the_page", {}, 510, {}},
        {"inside_the_header", {}, 4, {}},
    };
    for (const Case &c : cases) {
        SqliteImage image(512, 2);
        image.setLeafPage(2, {});
        // The page header's first-freeblock field starts the chain.
        image.putBE16(2, btree::kFirstFreeblock, static_cast<quint16>(c.first));
        for (const auto &[at, next] : c.blocks) {
            image.putBE16(2, at + freeblock::kNext, static_cast<quint16>(next));
            // Every block also claims 0xFFFF bytes, which the free-space scan below must bound by
            // the page's end.
            image.putBE16(2, at + freeblock::kSize, 0xFFFF); // an absurd size as well
        }
        Sqlite3File file(write(image));
        file.open();
        const Page page = file.readPage(2);
        QList<int> offsets;
        for (const uchar *b : page.freeblocks)
            offsets.append(static_cast<int>(b - page.page));
        EXPECT_EQ(offsets, c.expected) << c.name;
        // The absurd sizes are cut at the page's end.
        EXPECT_NO_FATAL_FAILURE(file.scanPageFreeSpace(tableColumns(), 0, page, nullptr)) << c.name;
    }
}

TEST_F(Sqlite3FileHostileImage, CellCountsAndPointersStayOnTheirPage)
{
    SqliteImage image(512, 3);
    const QByteArray cell = sqliteLeafCell(1, sqliteRecord({SqliteField::null(), SqliteField::text("x")}));
    // Two real cells, so the first two cell pointers are valid.
    image.setLeafPage(2, {cell, cell});
    // Offset of the i-th cell pointer, which follows the leaf page header.
    const auto pointer = [](int i) { return btree::kLeafHeaderSize + btree::kCellPointerSize * i; };
    // The count claims 65535 cells; only as many pointers as fit between the header and the page's
    // end can be read.
    image.putBE16(2, btree::kCellCount, 0xFFFF); // far more cells than fit
    image.putBE16(2, pointer(2), 0xFFFF);        // a pointer past the page
    image.putBE16(2, pointer(3), 3);             // a pointer into the header
    Sqlite3File file(write(image));
    file.open();
    const Page page = file.readPage(2);
    // (512 - header size) / pointer size is the most pointers a page holds; each kept cell must
    // lie after the header and before the page's end.
    EXPECT_LE(page.cells.size(), (512 - btree::kLeafHeaderSize) / btree::kCellPointerSize);
    // rowData runs on each kept cell as well, so reading a record from such a pointer is covered
    // too.
    for (const uchar *c : page.cells) {
        EXPECT_GE(c, page.page + btree::kLeafHeaderSize);
        EXPECT_LT(c, page.page + 512);
        const Sqlite3File::_Cell cc = file.readCell(page, c);
        (void)file.rowData(cc);
    }
}

TEST_F(Sqlite3FileHostileImage, ChildPointersThatLoopOrLeaveTheFileAreNotFollowedTwice)
{
    SqliteImage image(512, 6);
    // 2 -> (3, 99999, 0), right 2 (itself); 3 -> (2, ancestor), right 4; 5 is
    // reached twice, through 3 and through 2's cell.
    image.setInteriorPage(2, {{3, 10}, {99999, 20}, {0, 30}, {5, 35}}, 2);
    image.setInteriorPage(3, {{2, 5}, {5, 6}}, 4);
    image.setLeafPage(4, {});
    image.setLeafPage(5, {});
    Sqlite3File file(write(image));
    file.open();
    const Page top = file.readPage(2);
    QList<quint32> leaves;
    for (const Page &p : file.leafPages(top))
        leaves.append(p.pageNo);
    // Depth first from 2: 3 comes first, whose child 2 is already seen and whose child 5 is a
    // leaf, then 3's right child 4; back in 2, 99999 and 0 are skipped and 5 and 2 were seen. So
    // the leaves come as 5, then 4.
    EXPECT_EQ(leaves, (QList<quint32>{5, 4}));
    QList<quint32> tree;
    for (const Page &p : file.treePages(top))
        tree.append(p.pageNo);
    // treePages lists pages in the order they are first reached, each once.
    EXPECT_EQ(tree, (QList<quint32>{2, 3, 5, 4}));

    // No tree page: no leaves, itself only.
    const Page blank = file.readPage(6);
    // Page 6 was left as zeros, which is no tree page.
    EXPECT_TRUE(file.leafPages(blank).isEmpty());
    EXPECT_EQ(file.treePages(blank).size(), 1);
}

TEST_F(Sqlite3FileHostileImage, ALongChainOfInteriorPagesIsWalkedWithoutRecursion)
{
    // 20000 levels of interior pages, each with no cells and the next page as its right child; a
    // recursive walk would need a stack frame per level.
    const int depth = 20000;
    SqliteImage image(512, depth + 2);
    for (int n = 2; n <= depth; ++n)
        image.setInteriorPage(n, {}, static_cast<quint32>(n + 1));
    image.setLeafPage(depth + 1, {});
    Sqlite3File file(write(image));
    file.open();
    const QList<Page> leaves = file.leafPages(file.readPage(2));
    ASSERT_EQ(leaves.size(), 1);
    EXPECT_EQ(leaves[0].pageNo, static_cast<quint32>(depth + 1));
    // Pages 2 to 20000 are interior (19999 of them) plus the leaf 20001: 20000 pages in all.
    EXPECT_EQ(file.treePages(file.readPage(2)).size(), depth);
}

TEST_F(Sqlite3FileHostileImage, TrunkLeafCountsAreCappedAtWhatAPageHolds)
{
    SqliteImage image(512, 3);
    // Trunk page 2 names itself as the next trunk, lists leaves 3, 4 and 5, and claims 0xFFFFFFFF
    // leaves.
    image.setTrunkPage(2, 2, {3, 4, 5}, 0xFFFFFFFF);
    Sqlite3File file(write(image));
    file.open();
    const Sqlite3File::_Trunk t = file.readFreelistTrunk(2);
    EXPECT_EQ(t.nextTrunk, 2u);
    // The count is cut to what a 512-byte trunk page has room for; the next trunk pointing to
    // itself is returned as stored, for the caller's walk to stop on.
    EXPECT_EQ(t.leaves.size(), trunk::maxLeaves(512));
    EXPECT_EQ(t.leaves.mid(0, 3), (QList<quint32>{3, 4, 5}));
    // Page 4 lies past the three-page file.
    EXPECT_TRUE(file.readFreelistTrunk(4).leaves.isEmpty()); // past the file
}

TEST_F(Sqlite3FileHostileImage, OverflowChainsEndOnARepeatOrPastThePageCount)
{
    struct Case
    {
        const char *name;
        quint32 first;
        quint32 next; // page 3's link
        int pagesTaken;
    };
    // cycle_to_itself: page 3 links back to 3, so its content is taken once. past_the_file: page
    // 99 does not exist, nothing is taken. to_page_one: page 1 holds the file header and is not
    // taken as overflow. chain_into_the_void: page 3 is taken and its link 12345 ends the chain.
    const QList<Case> cases = {
        {"cycle_to_itself", 3, 3, 1},
        {"past_the_file", 99, 0, 0},
        {"to_page_one", 1, 0, 0},
        {"chain_into_the_void", 3, 12345, 1},
    };
    for (const Case &c : cases) {
        SqliteImage image(512, 3);
        // A cell claiming a 2^40-byte payload.
        const quint64 claimed = 1ull << 40;
        QByteArray cell = sqliteVarint(claimed) + sqliteVarint(1);
        // What the page keeps of it, worked out here as the format's document
        // does for a usable size of 512.
        const int local = (512 - 12) * 32 / 255 - 23 + static_cast<int>((claimed - 39) % 508);
        const int localSize = local <= 512 - 35 ? local : 39;
        cell += QByteArray(localSize, 'l');
        // Four zero bytes hold the overflow pointer's place; it is written afterwards at the
        // page's last four bytes, where this cell ends.
        cell += QByteArray(btree::kOverflowPointerSize, '\0');
        image.setLeafPage(2, {cell});
        // The cell ends the page with its overflow pointer.
        image.putBE32(2, 512 - btree::kOverflowPointerSize, c.first);
        // Page 3's first four bytes link to the next overflow page.
        image.putBE32(3, overflow::kNextPage, c.next);
        Sqlite3File file(write(image));
        file.open();
        const Page page = file.readPage(2);
        ASSERT_EQ(page.cells.size(), 1) << c.name;
        const Sqlite3File::_Cell cc = file.readCell(page, page.cells[0]);
        EXPECT_EQ(cc.localSize, static_cast<quint32>(localSize)) << c.name;
        EXPECT_EQ(cc.overflowPage, c.first) << c.name;
        // Each overflow page taken adds its bytes after the next-page link; the claimed 2^40 bytes
        // are never reached, since every chain here ends after at most one page.
        EXPECT_EQ(file.cellPayload(cc).size(), localSize + c.pagesTaken * (512 - overflow::kContent)) << c.name;
        (void)file.rowData(cc);
    }
}

// --- carving -------------------------------------------------------------------

TEST(Sqlite3FileCarving, OneColumnDescribesNoRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    // A bare two-page image: page 2 is zeros.
    SqliteImage(512, 2).write(path);
    Sqlite3File file(path);
    file.open();
    LogRecorder log(QtWarningMsg);
    const QList<_SqliteCol> one = {_SqliteCol(QStringLiteral("id"), QStringLiteral("INTEGER"))};
    // With fewer than two columns no record can be matched, so the scan returns nothing.
    EXPECT_TRUE(file.scanFreePage(one, 0, 2, 0, nullptr).isEmpty());
    // Once per call: a line per byte would bury the log.
    EXPECT_EQ(log.count(QStringLiteral("tbCols size < 2.")), 1);
}

struct AcceptCase
{
    std::string name;
    QString declared;
    bool notNull;
    SqliteField field;
    QVariant value; // as carved, when accepted
    bool accepted;
};

class Sqlite3FileCarvedTypes : public ::testing::TestWithParam<AcceptCase>
{};

// A record of a table (id, x, y INTEGER) with y = 7, among 0xFF bytes, which
// no column accepts as a serial type (they make a nine-byte varint of a
// length no file holds).
TEST_P(Sqlite3FileCarvedTypes, FollowTheColumnsAffinity)
{
    const AcceptCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    SqliteImage image(512, 2);
    // Page 2 is all 0xFF filler; the record's serial types and body go at offset 100 with no cell
    // prefix and no header length before them.
    image.put(2, 0, QByteArray(512, '\xff'));
    // Only x and y are in the bytes: the scan matches serial types from column 1 on, so id, the
    // rowid alias, needs none.
    const QList<SqliteField> record = {c.field, SqliteField::integerAs(1, 7)};
    const QByteArray bytes = sqliteSerialTypes(record) + sqliteBody(record);
    image.put(2, 100, bytes);
    image.write(path);

    Sqlite3File file(path);
    file.open();
    const QList<_SqliteCol> cols = {_SqliteCol(QStringLiteral("id"), QStringLiteral("INTEGER"), false, false, true),
                                    _SqliteCol(QStringLiteral("x"), c.declared, c.notNull),
                                    _SqliteCol(QStringLiteral("y"), QStringLiteral("INTEGER"))};
    const QList<Row> rows = file.scanFreePage(cols, 0, 2, 0, nullptr);
    bool found = false;
    for (const Row &row : rows) {
        // Compares the type as well as the value, so a carved 300 must come back with the expected
        // metaType.
        if (row.values.size() == 3 && row.values[1].metaType() == c.value.metaType() && row.values[1] == c.value
            && row.values[2] == QVariant(7))
            found = true;
    }
    EXPECT_EQ(found, c.accepted);
    if (c.accepted) {
        ASSERT_FALSE(rows.isEmpty());
        // With no prefix in front, the id column is NULL and the rowid 0.
        EXPECT_TRUE(rows[0].values[0].isNull());
        EXPECT_EQ(rows[0].rowid, 0); // nothing in front of it tells the rowid
    }
}

TEST(Sqlite3FileCarving, ACandidateOfNothingButNullsIsNoRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.db"));
    SqliteImage(512, 2).write(path); // page 2 is all zeros
    Sqlite3File file(path);
    file.open();
    const QList<_SqliteCol> cols = {_SqliteCol(QStringLiteral("id"), QStringLiteral("INTEGER"), false, false, true),
                                    _SqliteCol(QStringLiteral("x"), QStringLiteral("TEXT")),
                                    _SqliteCol(QStringLiteral("y"), QStringLiteral("INTEGER"))};
    // Zero bytes are NULL serial types, which TEXT and INTEGER columns take, yet a candidate whose
    // every value is NULL is not reported.
    EXPECT_TRUE(file.scanFreePage(cols, 0, 2, 0, nullptr).isEmpty());
}

// The declared types follow the engine's affinity rules: VARCHAR counts as text, DECIMAL as
// numeric, an empty type takes blobs. Type 9 stands for 1 and needs no body bytes. NOT NULL
// refuses a NULL, but reserved type 10 is taken even by a NOT NULL TEXT column and carves as an
// invalid value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sqlite3FileCarvedTypes,
    ::testing::Values(
        AcceptCase{"integer_takes_integers", "INTEGER", false, SqliteField::integerAs(2, 300), QVariant(300), true},
        AcceptCase{"integer_takes_0_and_1", "INTEGER", false, {9, {}}, QVariant(1), true},
        AcceptCase{"integer_takes_null", "INTEGER", false, SqliteField::null(), QVariant(), true},
        AcceptCase{"not_null_refuses_null", "INTEGER", true, SqliteField::null(), QVariant(), false},
        AcceptCase{"integer_refuses_text", "INTEGER", false, SqliteField::text("abc"), QVariant(QStringLiteral("abc")),
                   false},
        AcceptCase{"integer_refuses_real", "INTEGER", false, SqliteField::real(2.5), QVariant(2.5), false},
        AcceptCase{"text_takes_text", "TEXT", false, SqliteField::text("abc"), QVariant(QStringLiteral("abc")), true},
        AcceptCase{"varchar_takes_text", "VARCHAR(20)", false, SqliteField::text("abc"),
                   QVariant(QStringLiteral("abc")), true},
        AcceptCase{"text_refuses_blob", "TEXT", false, SqliteField::blob("abc"), QVariant(QByteArray("abc")), false},
        AcceptCase{"text_refuses_integer", "TEXT", false, SqliteField::integerAs(1, 5), QVariant(5), false},
        AcceptCase{"blob_takes_blob", "BLOB", false, SqliteField::blob("abc"), QVariant(QByteArray("abc")), true},
        AcceptCase{"untyped_takes_blob", "", false, SqliteField::blob("abc"), QVariant(QByteArray("abc")), true},
        AcceptCase{"blob_refuses_text", "BLOB", false, SqliteField::text("abc"), QVariant(QStringLiteral("abc")),
                   false},
        AcceptCase{"real_takes_real", "REAL", false, SqliteField::real(2.5), QVariant(2.5), true},
        AcceptCase{"real_refuses_integer", "REAL", false, SqliteField::integerAs(1, 5), QVariant(5), false},
        AcceptCase{"numeric_takes_integer", "NUMERIC", false, SqliteField::integerAs(1, 5), QVariant(5), true},
        AcceptCase{"numeric_takes_real", "DECIMAL(5,2)", false, SqliteField::real(2.5), QVariant(2.5), true},
        AcceptCase{"numeric_refuses_text", "NUMERIC", false, SqliteField::text("5"), QVariant(QStringLiteral("5")),
                   false},
        AcceptCase{"reserved_types_fit_anything", "TEXT", true, {10, {}}, QVariant(), true}),
    CaseName());

// --- carving real deletions ------------------------------------------------------

const Row *rowNamed(const QList<Row> &rows, const QString &name)
{
    // Matches on exactly four values and the name in column 1; the pointer points into rows and is
    // valid only while that list lives unchanged.
    for (const Row &row : rows) {
        if (row.values.size() == 4 && row.values[1].toString() == name)
            return &row;
    }
    return nullptr;
}

TEST_F(Sqlite3FileRealFile, DeletedRowsAreCarvedFromTheUnallocatedAreaAndFreeblocks)
{
    Sqlite3DB db;
    // Rows 300 to 305 follow, each with n = id * 1000 and a three-byte blob of char(id), all on
    // the root page.
    create(db, 1024);
    for (qint64 id = 300; id <= 305; ++id)
        insert(db, id, nameOf(id), id * 1000, QByteArray(3, char(id)));
    const quint32 root = rootPage(db, QStringLiteral("t"));
    // 305 lies at the start of the cell content, 302 and 301 next to each
    // other: their freeblocks merge, and the second keeps its cell's prefix.
    db.executeThrow("DELETE FROM t WHERE id IN (305)");
    // One row per statement; 302 and 301 lie side by side, so their freed cells merge into the
    // single freeblock asserted below.
    db.executeThrow("DELETE FROM t WHERE id IN (302)");
    db.executeThrow("DELETE FROM t WHERE id IN (301)");
    db.close();

    Sqlite3File file(path());
    file.open();
    const Page page = file.readPage(root);
    ASSERT_EQ(page.cells.size(), 3);
    // Three live rows and one merged freeblock.
    ASSERT_EQ(page.freeblocks.size(), 1);
    const QList<Row> rows = file.scanPageFreeSpace(tableColumns(), 0, page, nullptr);
    struct Expect
    {
        qint64 id;
        qint64 rowid; // 0: the freeblock's own header overwrote the prefix
    };
    // Only 301 keeps its rowid: the merged block starts at 302's cell, whose first bytes became
    // the freeblock header, while 301's prefix lies inside the block untouched.
    for (const Expect &e : {Expect{305, 0}, Expect{302, 0}, Expect{301, 301}}) {
        const Row *row = rowNamed(rows, nameOf(e.id));
        ASSERT_NE(row, nullptr) << e.id;
        EXPECT_EQ(row->rowid, e.rowid) << e.id;
        EXPECT_EQ(row->values[2].toLongLong(), e.id * 1000);
        EXPECT_EQ(row->values[3].toByteArray(), QByteArray(3, char(e.id)));
    }
    // Live rows are not in free space and must not be carved.
    for (qint64 live : {300, 303, 304})
        EXPECT_EQ(rowNamed(rows, nameOf(live)), nullptr) << live;
}

TEST_F(Sqlite3FileRealFile, EmptiedTablesLeaveWholeCellsOnFreedLeafPages)
{
    Sqlite3DB db;
    create(db, 1024);
    db.beginTran();
    const int rows = 2000;
    for (int id = 1; id <= rows; ++id)
        insert(db, id, nameOf(id), id);
    db.commitTran();
    // Deleting every row frees the tree's pages; freed leaf pages keep their cells.
    db.executeThrow("DELETE FROM t");
    db.close();

    Sqlite3File file(path());
    file.open();
    QSet<qint64> found;
    QSet<quint32> seen;
    // The seen set ends the walk if the trunk chain loops.
    for (quint32 trunk = file.freelistTrunkPage(); trunk > 0 && !seen.contains(trunk);) {
        seen.insert(trunk);
        const Sqlite3File::_Trunk t = file.readFreelistTrunk(trunk);
        for (quint32 n : t.leaves) {
            const Page page = file.readPage(n);
            // Freed pages that are not table leaves, such as former interior pages, hold no rows
            // to read.
            if (page.type != btree::kLeafTablePage)
                continue;
            for (const uchar *cell : page.cells) {
                const Row row = file.rowData(file.readCell(page, cell));
                // Each row's name must match its rowid, showing that cells on freed pages still
                // read whole.
                ASSERT_EQ(row.values.value(1).toString(), nameOf(row.rowid));
                found.insert(row.rowid);
            }
        }
        trunk = t.nextTrunk;
    }
    // All but the rows of the page that became the trunk.
    EXPECT_GT(found.size(), rows * 9 / 10);
}

TEST_F(Sqlite3FileRealFile, SpilledRecordsAreCarvedWithTheirOverflowPages)
{
    Sqlite3DB db;
    // 4096-byte pages for this test.
    create(db, 4096);
    // Freed pages join an existing trunk as leaves and keep their bytes.
    db.executeThrow("CREATE TABLE junk(x)");
    // Eight rows of 3000 bytes give the junk table several pages, which the DROP puts on the
    // freelist, creating the trunk that later freed pages join.
    for (int i = 0; i < 8; ++i)
        db.executeThrow("INSERT INTO junk VALUES(zeroblob(3000))");
    db.executeThrow("DROP TABLE junk");
    QString longName;
    // A 9000-character name, letters a to z over and over, does not fit in one 4096-byte page, so
    // row 2's record spills onto overflow pages.
    for (int i = 0; i < 9000; ++i)
        longName.append(QChar(u'a' + i % 26));
    insert(db, 1, nameOf(1), 1);
    insert(db, 2, longName, 2, QByteArray("tail"));
    insert(db, 3, nameOf(3), 3);
    const quint32 root = rootPage(db, QStringLiteral("t"));
    // Only row 2 is deleted: its cell becomes free space on the root page and its overflow pages
    // are freed.
    db.executeThrow("DELETE FROM t WHERE id=2");
    db.close();

    Sqlite3File file(path());
    file.open();
    // The carved name comes back whole only if the scan followed the overflow pointer in the
    // deleted cell.
    const QList<Row> rows = file.scanPageFreeSpace(tableColumns(), 0, file.readPage(root), nullptr);
    const Row *row = rowNamed(rows, longName);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->values[2].toInt(), 2);
    EXPECT_EQ(row->values[3].toByteArray(), QByteArray("tail"));
}

// --- carving chosen bytes ----------------------------------------------------------

class Sqlite3FileCarvedBytes : public ::testing::Test
{
protected:
    // Page 2 of 0xFF filler with bytes at an offset.
    QList<Row> carve(const QByteArray &bytes, int at, int from = 0, int to = 512,
                     Sqlite3File::RowFilter filter = nullptr)
    {
        // Three pages: page 2 is 0xFF filler, which no column accepts as a serial type, and page 3
        // is 'X' bytes, so any read past page 2 would show up in a carved value.
        SqliteImage image(512, 3);
        image.put(2, 0, QByteArray(512, '\xff'));
        image.put(3, 0, QByteArray(512, 'X'));
        image.put(2, at, bytes);
        const QString path = m_dir.filePath(QStringLiteral("c%1.db").arg(m_count++));
        image.write(path);
        Sqlite3File file(path);
        file.open();
        const uchar *page = file.readPage(2).page;
        // The file is closed when carve() returns, so only the page's address is kept, as an
        // integer; offsetOf does arithmetic with it and never reads through it.
        m_page = reinterpret_cast<std::uintptr_t>(page);
        // The scan covers page 2 from offset from up to offset to.
        return file.scanRows(tableColumns(), 0, file.usableSize(), page + from, page + to, filter);
    }
    // Where a row of the last carve() starts within page 2.
    qint64 offsetOf(const Row &row) const { return qint64(reinterpret_cast<std::uintptr_t>(row.start) - m_page); }

    static QList<SqliteField> fields(const QByteArray &name, qint64 n)
    {
        // Column 0 is NULL as for an INTEGER PRIMARY KEY; n is given as an integer so its serial
        // type picks a fitting width.
        return {SqliteField::null(), SqliteField::text(name), SqliteField::integer(n), SqliteField::blob("b")};
    }
    static QByteArray cellOf(qint64 rowid, const QList<SqliteField> &f)
    {
        return sqliteLeafCell(rowid, sqliteRecord(f));
    }
    // Where column 1's serial type lies in cellOf(rowid, f).
    static int typesAt(qint64 rowid, const QList<SqliteField> &f)
    {
        const QByteArray record = sqliteRecord(f);
        // The cell is the payload size varint, the rowid varint and the record; the record begins
        // with its header length (one byte for these small records) and column 0's type (one
        // byte), hence + 2. For rowid 5 and a short record: 1 + 1 + 2 = 4.
        return sqliteVarint(record.size()).size() + sqliteVarint(rowid).size() + 2;
    }

    QTemporaryDir m_dir;
    int m_count = 0;
    std::uintptr_t m_page = 0;
};

TEST_F(Sqlite3FileCarvedBytes, TheRowidComesFromAWholeCellPrefixOnly)
{
    const QList<SqliteField> f = fields("prefix", 77);
    const QByteArray cell = cellOf(300, f);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int from; // range start within page 2
        qint64 rowid;
    };
    // Adds one to the payload size, the cell's first byte.
    QByteArray badSize = cell;
    badSize[0] = static_cast<char>(badSize[0] + 1);
    // With a one-byte payload size and rowid 300 taking two bytes, byte 3 is the record's header
    // length.
    QByteArray badHeader = cell;
    badHeader[3] = static_cast<char>(badHeader[3] + 1);
    // Byte 4 is column 0's serial type; 9 makes it the constant 1 instead of NULL.
    QByteArray col0NotNull = cell;
    col0NotNull[4] = 9;
    // The rowid is taken only when every part of the prefix agrees with the record after it; any
    // mismatch, or a range starting at 102 inside the prefix, gives rowid 0 but still yields the
    // row from its columns.
    const QList<Case> cases = {
        {"whole_prefix", cell, 0, 300},
        {"payload_size_disagrees", badSize, 0, 0},
        {"header_length_disagrees", badHeader, 0, 0},
        {"column_0_holds_a_value", col0NotNull, 0, 0},
        {"prefix_cut_by_the_range", cell, 100 + 2, 0},
    };
    for (const Case &c : cases) {
        const QList<Row> rows = carve(c.bytes, 100, c.from);
        const Row *row = rowNamed(rows, QStringLiteral("prefix"));
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->rowid, c.rowid) << c.name;
        EXPECT_EQ(row->values[2].toInt(), 77) << c.name;
    }
}

// One reader carves with many column lists in turn: each scan follows the
// list it is given, also after other lists and after a change to the list.
TEST_F(Sqlite3FileCarvedBytes, EveryScanFollowsTheColumnsItIsGiven)
{
    SqliteImage image(512, 3);
    image.put(2, 0, QByteArray(512, '\xff'));
    image.put(3, 0, QByteArray(512, 'X'));
    image.put(2, 100, cellOf(300, fields("prefix", 77)));
    const QString path = m_dir.filePath(QStringLiteral("lists.db"));
    image.write(path);
    Sqlite3File file(path);
    file.open();
    const uchar *page = file.readPage(2).page;
    // Each call scans all of page 2 with the columns it is given.
    const auto found = [&](const QList<_SqliteCol> &columns) {
        return rowNamed(file.scanRows(columns, 0, file.usableSize(), page, page + 512, nullptr),
                        QStringLiteral("prefix"))
            != nullptr;
    };
    // The same shape with the name column declared as a number takes no
    // text there, so the row is not found.
    const auto withNameType = [](const char *type) {
        QList<_SqliteCol> columns = tableColumns();
        columns[1] = _SqliteCol(QStringLiteral("name"), QLatin1String(type));
        return columns;
    };

    QList<_SqliteCol> columns = tableColumns();
    EXPECT_TRUE(found(columns));
    // Of these, only VARCHAR(20) is a text type, so only with it is the name taken.
    const char *const others[] = {"INTEGER", "REAL", "INT", "NUMERIC", "BIGINT", "VARCHAR(20)"};
    for (const char *type : others) {
        SCOPED_TRACE(type);
        EXPECT_EQ(found(withNameType(type)), QByteArray(type).startsWith("VARCHAR"));
    }
    // After the other lists, the first one still finds the row.
    EXPECT_TRUE(found(columns));
    // Changed in place after a scan, the list carves by its new columns.
    columns[1] = _SqliteCol(QStringLiteral("name"), QStringLiteral("INTEGER"));
    EXPECT_FALSE(found(columns));
    columns[1] = _SqliteCol(QStringLiteral("name"), QStringLiteral("TEXT"));
    EXPECT_TRUE(found(columns));
}

TEST_F(Sqlite3FileCarvedBytes, TypesPastTheRangeAreRefusedAndBodiesPastItAreCut)
{
    const QList<SqliteField> f = fields("abcdefghij", 77);
    const QByteArray cell = cellOf(5, f);
    // Offset within page 2 of column 1's serial type, where a carved row starts. There are three
    // types (name, n, data), so a range ending two bytes past it leaves the third unread and
    // nothing is found.
    const int types = 100 + typesAt(5, f);
    // The range ends inside the serial types: nothing.
    EXPECT_EQ(rowNamed(carve(cell, 100, 0, types + 2), QStringLiteral("abcdefghij")), nullptr);
    // It ends inside the name: the record is found, cut, with no values
    // (its last ones would be bytes past the range), its length up to the
    // range's end.
    const QList<Row> cut = carve(cell, 100, 0, types + 3 + 4);
    ASSERT_FALSE(cut.isEmpty());
    bool found = false;
    for (const Row &row : cut) {
        // The cut row is told apart from other candidates by where it starts.
        if (offsetOf(row) == types) {
            found = true;
            EXPECT_FALSE(row.complete);
            EXPECT_TRUE(row.headerSeen);
            EXPECT_TRUE(row.values.isEmpty());
            // Length counts the bytes up to the range's end: 3 types plus 4 name bytes.
            EXPECT_EQ(row.length, 3 + 4);
        }
    }
    EXPECT_TRUE(found);
    // Up to the body's end, it is whole.
    const QList<Row> all = carve(cell, 100, 0, types + 3 + 12);
    const Row *whole = rowNamed(all, QStringLiteral("abcdefghij"));
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->complete);
    EXPECT_EQ(whole->values[2].toInt(), 77);
}

bool onlyWanted(const Row &row)
{
    // A filter for scanRows: only rows whose name column reads "wanted" are kept.
    return row.values.value(1).toString() == QStringLiteral("wanted");
}

TEST_F(Sqlite3FileCarvedBytes, AFilterDecidesWhichRowsAreKept)
{
    // Two whole cells back to back, at offset 40 of page 2.
    const QByteArray both = cellOf(1, fields("other", 1)) + cellOf(2, fields("wanted", 2));
    const QList<Row> all = carve(both, 40);
    EXPECT_NE(rowNamed(all, QStringLiteral("other")), nullptr);
    EXPECT_NE(rowNamed(all, QStringLiteral("wanted")), nullptr);

    const QList<Row> kept = carve(both, 40, 0, 512, &onlyWanted);
    ASSERT_EQ(kept.size(), 1);
    // The kept row still has its rowid from its cell prefix.
    EXPECT_EQ(kept[0].rowid, 2);
    EXPECT_EQ(kept[0].values[2].toInt(), 2);
}

TEST_F(Sqlite3FileCarvedBytes, ZerosAreNoRowAndDoNotCarryTheScanPastTheNextRecord)
{
    // Zeros are NULL types, which these columns take, so every 3 zero bytes
    // would make a row of nothing. The record's types begin 5 bytes after
    // the start of the last such row, inside the 4 bytes a jump past that
    // row would skip.
    const QList<SqliteField> f = fields("after the nulls", 12);
    // The record as carving looks for it: types and body of columns 1 to 3, no header length and
    // no column 0.
    const QByteArray record = sqliteSerialTypes(f.mid(1)) + sqliteBody(f.mid(1));
    for (int rowsBefore : {1, 5, 20}) {
        SqliteImage image(512, 2);
        // The scan starts at offset 8 of a zeroed page and runs over rowsBefore all-NULL
        // candidates of three zero bytes each before reaching the record; for rowsBefore 1 the
        // record lies at 8 + 3 + 5 = 16.
        const int at = 8 + 3 * rowsBefore + 5;
        image.put(2, at, record);
        const QString path = m_dir.filePath(QStringLiteral("z%1.db").arg(rowsBefore));
        image.write(path);
        Sqlite3File file(path);
        file.open();
        const QList<Row> rows = file.scanFreePage(tableColumns(), 0, 2, 8, nullptr);
        const Row *row = rowNamed(rows, QStringLiteral("after the nulls"));
        ASSERT_NE(row, nullptr) << rowsBefore;
        EXPECT_EQ(row->values[2].toInt(), 12);
        // No reported row is all NULLs.
        for (const Row &r : rows) {
            bool anyValue = false;
            for (const QVariant &v : r.values)
                anyValue = anyValue || v.isValid();
            EXPECT_TRUE(anyValue) << rowsBefore;
        }
    }
}

TEST_F(Sqlite3FileCarvedBytes, ACandidateRunningIntoARecordDoesNotHideIt)
{
    // NULL, NULL and a 5-byte blob: a row whose content is the first five
    // bytes of the record behind it.
    const QList<SqliteField> f = fields("hidden", 4);
    const QByteArray record = sqliteSerialTypes(f.mid(1)) + sqliteBody(f.mid(1));
    // 00 00 16 are the types NULL, NULL and 22, a blob of (22 - 12) / 2 = 5 bytes that reaches
    // into the record right behind it.
    const QList<Row> rows = carve(QByteArray::fromHex("000016") + record, 100);
    ASSERT_FALSE(rows.isEmpty());
    // The first candidate is the one with the five-byte blob.
    EXPECT_EQ(rows[0].values[3].toByteArray(), record.left(5));
    // The record itself must still be found, although its first bytes already served as the
    // candidate's blob.
    const Row *row = rowNamed(rows, QStringLiteral("hidden"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->values[2].toInt(), 4);
}

TEST_F(Sqlite3FileCarvedBytes, AFreePageIsCarvedUpToItsOwnEnd)
{
    // Types for name, n and data: a 20-byte text, the constant 1 with no body, and NULL.
    const QList<SqliteField> f = {
        SqliteField::null(), SqliteField::text(QByteArray(20, 'n')), {9, {}}, SqliteField::null()};
    const QByteArray types = sqliteSerialTypes(f.mid(1));
    SqliteImage image(512, 3);
    image.put(2, 0, QByteArray(512, '\xff'));
    // The three types sit at offset 500 and the 9 bytes left up to 512 are 'n', so the 20-byte
    // text runs past page 2's end.
    image.put(2, 500, types + QByteArray(512 - 500 - types.size(), 'n'));
    image.put(3, 0, QByteArray(512, 'X'));
    const QString path = m_dir.filePath(QStringLiteral("edge.db"));
    image.write(path);
    Sqlite3File file(path);
    file.open();
    // The record is cut where page 2 ends: page 3's bytes are not its own.
    for (int offset : {0, 8}) {
        const QList<Row> rows = file.scanFreePage(tableColumns(), 0, 2, offset, nullptr);
        ASSERT_FALSE(rows.isEmpty());
        // Page 2 begins 512 bytes into the mapping, so the row starts at its byte 500; its length
        // is 512 - 500 = 12, and a text cut short gives no values.
        EXPECT_EQ(rows[0].start, file.data() + 512 + 500) << offset;
        EXPECT_EQ(rows[0].length, 12) << offset;
        EXPECT_FALSE(rows[0].complete) << offset;
        EXPECT_TRUE(rows[0].values.isEmpty()) << offset;
    }
    // Page 0 does not exist and page 4 lies past the three-page file.
    EXPECT_TRUE(file.scanFreePage(tableColumns(), 0, 0, 0, nullptr).isEmpty());
    EXPECT_TRUE(file.scanFreePage(tableColumns(), 0, 4, 0, nullptr).isEmpty());
}

TEST_F(Sqlite3FileCarvedBytes, InteriorAndOtherPagesAreCarvedFromOffsetEight)
{
    SqliteImage image(512, 3);
    // 0xFF in the page-type byte makes page 2 no tree page.
    image.put(2, 0, QByteArray(512, '\xff'));
    // This cell's column 1 type lies at 2 + 4 = 6, before offset 8, so it is not carved.
    image.put(2, 2, cellOf(8, fields("early", 3))); // column 1's type lies before offset 8
    image.put(2, 300, cellOf(9, fields("inside", 3)));
    const QString path = m_dir.filePath(QStringLiteral("other.db"));
    image.write(path);
    Sqlite3File file(path);
    file.open();
    const Page page = file.readPage(2);
    ASSERT_FALSE(page.isTreePage());
    const QList<Row> rows = file.scanPageFreeSpace(tableColumns(), 0, page, nullptr);
    EXPECT_EQ(rowNamed(rows, QStringLiteral("early")), nullptr);
    const Row *inside = rowNamed(rows, QStringLiteral("inside"));
    ASSERT_NE(inside, nullptr);
    // The whole prefix in front of this row gives rowid 9.
    EXPECT_EQ(inside->rowid, 9);
}

// --- damaged whole files --------------------------------------------------------

// Reads everything a scan could read, and carves every page both ways.
void readEverything(const Sqlite3File &file)
{
    // Reads page 0 and two page numbers past the end too, capped at 4000 so the loop's length
    // stays bounded.
    const quint32 pages = std::min<quint32>(file.pageCount() + 2, 4000);
    for (quint32 n = 0; n <= pages; ++n) {
        const Page page = file.readPage(n);
        for (const uchar *cell : page.cells)
            (void)file.rowData(file.readCell(page, cell));
        // Leaves walk nowhere; walking from every page would only repeat the
        // walks from the interior pages.
        if (page.isTreePage() && !page.isLeaf()) {
            (void)file.leafPages(page);
            (void)file.treePages(page);
        }
        (void)file.scanPageFreeSpace(tableColumns(), 0, page, nullptr);
        (void)file.scanFreePage(tableColumns(), 0, n, 0, nullptr);
    }
    QSet<quint32> seen;
    // The seen set stops trunk loops.
    for (quint32 trunk = file.freelistTrunkPage(); trunk > 0 && !seen.contains(trunk);) {
        seen.insert(trunk);
        const Sqlite3File::_Trunk t = file.readFreelistTrunk(trunk);
        for (quint32 leaf : t.leaves)
            (void)file.readPage(leaf);
        trunk = t.nextTrunk;
    }
}

// A small file with every structure: several levels, overflow chains,
// freeblocks, freed pages on trunks.
void buildSample(Sqlite3DB &db)
{
    db.beginTran();
    // 160 rows; every seventh row's 1500-byte blob spills into overflow pages on 512-byte pages.
    for (int id = 1; id <= 160; ++id)
        db.executeThrow(Sqlite3Sql("INSERT INTO t(id, name, n, data) VALUES(?, ?, ?, ?)")
                            .addIntParam(id)
                            .addTextParam(QStringLiteral("row %1").arg(id))
                            .addIntParam(id * 3)
                            .addBlobParam(QByteArray(id % 7 == 0 ? 1500 : 10, char(id))));
    db.commitTran();
    // Deleting every third row and rows 60 to 110 leaves freeblocks in partly emptied leaves and
    // frees whole pages to the freelist.
    db.executeThrow("DELETE FROM t WHERE id % 3 = 0 OR id BETWEEN 60 AND 110");
}

TEST_F(Sqlite3FileRealFile, TruncatedFilesAreReadWithinWhatIsLeft)
{
    Sqlite3DB db;
    create(db, 512);
    buildSample(db);
    db.close();
    const QByteArray whole = readWholeFile(path());
    // More than ten pages, so the cut sizes below fall inside the file.
    ASSERT_GT(whole.size(), 512 * 10);
    const int wholeSize = static_cast<int>(whole.size());
    // 18 bytes just hold the page size field; 511 bytes hold no whole page; 512 * 5 + 17 gives 5
    // pages and a partial sixth that must not be read.
    for (int size : {18, 100, 511, 512, 1000, 512 * 5 + 17, wholeSize / 2 + 3, wholeSize - 1}) {
        writeWholeFile(path(), whole.left(size));
        Sqlite3File file(path());
        // A truncated file still opens as long as the header's page size can be read.
        ASSERT_EQ(errorOf(file), "") << size;
        EXPECT_EQ(file.pageCount(), static_cast<quint32>(size / 512)) << size;
        readEverything(file);
    }
}

// Random damage to a real file: every read stays inside the mapping (the
// sanitizers watch) and every walk ends.
TEST_F(Sqlite3FileRealFile, RandomDamageNeverLeadsOutOfTheFile)
{
    Sqlite3DB db;
    create(db, 512);
    buildSample(db);
    db.close();
    const QByteArray original = readWholeFile(path());
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(20240601);
    // A random number from 0 to n - 1.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Values likely to steer parsing: zero, small numbers, and bytes around the varint
    // continuation bit.
    const char interesting[] = {'\0', '\x01', '\x02', '\x05', '\x0d', '\x0a', '\x7f', '\x80', '\xff'};
    const int pages = original.size() / 512;
    int opened = 0;
    for (int round = 0; round < 250; ++round) {
        QByteArray bytes = original;
        // 1 to 24 changed bytes per round.
        const int changes = 1 + pick(24);
        for (int i = 0; i < changes; ++i) {
            // Mostly page headers, cell pointers and the file header, where
            // damage steers the walks; sometimes anywhere.
            int at = 0;
            // One case in four hits the database header, one the first 24 bytes of a page where
            // its header and first cell pointers lie, and two any byte of the file.
            switch (pick(4)) {
            case 0:
                at = pick(dbheader::kSize);
                break;
            case 1:
                at = pick(pages) * 512 + pick(24);
                break;
            default:
                at = pick(bytes.size());
                break;
            }
            // One write in three is a random byte; the rest come from the list above.
            bytes[at] = pick(3) == 0 ? static_cast<char>(pick(256)) : interesting[pick(sizeof interesting)];
            // Half the time the next byte gets a small number from 0 to pages + 2, so a big-endian
            // field whose low byte it is points to a page that exists or lies just past the end.
            if (pick(2) == 0 && at + 1 < bytes.size())
                bytes[at + 1] = static_cast<char>(pick(pages + 3)); // a plausible page number
        }
        // One round in ten also cuts the file at a random length.
        if (pick(10) == 0)
            bytes.truncate(pick(bytes.size()));
        writeWholeFile(path(), bytes);
        Sqlite3File file(path());
        // Files that no longer open, such as those with a damaged page size, are skipped.
        if (!errorOf(file).empty())
            continue;
        ++opened;
        readEverything(file);
    }
    // At least 150 of the 250 rounds must open, so most damaged files are actually read.
    EXPECT_GT(opened, 150);
}

} // namespace
