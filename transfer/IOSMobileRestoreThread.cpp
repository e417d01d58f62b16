// SPDX-License-Identifier: GPL-3.0-or-later
#include "IOSMobileRestoreThread.h"

#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

#include "BackupFolderLock.h"
#include "BackupFolderWait.h"
#include "Errors.h"
#include "HtmlEscape.h"
#include "IOSDevice.h"
#include "IOSMobileBackupThread.h"
#include "ProgressForm.h"
#include "ScopedConnection.h"
#include "ServiceUrl.h"
#include "backup2tool.h"

IOSMobileRestoreThread::IOSMobileRestoreThread(IOSDevice *device, const QDir &backupRoot, QObject *form,
                                               QObject *parent)
    : QThread(parent)
    , device(device)
    , backupRoot(backupRoot)
    , form(form)
    , tool(new backup2tool(device->handle, device->uniqueDeviceId, backupRoot))
{}

IOSMobileRestoreThread::~IOSMobileRestoreThread()
{
    // The tool belongs to the thread that made the worker, which is the one
    // that destroys it: it goes now, since that thread may never return to
    // its event loop to delete it later.
    if (tool && tool->thread() == QThread::currentThread())
        delete tool;
    else if (tool)
        tool->deleteLater();
}

QString IOSMobileRestoreThread::restoreErrorText(const QString &toolText)
{
    const QString text = htmlEscape(toolText);
    if (text.contains(QLatin1String("Find My iPhone must be disabled"), Qt::CaseInsensitive)) {
        const QString page = serviceUrl(QStringLiteral("/guides/how-to-disable-find-my-iphone.html")).toString();
        return tr("Please follow <a href=\"%1\"> this tutorial</a> to disable \"Find my iPhone\" first and then "
                  "restart your iPhone to try again.<br/><br/>")
            .arg(htmlEscape(page));
    }
    static const QRegularExpression noSpace(
        QStringLiteral("Insufficient free disk space on device to restore \\((\\d+) [^\\d]+ (\\d+)\\)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = noSpace.match(text);
    bool counted = false;
    const qulonglong required = match.hasMatch() ? match.captured(2).toULongLong(&counted) : 0;
    if (counted) {
        const double gib = double(required) / 1024 / 1024 / 1024;
        return tr("%1 GB free disk space on your device is required restore data.  Please remove some camera roll "
                  "videos from your device to computer to free up disk space first and then try again.")
            .arg(QString::number(gib, 'g', 1));
    }
    return text + tr("<br/><br/>Note: You can restart your device to try again.");
}

QString IOSMobileRestoreThread::restartByHandText(int messages, const QString &deviceName)
{
    return tr("%1 SMS were written to \"%2\", but it could not be restarted, and it shows them only once it has "
              "restarted. Please restart it by hand: hold its power button until it offers to power off, slide to "
              "power off, then turn it on again.")
        .arg(QString::number(messages), htmlEscape(deviceName));
}

void IOSMobileRestoreThread::backupUpdate(double pg, QString, QString)
{
    // Updates still queued when the dialog closed have nobody to show them.
    if (ProgressForm::isCancelled(form))
        return;
    const int progress = std::isfinite(pg) ? int(qBound(-1.0, pg, 100.0)) : -1;
    ProgressForm::postUpdateProgress(form, QString(), progress, QString());
}

void IOSMobileRestoreThread::run()
{
    ProgressForm::postUpdateProgress(form, tr("IDS_RESTORING_BACKUP_TO_IOS"), 0, QString());
    try {
        // Both connections end with this block: none outlives the run, and
        // progress is heard on this thread while the tool runs, so nothing
        // is left queued to reach the dialog after it.
        const ScopedConnection progress(
            connect(tool, &backup2tool::update, this, &IOSMobileRestoreThread::backupUpdate, Qt::DirectConnection));
        const ScopedConnection cancel(connect(form, SIGNAL(userCacel()), tool, SLOT(cancel())));
        if (ProgressForm::isCancelled(form))
            throw kWorkerCancelled;

        // The backup stays as it is checked until the tool has sent it.
        const QDir folder(IOSMobileBackupThread::deviceBackupPath(backupRoot, device->uniqueDeviceId));
        BackupFolderLock lock(folder);
        try {
            waitForBackupFolder(lock, folder, form, tr("IDS_RESTORING_BACKUP_TO_IOS"));
            const QStringList changed = changedStoredFiles(folder, m_expected);
            if (!changed.isEmpty())
                throw std::runtime_error(
                    tr("The backup in %1 was changed by another program after the messages "
                       "were written into it (%2). Nothing was sent to the iPhone: transfer "
                       "the messages again.")
                        .arg(QDir::toNativeSeparators(folder.absolutePath()), changed.join(QStringLiteral(", ")))
                        .toStdString());
        } catch (const std::exception &e) {
            // Nothing the device did: no advice to restart it.
            ProgressForm::postErrorOccurred(form, errorHtml(e));
            return;
        }

        backup2tool_param request;
        request.op = 1;
        tool->run(request);
        if (ProgressForm::isCancelled(form))
            throw kWorkerCancelled;
        m_phoneNeedsRestart = tool->restartPending();
        ProgressForm::postSucceed(form, QString());
    } catch (int) {
        // The dialog has closed already.
    } catch (const std::exception &e) {
        ProgressForm::postErrorOccurred(form, restoreErrorText(QString::fromUtf8(e.what())));
    }
}
