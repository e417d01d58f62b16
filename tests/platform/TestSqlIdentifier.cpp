// SPDX-License-Identifier: GPL-3.0-or-later
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "CaseName.h"
#include "SqlIdentifier.h"
#include "Sqlite3DB.h"

namespace
{

struct IdentifierCase
{
    std::string name;
    QString identifier;
    QString quoted;
};

class SqlIdentifierQuoting : public ::testing::TestWithParam<IdentifierCase>
{};

// Sorted.
QStringList tableNames(Sqlite3DB &db)
{
    QStringList names;
    Sqlite3Cursor c = db.queryThrow("SELECT name FROM sqlite_master WHERE type='table'");
    while (c.moveNext())
        names << c.getText(QStringLiteral("name"));
    names.sort();
    return names;
}

// The engine reads the quoted text as the one name given, wherever the
// wrapper writes it: a table and its column of that name are made, a row is
// inserted by name (Sqlite3Row) and read back, and the table's columns are
// listed (Sqlite3DB::tbInfo); the other table stays.
TEST_P(SqlIdentifierQuoting, TheEngineReadsTheGivenName)
{
    const IdentifierCase &c = GetParam();
    const QString quoted = quotedIdentifier(c.identifier);
    EXPECT_EQ(quoted, c.quoted);

    QTemporaryDir dir;
    Sqlite3DB db;
    db.openThrow(dir.filePath(QStringLiteral("q.db")), Sqlite3DB::ReadWriteCreate);
    db.executeThrow("CREATE TABLE other(x)");
    db.executeThrow(Sqlite3Sql(QStringLiteral("CREATE TABLE %1(%1)").arg(quoted)));
    Sqlite3Row row;
    row.set(c.identifier, 7);
    db.executeThrow(row.insertSql(quoted));

    QStringList expected{c.identifier, QStringLiteral("other")};
    expected.sort();
    EXPECT_EQ(tableNames(db), expected);
    Sqlite3Cursor values = db.queryThrow(Sqlite3Sql(QStringLiteral("SELECT %1 FROM %1").arg(quoted)));
    ASSERT_TRUE(values.moveNext());
    EXPECT_EQ(values.getInt64(0), 7);
    EXPECT_FALSE(values.moveNext());
    EXPECT_EQ(db.tbInfo(c.identifier).keys(), QList<QString>{c.identifier});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlIdentifierQuoting,
    ::testing::Values(
        IdentifierCase{"plain", QStringLiteral("message"), QStringLiteral("\"message\"")},
        IdentifierCase{"keyword", QStringLiteral("replace"), QStringLiteral("\"replace\"")},
        IdentifierCase{"inner_quotes", QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        IdentifierCase{"only_a_quote", QStringLiteral("\""), QStringLiteral("\"\"\"\"")},
        IdentifierCase{"empty", QString(), QStringLiteral("\"\"")},
        IdentifierCase{"non_ascii", QStringLiteral("gr\u00fc\u00dfe \u2713 \U0001F600"),
                       QStringLiteral("\"gr\u00fc\u00dfe \u2713 \U0001F600\"")},
        IdentifierCase{"statement_inside", QStringLiteral("x\"); DROP TABLE other; --"),
                       QStringLiteral("\"x\"\"); DROP TABLE other; --\"")},
        IdentifierCase{"other_quote_marks", QStringLiteral("[a] 'b' `c`"), QStringLiteral("\"[a] 'b' `c`\"")}),
    CaseName());

// A name holding a NUL cannot be written as SQL: the statement fails,
// instead of naming what stands before the NUL.
TEST(SqlIdentifier, ANameWithANulIsRefusedByTheEngine)
{
    const QString name = QStringLiteral("other") + QChar(u'\0') + QStringLiteral("x");
    const QString quoted = quotedIdentifier(name);
    EXPECT_EQ(quoted, QLatin1Char('"') + name + QLatin1Char('"'));

    QTemporaryDir dir;
    Sqlite3DB db;
    db.openThrow(dir.filePath(QStringLiteral("q.db")), Sqlite3DB::ReadWriteCreate);
    db.executeThrow("CREATE TABLE other(x)");
    EXPECT_THROW(db.executeThrow(Sqlite3Sql(QStringLiteral("CREATE TABLE %1(x)").arg(quoted))), std::runtime_error);
    EXPECT_THROW(db.queryThrow(Sqlite3Sql(QStringLiteral("SELECT * FROM %1").arg(quoted))), std::runtime_error);
    EXPECT_EQ(tableNames(db), QStringList{QStringLiteral("other")});
}

} // namespace
