// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupReadBack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

#include "BackupGenerator.h"
#include "BackupManifest.h"
#include "IOS6MessageDb.h"
#include "ITunesCacheSMSThread.h"
#include "MbdbFile.h"
#include "MsgDataSet.h"
#include "RecordingProgress.h"
#include "Sqlite3DB.h"
#include "_MsgMessage.h"

namespace BackupReadBack
{

const QStringList &sideSuffixes()
{
    static const QStringList suffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
    return suffixes;
}

QString smsDbFileId(const QString &suffix)
{
    // The stored name comes from the domain and the full path with its suffix, so "sms.db-wal"
    // gets its own file id rather than one derived from the sms.db id.
    return BackupGenerator::storedName(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db") + suffix);
}

QStringList programGuids(const QString &backupFolder, const QString &scratch)
{
    // The manifest is loaded as the program loads it, its info and then its file list, before the
    // cache thread reads it.
    BackupManifest manifest(backupFolder);
    manifest.loadInfo();
    manifest.loadFiles();
    QDir().mkpath(scratch);
    RecordingProgress progress;
    ITunesCacheSMSThread cache(&manifest, QDir(scratch), &progress);
    // A worker that fails to run and a result other than 1 both count as failure, and the thrown
    // message carries the progress object's error text.
    if (!progress.runWorker(cache) || progress.result() != 1)
        throw std::runtime_error("the backup's messages were not cached: " + progress.errorText().toStdString());
    // Reads the sms.db the cache step left in scratch, not the one stored in the backup.
    IOS6MessageDb db(QDir(scratch), QString(), false);
    MsgDataSet set = MsgDataSet::create();
    db.messages(set, 0);
    db.close();
    QStringList guids;
    for (const _MsgMessage *m : set.messageList())
        guids << m->guid;
    // Sorted, so that the result does not depend on the order in which the message set lists its
    // messages.
    std::sort(guids.begin(), guids.end());
    return guids;
}

namespace
{

QStringList guidsOfCopy(const QString &backupFolder, const QString &scratch, const QStringList &suffixes)
{
    QDir().mkpath(scratch);
    const QString path = QDir(scratch).filePath(QStringLiteral("sms.db"));
    const QDir backup(backupFolder);
    // The empty suffix copies sms.db itself; each side file is copied to sms.db plus its suffix,
    // the names SQLite looks for beside the database. A suffix whose stored file is absent is
    // skipped, while a failed copy throws, which includes a copy onto a file already in scratch,
    // since QFile::copy does not overwrite.
    for (const QString &suffix : suffixes) {
        const QString stored = backup.filePath(smsDbFileId(suffix));
        if (QFileInfo(stored).isFile() && !QFile::copy(stored, path + suffix))
            throw std::runtime_error("cannot copy " + stored.toStdString());
    }
    Sqlite3DB db;
    // Opened read-write because SQLite may need to write to the copies to apply a WAL or roll back
    // a hot journal before the table can be read.
    db.openThrow(path, Sqlite3DB::ReadWrite);
    QStringList guids;
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("select guid from message order by guid"));
    while (c.moveNext())
        guids << c.getText(0);
    std::sort(guids.begin(), guids.end());
    return guids;
}

} // namespace

QStringList engineGuids(const QString &backupFolder, const QString &scratch)
{
    // The leading empty string adds sms.db to the three side suffixes, so every one of the four
    // stored files that stands in the folder is copied.
    return guidsOfCopy(backupFolder, scratch, QStringList{QString()} + sideSuffixes());
}

QStringList catalogueGuids(const QString &backupFolder, const QString &scratch)
{
    const auto records = readMbdb(QDir(backupFolder).filePath(QStringLiteral("Manifest.mbdb")));
    QStringList listed;
    // Only suffixes whose stored name is a key of the catalogue's records are copied, and
    // guidsOfCopy still skips those whose stored file is absent.
    for (const QString &suffix : QStringList{QString()} + sideSuffixes()) {
        if (records.contains(smsDbFileId(suffix)))
            listed << suffix;
    }
    return guidsOfCopy(backupFolder, scratch, listed);
}

QStringList standingSideFiles(const QString &backupFolder)
{
    QStringList standing;
    for (const QString &suffix : sideSuffixes()) {
        const QFileInfo stored(QDir(backupFolder).filePath(smsDbFileId(suffix)));
        // isSymLink is checked as well because exists() follows a link and is false for one whose
        // target is gone.
        if (stored.exists() || stored.isSymLink())
            standing << suffix;
    }
    return standing;
}

QStringList listedSideFiles(const QString &backupFolder)
{
    const auto records = readMbdb(QDir(backupFolder).filePath(QStringLiteral("Manifest.mbdb")));
    QStringList listed;
    for (const QString &suffix : sideSuffixes()) {
        if (records.contains(smsDbFileId(suffix)))
            listed << suffix;
    }
    return listed;
}

} // namespace BackupReadBack
