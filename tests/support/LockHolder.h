// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>

#include <sys/types.h>

// Another copy of the program, as far as a backup folder's lock goes: a
// forked process that takes the folder's lock (BackupFolderLock) and holds
// it until it is killed, as a copy may be at any moment.
//
// Must not depend on the test framework.
class LockHolder
{
public:
    explicit LockHolder(const QDir &folder);
    // The same, with the folder reached through another path: the process
    // bind-mounts the folder at bindPoint (made when missing) in a mount
    // namespace of its own, which only it sees, and locks it there. Needs
    // the right to make a mount namespace; bound() tells whether it could.
    LockHolder(const QDir &folder, const QString &bindPoint);
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // Whether the process got the lock.
    bool held() const { return m_held; }
    // Whether the process could reach the folder through its bind point.
    bool bound() const { return m_bound; }
    // Kills the process and waits for it.
    void kill();

private:
    void start(const QDir &folder, const QString &bindPoint);

    pid_t m_pid = -1;
    bool m_held = false;
    bool m_bound = false;
};
