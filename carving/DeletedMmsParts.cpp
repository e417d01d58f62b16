// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeletedMmsParts.h"

#include <algorithm>

#include "RowValues.h"
#include "TableSchema.h"

namespace
{

// Whether a value can stand in a column of that declared type: NULL in any,
// numbers in numeric columns, texts in text columns, blobs in blob columns.
// A column of no known affinity takes anything.
bool fits(const QVariant &v, const _SqliteCol &col)
{
    // An invalid QVariant is how a NULL reads here, and NULL fits every column.
    if (!v.isValid())
        return true;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        // An integer fits a column of integer, numeric or real affinity.
        return col.isInteger() || col.isNumeric() || col.isReal();
    case QMetaType::Double:
        return col.isReal() || col.isNumeric();
    case QMetaType::QByteArray:
        return col.isBlob();
    case QMetaType::QString:
        return col.isText() || col.isBlob();
    // Any other value type fits no column, so the row is rejected.
    default:
        return false;
    }
}

bool isInteger(const QVariant &v)
{
    const int type = v.metaType().id();
    return type == QMetaType::Int || type == QMetaType::LongLong;
}

bool samePart(const IOS5MmsParts::Part &a, const IOS5MmsParts::Part &b)
{
    return a.partId == b.partId && a.type == b.type;
}

} // namespace

DeletedMmsParts::DeletedMmsParts(const QString &createTable)
{
    const QList<_SqliteCol> cols = carvingColumns(declaredColumns(createTable), false);
    const auto at = [&](const char *name) { return columnIndex(cols, QLatin1String(name)); };
    const int messageId = at("message_id"), data = at("data"), partId = at("part_id"), contentType = at("content_type");
    // If any needed column is missing or stands at index 0, nothing is kept: m_messageId stays -1,
    // so usable() is false and columns() is empty.
    if (messageId < 1 || data < 1 || partId < 1 || contentType < 1)
        return;
    m_columns = cols;
    m_messageId = messageId;
    m_data = data;
    m_partId = partId;
    m_contentType = contentType;
}

bool DeletedMmsParts::partOf(const Sqlite3File::_Row &row, IOS5MmsParts::Part &part, qint64 &messageId) const
{
    const QList<QVariant> &v = row.values;
    // Only rows exactly as wide as the declared list go on, and their first value must be NULL.
    if (!usable() || v.size() != m_columns.size() || v[0].isValid())
        return false;
    // Each further value is checked against its own column, and a single misfit rejects the row.
    for (qsizetype i = 1; i < v.size(); ++i) {
        if (!fits(v[i], m_columns[i]))
            return false;
    }
    // A part names its message and its place in it, and says what it is.
    const QVariant &message = v[m_messageId];
    const QVariant &place = v[m_partId];
    const QVariant &type = v[m_contentType];
    // The message id must be an integer of at least 1, the part number an integer of at least 0,
    // and the content type a text. For example, part_id 0 passes, but message_id 0 fails.
    if (!isInteger(message) || rowInt64(message) < 1 || !isInteger(place) || rowInt64(place) < 0
        || type.metaType().id() != QMetaType::QString)
        return false;
    messageId = rowInt64(message);
    part = IOS5MmsParts::Part();
    part.rowid = row.rowid;
    part.partId = rowInt64(place);
    part.type = IOS5MmsParts::mediaType(rowText(type));
    // Only text/plain parts carry their data, decoded as UTF-8. Every other part keeps an empty
    // text.
    if (part.type == QLatin1String("text/plain"))
        part.text = QString::fromUtf8(rowBytes(v[m_data]));
    return true;
}

void DeletedMmsParts::offer(const Sqlite3File::_Row &row, bool wholeCell, int age)
{
    IOS5MmsParts::Part part;
    qint64 messageId = 0;
    if (!partOf(row, part, messageId))
        return;
    // Whole cell adds 2 and a known rowid adds 1. A whole cell with rowid 5 ranks 3, and a carved
    // row with no rowid ranks 0.
    const int rank = (wholeCell ? 2 : 0) + (part.rowid > 0 ? 1 : 0);
    std::vector<Found> &found = m_found[messageId];
    for (Found &f : found) {
        if (!samePart(f.part, part))
            continue;
        // rank / 2 compares only whole cell against carved. For example, a carved row of age 5 and
        // rank 1 still loses to a whole cell of age 2 and rank 2. Next comes the higher age, then
        // the full rank. A tie on all three keeps the image already held.
        if (rank / 2 > f.rank / 2 || (rank / 2 == f.rank / 2 && (age > f.age || (age == f.age && rank > f.rank))))
            f = {part, rank, age};
        // Each message holds at most one entry per part, so the search ends at the first match.
        return;
    }
    found.push_back({part, rank, age});
}

QList<IOS5MmsParts::Part> DeletedMmsParts::partsOf(qint64 messageId, const QList<IOS5MmsParts::Part> &live) const
{
    // Live parts stay as given. Found images only add parts whose number and type no live part
    // has.
    QList<IOS5MmsParts::Part> parts = live;
    const auto it = m_found.constFind(messageId);
    if (it != m_found.constEnd()) {
        for (const Found &f : it.value()) {
            const bool known = std::any_of(parts.cbegin(), parts.cend(),
                                           [&](const IOS5MmsParts::Part &p) { return samePart(p, f.part); });
            if (!known)
                parts.append(f.part);
        }
    }
    // The sort is stable, so a live part and a found one with equal part number and rowid keep
    // their order.
    std::stable_sort(parts.begin(), parts.end(), [](const IOS5MmsParts::Part &a, const IOS5MmsParts::Part &b) {
        return a.partId != b.partId ? a.partId < b.partId : a.rowid < b.rowid;
    });
    return parts;
}
