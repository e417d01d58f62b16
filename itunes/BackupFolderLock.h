// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

// One writer at a time in a backup folder: the merge of messages into it,
// the update of its catalogue (BackupFolderUpdate), the finishing of an
// update cut short (MbdbJournal::recover) and the device stages that have
// the backup tool write or read it all hold this lock while they work.
//
// The lock is an flock of a file in the user's application-data folder,
// "backup_locks/<SHA-1 of the folder's real path>.lock", not of a file in the
// backup: a backup on a read-only medium, or in a folder of another user's,
// can be read all the same, and the backup folder gets no file of ours. The
// system ends the flock with the process that held it, so the lock of a copy
// of the program that was killed is free at once, with nothing to clean up.
// Copies of the program that share the user's data folder exclude each
// other; another program (iTunes, a backup tool run by hand) knows nothing
// of the lock, which is why the merge also checks the backup's files before
// it changes them.
//
// Within one process the thread that holds the lock may take it again (the
// merge holds it while its folder update and the recovery take it once
// more); another thread of the same process finds it busy.
class BackupFolderLock
{
    Q_DECLARE_TR_FUNCTIONS(BackupFolderLock)

public:
    enum class Result {
        Held,
        // Held by another copy of the program, or another thread.
        Busy,
        // The lock file cannot be made or locked; error() says why.
        Unavailable,
    };

    // Takes nothing yet.
    explicit BackupFolderLock(const QDir &folder);
    // Lets go of the lock when held.
    ~BackupFolderLock();
    BackupFolderLock(const BackupFolderLock &) = delete;
    BackupFolderLock &operator=(const BackupFolderLock &) = delete;

    // Takes the lock when it is free, never waiting; taking it again while
    // held changes nothing.
    Result tryLock();
    void unlock();
    bool isHeld() const { return m_held; }
    // Why the lock was Unavailable, in the system's words.
    QString error() const { return m_error; }

    // The lock file of the folder: the same for every path that leads to
    // the folder (links resolved), also for a folder not made yet.
    static QString lockFilePath(const QDir &folder);

private:
    QString m_path;
    QString m_error;
    bool m_held = false;
};
