// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

RegularFileOpen notRegular(const QString &path, QString *error)
{
    if (error)
        *error = QStringLiteral("%1 is not a regular file.").arg(QDir::toNativeSeparators(path));
    return RegularFileOpen::NotRegular;
}

} // namespace

QString sanitizeFileName(const QString &name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*\\?\"<>|]"));
    QString result = name;
    result.remove(forbidden);
    return result.trimmed();
}

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString uniqueFilePath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return path;
    const QDir dir = info.dir();
    const QString base = info.baseName();
    // Everything after the first dot, so that "a.tar.gz" becomes "a(1).tar.gz"
    // and no part of the name is lost.
    const QString suffix = info.completeSuffix();
    for (int n = 1; n < std::numeric_limits<int>::max(); ++n) {
        QString name = QStringLiteral("%1(%2)").arg(base).arg(n);
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
        const QString candidate = dir.filePath(name);
        const QFileInfo candidateInfo(candidate);
        if (!candidateInfo.exists() && !candidateInfo.isSymLink())
            return candidate;
    }
    return {};
}

bool removeDirRecursively(const QString &path)
{
    const QFileInfo info(path);
    // A link standing for the folder goes as a link: what it points to is
    // somebody else's.
    if (info.isSymLink())
        return QFile::remove(path);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return false;

    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Keep going after a failure: everything that can go, goes.
        if (entry.isDir() && !entry.isSymLink())
            removeDirRecursively(entry.filePath());
        else
            QFile::remove(entry.filePath());
    }
    return QDir().rmdir(path) || !QFileInfo(path).exists();
}

RegularFileOpen openRegularFile(QFile &file, const QString &path, QString *error)
{
    // Without blocking: opening a FIFO for reading waits for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link in the last component is refused as ELOOP.
        if (errno == ELOOP)
            return notRegular(path, error);
        if (error)
            *error = qt_error_string(errno);
        return RegularFileOpen::Failed;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0) {
        if (error)
            *error = qt_error_string(errno);
        ::close(fd);
        return RegularFileOpen::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular(path, error);
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        ::close(fd);
        return RegularFileOpen::Failed;
    }
    return RegularFileOpen::Opened;
}
