// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupSmsDb.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "DatabaseCheck.h"
#include "Errors.h"
#include "MbdbFile.h"
#include "SmsDbSideFiles.h"
#include "Sqlite3DB.h"

namespace
{

const QString kHomeDomain = QStringLiteral("HomeDomain");
const QString kSmsDbPath = QStringLiteral("Library/SMS/sms.db");

// Whether SQLite applies the side file to the database: a log with frames
// beyond its header, a journal whose header is not zeroed. The index is
// made again from the log.
bool isApplied(const QString &suffix, const QString &path)
{
    if (suffix == QLatin1String("-shm"))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    if (suffix == QLatin1String("-wal"))
        return file.size() > 32;
    char first = 0;
    return file.getChar(&first) && first != 0;
}

} // namespace

BackupSmsDb::BackupSmsDb(const QDir &backup, const QHash<QString, MbdbRecord> &records)
    : m_backup(backup)
    , m_records(records)
{}

QString BackupSmsDb::backupName() const
{
    return QDir::toNativeSeparators(m_backup.absolutePath());
}

void BackupSmsDb::refuse(const QString &text) const
{
    throw std::runtime_error(text.toStdString());
}

void BackupSmsDb::refuseNotAFile(const QString &path) const
{
    refuse(
        tr("%1 of the backup in %2 is not a plain file. Nothing was written into the backup.").arg(path, backupName()));
}

void BackupSmsDb::read(const QString &copy, const std::function<bool()> &stop)
{
    const QString smsStored = m_backup.absoluteFilePath(mbdbFileId(kHomeDomain, kSmsDbPath));
    m_smsState = readStoredFile(smsStored, copy, stop);
    if (m_smsState.stamp.size == MbdbJournal::Stamp::Missing)
        refuse(tr("The backup in %1 holds no sms.db (%2). Nothing was written into it.")
                   .arg(backupName(), QDir::toNativeSeparators(smsStored)));
    if (!m_smsState.stamp.isRegular())
        refuseNotAFile(kSmsDbPath);
    try {
        const bool sidesRead = readSideFiles(copy, stop);
        if (stop && stop())
            throw kWorkerCancelled;
        foldIntoOneFile(copy, stop);
        m_folded = sidesRead && readStoredFile(copy, QString(), stop).sha1 != m_smsState.sha1;
        if (stop && stop())
            throw kWorkerCancelled;
    } catch (...) {
        removeWithSideFiles(copy);
        throw;
    }
}

bool BackupSmsDb::readSideFiles(const QString &copy, const std::function<bool()> &stop)
{
    bool sidesRead = false;
    for (const QString &suffix : smsDbSideSuffixes()) {
        const QString path = kSmsDbPath + suffix;
        const QString id = mbdbFileId(kHomeDomain, path);
        const QString stored = m_backup.absoluteFilePath(id);
        const MbdbJournal::Stamp stamp = MbdbJournal::Stamp::of(stored);
        if (!m_records.contains(id)) {
            // Left by something else than the phone's backup: the
            // message cache, which goes by the catalogue, never shows
            // it, and the merge does not take it in either.
            if (stamp.isRegular())
                m_unlisted << id;
            continue;
        }
        if (stamp.size == MbdbJournal::Stamp::NotRegular)
            refuseNotAFile(path);
        const qint64 limit = maxSmsDbSideFileSize(m_smsState.stamp.size);
        if (stamp.size > limit)
            refuse(tr("%1 in the backup %2 holds %3 MB beside an sms.db of %4 MB, far more than a phone writes, "
                      "so no message was written into the backup.")
                       .arg(path, backupName())
                       .arg(stamp.size >> 20)
                       .arg(m_smsState.stamp.size >> 20));
        // The log's index is made again by the engine from the log.
        const bool index = suffix == QLatin1String("-shm");
        const StoredFileState state = readStoredFile(stored, index ? QString() : copy + suffix, stop);
        if (state.stamp.size == MbdbJournal::Stamp::NotRegular)
            refuseNotAFile(path);
        m_listed.append({id, state});
        if (state.stamp.isRegular() && isApplied(suffix, stored)) {
            m_applied << id;
            sidesRead = true;
        }
    }
    return sidesRead;
}

void BackupSmsDb::foldIntoOneFile(const QString &copy, const std::function<bool()> &stop)
{
    Sqlite3DB db;
    db.openThrow(copy, Sqlite3DB::ReadWrite);
    db.setStopCheck(stop);
    {
        // The first read applies the log or rolls the journal back; a
        // file the engine finds damaged on the way is as damaged as one
        // the check finds.
        QStringList problems;
        try {
            problems = databaseDamage(db);
        } catch (const std::exception &e) {
            if (stop && stop())
                throw kWorkerCancelled;
            problems = QStringList(QString::fromUtf8(e.what()));
        }
        if (!problems.isEmpty())
            refuse(tr("The sms.db in the backup %1 is damaged, so no message was written into it: the database "
                      "check reports \"%2\". Make a new backup of the iPhone and try again.")
                       .arg(backupName(), problems.join(QStringLiteral("; "))));
    }
    if (!db.tbInfo(QStringLiteral("message")).isEmpty() && db.tbInfo(QStringLiteral("chat_message_join")).isEmpty())
        refuse(tr("The sms.db in the backup %1 is of iOS 5 or older. Messages can be written only "
                  "into a backup of iOS 6 or later; nothing was written into it.")
                   .arg(backupName()));
    {
        // Folded into the file: the copy is one file alone.
        Sqlite3Cursor c = db.queryThrow(Sqlite3Sql("PRAGMA main.journal_mode"));
        if (c.moveNext() && c.getText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
            Sqlite3Cursor checkpoint = db.queryThrow(Sqlite3Sql("PRAGMA main.wal_checkpoint(TRUNCATE)"));
            if (!checkpoint.moveNext() || checkpoint.getInt64(0) != 0)
                refuse(tr("The log of the sms.db in the backup %1 cannot be folded into it.").arg(backupName()));
        }
    }
    db.close();
    // A journal the engine left where it was is no hot one: it read the
    // file as it stands, and so does every reader after it.
    QFile::remove(copy + QStringLiteral("-journal"));
    const QFileInfo log(copy + QStringLiteral("-wal"));
    if (log.exists() && log.size() > 0)
        refuse(tr("The log of the sms.db in the backup %1 cannot be folded into it.").arg(backupName()));
    QFile::remove(copy + QStringLiteral("-shm"));
}
