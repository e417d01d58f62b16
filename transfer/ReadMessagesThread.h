// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include "AbsMessageDb.h"
#include "MsgDataSet.h"

#include <optional>

// Reads a message source's database into a record set under the progress
// dialog, off the window's thread: a large one takes seconds. The bar moves
// with the messages read (MessageReadProgress), and Cancel stops the read
// inside the database engine; the run then ends without a word, and what was
// read by then stays in the set as it was read. A failure ends the dialog
// with the failure's words.
//
// While it runs, the database and the set are this thread's alone: the
// caller touches neither until the thread has finished.
class ReadMessagesThread : public QThread
{
    Q_OBJECT

public:
    enum class Part {
        Conversations, // chats: the conversations and their handles
        Messages,      // messages of every conversation, with the conversations
    };

    // status: the dialog's line while the read runs.
    ReadMessagesThread(QSharedPointer<AbsMessageDb> db, MsgDataSet set, Part part, const QString &status, QObject *form,
                       QObject *parent = nullptr);
    ~ReadMessagesThread() override;

    // The words of a failure, with %1 for the failure's own (as rich text);
    // by default those alone.
    void setErrorWords(const QString &words) { m_errorWords = words; }
    // After a read of the messages, every message of the set is also listed
    // in this order (sortMessages): sorting a million of them takes the
    // window's thread a noticeable moment.
    void sortMessagesBy(Qt::SortOrder order) { m_order = order; }
    // That list, once the run has succeeded; read after the thread has ended.
    const QList<_MsgMessage *> &sortedMessages() const { return m_sorted; }

protected:
    void run() override;

private:
    QSharedPointer<AbsMessageDb> m_db;
    MsgDataSet m_set;
    Part m_part;
    QString m_status;
    QString m_errorWords = QStringLiteral("%1");
    std::optional<Qt::SortOrder> m_order;
    QList<_MsgMessage *> m_sorted;
    QObject *m_form;
};
