// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QList>
#include <QString>

// Device backups are taken into one temporary folder, "__quenmarvile_iosbk_temp",
// at the root of the volume with the most free space among the mounted,
// writable, local file systems that are private to the user: the root is the
// user's own and no one else may write in it, a folder of the backup's name
// found there is the user's own, and a folder made there keeps the mode 0700.
// The choice is remembered in the file "__quenmarvile_iosbk_temp.path" of the
// application-data folder (the chosen root as an absolute folder path, in
// UTF-8) and kept for as long as that file names such a folder, whatever its
// free space; without it the next backup chooses again.

inline constexpr char kTempBackupFolderName[] = "__quenmarvile_iosbk_temp";
inline constexpr char kTempBackupPathFileName[] = "__quenmarvile_iosbk_temp.path";

// One volume a temporary backup could go to.
struct TempBackupVolume
{
    QString rootPath;
    quint64 freeBytes = 0;
};

// The mounted volumes that are ready, writable and hold a local file system
// (no network, memory or pseudo file systems), in the system's order.
QList<TempBackupVolume> localWritableVolumes();

// The root of the first volume with the most free space (strictly more than
// none) among those private to the user (see above); else the fallback when
// it is private so, else the application-data folder.
QString chooseTempBackupVolume(const QList<TempBackupVolume> &volumes, const QString &fallback);

// The temporary backup root: the remembered choice, or a new one made among
// the local writable volumes (else the user's home folder, since a volume's
// root is rarely the user's) and written to the path file. Nothing is
// created but the path file; the backup stage makes the folder private
// (claimPrivateDir) before the tool writes in it.
QDir tempBackupRoot();
// The same, choosing among the given volumes.
QDir tempBackupRoot(const QList<TempBackupVolume> &volumes, const QString &fallback);

// The temporary backup root when a choice is remembered and the folder is
// there; empty otherwise. Chooses and writes nothing.
QString existingTempBackupRoot();

// Removes the remembered temporary backup root with everything in it, then
// the path file. False when something could not be removed; failedPath (when given)
// then names it.
bool clearTempBackupRoot(QString *failedPath = nullptr);
