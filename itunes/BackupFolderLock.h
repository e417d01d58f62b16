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
// The lock belongs to the folder itself: an flock of the folder's own
// descriptor. It follows the folder, not the path to it, so every copy of
// the program finds it, whichever user runs it, whichever data folder it
// keeps and whichever path (a link, a bind mount, "..") leads it to the
// folder. Taking it needs no more than the right to open the folder, so a
// backup the user may only read is locked for a restore all the same, and
// the folder gets no file of ours. The system ends the flock with the
// process that held it, so the lock of a copy of the program that was
// killed is free at once, with nothing to clean up.
//
// A file system that locks no folder (NFS locks only files open for
// writing) gets the lock of a file in the folder instead, ".larkspan-lock",
// made by the first copy that needs it, as open as the folder, and never
// removed: removing it while another copy waits on it would give the two
// copies two files to lock.
//
// Another program (iTunes, a backup tool run by hand) knows nothing of the
// lock, which is why the merge also checks the backup's files before it
// changes them.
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
        // The folder cannot be opened or locked; error() says why.
        Unavailable,
    };

    // Takes nothing yet.
    explicit BackupFolderLock(const QDir &folder);
    // Lets go of the lock when held.
    ~BackupFolderLock();
    BackupFolderLock(const BackupFolderLock &) = delete;
    BackupFolderLock &operator=(const BackupFolderLock &) = delete;

    // Takes the lock when it is free, never waiting; taking it again while
    // held changes nothing. The folder must exist: Unavailable otherwise.
    Result tryLock();
    void unlock();
    bool isHeld() const { return m_held; }
    // Why the lock was Unavailable, in the system's words.
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    bool m_held = false;
    // The folder held: its device and inode.
    quint64 m_device = 0;
    quint64 m_inode = 0;
};
