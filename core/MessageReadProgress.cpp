// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageReadProgress.h"

#include <QObject>

#include "AbsMessageDb.h"
#include "ProgressChannel.h"
#include "Sqlite3Cursor.h"
#include "Sqlite3Sql.h"

namespace
{

// The bar's end is the read's own to reach.
constexpr int kMostShown = 99;

// The rows of the table that joins messages to conversations (iOS 6 on and
// local databases), or of the message table (iOS 5): counting the pairs the
// read goes through would cost a tenth of a second a million messages, the
// whole table's rows the engine counts in a few milliseconds.
qint64 countMessages(AbsMessageDb &db)
{
    db.ensureOpen();
    const QString table = db.tbInfo(QStringLiteral("chat_message_join")).isEmpty()
        ? QStringLiteral("message")
        : QStringLiteral("chat_message_join");
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(QStringLiteral("select count(*) from %1").arg(table)));
    return c.moveNext() ? c.getInt64(0) : 0;
}

} // namespace

MessageReadProgress::MessageReadProgress(AbsMessageDb &db, QObject *form)
    : m_db(db)
    , m_form(form)
{
    // Counting a large file takes a moment of its own, which Cancel reaches.
    m_db.setStopCheck([form] { return ProgressChannel::isCancelled(form); });
    m_count = countMessages(db);
    m_rowsBefore = m_db.rowsStepped();
    m_db.setStopCheck([this] { return check(); });
}

MessageReadProgress::~MessageReadProgress()
{
    m_db.setStopCheck({});
}

int MessageReadProgress::percent(qint64 rows, qint64 count)
{
    if (count <= 0 || rows <= 0)
        return 0;
    return int(qMin(double(kMostShown), 100.0 * double(rows) / double(count)));
}

bool MessageReadProgress::check()
{
    if (ProgressChannel::isCancelled(m_form))
        return true;
    const int now = percent(m_db.rowsStepped() - m_rowsBefore, m_count);
    // One post for each point the bar moves, whichever thread steps.
    int shown = m_shown.load(std::memory_order_relaxed);
    while (now > shown) {
        if (m_shown.compare_exchange_weak(shown, now, std::memory_order_relaxed)) {
            ProgressChannel::postUpdateProgress(m_form, QString(), now, QString());
            break;
        }
    }
    return false;
}
