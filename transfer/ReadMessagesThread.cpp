// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadMessagesThread.h"

#include <exception>

#include "HtmlEscape.h"
#include "MessageOrder.h"
#include "MessageReadProgress.h"
#include "ProgressForm.h"

ReadMessagesThread::ReadMessagesThread(QSharedPointer<AbsMessageDb> db, MsgDataSet set, Part part,
                                       const QString &status, QObject *form, QObject *parent)
    : QThread(parent)
    , m_db(std::move(db))
    , m_set(std::move(set))
    , m_part(part)
    , m_status(status)
    , m_form(form)
{}

ReadMessagesThread::~ReadMessagesThread() = default;

void ReadMessagesThread::run()
{
    // The status line goes up with 0 before any reading, so the bar starts empty.
    ProgressForm::postUpdateProgress(m_form, m_status, 0, QString());
    // The stop check captures this local copy of the pointer rather than the thread object.
    QObject *form = m_form;
    try {
        if (m_part == Part::Messages) {
            // Held only while messages() runs, since its scope ends with this block.
            const MessageReadProgress progress(*m_db, m_form);
            m_db->messages(m_set, 0);
            if (m_order) {
                // The sorted list is filled only for Part::Messages with an order set; otherwise
                // sortedMessages() stays empty.
                m_sorted = m_set.messageList();
                sortMessages(m_sorted, *m_order);
            }
        } else {
            // A phone's conversations come with the date of their newest
            // message, a pass over every message: Cancel reaches it.
            m_db->setStopCheck([form] { return ProgressForm::isCancelled(form); });
            m_db->chats(m_set);
            m_db->setStopCheck({});
        }
    } catch (const std::exception &e) {
        // The stop check is cleared on the failure path too, so later reads of the shared database
        // are not stopped by this dialog's Cancel.
        m_db->setStopCheck({});
        // Stopped by Cancel: the dialog has ended already.
        if (ProgressForm::isCancelled(m_form))
            return;
        ProgressForm::postErrorOccurred(m_form, m_errorWords.arg(errorHtml(e)));
        return;
    }
    // A Cancel that comes after a completed read also ends without postSucceed.
    if (ProgressForm::isCancelled(m_form))
        return;
    ProgressForm::postSucceed(m_form, QString());
}
