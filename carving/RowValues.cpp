// SPDX-License-Identifier: GPL-3.0-or-later
#include "RowValues.h"

#include <cmath>
#include <limits>

// Clamping instead of casting keeps a large value large: 4294967297 would wrap to 1 under a plain
// cast but gives 2147483647 here.
int saturatedInt(qint64 n)
{
    if (n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (n < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(n);
}

qint64 rowInt64(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    // A real is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN has no integer and
    // gives 0.
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d))
            return 0;
        // 2^63 as a double; every double below it converts.
        if (d >= 9223372036854775808.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    default:
        return 0;
    }
}

int rowInt(const QVariant &value)
{
    return saturatedInt(rowInt64(value));
}

QString rowText(const QVariant &value)
{
    return value.isValid() ? value.toString() : QString();
}

QByteArray rowBytes(const QVariant &value)
{
    // Only blobs and texts give bytes; an integer or a real gives an empty array, not its decimal
    // form.
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QString:
        return value.toString().toUtf8();
    default:
        return QByteArray();
    }
}
