// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeleteMessagesThread.h"

#include "Errors.h"
#include "HtmlEscape.h"
#include "IOS6MessageDb.h"
#include "ProgressForm.h"
#include "WorkerProgress.h"

DeleteMessagesThread::DeleteMessagesThread(IOS6MessageDb *db, const QList<_MsgMessage *> *messages, QObject *form,
                                           QObject *parent)
    : QThread(parent)
    , m_db(db)
    , m_messages(messages)
    , m_form(form)
{}

DeleteMessagesThread::~DeleteMessagesThread() = default;

void DeleteMessagesThread::run()
{
    // Reset so a second start reports only its own run.
    m_deleted = 0;
    m_committed = false;
    ProgressForm::postUpdateProgress(m_form, tr("IDS_DELETING_LOCAL_DB_MESSAGES"), 0, QString());
    // A null list counts as no messages: the transaction still opens and commits with nothing
    // deleted.
    const int total = m_messages ? int(m_messages->size()) : 0;
    WorkerProgress progress(total);
    int deleted = 0;
    auto rollback = [this] {
        // Called before ending the transaction, while it is still open.
        m_db->deletesRolledBack();
        try {
            m_db->endTransaction(false);
        } catch (const std::exception &e) {
            // The connection still holds the open transaction; closing it
            // discards it, and the next use opens afresh.
            qWarning("DeleteMessagesThread rollback failed. %s", e.what());
            m_db->close();
        }
    };
    try {
        m_db->beginTransaction();
        m_db->beginDeletes();
        // n counts messages done, from 1 to total, so the progress shows complete at the last one;
        // the record is at n - 1.
        for (int n = 1; n <= total; ++n) {
            if (ProgressForm::isCancelled(m_form))
                throw kWorkerCancelled;
            if (progress.due(n))
                ProgressForm::postUpdateProgress(m_form, QString(), WorkerProgress::percent(n, total), QString());
            // A message with no row in the database returns false and is not counted.
            if (m_db->deleteMessage(m_messages->at(n - 1)))
                ++deleted;
        }
        m_db->endDeletes();
        m_db->endTransaction(true);
        // Set only once the commit has returned, so a commit that throws leaves it false.
        m_committed = true;
    } catch (int) {
        rollback();
        return;
    } catch (const std::exception &e) {
        rollback();
        ProgressForm::postErrorOccurred(m_form, errorHtml(localDatabaseFailureText(m_db->rootDir().absolutePath(), e)));
        return;
    }
    // Stored only after success, so a cancelled or failed run reports 0.
    m_deleted = deleted;
    ProgressForm::postSucceed(m_form, tr("IDS_SUC_DELETE_%1_MESSAGES").arg(deleted));
}
