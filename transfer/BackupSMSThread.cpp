// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSMSThread.h"

#include "Errors.h"
#include "HtmlEscape.h"
#include "MessageOrder.h"
#include "ProgressForm.h"
#include "WorkerProgress.h"

namespace
{

// How many messages ahead of the one written its record is fetched into the
// cache: a backup of messages stored already spends most of its time waiting
// for each record, spread as they are over memory.
constexpr qsizetype kPrefetch = 8;

// Between changes of the percentage, the dialog's Cancel and the progress
// are looked at every this many messages: asking the dialog costs about a
// microsecond, and the clock of the progress one more read of it, where a
// message stored already takes a fraction of one; a thousand messages keep
// Cancel answered within milliseconds.
constexpr int kCheckEvery = 1024;

// Whether no message of the list is ordered before one in front of it: with
// dates and keys both never falling, msgLessThan(later, earlier) is false for
// every pair, so a stable sort would leave the list as it is. Lists read in
// key order from a store that keeps its dates rising pass in one cheap pass.
bool alreadyOldestFirst(const QList<_MsgMessage *> &messages)
{
    for (qsizetype i = 1; i < messages.size(); ++i) {
        const _MsgMessage *before = messages.at(i - 1);
        const _MsgMessage *after = messages.at(i);
        if (after->date < before->date || after->_key < before->_key)
            return false;
    }
    return true;
}

} // namespace

BackupSMSThread::BackupSMSThread(const QList<_MsgMessage *> &messages, const QDir &folder, const QString &country,
                                 QObject *form, QObject *parent)
    : QThread(parent)
    , m_messages(messages)
    , m_form(form)
    , m_export(folder, country)
{
    if (!alreadyOldestFirst(m_messages))
        sortMessages(m_messages, Qt::AscendingOrder);
}

BackupSMSThread::~BackupSMSThread() = default;

void BackupSMSThread::run()
{
    ProgressForm::postUpdateProgress(m_form, tr("IDS_BACKING_UP_SMS"), 0, QString());
    const int total = int(m_messages.size());
    WorkerProgress progress(total);
    int n = 0;
    int lastPercent = -1;
    qsizetype copiedBefore = 0;
    m_committed = false;
    try {
        m_export.begin();
        m_export.expectMessages(m_messages);
        for (qsizetype i = 0; i < total; ++i) {
            const _MsgMessage *message = m_messages.at(i);
            if (i + kPrefetch < total) {
                if (const _MsgMessage *coming = m_messages.at(i + kPrefetch)) {
                    __builtin_prefetch(&coming->item_type);
                    __builtin_prefetch(static_cast<const void *>(&coming->chat));
                }
            }
            // Cancel and the progress are looked at when the percentage
            // changes, after a message whose files were copied, and every
            // so many messages between.
            ++n;
            const int percent = WorkerProgress::percent(n, total);
            const qsizetype copied = m_export.copiedFileCount();
            if (percent != lastPercent || n == total || n % kCheckEvery == 0 || copied != copiedBefore) {
                lastPercent = percent;
                copiedBefore = copied;
                if (ProgressForm::isCancelled(m_form))
                    throw kWorkerCancelled;
                if (progress.due(n))
                    ProgressForm::postUpdateProgress(m_form, tr("IDS_BACKING_UP_SMS"), percent,
                                                     tr("SMS: %1/%2").arg(n).arg(total));
            }
            m_export.write(message);
        }
        m_export.end();
        m_committed = true;
    } catch (int) {
        // The user cancelled; the dialog has closed already.
        m_export.abort();
        return;
    } catch (const std::exception &e) {
        m_export.abort();
        ProgressForm::postErrorOccurred(m_form,
                                        errorHtml(localDatabaseFailureText(m_export.db().rootDir().absolutePath(), e)));
        return;
    }
    ProgressForm::postSucceed(m_form, tr("IDS_SUC_BACKUP_%1_SMS").arg(n));
}
