// SPDX-License-Identifier: GPL-3.0-or-later
#include "LockHolder.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "BackupFolderLock.h"

LockHolder::LockHolder(const QDir &folder)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        BackupFolderLock lock(folder);
        const char answer = lock.tryLock() == BackupFolderLock::Result::Held ? 'y' : 'n';
        // A child that cannot tell its answer ends, so that the parent
        // reads the end of the pipe instead of waiting on it for ever.
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    m_held = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

LockHolder::~LockHolder()
{
    kill();
}

void LockHolder::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}
