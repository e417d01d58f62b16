// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3File.h"

#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <vector>

#include "SqliteFileFormat.h"
#include "SqliteRecordBytes.h"

using namespace sqlitebytes;
using namespace sqliteformat;

// --- cells and records ---------------------------------------------------------

Sqlite3File::_Cell Sqlite3File::readCell(const _Page &page, const uchar *cellPtr) const
{
    _Cell c;
    // A null page, or a pointer outside the mapping or before its page, gives a
    // default-constructed cell.
    if (!page.page || !inMapping(cellPtr) || addr(cellPtr) < addr(page.page))
        return c;
    const uchar *pageEnd = pageEndOf(page.page);
    const qint64 avail = available(cellPtr, pageEnd);
    if (avail <= 0)
        return c;
    // at() clamps an offset to the bytes left on the page, so varints that read past the end can
    // never move the read pointer beyond pageEnd.
    const auto at = [&](qint64 off) { return cellPtr + std::min(off, avail); };

    qint64 off = 0;
    if (!page.isLeaf()) {
        c.leftChild = readBE32(cellPtr, pageEnd);
        off = btree::kLeftChildPointerSize;
        c.cellSize = btree::kLeftChildPointerSize;
    }
    quint64 v = 0;
    // Every cell but a table interior page's has a payload size.
    if (page.type & (btree::PTF_ZERODATA | btree::PTF_LEAF)) {
        int n = readVarint(v, at(off), pageEnd);
        if (n) {
            c.payloadSize = static_cast<qint64>(v);
            off += n;
            c.cellSize += n;
        }
        // Table leaf cells follow the payload size with the rowid; index cells carry no rowid.
        if (!page.isIndex()) {
            n = readVarint(v, at(off), pageEnd);
            if (n) {
                c.rowid = static_cast<qint64>(v);
                off += n;
                c.cellSize += n;
            }
        }
    } else {
        // A table interior cell is only the child pointer and the rowid key, with no payload.
        const int n = readVarint(v, at(off), pageEnd);
        if (n) {
            c.rowid = static_cast<qint64>(v);
            off += n;
            c.cellSize += n;
        }
    }
    // payload is null when the header varints used up every byte left on the page.
    c.payload = off < avail ? cellPtr + off : nullptr;
    if (c.payloadSize <= 0)
        return c;

    // A payload that fits is kept whole: with usable size 4096 a table leaf keeps up to 4061 bytes
    // locally and has no overflow pointer.
    if (c.payloadSize <= btree::maxLocal(m_usableSize, page.isIndex())) {
        c.localSize = static_cast<quint32>(c.payloadSize);
        c.cellSize += c.localSize;
        return c;
    }
    // Usable size 4096, table leaf, payload 5000: M = 4084*32/255-23 = 489, K = 489+(4511%4092) =
    // 908, which is at most 4061, so 908 bytes stay local.
    c.localSize = static_cast<quint32>(btree::spilledLocal(c.payloadSize, m_usableSize, page.isIndex()));
    // The overflow pointer is read only when its 4 bytes lie on the page; otherwise 0, which
    // payloadOf takes as no chain.
    c.overflowPage = off + c.localSize + btree::kOverflowPointerSize <= avail ? be32(cellPtr + off + c.localSize) : 0;
    c.cellSize += c.localSize + btree::kOverflowPointerSize;
    return c;
}

QByteArray Sqlite3File::payloadOf(const _Cell &cell, bool &whole) const
{
    whole = false;
    if (cell.payloadSize <= 0)
        return QByteArray();
    QByteArray out;
    if (cell.localSize > 0 && cell.payload)
        out = bytesAt(cell.localSize, cell.payload, pageEndOf(cell.payload));
    qint64 remaining = cell.payloadSize - static_cast<qint64>(cell.localSize);
    if (remaining <= 0) {
        whole = out.size() == cell.payloadSize;
        return out;
    }
    // visited ends a chain that loops back to a page already read.
    QSet<quint32> visited;
    // A next page of 0 or 1 is never followed.
    for (quint32 next = cell.overflowPage; remaining > 0 && next > 1;) {
        if (visited.contains(next))
            break;
        visited.insert(next);
        qint64 len = 0;
        // The chain as it stood beside the cell's own page.
        const uchar *page = pageAsOf(cell.payload, next, len);
        if (!page || len < overflow::kContent)
            break;
        const quint32 following = be32(page + overflow::kNextPage);
        // Each overflow page carries the usable size less its 4-byte next pointer (4092 bytes at
        // usable size 4096); the last page gives only what remains.
        const qint64 take = std::min<qint64>(remaining, m_usableSize - overflow::kContent);
        out.append(bytesAt(take, page + overflow::kContent, page + len));
        remaining -= take;
        // whole needs the chain to end exactly where the payload does and every byte to have been
        // read; a chain that goes on, or a short page, leaves it false.
        if (remaining <= 0)
            whole = following == 0 && out.size() == cell.payloadSize;
        if (following <= 1)
            break;
        next = following;
    }
    return out;
}

QByteArray Sqlite3File::cellPayload(const _Cell &cell) const
{
    bool whole = false;
    return payloadOf(cell, whole);
}

Sqlite3File::_Row Sqlite3File::rowData(const _Cell &cell) const
{
    _Row row;
    row.rowid = cell.rowid;
    bool whole = false;
    const QByteArray payload = payloadOf(cell, whole);
    // An empty payload gives a row with only its rowid set.
    if (payload.isEmpty())
        return row;
    const auto *base = reinterpret_cast<const uchar *>(payload.constData());
    const uchar *end = base + payload.size();

    quint64 headerLength = 0;
    // The header length counts its own varint, so pos begins inside the header.
    qint64 pos = readVarint(headerLength, base, end);
    if (pos == 0) {
        qWarning("Sqlite3File::rowData, read header length failed.");
        row.complete = false;
        return row;
    }
    std::vector<quint64> types;
    quint64 bodySize = 0;
    while (static_cast<quint64>(pos) < headerLength) {
        quint64 type = 0;
        // A type varint cannot start past the payload; the loop stops when pos reaches the header
        // length.
        const int n = pos < payload.size() ? readVarint(type, base + pos, end) : 0;
        if (n == 0) {
            qWarning("Sqlite3File::rowData, read column type failed.");
            row.complete = false;
            return row;
        }
        types.push_back(type);
        // Saturating, so a huge serial type cannot wrap bodySize back into a plausible size.
        bodySize = saturatingAdd(bodySize, contentSize(type));
        pos += n;
    }
    // Whole: the payload is all there and holds exactly the header and the
    // values it announces, and every text is UTF-8 without a NUL (garbage
    // read from a page that is no longer the record's is neither).
    row.complete = whole && static_cast<quint64>(pos) == headerLength
        && saturatingAdd(headerLength, bodySize) == static_cast<quint64>(payload.size());
    qint64 off = pos;
    for (const quint64 type : types) {
        if (!row.complete)
            break;
        const qint64 n = static_cast<qint64>(contentSize(type));
        // Odd types from 13 up are texts; controls are allowed here, so only a NUL or malformed
        // UTF-8 marks the row incomplete.
        if (type >= 13 && type % 2 == 1 && n > 0)
            row.complete = isCleanUtf8(base + off, n, true);
        off += n;
    }
    row.values.reserve(static_cast<int>(types.size()));
    for (const quint64 type : types)
        row.values.append(decodeValue(type, payload, pos));
    return row;
}
