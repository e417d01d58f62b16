// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QObject>
#include <QString>

class BackupFolderLock;

// Takes the backup folder's lock for a worker, waiting while another copy of
// the program holds it: the dialog says so meanwhile (and then shows status
// again), and Cancel ends the wait by throwing kWorkerCancelled. Throws
// std::runtime_error naming the folder when the lock cannot be had at all.
void waitForBackupFolder(BackupFolderLock &lock, const QDir &folder, QObject *form, const QString &status);
