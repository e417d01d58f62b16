// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqlitePageDamage.h"

#include <QFile>

#include <algorithm>

#include "SqliteFileFormat.h"

// Opens the file read-write so the damage can be written back to it.
bool damagePageHolding(const QString &path, const QByteArray &needle, QByteArray *page)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(needle);
    using namespace sqliteformat;
    if (at < 0 || bytes.size() < dbheader::kSize)
        return false;
    // Reads the page size as the big-endian 16-bit field of the database header.
    qint64 pageSize = (quint8(bytes.at(dbheader::kPageSize)) << 8) | quint8(bytes.at(dbheader::kPageSize + 1));
    // The stored value that stands for the largest page size cannot fit 16 bits, so kMaxPageSize
    // replaces it.
    if (pageSize == dbheader::kPageSizeOf65536)
        pageSize = kMaxPageSize;
    // Rounds the needle's offset down to its page start, e.g. needle at 5000 with 4096-byte pages
    // gives start 4096.
    const qint64 start = at / pageSize * pageSize;
    *page = bytes.mid(start, pageSize);
    return file.seek(start) && file.write(QByteArray(8, '\x77')) == 8;
}

int smallestNumbered(const QByteArray &bytes, const QByteArray &prefix, int fallback)
{
    int smallest = fallback;
    // Searching again from one past each hit also finds overlapping occurrences; the five
    // characters after the prefix are parsed, e.g. "id00042" with prefix "id" gives 42.
    for (qsizetype from = bytes.indexOf(prefix); from >= 0; from = bytes.indexOf(prefix, from + 1))
        smallest = std::min(smallest, bytes.mid(from + prefix.size(), 5).toInt());
    return smallest;
}
