// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupFolderWait.h"

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>

#include "BackupFolderLock.h"
#include "Errors.h"
#include "ProgressForm.h"

namespace
{

// How often the lock is tried again while another copy holds it.
constexpr unsigned long kPollMs = 100;

// Looks the text up under the context "BackupFolderWait", so its translations are kept apart from
// those of any class.
QString tr(const char *text)
{
    return QCoreApplication::translate("BackupFolderWait", text);
}

} // namespace

void waitForBackupFolder(BackupFolderLock &lock, const QDir &folder, QObject *form, const QString &status)
{
    const QString name = QDir::toNativeSeparators(folder.absolutePath());
    // The first try comes before any message, so a lock that nobody holds changes nothing on the
    // dialog.
    BackupFolderLock::Result result = lock.tryLock();
    if (result == BackupFolderLock::Result::Busy) {
        ProgressForm::postUpdateProgress(
            form,
            tr("Another copy of this program is changing the backup in %1. Waiting for it to finish...").arg(name), -1,
            QString());
        // Tries again every kPollMs (100 ms), checking Cancel between tries, until the answer is
        // anything but Busy.
        while ((result = lock.tryLock()) == BackupFolderLock::Result::Busy) {
            if (ProgressForm::isCancelled(form))
                throw kWorkerCancelled;
            QThread::msleep(kPollMs);
        }
        // Puts the caller's status back in place of the waiting message.
        ProgressForm::postUpdateProgress(form, status, -1, QString());
    }
    // Checked whether or not there was a wait, since the loop can also end with Unavailable.
    if (result == BackupFolderLock::Result::Unavailable)
        throw std::runtime_error(
            tr("The backup in %1 cannot be locked for writing: %2").arg(name, lock.error()).toStdString());
}
