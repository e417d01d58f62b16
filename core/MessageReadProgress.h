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
// The readers step their rows on threads of their own; the engine calls the
// connection's stop check every few thousand of its steps
// (Sqlite3DB::setStopCheck), on whichever thread steps. There the rows the
// connection has handed out since the messages were counted
// (Sqlite3DB::rowsStepped) tell how far the read has come: mostly message
// rows, with the few of conversations and senders before them. The bar
// stays short of its end until the read is over.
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
    // The share of the read done, 0 to 99, after so many rows of a read of
    // count messages.
    static int percent(qint64 rows, qint64 count);

private:
    // Called by the engine, on whichever thread steps the connection.
    bool check();

    AbsMessageDb &m_db;
    QObject *m_form;
    qint64 m_count = 0;
    // The connection's rows before the read.
    qint64 m_rowsBefore = 0;
    std::atomic<int> m_shown{0};
};
