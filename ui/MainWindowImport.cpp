// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include <QFileInfo>
#include <QSharedPointer>

#include <exception>

#include "BackupManifest.h"
#include "Errors.h"
#include "HtmlEscape.h"
#include "ITunesCacheSMSThread.h"
#include "ITunesReadSMSThread.h"
#include "LoadItunesBackupDlg.h"
#include "MessageBoxes.h"
#include "MsgDataSet.h"
#include "PasscodeDlg.h"
#include "ProgressForm.h"
#include "WorkerStage.h"
#include "_LocalDBItemNode.h"

// The empty name means no database was picked beforehand, so importMessages later proposes one
// made from the phone's name.
void MainWindow::miImportItunes()
{
    QString targetName;
    importMessages(targetName);
}

void MainWindow::miImportToLocalDb()
{
    const AbsTreeItemModel::_ItemNode *node = currentNode();
    // The import only goes into a local database node; any other current node, or none, does
    // nothing.
    if (!node || node->type != _LocalDBItemNode::Type)
        return;
    QString targetName = node->name;
    importMessages(targetName);
}

// Each step runs only if the one before it succeeded, and any cancel or failure returns before
// anything is stored. targetName is filled in here when it comes in empty.
void MainWindow::importMessages(QString &targetName)
{
    QSharedPointer<BackupManifest> backup;
    {
        LoadItunesBackupDlg chooser(this);
        if (chooser.exec() != QDialog::Accepted)
            return;
        // The dialog is gone once its scope ends; the shared pointer keeps the chosen backup alive
        // after it.
        backup = chooser.selectedBackup();
    }
    if (!backup)
        return;

    if (backup->info.isEncrypted) {
        PasscodeDlg passcode(backup.data(), this);
        if (passcode.exec() != QDialog::Accepted)
            return;
    }

    try {
        backup->loadFiles();
    } catch (const std::exception &e) {
        // The message is chosen by checking, in order, whether the folder still exists, then
        // whether Manifest.mbdb exists, and only otherwise quoting the exception's text.
        const QString folder = elidedName(QDir::toNativeSeparators(backup->folder.absolutePath()));
        QString text;
        if (!backup->folder.exists())
            text = tr("The iTunes Backup %1 is no longer there: it was moved or deleted after the list was made. "
                      "Choose it again where it is now.")
                       .arg(folder);
        else if (!QFileInfo::exists(backup->folder.filePath(QStringLiteral("Manifest.mbdb"))))
            text = tr("The iTunes Backup %1 has no Manifest.mbdb: the backup is not complete. Make a new backup of "
                      "the phone, then import that one.")
                       .arg(folder);
        else
            // The catalogue's own words rarely say which file they are about.
            text = tr("%1 in the iTunes Backup %2 cannot be read: %3")
                       .arg(QStringLiteral("Manifest.mbdb"), folder, QString::fromUtf8(e.what()));
        // The text holds paths and exception text, so it is escaped before being shown as HTML.
        showError(htmlEscape(text));
        return;
    }

    QDir cacheDir;
    {
        // The worker tells of its failure itself; a cancel needs no word.
        ProgressForm form(QString(), this);
        ITunesCacheSMSThread thread(backup.data(), &form, this);
        if (!runWorkerStage(form, thread))
            return;
        // The folder filled by the caching worker is what the reading worker below reads from.
        cacheDir = thread.cacheDir();
    }

    // A phone's file may take long to read, or never end: the read runs
    // where the dialog's Cancel reaches it, and a cancel stores nothing.
    MsgDataSet set;
    {
        ProgressForm form(QString(), this);
        ITunesReadSMSThread thread(backup->folder.absolutePath(), cacheDir, &form, this);
        if (!runWorkerStage(form, thread))
            return;
        set = thread.messages();
    }

    try {
        if (targetName.isEmpty())
            targetName = backup->info.deviceName + QStringLiteral("_Backup");
        backupMessagesToLocalDb(targetName, set.messageList());
    } catch (const std::exception &e) {
        // The failure is logged as well as shown.
        qWarning("%s", e.what());
        showError(errorHtml(e));
    }
}
