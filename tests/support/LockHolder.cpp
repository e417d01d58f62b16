// SPDX-License-Identifier: GPL-3.0-or-later
#include "LockHolder.h"

#include <QFile>

#include <csignal>
#include <sched.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BackupFolderLock.h"

namespace
{

// In the forked process alone: a mount namespace of its own, whose mounts
// reach no other process, with the folder bound at bindPoint.
bool bindInOwnNamespace(const QString &folder, const QString &bindPoint)
{
    const QByteArray from = QFile::encodeName(folder);
    const QByteArray to = QFile::encodeName(bindPoint);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    ::mkdir(to.constData(), 0700);
    return ::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

LockHolder::LockHolder(const QDir &folder)
{
    start(folder, QString());
}

LockHolder::LockHolder(const QDir &folder, const QString &bindPoint)
{
    start(folder, bindPoint);
}

void LockHolder::start(const QDir &folder, const QString &bindPoint)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        char answer = 'n';
        QDir reached = folder;
        if (!bindPoint.isEmpty()) {
            if (bindInOwnNamespace(folder.absolutePath(), bindPoint))
                reached = QDir(bindPoint);
            else
                answer = 'm';
        }
        if (answer != 'm') {
            BackupFolderLock lock(reached);
            if (lock.tryLock() == BackupFolderLock::Result::Held)
                answer = 'y';
            // A child that cannot tell its answer ends, so that the parent
            // reads the end of the pipe instead of waiting on it for ever.
            if (::write(ready[1], &answer, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::_exit(::write(ready[1], &answer, 1) == 1 ? 0 : 1);
    }
    ::close(ready[1]);
    char answer = 0;
    const bool answered = m_pid > 0 && ::read(ready[0], &answer, 1) == 1;
    m_held = answered && answer == 'y';
    m_bound = answered && answer != 'm';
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
