// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>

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
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // Whether the process got the lock.
    bool held() const { return m_held; }
    // Kills the process and waits for it.
    void kill();

private:
    pid_t m_pid = -1;
    bool m_held = false;
};
