// SPDX-License-Identifier: GPL-3.0-or-later
#include "TableSchema.h"

#include <QStringList>

namespace
{

// Kind End with empty text is returned at the end of the text and also for an unclosed quote.
struct Token
{
    enum Kind {
        End,
        Word,
        Quoted,
        String,
        Number,
        Punct
    } kind = End;
    QString text;
};

// Splits statement text into the tokens the column list needs.
class Tokens
{
public:
    explicit Tokens(const QString &text)
        : m_text(text)
    {}

    Token next()
    {
        skipSpaceAndComments();
        Token t;
        if (m_pos >= m_text.size())
            return t;
        const QChar c = m_text[m_pos];
        // A bracketed name closes at ']' and takes no doubling; quotes and backticks close on
        // their own character.
        if (c == u'"' || c == u'`' || c == u'[') {
            // A doubled quote stands for itself (not in brackets).
            t.kind = Token::Quoted;
            return delimited(t, c == u'[' ? QChar(u']') : c, c != u'[');
        }
        if (c == u'\'') {
            t.kind = Token::String;
            return delimited(t, QChar(u'\''), true);
        }
        if (c.isLetterOrNumber() || c == u'_' || c == u'$') {
            // A token starting with a digit is a Number and may take dots and letters, so "10.5"
            // and "1e5" are single tokens.
            t.kind = c.isDigit() ? Token::Number : Token::Word;
            while (m_pos < m_text.size()
                   && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_' || m_text[m_pos] == u'$'
                       || (t.kind == Token::Number && m_text[m_pos] == u'.')))
                t.text += m_text[m_pos++];
            return t;
        }
        // Any other character is a one-character Punct, so "<=" becomes two tokens.
        t.kind = Token::Punct;
        t.text = c;
        ++m_pos;
        return t;
    }

    bool failed() const { return m_failed; }

private:
    // The text up to the closing character of a quoted name or a string that
    // starts at the current place. An unclosed one means the statement cannot
    // be read.
    Token delimited(Token t, QChar close, bool doubledCloseIsText)
    {
        ++m_pos;
        while (m_pos < m_text.size()) {
            if (m_text[m_pos] == close) {
                // A doubled close is one literal character: 'it''s' reads as it's.
                if (doubledCloseIsText && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == close) {
                    t.text += close;
                    m_pos += 2;
                    continue;
                }
                ++m_pos;
                return t;
            }
            t.text += m_text[m_pos++];
        }
        // m_failed stays set, and the parser checks failed() after each token it takes.
        m_failed = true;
        return Token();
    }

    void skipSpaceAndComments()
    {
        while (m_pos < m_text.size()) {
            if (m_text[m_pos].isSpace()) {
                ++m_pos;
            } else if (m_text.mid(m_pos, 2) == QLatin1String("--")) {
                while (m_pos < m_text.size() && m_text[m_pos] != u'\n')
                    ++m_pos;
            } else if (m_text.mid(m_pos, 2) == QLatin1String("/*")) {
                const int end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                // An unclosed block comment uses up the rest of the text.
                m_pos = end < 0 ? m_text.size() : end + 2;
            } else {
                return;
            }
        }
    }

    QString m_text;
    int m_pos = 0;
    bool m_failed = false;
};

bool isWord(const Token &t, const char *word)
{
    return t.kind == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isPunct(const Token &t, char c)
{
    return t.kind == Token::Punct && t.text == QLatin1Char(c);
}

// These words end the type's words; "AS" stops the type before a generated column's expression.
bool startsConstraint(const Token &t)
{
    static const char *const words[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",      "UNIQUE", "CHECK",
                                        "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS"};
    for (const char *w : words) {
        if (isWord(t, w))
            return true;
    }
    return false;
}

// A table constraint at the start of an entry ends the column entries; every later entry is
// treated as a constraint.
bool startsTableConstraint(const Token &t)
{
    return isWord(t, "CONSTRAINT") || isWord(t, "PRIMARY") || isWord(t, "UNIQUE") || isWord(t, "CHECK")
        || isWord(t, "FOREIGN");
}

} // namespace

