// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

#include "MbdbRecord.h"
#include "StoredFileState.h"

struct _MsgMessage;
class BackupFolderUpdate;
class BackupSmsDb;

// The messages of a backup folder brought up to date: its catalogue
// (Manifest.mbdb) read before a merge, then the merged sms.db, the
// attachment files of the chosen messages and the catalogue that describes
// them put into the folder together (BackupFolderUpdate), only if the files
// the merge was made from are still as they were read.
//
// The files are placed in an order in which a reader of the folder who goes
// by its catalogue finds the old messages until the new sms.db is placed,
// and the new ones from then on; the side files of the old sms.db, and their
// records, go with it, those the catalogue does not list as well, so that
// nothing applies them to the new file. Every file replaced is kept beside
// as "<name>-<seconds>".
class BackupMessagesUpdate
{
    Q_DECLARE_TR_FUNCTIONS(BackupMessagesUpdate)

public:
    explicit BackupMessagesUpdate(const QDir &backup);
    ~BackupMessagesUpdate();
    BackupMessagesUpdate(const BackupMessagesUpdate &) = delete;
    BackupMessagesUpdate &operator=(const BackupMessagesUpdate &) = delete;

    // Before any work: finishes or undoes an update of the folder cut short
    // before (MbdbJournal), then reads the catalogue once, remembering it
    // as read for the check before the update. Throws std::runtime_error
    // with the user's sentence when there is no catalogue, when it cannot
    // be read, when another program keeps writing it, or when the backup is
    // encrypted (its description says so, or the catalogue holds a file key
    // for the sms.db: a plain sms.db written into it would be taken for
    // ciphertext and the backup spoilt).
    void readCatalogue();
    // The catalogue's records by file id, as read.
    const QHash<QString, MbdbRecord> &records() const { return m_records; }

    // Puts the merged sms.db (mergedCopy) and the chosen messages' attachment
    // files into the folder, and the catalogue describing them: read is the
    // backup's sms.db as the merge read it, into readCopy. stop is asked
    // between parts of each file copied and once before the folder changes;
    // a true answer throws kWorkerCancelled and leaves the folder as it was.
    // Returns the catalogue and the sms.db as written and the side files as
    // gone. Throws std::runtime_error with the user's sentence, the folder
    // as it was (or as another program wrote it).
    StoredFileStates write(const BackupSmsDb &read, const QString &readCopy, const QString &mergedCopy,
                           const QList<const _MsgMessage *> &withAttachments, const std::function<bool()> &stop);

private:
    // The attachment files staged (or found in the backup already), in the
    // order their records are put.
    struct StoredFile
    {
        QString localFile;
        QString path;
    };

    QString backupName() const;
    std::runtime_error changedWhileMerging() const;
    bool isEncrypted() const;
    std::vector<StoredFile> stageAttachments(BackupFolderUpdate &update,
                                             const QList<const _MsgMessage *> &withAttachments,
                                             const std::function<bool()> &stop);
    void putRecords(const BackupSmsDb &read, const QString &mergedCopy, const QByteArray &smsDigest,
                    const std::vector<StoredFile> &stored);
    StoredFileStates writtenStates(const BackupSmsDb &read) const;

    QDir m_backup;
    const QString m_smsId;
    QHash<QString, MbdbRecord> m_records;
    StoredFileState m_catalogueState;
};
