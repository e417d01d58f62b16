// SPDX-License-Identifier: GPL-3.0-or-later
#include "_SqliteCol.h"

_SqliteCol::_SqliteCol(const QString &name, const QString &type, bool notNull, bool unique, bool primaryKey)
    : name(name)
    , type(type)
    , notNull(notNull)
    , unique(unique)
    , primaryKey(primaryKey)
{}

// The affinity rules of SQLite, applied in its order: INT, then CHAR/CLOB/TEXT,
// then BLOB or no type, then REAL/FLOA/DOUB, else NUMERIC.
bool _SqliteCol::isInteger() const
{
    // "INT" anywhere in the type counts: "BIGINT" and "POINT" both give integer.
    return type.contains(QLatin1String("INT"), Qt::CaseInsensitive);
}

bool _SqliteCol::isText() const
{
    // Each test first rules out the earlier rules, so a type matches exactly one of the five
    // tests.
    if (isInteger())
        return false;
    return type.contains(QLatin1String("CHAR"), Qt::CaseInsensitive)
        || type.contains(QLatin1String("CLOB"), Qt::CaseInsensitive)
        || type.contains(QLatin1String("TEXT"), Qt::CaseInsensitive);
}

bool _SqliteCol::isBlob() const
{
    if (isInteger() || isText())
        return false;
    // An empty or blank declared type counts as blob, as SQLite gives such columns no affinity.
    return type.trimmed().isEmpty() || type.contains(QLatin1String("BLOB"), Qt::CaseInsensitive);
}

bool _SqliteCol::isReal() const
{
    if (isInteger() || isText() || isBlob())
        return false;
    // "FLOATING POINT" never reaches this test: it contains "INT", so isInteger has already
    // claimed it.
    return type.contains(QLatin1String("REAL"), Qt::CaseInsensitive)
        || type.contains(QLatin1String("FLOA"), Qt::CaseInsensitive)
        || type.contains(QLatin1String("DOUB"), Qt::CaseInsensitive);
}

bool _SqliteCol::isNumeric() const
{
    // A type that matches none of the tests is numeric, for example "DECIMAL(10,2)" or "BOOLEAN".
    return !isInteger() && !isText() && !isBlob() && !isReal();
}
