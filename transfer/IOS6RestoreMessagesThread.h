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
// about to be restored, or an iTunes backup), as the worker of one stage:
// - the backup's sms.db as SQLite reads it by the backup's catalogue, its
//   log applied or its journal rolled back, is read into a scratch file
//   beside the cached sms.db (BackupSmsDb); a damaged file is refused before
//   anything is written;
// - a copy of it gets its message tables rebuilt so that the backup's own
//   messages and the chosen ones stand in one date order with fresh rowids,
//   keeping the backup's conversations, handles and attachments with their
//   rowids (SmsDbMerge); nothing but the message tables changes in it;
// - the copy replaces the backup's sms.db, with the attachment files and the
//   catalogue that describes them (BackupMessagesUpdate); the side files of
//   the old sms.db, and their records, go with it.
//
// Cancel is heard within the engine's steps (the check, the emptying's
// VACUUM, every long statement) and between parts of every file copied.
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
