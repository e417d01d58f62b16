// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupFolderLock.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using FolderKey = QPair<quint64, quint64>; // device, inode

// The locks this process holds, by folder: a second flock of the same
// folder from this process would find the first in its way.
struct Held
{
    int fd = -1;
    Qt::HANDLE thread = nullptr;
    int depth = 0;
    // A child forked while the lock was held inherits the table but not
    // the lock: its entries are its parent's.
    pid_t pid = 0;
};

QMutex g_mutex;
QHash<FolderKey, Held> g_held;

const char kLockFileName[] = ".larkspan-lock";

// Attempts before giving up on a folder whose name keeps being given to
// another folder while it is locked: only a folder removed and made again
// by the dozen at that very moment gets there.
constexpr int kAttempts = 8;

int lockNow(int fd)
{
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Whether the file system refuses an flock of a folder as such, rather
// than finding the lock taken: NFS takes an exclusive flock only on a file
// open for writing, which a folder never is.
bool refusesFolderLock(int error)
{
    return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL
        || error == ENOSYS;
}

// The lock file in the folder open on dir, locked: its descriptor, or -1
// with errno set.
int lockFileIn(int dir, const struct stat &folder)
{
    const int fd =
        ::openat(dir, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode_t(folder.st_mode & 0666));
    if (fd < 0)
        return -1;
    const int error = lockNow(fd);
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

BackupFolderLock::BackupFolderLock(const QDir &folder)
    : m_path(folder.absolutePath())
{}

BackupFolderLock::~BackupFolderLock()
{
    unlock();
}

BackupFolderLock::Result BackupFolderLock::tryLock()
{
    if (m_held)
        return Result::Held;
    m_error.clear();
    const QByteArray path = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat folder
        {};
        if (dir < 0 || ::fstat(dir, &folder) != 0) {
            m_error = qt_error_string(errno);
            if (dir >= 0)
                ::close(dir);
            return Result::Unavailable;
        }
        const FolderKey key(quint64(folder.st_dev), quint64(folder.st_ino));

        QMutexLocker guard(&g_mutex);
        auto it = g_held.find(key);
        if (it != g_held.end() && it->pid != ::getpid()) {
            // The parent's descriptor: closing this copy of it leaves the
            // parent's lock as it is.
            ::close(it->fd);
            g_held.erase(it);
            it = g_held.end();
        }
        if (it != g_held.end()) {
            ::close(dir);
            if (it->thread != QThread::currentThreadId())
                return Result::Busy;
            ++it->depth;
            m_device = key.first;
            m_inode = key.second;
            m_held = true;
            return Result::Held;
        }

        int fd = dir;
        int error = lockNow(dir);
        if (error != 0 && refusesFolderLock(error)) {
            fd = lockFileIn(dir, folder);
            error = fd < 0 ? errno : 0;
            ::close(dir);
        }
        if (error != 0) {
            if (fd >= 0)
                ::close(fd);
            if (error == EWOULDBLOCK)
                return Result::Busy;
            m_error = qt_error_string(error);
            return Result::Unavailable;
        }
        // The holder before may have removed the folder and another made a
        // new one under its name: the lock is of the folder at the path now.
        struct stat now
        {};
        if (::stat(path.constData(), &now) != 0 || now.st_dev != folder.st_dev || now.st_ino != folder.st_ino) {
            ::close(fd);
            continue;
        }
        g_held.insert(key, Held{fd, QThread::currentThreadId(), 1, ::getpid()});
        m_device = key.first;
        m_inode = key.second;
        m_held = true;
        return Result::Held;
    }
    m_error = qt_error_string(ENOENT);
    return Result::Unavailable;
}

void BackupFolderLock::unlock()
{
    if (!m_held)
        return;
    m_held = false;
    QMutexLocker guard(&g_mutex);
    const auto it = g_held.find(FolderKey(m_device, m_inode));
    if (it == g_held.end() || it->pid != ::getpid() || --it->depth > 0)
        return;
    // Closing the last descriptor of the folder (or of its lock file) ends
    // its flock.
    ::close(it->fd);
    g_held.erase(it);
}
