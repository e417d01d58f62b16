// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3Stmt.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

#include "Sqlite3Holder.h"
#include "Sqlite3Sql.h"

Sqlite3Stmt::Sqlite3Stmt(sqlite3 *db, const QString &sql, std::shared_ptr<Sqlite3Holder> holder,
                         std::shared_ptr<RowCount> rows)
    : m_holder(std::move(holder))
    , m_rows(std::move(rows))
    , m_db(db)
    , m_sql(sql)
{
    // The holder is checked before anything touches the connection, even preparation.
    m_holder->check("Sqlite3Stmt::Sqlite3Stmt");
    if (!db)
        throw std::runtime_error("database is not open");
    const QByteArray utf8 = sql.toUtf8();
    // The length is given in bytes, and only the first statement in the text is prepared; any text
    // after it is ignored.
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before finalize, which may replace the connection's error.
        const std::string msg = std::string(sqlite3_errmsg(db));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw std::runtime_error(msg);
    }
    // Text of only whitespace or comments prepares with SQLITE_OK but yields no statement.
    if (!m_stmt)
        throw std::runtime_error("empty statement: " + sql.toStdString());
    const int n = sqlite3_column_count(m_stmt);
    m_lowerIndex.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Names are lowercased so that look-ups in any letter case hit. When a result has
        // duplicate names, such as two "id" columns from a join, the first column keeps the index.
        const QString name = QString::fromUtf8(sqlite3_column_name(m_stmt, i)).toLower();
        if (!m_lowerIndex.contains(name))
            m_lowerIndex.insert(name, i);
    }
}

Sqlite3Stmt::~Sqlite3Stmt()
{
    // Finalizing is a use of the connection too, so it is checked.
    m_holder->check("Sqlite3Stmt::~Sqlite3Stmt");
    sqlite3_finalize(m_stmt);
}

void Sqlite3Stmt::fail(const char *what) const
{
    Q_UNUSED(what);
    // The message is the connection's latest error; what is not used.
    throw std::runtime_error(std::string(sqlite3_errmsg(m_db)));
}

void Sqlite3Stmt::bind(const Sqlite3Sql &sql)
{
    m_holder->check("Sqlite3Stmt::bind");
    // Reset and clear come first, so a reused statement starts fresh and placeholders not given
    // this time are NULL; m_bound is emptied only once SQLite no longer points at its bytes.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_bound.clear();
    hasRow = false;
    m_rowColumns = 0;
    const QList<Sqlite3Param> &params = sql.params();
    const int placeholders = sqlite3_bind_parameter_count(m_stmt);
    // Fewer parameters than placeholders is allowed, since the rest stay NULL; more is an error
    // naming both counts and the statement.
    if (params.size() > placeholders) {
        throw std::runtime_error(QStringLiteral("%1 parameters given for %2 placeholders: %3")
                                     .arg(params.size())
                                     .arg(placeholders)
                                     .arg(m_sql)
                                     .toStdString());
    }
    for (int i = 0; i < params.size(); ++i) {
        const Sqlite3Param &param = params.at(i);
        // SQLite numbers its parameters from 1.
        const int pos = i + 1;
        int rc = SQLITE_OK;
        switch (param.kind) {
        case Sqlite3Param::Null:
            rc = sqlite3_bind_null(m_stmt, pos);
            break;
        case Sqlite3Param::Integer:
            rc = sqlite3_bind_int64(m_stmt, pos, param.integer);
            break;
        case Sqlite3Param::Real:
            rc = sqlite3_bind_double(m_stmt, pos, param.real);
            break;
        case Sqlite3Param::EmptyText:
            // The empty literal outlives every statement, so SQLite may keep pointing at it.
            rc = sqlite3_bind_text(m_stmt, pos, "", 0, SQLITE_STATIC);
            break;
        case Sqlite3Param::EmptyBlob:
            rc = sqlite3_bind_zeroblob(m_stmt, pos, 0);
            break;
        case Sqlite3Param::Blob: {
            // Shared with the parameter, not copied; bytes the array does
            // not own (raw data) may go before the row is read, and are.
            QByteArray blob = param.blob;
            if (!blob.data_ptr().d_ptr())
                blob = QByteArray(blob.constData(), blob.size());
            m_bound.append(blob);
            // The bytes bound are those of the element kept in m_bound, and they stay put when
            // later appends move the list's elements.
            const QByteArray &b = m_bound.constLast();
            rc = sqlite3_bind_blob64(m_stmt, pos, b.constData(), sqlite3_uint64(b.size()), SQLITE_STATIC);
            break;
        }
        case Sqlite3Param::Text: {
            // Each text is converted to UTF-8 once and held in m_bound; its length is given in
            // bytes, so no terminator is needed.
            m_bound.append(param.text.toUtf8());
            const QByteArray &t = m_bound.constLast();
            rc = sqlite3_bind_text64(m_stmt, pos, t.constData(), sqlite3_uint64(t.size()), SQLITE_STATIC, SQLITE_UTF8);
            break;
        }
        }
        // A failure throws SQLite's message; bindings made so far stay until the next bind or
        // reset.
        if (rc != SQLITE_OK)
            fail("bind");
    }
}

