// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include <QSharedPointer>

#include <exception>

#include "BackupManifest.h"
#include "CachedMessageDb.h"
#include "HtmlEscape.h"
#include "ITunesCacheSMSThread.h"
#include "LoadItunesBackupDlg.h"
#include "MessageBoxes.h"
#include "MsgDataSet.h"
#include "PasscodeDlg.h"
#include "ProgressForm.h"
#include "Sqlite3DB.h"
#include "WorkerStage.h"
#include "_LocalDBItemNode.h"

namespace
{

// Where the phone keeps its messages, as a backup's user knows the file.
const QString kBackupSmsDb = QStringLiteral("Library/SMS/sms.db");

// The words for a failure to read the messages copied out of a backup: they
// name the file in the backup, never the copy in the program's cache, and
// say so when the file holds no messages at all (an empty file, or one that
// is no database).
QString backupDatabaseError(const BackupManifest &backup, const QString &copy, const QString &failure)
{
    const QString folder = QDir::toNativeSeparators(backup.folder.absolutePath());
    // The copy's path means nothing to the user: it stands for the file.
    const auto named = [&](const QString &text) {
        return QString(text).replace(QDir::toNativeSeparators(copy), kBackupSmsDb);
    };
    try {
        Sqlite3DB db;
        db.openThrow(copy, Sqlite3DB::ReadOnly);
        if (db.tbInfo(QStringLiteral("message")).isEmpty())
            return MainWindow::tr("%1 in the iTunes Backup %2 is not a message database.").arg(kBackupSmsDb, folder);
    } catch (const std::exception &e) {
        return MainWindow::tr("%1 in the iTunes Backup %2 is not a message database: %3")
            .arg(kBackupSmsDb, folder, named(QString::fromUtf8(e.what())));
    }
    return MainWindow::tr("The messages of %1 in the iTunes Backup %2 cannot be read: %3")
        .arg(kBackupSmsDb, folder, named(failure));
}

} // namespace

void MainWindow::miImportItunes()
{
    QString targetName;
    importMessages(targetName);
}

void MainWindow::miImportToLocalDb()
{
    const AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node || node->type != _LocalDBItemNode::Type)
        return;
    QString targetName = node->name;
    importMessages(targetName);
}

void MainWindow::importMessages(QString &targetName)
{
    QSharedPointer<BackupManifest> backup;
    {
        LoadItunesBackupDlg chooser(this);
        if (chooser.exec() != QDialog::Accepted)
            return;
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
        // The catalogue's own words rarely say which file they are about.
        showError(tr("%1 in the iTunes Backup %2 cannot be read: %3")
                      .arg(QStringLiteral("Manifest.mbdb"), QDir::toNativeSeparators(backup->folder.absolutePath()),
                           QString::fromUtf8(e.what()))
                      .toHtmlEscaped());
        return;
    }

    QDir cacheDir;
    {
        // The worker tells of its failure itself; a cancel needs no word.
        ProgressForm form(QString(), this);
        ITunesCacheSMSThread thread(backup.data(), &form, this);
        if (!runWorkerStage(form, thread))
            return;
        cacheDir = thread.cacheDir();
    }

    MsgDataSet set = MsgDataSet::create();
    try {
        const QSharedPointer<AbsMessageDb> db = openCachedMessageDb(cacheDir, QString());
        db->messages(set, 0);
        // The cached copy is not needed open while the messages are stored.
        db->close();
    } catch (const std::exception &e) {
        const QString text = backupDatabaseError(*backup, cacheDir.absoluteFilePath(QLatin1String(kCachedSmsDbPath)),
                                                 QString::fromUtf8(e.what()));
        qWarning("%s", qUtf8Printable(text));
        showError(text.toHtmlEscaped());
        return;
    }

    try {
        if (targetName.isEmpty())
            targetName = backup->info.deviceName + QStringLiteral("_Backup");
        backupMessagesToLocalDb(targetName, set.messageList());
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
        showError(errorHtml(e));
    }
}
