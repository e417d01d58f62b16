// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

#include "MbdbRecord.h"
#include "StoredFileState.h"

// The sms.db of a backup folder as SQLite reads it, found by the backup's
// catalogue as the message cache finds it: the stored sms.db with the side
// files (SmsDbSideFiles) the catalogue lists beside it, its log applied or
// its journal rolled back, into one file of its own. A side file the
// catalogue does not list is no part of the backup and is not read; a
// journal whose header is zeroed (left after each commit by a phone that
// keeps its journal) is no hot journal, and SQLite, and so this read, passes
// it over. A damaged file (databaseDamage) is refused, and so is a side file
// larger than a phone writes (maxSmsDbSideFileSize), before it is read.
class BackupSmsDb
{
    Q_DECLARE_TR_FUNCTIONS(BackupSmsDb)

public:
    BackupSmsDb(const QDir &backup, const QHash<QString, MbdbRecord> &records);

    // Reads the database into the new file copy (and SQLite's side files of
    // it, all removed again but the file itself). Each stored file is
    // remembered as read, for the check before an update. stop is asked
    // between parts of each file and between the engine's steps; a true
    // answer ends the read by throwing kWorkerCancelled. Throws
    // std::runtime_error naming the backup when the database is missing,
    // not a plain file, damaged, of iOS 5 or older, or cannot be folded
    // into one file; no copy is left then.
    void read(const QString &copy, const std::function<bool()> &stop);

    const StoredFileState &smsState() const { return m_smsState; }
    // The listed side files, by file id, as read (Missing when not stored).
    const QList<QPair<QString, StoredFileState>> &listedSides() const { return m_listed; }
    // Those of them whose contents SQLite applies to the sms.db (a log with
    // frames, a journal): the file stored alone reads otherwise.
    const QStringList &appliedSides() const { return m_applied; }
    // The side files standing in the folder as plain files, not listed.
    const QStringList &unlistedSides() const { return m_unlisted; }
    // Whether the copy differs from the stored sms.db: its log or journal
    // changed what it reads.
    bool folded() const { return m_folded; }

private:
    QString backupName() const;
    [[noreturn]] void refuse(const QString &text) const;
    [[noreturn]] void refuseNotAFile(const QString &path) const;
    // Reads the listed side files beside copy (all but the log's index,
    // which the engine makes again), refusing any that is not a plain file
    // or is larger than a phone writes; true when one of them changes what
    // the file reads.
    bool readSideFiles(const QString &copy, const std::function<bool()> &stop);
    // Opens the copy with its side files, checks it, and folds the log or
    // the journal into it, leaving the one file.
    void foldIntoOneFile(const QString &copy, const std::function<bool()> &stop);

    QDir m_backup;
    const QHash<QString, MbdbRecord> &m_records;
    StoredFileState m_smsState;
    QList<QPair<QString, StoredFileState>> m_listed;
    QStringList m_applied;
    QStringList m_unlisted;
    bool m_folded = false;
};
