// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteImage.h"

#include "FileBytes.h"
#include "Sqlite3DB.h"
#include "SqliteFileFormat.h"

#include <cstring>
#include <stdexcept>

using namespace sqliteformat;

namespace
{

// Builds SQLite database files byte by byte for tests. Free functions encode varints, serial
// types, records and leaf cells. SqliteImage holds a whole file in memory, numbers its pages from
// 1 and writes every change through put, which throws when bytes would leave the page. The
// header's page count is rewritten whenever pages are added. keepDeletedBytes instead configures a
// real database so that deleted content stays in its pages.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

} // namespace

QByteArray sqliteVarint(quint64 value)
{
    // Values above 56 bits need the nine-byte form, whose last byte carries all eight bits.
    // Smaller values fit in at most eight seven-bit groups.
    if (value > 0x00FFFFFFFFFFFFFFULL) {
        // Nine bytes: eight groups of seven bits, then a whole byte.
        QByteArray out(9, '\0');
        out[8] = static_cast<char>(value & 0xFF);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            out[i] = static_cast<char>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        return out;
    }
    QByteArray groups;
    do {
        // Groups are collected most significant first, and every group but the last gets the high
        // bit: 300 becomes 0x82 0x2C.
        groups.prepend(static_cast<char>(value & 0x7F));
        value >>= 7;
    } while (value);
    for (int i = 0; i < groups.size() - 1; ++i)
        groups[i] = static_cast<char>(groups[i] | 0x80);
    return groups;
}

SqliteField SqliteField::integer(qint64 value)
{
    // 0 and 1 use serial types 8 and 9, which carry no body bytes.
    if (value == 0)
        return {8, {}};
    if (value == 1)
        return {9, {}};
    const qint64 limits[] = {0x7F, 0x7FFF, 0x7FFFFF, 0x7FFFFFFF, 0x7FFFFFFFFFFFLL};
    // Picks the narrowest signed width that holds the value: types 1 to 5 are 1, 2, 3, 4 and 6
    // bytes wide. 200 exceeds 0x7F and so takes type 2 with two bytes; values beyond 48 bits fall
    // to type 6 with eight bytes.
    for (int t = 1; t <= 5; ++t) {
        if (value <= limits[t - 1] && value >= -limits[t - 1] - 1)
            return integerAs(static_cast<quint64>(t), value);
    }
    return integerAs(6, value);
}

SqliteField SqliteField::integerAs(quint64 type, qint64 value)
{
    static const int widths[] = {0, 1, 2, 3, 4, 6, 8};
    return {type, bigEndian(static_cast<quint64>(value), widths[type])};
}

SqliteField SqliteField::real(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return {7, bigEndian(bits, 8)};
}

SqliteField SqliteField::text(const QByteArray &utf8)
{
    // Text takes the odd serial type length*2+13 and a blob takes the even length*2+12, so 3 bytes
    // give 19 as text and 18 as a blob.
    return {static_cast<quint64>(utf8.size()) * 2 + 13, utf8};
}

SqliteField SqliteField::blob(const QByteArray &bytes)
{
    return {static_cast<quint64>(bytes.size()) * 2 + 12, bytes};
}

QByteArray sqliteSerialTypes(const QList<SqliteField> &fields)
{
    QByteArray out;
    for (const SqliteField &f : fields)
        out += sqliteVarint(f.type);
    return out;
}

QByteArray sqliteBody(const QList<SqliteField> &fields)
{
    QByteArray out;
    for (const SqliteField &f : fields)
        out += f.body;
    return out;
}

QByteArray sqliteRecord(const QList<SqliteField> &fields)
{
    const QByteArray types = sqliteSerialTypes(fields);
    int lengthLen = 1;
    // The header length counts its own varint, so the varint's size is raised until it stops
    // changing. 126 bytes of types give 127, one byte long. 127 bytes would give 128, which needs
    // two bytes, so the length becomes 129.
    while (sqliteVarint(static_cast<quint64>(types.size() + lengthLen)).size() > lengthLen)
        ++lengthLen;
    return sqliteVarint(static_cast<quint64>(types.size() + lengthLen)) + types + sqliteBody(fields);
}

QByteArray sqliteLeafCell(qint64 rowid, const QByteArray &record)
{
    return sqliteVarint(static_cast<quint64>(record.size())) + sqliteVarint(static_cast<quint64>(rowid)) + record;
}

SqliteImage::SqliteImage(int pageSize, int pages)
    : m_pageSize(pageSize)
    , m_data(pageSize * pages, '\0')
{
    std::memcpy(m_data.data() + dbheader::kHeaderString, dbheader::kHeaderStringText, dbheader::kHeaderStringSize);
    // A page size of 65536 does not fit the 16-bit field and is stored as kPageSizeOf65536
    // instead.
    setStoredPageSize(pageSize == kMaxPageSize ? dbheader::kPageSizeOf65536 : static_cast<quint16>(pageSize));
    m_data[dbheader::kWriteVersion] = dbheader::kLegacyVersion;
    m_data[dbheader::kReadVersion] = dbheader::kLegacyVersion;
    m_data[dbheader::kMaxPayloadFraction] = 64;
    m_data[dbheader::kMinPayloadFraction] = 32;
    m_data[dbheader::kLeafPayloadFraction] = 32;
    putBE32(1, dbheader::kDatabaseSize, static_cast<quint32>(pages));
    putBE32(1, dbheader::kSchemaFormat, 4);
    putBE32(1, dbheader::kTextEncoding, dbheader::kUtf8);
    setLeafPage(1, {});
}