// Any statement it cannot follow gives an empty list: "CREATE TABLE t(id INTEGER PRIMARY KEY, name
// TEXT)" gives id (INTEGER, primary key) and name (TEXT).
QList<DeclaredColumn> declaredColumns(const QString &createTable)
{
    Tokens tokens(createTable);
    Token t = tokens.next();
    if (!isWord(t, "CREATE"))
        return {};
    t = tokens.next();
    if (isWord(t, "TEMP") || isWord(t, "TEMPORARY"))
        t = tokens.next();
    if (!isWord(t, "TABLE"))
        return {};
    t = tokens.next();
    if (isWord(t, "IF")) {
        if (!isWord(tokens.next(), "NOT") || !isWord(tokens.next(), "EXISTS"))
            return {};
        t = tokens.next();
    }
    // [schema.]name
    if (t.kind != Token::Word && t.kind != Token::Quoted && t.kind != Token::String)
        return {};
    t = tokens.next();
    if (isPunct(t, '.')) {
        t = tokens.next();
        if (t.kind != Token::Word && t.kind != Token::Quoted && t.kind != Token::String)
            return {};
        t = tokens.next();
    }
    // A statement without a parenthesised column list, such as CREATE TABLE ... AS SELECT, stops
    // here with an empty list.
    if (!isPunct(t, '('))
        return {};

    QList<DeclaredColumn> out;
    bool columnsDone = false;
    for (;;) {
        t = tokens.next();
        if (t.kind == Token::End || tokens.failed())
            return {};
        if (!columnsDone && startsTableConstraint(t))
            columnsDone = true;
        DeclaredColumn col;
        bool isColumn = !columnsDone;
        if (isColumn) {
            // A column name may be a bare word, a quoted name or a string literal.
            if (t.kind != Token::Word && t.kind != Token::Quoted && t.kind != Token::String)
                return {};
            col.column.name = t.text;
            t = tokens.next();
            // The type: words (and their size in parentheses) up to the
            // first constraint.
            QStringList type;
            // The type may span several words, such as "UNSIGNED BIG INT".
            while (t.kind == Token::Word && !startsConstraint(t)) {
                type.append(t.text);
                t = tokens.next();
            }
            // The size tokens are joined without spaces: "DECIMAL(10, 5)" becomes the type
            // "DECIMAL(10,5)".
            if (isPunct(t, '(') && !type.isEmpty()) {
                QString size = QStringLiteral("(");
                for (t = tokens.next(); t.kind != Token::End && !isPunct(t, ')'); t = tokens.next())
                    size += t.text;
                if (t.kind == Token::End)
                    return {};
                type.last() += size + QLatin1Char(')');
                t = tokens.next();
            }
            col.column.type = type.join(QLatin1Char(' '));
        }
        // Constraints (of the column, or a whole table constraint) up to the
        // comma or parenthesis that ends the entry.
        int depth = 0;
        Token previous;
        // depth counts nested parentheses, so commas inside CHECK(...) or a DEFAULT expression do
        // not end the entry.
        for (;; t = tokens.next()) {
            if (t.kind == Token::End || tokens.failed())
                return {};
            if (isPunct(t, '(')) {
                ++depth;
            } else if (isPunct(t, ')')) {
                if (depth == 0)
                    break;
                --depth;
            } else if (isPunct(t, ',') && depth == 0) {
                break;
            } else if (isColumn && depth == 0) {
                // Flags are set only at depth 0, so words inside a CHECK or DEFAULT expression set
                // nothing.
                if (isWord(t, "KEY") && isWord(previous, "PRIMARY"))
                    col.column.primaryKey = true;
                else if (isWord(t, "NULL") && isWord(previous, "NOT"))
                    col.column.notNull = true;
                else if (isWord(t, "UNIQUE"))
                    col.column.unique = true;
                else if (isWord(t, "DEFAULT"))
                    col.hasDefault = true;
            }
            previous = t;
        }
        if (isColumn)
            out.append(col);
        // The ')' at depth 0 closes the list; anything after it, such as WITHOUT ROWID, is not
        // read.
        if (isPunct(t, ')'))
            break;
    }
    return out;
}

QList<_SqliteCol> carvingColumns(const QList<DeclaredColumn> &declared, bool defaultsNeverNull)
{
    // At least two columns are needed, the first declared with exactly the type INTEGER and
    // PRIMARY KEY; "INT PRIMARY KEY" gives an empty list.
    if (declared.size() < 2 || !declared[0].column.primaryKey
        || declared[0].column.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0)
        return {};
    QList<_SqliteCol> out;
    out.reserve(declared.size());
    for (const DeclaredColumn &d : declared) {
        _SqliteCol c = d.column;
        // With defaultsNeverNull, a column that has a DEFAULT and for which anyFlag() is false is
        // marked notNull.
        if (defaultsNeverNull && d.hasDefault && !c.anyFlag())
            c.notNull = true;
        out.append(c);
    }
    return out;
}

// The first case-insensitive match wins; -1 when no column has the name.
int columnIndex(const QList<_SqliteCol> &columns, const QString &name)
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