bool Sqlite3Stmt::step()
{
    m_holder->check("Sqlite3Stmt::step");
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        hasRow = true;
        // The count is of this row's columns, and it is kept so that isRowColumn need not ask
        // SQLite on every read.
        m_rowColumns = sqlite3_data_count(m_stmt);
        // One thread steps the connection at a time: a plain add, which
        // readers on other threads see whole.
        m_rows->store(m_rows->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    hasRow = false;
    m_rowColumns = 0;
    if (rc == SQLITE_DONE)
        return false;
    // Keep the message before reset() replaces it.
    const std::string msg(sqlite3_errmsg(m_db));
    // The statement is reset so it can be used again after the error.
    sqlite3_reset(m_stmt);
    throw std::runtime_error(msg);
}

void Sqlite3Stmt::reset()
{
    m_holder->check("Sqlite3Stmt::reset");
    hasRow = false;
    m_rowColumns = 0;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    // The bytes are released only after clear_bindings, so SQLite never points at freed memory.
    m_bound.clear();
}

int Sqlite3Stmt::columnCount() const
{
    m_holder->check("Sqlite3Stmt::columnCount");
    return sqlite3_column_count(m_stmt);
}

int Sqlite3Stmt::columnIndex(const QString &name) const
{
    m_holder->check("Sqlite3Stmt::columnIndex");
    // The slot follows from where the characters lie; only the same
    // characters give the kept index.
    RecentName &recent = m_recent[(quintptr(name.constData()) >> 3) % kRecentNames];
    if (recent.where == name.constData() && QStringView(recent.name) == QStringView(name))
        return recent.index;
    int index;
    // The exact-case cache is tried first. On a miss the lowercase index answers, and the result,
    // even -1, is kept so that the name is not lowercased again.
    auto it = m_exactIndex.constFind(name);
    if (it != m_exactIndex.constEnd()) {
        index = it.value();
    } else {
        index = m_lowerIndex.value(name.toLower(), -1);
        // A copy of its own: the name may lie in the caller's buffer.
        m_exactIndex.insert(QString(name.constData(), name.size()), index);
    }
    // Each ask overwrites its slot, so two names that share a slot just replace each other.
    recent.where = name.constData();
    recent.name = QString(name.constData(), name.size());
    recent.index = index;
    return index;
}

QString Sqlite3Stmt::columnName(int index) const
{
    m_holder->check("Sqlite3Stmt::columnName");
    return QString::fromUtf8(sqlite3_column_name(m_stmt, index));
}

bool Sqlite3Stmt::isNull(int index) const
{
    m_holder->check("Sqlite3Stmt::isNull");
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

qint64 Sqlite3Stmt::int64At(int index) const
{
    m_holder->check("Sqlite3Stmt::int64At");
    return sqlite3_column_int64(m_stmt, index);
}

double Sqlite3Stmt::doubleAt(int index) const
{
    m_holder->check("Sqlite3Stmt::doubleAt");
    return sqlite3_column_double(m_stmt, index);
}

QString Sqlite3Stmt::textAt(int index) const
{
    m_holder->check("Sqlite3Stmt::textAt");
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
    // A NULL column gives a null QString, unlike an empty text; column_bytes is asked after
    // column_text so it measures the UTF-8 form.
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
}

QByteArrayView Sqlite3Stmt::utf8At(int index) const
{
    m_holder->check("Sqlite3Stmt::utf8At");
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, index));
    if (!text)
        return QByteArrayView();
    return QByteArrayView(text, sqlite3_column_bytes(m_stmt, index));
}

QByteArray Sqlite3Stmt::blobAt(int index) const
{
    m_holder->check("Sqlite3Stmt::blobAt");
    const void *data = sqlite3_column_blob(m_stmt, index);
    const int size = sqlite3_column_bytes(m_stmt, index);
    // NULL and zero-length blobs both come back as a null array here; valueAt tells them apart by
    // the column type.
    if (!data || size <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), size);
}

QVariant Sqlite3Stmt::valueAt(int index) const
{
    m_holder->check("Sqlite3Stmt::valueAt");
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(int64At(index)));
    case SQLITE_FLOAT:
        return QVariant(doubleAt(index));
    case SQLITE_TEXT:
        return QVariant(textAt(index));
    case SQLITE_BLOB: {
        QByteArray b = blobAt(index);
        // A zero-length blob becomes an empty, non-null array, so the variant is not taken for
        // NULL.
        if (b.isNull())
            b = QByteArray("");
        return QVariant(b);
    }
    default:
        // SQLITE_NULL, like any other type, gives an invalid variant.
        return QVariant();
    }
}
