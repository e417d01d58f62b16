// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupFolderLock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "AppFolders.h"
#include "PrivateFiles.h"

namespace
{

// The locks this process holds, by lock file: a second flock of the same
// file from this process would wait for the first.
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
QHash<QString, Held> g_held;

// The folder's path with its links resolved. A folder not made yet (a
// device backup before the backup tool ran) takes the real path of the
// nearest folder above it that exists, followed by the rest as given.
QString realFolderPath(const QDir &folder)
{
    QString rest;
    QString at = QDir::cleanPath(folder.absolutePath());
    for (;;) {
        const QString real = QFileInfo(at).canonicalFilePath();
        if (!real.isEmpty())
            return rest.isEmpty() ? real : QDir::cleanPath(real + QLatin1Char('/') + rest);
        const QFileInfo info(at);
        const QString parent = info.path();
        if (parent == at)
            return QDir::cleanPath(folder.absolutePath());
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        at = parent;
    }
}

} // namespace

BackupFolderLock::BackupFolderLock(const QDir &folder)
    : m_path(lockFilePath(folder))
{}

BackupFolderLock::~BackupFolderLock()
{
    unlock();
}

QString BackupFolderLock::lockFilePath(const QDir &folder)
{
    const QByteArray key = QCryptographicHash::hash(realFolderPath(folder).toUtf8(), QCryptographicHash::Sha1);
    return appDataDir().filePath(QStringLiteral("backup_locks/") + QString::fromLatin1(key.toHex())
                                 + QStringLiteral(".lock"));
}

BackupFolderLock::Result BackupFolderLock::tryLock()
{
    if (m_held)
        return Result::Held;
    m_error.clear();
    QMutexLocker guard(&g_mutex);
    auto it = g_held.find(m_path);
    if (it != g_held.end() && it->pid != ::getpid()) {
        // The parent's descriptor: closing this copy of it leaves the
        // parent's lock as it is.
        ::close(it->fd);
        g_held.erase(it);
        it = g_held.end();
    }
    if (it != g_held.end()) {
        if (it->thread != QThread::currentThreadId())
            return Result::Busy;
        ++it->depth;
        m_held = true;
        return Result::Held;
    }

    const QString dir = QFileInfo(m_path).path();
    if (!QFileInfo(dir).isDir()) {
        // A mode the file system does not keep is no reason to go without.
        makePrivateDir(dir);
        if (!QFileInfo(dir).isDir()) {
            m_error = folderCreateFault(dir);
            return Result::Unavailable;
        }
    }
    // Lock files are never removed: removing one while another copy waits
    // on it would give the two copies two different files to lock.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = qt_error_string(errno);
        return Result::Unavailable;
    }
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::Busy;
        m_error = qt_error_string(error);
        return Result::Unavailable;
    }
    g_held.insert(m_path, Held{fd, QThread::currentThreadId(), 1, ::getpid()});
    m_held = true;
    return Result::Held;
}

void BackupFolderLock::unlock()
{
    if (!m_held)
        return;
    m_held = false;
    QMutexLocker guard(&g_mutex);
    const auto it = g_held.find(m_path);
    if (it == g_held.end() || it->pid != ::getpid() || --it->depth > 0)
        return;
    // Closing the last descriptor of the file ends its flock.
    ::close(it->fd);
    g_held.erase(it);
}