SqliteImage SqliteImage::fromBytes(const QByteArray &file, int pageSize)
{
    if (pageSize <= 0 || file.isEmpty() || file.size() % pageSize != 0)
        throw std::invalid_argument("the bytes are no whole pages");
    SqliteImage image(pageSize, 1);
    // The constructed page is replaced whole by file, so the header, the page count and the
    // contents are exactly those read in.
    image.m_data = file;
    return image;
}

char *SqliteImage::page(int n)
{
    if (n < 1 || n > pages())
        throw std::out_of_range("no such page in the image");
    return m_data.data() + qint64(n - 1) * m_pageSize;
}

void SqliteImage::addPages(int count)
{
    m_data.append(QByteArray(count * m_pageSize, '\0'));
    putBE32(1, dbheader::kDatabaseSize, static_cast<quint32>(pages()));
}

void SqliteImage::setStoredPageSize(quint16 value)
{
    putBE16(1, dbheader::kPageSize, value);
}

void SqliteImage::setReservedBytes(quint8 value)
{
    m_data[dbheader::kReservedSpace] = static_cast<char>(value);
}

void SqliteImage::setFreelist(quint32 firstTrunk, quint32 count)
{
    putBE32(1, dbheader::kFirstFreelistTrunk, firstTrunk);
    putBE32(1, dbheader::kFreelistPageCount, count);
}

void SqliteImage::put(int n, int offset, const QByteArray &bytes)
{
    if (offset < 0 || offset + bytes.size() > m_pageSize)
        throw std::out_of_range("bytes do not fit the page");
    std::memcpy(page(n) + offset, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void SqliteImage::putBE16(int n, int offset, quint16 value)
{
    put(n, offset, bigEndian(value, 2));
}

void SqliteImage::putBE32(int n, int offset, quint32 value)
{
    put(n, offset, bigEndian(value, 4));
}

void SqliteImage::setLeafPage(int n, const QList<QByteArray> &cells, quint8 type)
{
    const int hdr = headerOffset(n);
    // Everything after the page header is zeroed first, so no cells from an earlier layout
    // survive.
    std::memset(page(n) + hdr, 0, static_cast<size_t>(m_pageSize - hdr));
    int content = m_pageSize;
    page(n)[hdr + btree::kPageType] = static_cast<char>(type);
    putBE16(n, hdr + btree::kCellCount, static_cast<quint16>(cells.size()));
    const int array = hdr + btree::kLeafHeaderSize;
    for (int i = 0; i < cells.size(); ++i) {
        // Cells are packed downward from the page's end in list order while the pointer array
        // grows upward: on a 4096-byte page, two 10-byte cells sit at 4086 and 4076.
        content -= cells[i].size();
        put(n, content, cells[i]);
        putBE16(n, array + btree::kCellPointerSize * i, static_cast<quint16>(content));
    }
    // The pointer array must end at or before the lowest cell, or this throws.
    if (array + btree::kCellPointerSize * cells.size() > content)
        throw std::out_of_range("cells do not fit the page");
    // On a 65536-byte page with no cells the content start would be 65536, which cannot fit 16
    // bits, so it is stored as 0.
    putBE16(n, hdr + btree::kCellContentStart, static_cast<quint16>(content == kMaxPageSize ? 0 : content));
}

void SqliteImage::setInteriorPage(int n, const QList<QPair<quint32, qint64>> &children, quint32 rightChild)
{
    const int hdr = headerOffset(n);
    std::memset(page(n) + hdr, 0, static_cast<size_t>(m_pageSize - hdr));
    int content = m_pageSize;
    page(n)[hdr + btree::kPageType] = btree::kInteriorTablePage;
    putBE16(n, hdr + btree::kCellCount, static_cast<quint16>(children.size()));
    putBE32(n, hdr + btree::kRightMostPointer, rightChild);
    const int array = hdr + btree::kInteriorHeaderSize;
    for (int i = 0; i < children.size(); ++i) {
        const QByteArray cell = bigEndian(children[i].first, btree::kLeftChildPointerSize)
            + sqliteVarint(static_cast<quint64>(children[i].second));
        content -= cell.size();
        put(n, content, cell);
        putBE16(n, array + btree::kCellPointerSize * i, static_cast<quint16>(content));
    }
    putBE16(n, hdr + btree::kCellContentStart, static_cast<quint16>(content));
}

void SqliteImage::setTrunkPage(int n, quint32 nextTrunk, const QList<quint32> &leaves, qint64 storedCount)
{
    std::memset(page(n), 0, static_cast<size_t>(m_pageSize));
    putBE32(n, trunk::kNextTrunk, nextTrunk);
    // A negative storedCount stores the true number of leaves. Any other value is stored as given,
    // so a trunk can claim more or fewer leaves than it lists.
    putBE32(n, trunk::kLeafCount, static_cast<quint32>(storedCount < 0 ? leaves.size() : storedCount));
    for (int i = 0; i < leaves.size(); ++i)
        putBE32(n, trunk::kLeaves + trunk::kLeafPointerSize * i, leaves[i]);
}

void SqliteImage::write(const QString &path) const
{
    writeWholeFile(path, m_data);
}

void keepDeletedBytes(Sqlite3DB &db, int pageSize)
{
    // With secure_delete off and auto_vacuum none, SQLite leaves deleted content in freed pages
    // and cells instead of zeroing it or truncating the file.
    db.executeThrow("PRAGMA secure_delete=OFF");
    db.executeThrow("PRAGMA auto_vacuum=NONE");
    if (pageSize > 0) {
        db.executeThrow(Sqlite3Sql(QStringLiteral("PRAGMA page_size=%1").arg(pageSize)));
        // A new page_size reaches an existing database only through VACUUM, so VACUUM runs right
        // after. A pageSize of 0 or less keeps the current size.
        db.executeThrow("VACUUM");
    }
}
