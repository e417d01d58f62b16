// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3File.h"

#include <algorithm>
#include <cstring>

#include "SqliteRecordBytes.h"

using namespace sqlitebytes;

// --- bounded readers -------------------------------------------------------

quint8 Sqlite3File::readU8(const uchar *p, const uchar *end)
{
    // Reads with a null pointer or with p at or past end (available gives -1) return 0 and never
    // touch memory beyond end.
    return available(p, end) >= 1 ? *p : 0;
}

qint16 Sqlite3File::readBE16(const uchar *p, const uchar *end)
{
    // The two bytes are taken as signed, so 0xFF 0xFE reads as -2.
    return available(p, end) >= 2 ? static_cast<qint16>(be16(p)) : 0;
}

quint32 Sqlite3File::readBE32(const uchar *p, const uchar *end)
{
    return available(p, end) >= 4 ? be32(p) : 0;
}

quint64 Sqlite3File::readBE64(const uchar *p, const uchar *end)
{
    return available(p, end) >= 8 ? be64(p) : 0;
}

qint64 Sqlite3File::copyBytes(uchar *dst, qint64 n, const uchar *src, const uchar *end)
{
    // count is capped at the bytes left before end, so a negative n or a bad range gives zero or
    // less and nothing is copied.
    const qint64 count = std::min(n, available(src, end));
    if (count <= 0 || !dst)
        return 0;
    std::memcpy(dst, src, static_cast<size_t>(count));
    return count;
}

QByteArray Sqlite3File::bytesAt(qint64 n, const uchar *src, const uchar *end)
{
    // Asking for 10 bytes with 4 left before end gives a 4-byte array; a bad range gives an empty
    // one.
    const qint64 count = std::min(n, available(src, end));
    if (count <= 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(src), count);
}

quint16 Sqlite3File::be16(const uchar *p)
{
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

quint32 Sqlite3File::be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint64 Sqlite3File::be64(const uchar *p)
{
    // High word first: bytes 00 00 00 01 00 00 00 02 give 0x0000000100000002.
    return (quint64(be32(p)) << 32) | be32(p + 4);
}

int Sqlite3File::varintLength(quint64 v)
{
    int length = 1;
    // Each extra byte adds 7 bits: 127 needs 1 byte, 128 needs 2 and 16384 needs 3; the count
    // stops at 9, the format's longest varint.
    while (length < 9 && v >= (quint64(1) << (7 * length)))
        ++length;
    return length;
}
