// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

#include <QtGlobal>

class AbsMessageDb;
class QObject;

// Moves a progress dialog's bar while every message of a database is read
// into a record set, and lets the dialog's Cancel stop the read inside the
// database engine.
//
// The engine tells nothing of the rows a statement has handed out, and the
// readers step their rows on threads of their own; what it does report is a
// call of the connection's stop check every 4096 of its steps
// (Sqlite3DB::setStopCheck). Stepping one joined message row takes about two
// steps for each column of the message table (62 to 89 steps a row measured
// on the phones' layouts, 66 on a local database), so the checks made against
// those expected for the messages counted first tell how far the read has
// come. The estimate leans low; the bar stays short of its end until the
// read is over.
class MessageReadProgress
{
public:
    // Counts db's messages (opening it) and installs the stop check; throws
    // what the count throws. form: the dialog, reached only through
    // ProgressChannel (ProgressChannel.h).
    MessageReadProgress(AbsMessageDb &db, QObject *form);
    // Takes the stop check off again; on the thread that made this.
    ~MessageReadProgress();
    MessageReadProgress(const MessageReadProgress &) = delete;
    MessageReadProgress &operator=(const MessageReadProgress &) = delete;

    // The messages counted.
    qint64 messageCount() const { return m_count; }
    // The share of the read done, 0 to 99, after so many checks of a read of
    // count messages in a message table of so many columns.
    static int percent(qint64 checks, qint64 count, int columns);

private:
    // Called by the engine, on whichever thread steps the connection.
    bool check();

    AbsMessageDb &m_db;
    QObject *m_form;
    qint64 m_count = 0;
    int m_columns = 0;
    std::atomic<qint64> m_checks{0};
    std::atomic<int> m_shown{0};
};
