// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QList>
#include <QString>
#include <QThread>

#include "StoredFileState.h"

struct _MsgMessage;
class IOS6MessageDb;

// Merges chosen messages into the sms.db of a backup folder (a device backup
// about to be restored, or an iTunes backup): a copy of the backup's sms.db
// gets its message tables rebuilt so that the backup's own messages and the
// chosen ones stand in one date order with fresh rowids, keeping the
// backup's conversations, handles and attachments with their rowids. The copy
// then replaces the backup's sms.db and the backup's Manifest.mbdb is brought
// up to date.
//
// The sms.db merged into is the backup's own as SQLite reads it by the
// backup's catalogue, as the message cache reads it (BackupSmsDb): its
// stored file with the log or the journal the phone left beside it (stored
// files of their own, "Library/SMS/sms.db-wal" and so on) when the
// catalogue lists them, the log applied or a hot journal rolled back. A
// damaged file (databaseDamage) is refused before anything is written, and
// so is a row of it the merge cannot read; the backup's rows are read from
// its tables, never through an index of the file, and every index of the
// merged file is built afresh. The side files, and their records, go with
// the old sms.db, so that nothing applies them to the new one: those the
// catalogue does not list as well (kept beside, as every file replaced).
//
// Cancel is heard within the engine's steps (the check, the emptying's
// VACUUM, every long statement) and between parts of every file copied.
//
// Nothing but the message tables changes in the sms.db: the tables of its
// own (deleted_messages, the properties) stay as they were, and an sms.db
// with a trigger the merge does not know (EmptyingTriggers) is refused
// before anything is written.
//
// The merge holds the backup folder's lock (BackupFolderLock) from the
// first read to the end, waiting while another copy of the program holds
// it. The backup folder changes only at the very end and all at once
// (BackupFolderUpdate), and only if the files the merge read are still as
// they were: a cancel, an error or another program's change at any point
// before leaves every byte of it as it was (or as the other program wrote
// it), and so does a merge in which every chosen message is in the backup
// already. Its scratch copies beside the cached sms.db are made under names
// of their own, never over a file that stands there.
// Reports only through the progress dialog's posting functions.
class IOS6RestoreMessagesThread : public QThread
{
    Q_OBJECT
public:
    // country: the mobile country code of the merged database; messages:
    // records of the caller's message set, which must outlive the run;
    // sourceDb: the backup's cached sms.db, opened without upgrade, which the
    // caller leaves alone while the worker runs (the worker closes its
    // connection; its folder holds the merge's copies, the cached file
    // itself is not read); backupDir: the backup folder with Manifest.mbdb
    // and the stored files; form: the progress dialog (or a stand-in with its
    // slots).
    IOS6RestoreMessagesThread(const QString &country, const QList<_MsgMessage *> &messages, IOS6MessageDb *sourceDb,
                              const QDir &backupDir, QObject *form, QObject *parent = nullptr);
    ~IOS6RestoreMessagesThread() override;

    // Chosen messages taken into the merge (written, or found in the backup
    // already); readable after the run.
    int mergedCount() const { return m_mergedCount; }
    // Chosen messages the backup did not have and now holds; when none, the
    // backup was left as it was. Readable after the run.
    int writtenCount() const { return m_writtenCount; }
    // Chosen messages left out for want of a usable conversation.
    int noChatCount() const { return m_noChatCount; }
    // The backup's catalogue and sms.db as the merge wrote them, and its
    // sms.db's side files as gone; empty when it wrote nothing. A restore
    // of the backup sends it only while it is still so.
    const StoredFileStates &writtenFiles() const { return m_written; }

protected:
    void run() override;

private:
    class Merge;

    QString m_country;
    QList<_MsgMessage *> m_messages;
    IOS6MessageDb *m_sourceDb;
    QDir m_backupDir;
    QObject *m_form;
    int m_noChatCount = 0;
    int m_mergedCount = 0;
    int m_writtenCount = 0;
    StoredFileStates m_written;
};
