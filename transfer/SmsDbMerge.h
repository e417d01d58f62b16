// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "MergeEntry.h"
#include "MessageJoins.h"
#include "RowStatement.h"

struct _MsgMessage;
class ChatRowCache;
class IOS6MessageDb;

// Merges chosen messages into a copy of a backup's sms.db: the copy gets its
// message tables rebuilt so that the backup's own messages and the chosen
// ones stand in one date order (mergeEntryLess) with fresh rowids, keeping
// the backup's conversations, handles and attachments with their rowids and
// adding what the chosen messages need. A message whose guid the backup
// holds already is written once.
//
// Nothing but the message tables changes in the copy: the tables of its own
// (deleted_messages, the properties) stay as they were, their indexes built
// again from their rows, and a file with a trigger the merge does not know
// (EmptyingTriggers) is refused before the copy is changed. The backup's
// rows are read from its tables, never through an index of the file.
//
// The copy is scratch until finish(): written without a journal or syncs, it
// is never rolled back to go on, only discarded whole.
class SmsDbMerge
{
    Q_DECLARE_TR_FUNCTIONS(SmsDbMerge)

public:
    // root and country: those of the merged database (IOS6MessageDb);
    // backupName: the backup folder as the error sentences name it. stop is
    // asked at each point where the merge may end (and by the engine within
    // its long steps); a true answer ends the merge by throwing
    // kWorkerCancelled. progress gets the share of the messages written, 0
    // to 99, each time it changes.
    SmsDbMerge(const QDir &root, const QString &country, const QString &backupName, std::function<bool()> stop,
               std::function<void(int)> progress);
    ~SmsDbMerge();
    SmsDbMerge(const SmsDbMerge &) = delete;
    SmsDbMerge &operator=(const SmsDbMerge &) = delete;

    // Copies the backup's sms.db from (one file, read as SQLite reads it:
    // BackupSmsDb) to the new file copy and merges the messages into the
    // copy, inside a transaction that finish() commits. The messages must
    // outlive the merge. Throws std::runtime_error with the user's sentence
    // ("copy database to %1 failed." when copy cannot be made), or
    // kWorkerCancelled; discard() then removes what was made.
    void merge(const QString &from, const QString &copy, const QList<_MsgMessage *> &messages);
    // Commits the merge and closes the copy, which stays.
    void finish();
    // Drops the merge and removes the copy (with any side file the engine
    // left beside it); nothing when none was made.
    void discard();

    // Chosen messages taken into the merge (written, or found in the backup
    // already).
    int mergedCount() const { return m_mergedCount; }
    // Chosen messages left out for want of a usable conversation.
    int noChatCount() const { return m_noChatCount; }
    // Chosen messages the copy holds that the backup's sms.db did not.
    int newCount();
    // The chosen messages with attachments, in list order.
    const QList<const _MsgMessage *> &withAttachments() const { return m_withAttachments; }

private:
    void copyFile(const QString &from, const QString &copy);
    void open();
    void checkTriggers();
    void emptyMessageTables();
    void rebuildKeptIndexes();
    void enableTriggers(bool on);
    QStringList sourceColumns(const QString &table);
    void copyRows(const QString &table, const QString &cleared = QString());
    void readJoins();
    void buildEntries(const QList<_MsgMessage *> &messages);
    std::vector<MergeEntry> chosenEntries(const QList<_MsgMessage *> &messages, QHash<QByteArray, qint32> &guidSlots);
    bool guidsCompareAsBytes();
    void prepareRowStatements();
    void finalizeRowStatements();
    void insertEntries();
    void insertExisting(const MergeEntry &e);
    void insertChosen(const MergeEntry &e);
    void checkCancel() const;

    QDir m_root;
    QString m_country;
    QString m_backupName;
    std::function<bool()> m_stop;
    std::function<void(int)> m_progress;
    QString m_copyPath;
    bool m_copyMade = false;
    std::unique_ptr<IOS6MessageDb> m_merged;
    std::unique_ptr<ChatRowCache> m_rows; // of the merged copy
    int m_mergedCount = 0;
    int m_noChatCount = 0;
    QString m_copyMessage;
    RowStatement m_copyExisting;
    RowStatement m_joinChat;
    RowStatement m_joinAttachment;
    // Whether the guid slots below stand in for look-ups in the copy.
    bool m_guidsInMemory = false;
    std::vector<qint64> m_slotRowids; // by guid slot: the rowid in the copy, 0 until inserted
    std::vector<bool> m_slotInBackup; // by guid slot: a row of the backup has that guid
    int m_newMessages = 0;            // chosen messages inserted whose guid the backup has not
    MessageJoins m_attachmentJoins;
    MessageJoins m_chatJoins;
    std::vector<MergeEntry> m_entries;
    QList<const _MsgMessage *> m_withAttachments;
};
