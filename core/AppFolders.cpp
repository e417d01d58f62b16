// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "BoundedRead.h"
#include "Errors.h"
#include "PrivateFiles.h"

namespace
{

// A redirect file holds one folder path; anything longer is not a path this
// system could use, so it is not read in whole.
constexpr qint64 kMaxRedirectBytes = 4096;

QString cachedAppDataDir;
QBasicMutex cacheMutex;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString dataHomeDir()
{
    // A relative data home would put the folder wherever the program happens
    // to be started from.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base);
}

QString roamingBaseDir()
{
    return dataHomeDir() + QStringLiteral("/Quenmarvile");
}

QString redirectFilePath()
{
    return roamingBaseDir() + QLatin1Char('/') + QLatin1String(kProductId) + QStringLiteral(".redirect");
}

QString readRedirectDir()
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    if (readWithin(file, kMaxRedirectBytes, bytes) != BoundedRead::Whole || bytes.isEmpty())
        return {};
    const QString path = QString::fromUtf8(bytes);
    if (!QFileInfo::exists(path))
        return {};
    return path;
}

void writeRedirectDir(const QString &path)
{
    QFile file(redirectFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(path.toUtf8());
    file.flush();
}

QString resolveAppDataDir()
{
    QString base = readRedirectDir();
    if (base.isEmpty())
        base = roamingBaseDir();
    return QDir::cleanPath(QDir(base).absoluteFilePath(QLatin1String(kProductId)));
}

QDir appDataDir()
{
    QString path;
    {
        QMutexLocker lock(&cacheMutex);
        if (cachedAppDataDir.isEmpty())
            cachedAppDataDir = resolveAppDataDir();
        path = cachedAppDataDir;
    }
    // It holds copies of a person's messages: made for the user alone. One
    // that is there keeps its mode here; start-up narrows it, and says so.
    if (!QFileInfo(path).isDir())
        makePrivateDir(path);
    return QDir(path);
}

QDir localDatabasesDir()
{
    const QString path = appDataDir().filePath(QStringLiteral("local_databases"));
    if (!QFileInfo(path).isDir())
        makePrivateDir(path);
    return QDir(path);
}

QString appDataDirFault()
{
    const QString path = appDataDir().path();
    const QFileInfo folder(path);
    if (folder.isDir())
        return {};
    // The folder's parent is the redirect target, or the maker folder when
    // there is no usable redirect.
    const QFileInfo parent(folder.path());
    if (parent.exists() && !parent.isDir()
        && parent.absoluteFilePath() != QFileInfo(roamingBaseDir()).absoluteFilePath())
        return QObject::tr("The data folder cannot be used: the redirect file %1 names %2, which is not a folder. "
                           "Write the path of a folder into that file, or delete the file to use the usual place.")
            .arg(QDir::toNativeSeparators(redirectFilePath()), QDir::toNativeSeparators(parent.filePath()));
    return QObject::tr("The data folder %1 cannot be created: %2.")
        .arg(QDir::toNativeSeparators(path), folderCreateFault(path));
}

QString appDataDirWriteFault()
{
    const QString path = appDataDir().path();
    if (!QFileInfo(path).isDir())
        return {};
    const QString fault = folderWriteFault(path);
    if (fault.isEmpty())
        return {};
    // What still works is said as well: the messages already here can be
    // read, exported to files elsewhere and printed.
    return QObject::tr("The data folder %1 cannot be written: %2. Until it can, messages cannot be imported, backed "
                       "up, deleted or transferred, and no phone's messages can be loaded; those already here can "
                       "still be viewed, exported to a file and printed.")
        .arg(QDir::toNativeSeparators(path), fault);
}

QString folderCreateFault(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return {};
    // The outermost missing folder is where making them fails.
    QString missing = absolute;
    for (QString parent = QFileInfo(missing).path();
         parent != missing && !QFileInfo::exists(parent) && !QFileInfo(parent).isSymLink();
         parent = QFileInfo(missing).path())
        missing = parent;
    if (QFileInfo::exists(missing))
        return systemReason(ENOTDIR);
    if (::mkdir(QFile::encodeName(missing).constData(), 0700) != 0)
        return systemReason(errno);
    // Made now after all: whatever failed before went away. Not kept, since
    // only the caller knows how its folders are to be made.
    ::rmdir(QFile::encodeName(missing).constData());
    return {};
}

QString folderWriteFault(const QString &path)
{
    QByteArray name = QFile::encodeName(QDir(path).absoluteFilePath(QStringLiteral(".write-check-XXXXXX")));
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return systemReason(errno);
    int error = 0;
    if (::write(fd, "\n", 1) != 1)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    ::unlink(name.constData());
    return error == 0 ? QString() : systemReason(error);
}

void makeFolderOrThrow(const QString &path, bool privateFolder)
{
    // A private folder that is there already is narrowed to the user too.
    if (privateFolder)
        makePrivateDir(path);
    else if (!QFileInfo(path).isDir())
        QDir().mkpath(path);
    if (!QFileInfo(path).isDir())
        throwError(
            QObject::tr("can not create folder %1. %2").arg(QDir::toNativeSeparators(path), folderCreateFault(path)));
}
