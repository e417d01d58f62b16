// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempBackupRoot.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "AppFolders.h"
#include "FileUtils.h"
#include "PrivateFiles.h"

namespace
{

// A path file is a folder path; anything longer is not one of ours.
constexpr qint64 kMaxPathFileSize = 64 * 1024;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// File systems that are not local disks: network shares, memory and the
// kernel's own views. A backup of many gigabytes belongs on none of them.
bool isLocalFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> notLocal = {
        "nfs",         "nfs4",        "cifs",      "smbfs",          "smb3",
        "ncpfs",       "afs",         "coda",      "ceph",           "glusterfs",
        "lustre",      "9p",          "sshfs",     "fuse.sshfs",     "davfs",
        "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs", "fuse.cephfs",
        "tmpfs",       "ramfs",       "devtmpfs",  "proc",           "sysfs",
        "devpts",      "cgroup",      "cgroup2",   "securityfs",     "debugfs",
        "tracefs",     "pstore",      "bpf",       "autofs",         "mqueue",
        "hugetlbfs",   "fusectl",     "configfs",  "efivarfs",       "binfmt_misc",
        "squashfs",    "iso9660",     "udf",
    };
    return !type.isEmpty() && !notLocal.contains(type);
}

QString pathFilePath()
{
    return appDataDir().absoluteFilePath(QLatin1String(kTempBackupPathFileName));
}

// The remembered root when the path file names an existing folder by its
// absolute path; empty otherwise.
QString rememberedRoot()
{
    QFile file(pathFilePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPathFileSize)
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    // A line end an editor may have added is not part of the path.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    if (text.isEmpty() || !QDir::isAbsolutePath(text) || !QFileInfo(text).isDir())
        return QString();
    return QDir::cleanPath(text);
}

void rememberRoot(const QString &root)
{
    // Not remembering only means choosing again next time.
    QSaveFile file(pathFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(root.toUtf8());
    file.commit();
}

// Whether a phone's backup may go at the root: a folder of the user's own
// that no one else may write in (in a shared root such as a /tmp of mode
// 1777 another user could make the backup's folder first, or rename it
// away), where a folder of the backup's name, if there, is the user's own,
// and where a test folder can be made private. A link to such a folder
// counts as the folder.
bool isPrivatePlace(const QString &root)
{
    struct stat st
    {};
    if (root.isEmpty() || ::stat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid() || (st.st_mode & kWritableByOthers) != 0)
        return false;
    const QDir dir(root);
    struct stat found
    {};
    if (::lstat(QFile::encodeName(dir.absoluteFilePath(QLatin1String(kTempBackupFolderName))).constData(), &found) == 0
        && (!S_ISDIR(found.st_mode) || found.st_uid != ::geteuid()))
        return false;
    const QString name = QStringLiteral("__test%1").arg(QDateTime::currentMSecsSinceEpoch());
    const bool kept = claimPrivateDir(dir.absoluteFilePath(name));
    // Only the test folder goes: the root itself may be empty.
    dir.rmdir(name);
    return kept;
}

} // namespace

QList<TempBackupVolume> localWritableVolumes()
{
    QList<TempBackupVolume> volumes;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &storage : mounted) {
        if (!storage.isValid() || !storage.isReady() || storage.isReadOnly()
            || !isLocalFileSystem(storage.fileSystemType()))
            continue;
        TempBackupVolume volume;
        volume.rootPath = storage.rootPath();
        volume.freeBytes = quint64(qMax<qint64>(storage.bytesAvailable(), 0));
        volumes.append(volume);
    }
    return volumes;
}

QString chooseTempBackupVolume(const QList<TempBackupVolume> &volumes, const QString &fallback)
{
    quint64 best = 0;
    QString root;
    for (const TempBackupVolume &volume : volumes) {
        // On equal free space the earlier volume stays.
        if (volume.freeBytes <= best || !isPrivatePlace(volume.rootPath))
            continue;
        best = volume.freeBytes;
        root = QDir(volume.rootPath).absolutePath();
    }
    if (!root.isEmpty())
        return root;
    if (isPrivatePlace(fallback))
        return QDir(fallback).absolutePath();
    return appDataDir().absolutePath();
}

QDir tempBackupRoot()
{
    return tempBackupRoot(localWritableVolumes(), QDir::homePath());
}

QDir tempBackupRoot(const QList<TempBackupVolume> &volumes, const QString &fallback)
{
    QString root = rememberedRoot();
    // A choice an earlier version made, or the place since opened to others.
    if (!isPrivatePlace(root)) {
        root = chooseTempBackupVolume(volumes, fallback);
        rememberRoot(root);
    }
    return QDir(QDir(root).absoluteFilePath(QLatin1String(kTempBackupFolderName)));
}

QString existingTempBackupRoot()
{
    const QString root = rememberedRoot();
    if (root.isEmpty())
        return QString();
    const QString folder = QDir(root).absoluteFilePath(QLatin1String(kTempBackupFolderName));
    return QFileInfo(folder).isDir() ? folder : QString();
}

bool clearTempBackupRoot(QString *failedPath)
{
    // Where the earlier backups went, also a place no longer chosen.
    const QString remembered = rememberedRoot();
    const QString root =
        remembered.isEmpty() ? QString() : QDir(remembered).absoluteFilePath(QLatin1String(kTempBackupFolderName));
    if (!root.isEmpty() && !removeDirRecursively(root)) {
        if (failedPath)
            *failedPath = root;
        return false;
    }
    const QString pathFile = pathFilePath();
    if (!QFile::remove(pathFile) && QFileInfo::exists(pathFile)) {
        if (failedPath)
            *failedPath = pathFile;
        return false;
    }
    return true;
}
