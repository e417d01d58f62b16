// SPDX-License-Identifier: GPL-3.0-or-later
#include "PartFileRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "AppFolders.h"
#include "BoundedRead.h"
#include "FileUtils.h"
#include "PrivateFiles.h"

namespace
{

const char kSuffix[] = ".parts";
// Records of more than this are no records of ours.
constexpr qint64 kMaxRecordSize = qint64(16) << 20;

QString recordsDir()
{
    return appDataDir().filePath(QStringLiteral("exports"));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Which file stands there: its device and inode, and its birth time where
// the file system keeps one, since an inode number freed is soon given to
// the next new file.
struct Identity
{
    qulonglong dev = 0;
    qulonglong ino = 0;
    qlonglong bornSeconds = 0;
    qlonglong bornNanoseconds = 0;

    QByteArray text() const
    {
        return QByteArray::number(dev) + '\t' + QByteArray::number(ino) + '\t' + QByteArray::number(bornSeconds) + '\t'
            + QByteArray::number(bornNanoseconds);
    }
};

// Of a regular file, a link not followed; fd >= 0 names the file open.
bool identify(int fd, const QByteArray &path, Identity *id)
{
    struct statx st
    {};
    const int rc = fd >= 0
        ? ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME, &st)
        : ::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st);
    if (rc != 0 || !S_ISREG(st.stx_mode))
        return false;
    id->dev = (qulonglong(st.stx_dev_major) << 32) | st.stx_dev_minor;
    id->ino = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) {
        id->bornSeconds = st.stx_btime.tv_sec;
        id->bornNanoseconds = st.stx_btime.tv_nsec;
    }
    return true;
}

// Removes the file at path when it is the very file the line names.
void removeIfSame(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 5)
        return;
    bool ok[4] = {false, false, false, false};
    Identity made;
    made.dev = fields[0].toULongLong(&ok[0]);
    made.ino = fields[1].toULongLong(&ok[1]);
    made.bornSeconds = fields[2].toLongLong(&ok[2]);
    made.bornNanoseconds = fields[3].toLongLong(&ok[3]);
    const QByteArray &path = fields[4];
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !path.startsWith('/'))
        return;
    Identity now;
    if (!identify(-1, path, &now) || now.dev != made.dev || now.ino != made.ino || now.bornSeconds != made.bornSeconds
        || now.bornNanoseconds != made.bornNanoseconds)
        return;
    if (::unlink(path.constData()) != 0)
        qWarning("Cannot remove the part file %s left by an earlier export", path.constData());
}

} // namespace

PartFileRecord::~PartFileRecord()
{
    if (m_fd < 0)
        return;
    ::unlink(nativePath(m_path).constData());
    ::close(m_fd);
}

void PartFileRecord::open()
{
    m_tried = true;
    const QString dir = recordsDir();
    makePrivateDir(dir);
    for (int n = 0; n < 1000 && m_fd < 0; ++n) {
        const QString path =
            QDir(dir).filePath(QStringLiteral("%1-%2%3").arg(::getpid()).arg(n).arg(QLatin1String(kSuffix)));
        const int fd =
            ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            ::unlink(nativePath(path).constData());
            break;
        }
        m_fd = fd;
        m_path = path;
    }
    if (m_fd < 0)
        qWarning("Cannot keep a record of the export's part files in %s", qUtf8Printable(dir));
}

bool PartFileRecord::create(const QString &path)
{
    if (!m_tried)
        open();
    const QFileInfo info(path);
    const QByteArray native = nativePath(info.absoluteFilePath());
    // Made without a name, written down, and only then given its name: a
    // run killed at any point leaves either no file or one written down.
    const int unnamed = ::open(nativePath(info.absolutePath()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
        write(unnamed, native);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed);
        const int rc = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, native.constData(), AT_SYMLINK_FOLLOW);
        const int error = errno;
        ::close(unnamed);
        if (rc == 0)
            return true;
        // A file system or a system without the means: made with a name
        // at once below, where only a kill between making and writing down
        // leaves a file unknown.
        if (error != ENOENT && error != EPERM && error != EOPNOTSUPP && error != EXDEV) {
            errno = error;
            return false;
        }
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    write(fd, native);
    ::close(fd);
    return true;
}

void PartFileRecord::write(int fd, const QByteArray &path)
{
    Identity id;
    if (m_fd >= 0 && identify(fd, path, &id) && !writeAll(m_fd, id.text() + '\t' + path + '\n'))
        qWarning("Cannot write down the part file %s", path.constData());
}

void PartFileRecord::removeLeftovers()
{
    const QDir dir(recordsDir());
    const QStringList names = dir.entryList({QLatin1Char('*') + QLatin1String(kSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        QFile file;
        if (openRegularFile(file, path) != RegularFileOpen::Opened)
            continue;
        // Held: the run that made it is still going.
        if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0)
            continue;
        QByteArray text;
        const bool whole = readWithin(file, kMaxRecordSize, text) == BoundedRead::Whole;
        if (whole) {
            for (const QByteArray &line : text.split('\n'))
                removeIfSame(line);
        }
        // Removed while still locked, so that no other run reads it again.
        ::unlink(nativePath(path).constData());
        file.close();
    }
}
