// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "AbsFormatExport.h"
#include "ChatRowCache.h"
#include "FingerprintsAhead.h"
#include "IOS6MessageDb.h"
#include "_MsgMessage.h"

// Writes messages into a local database, one at a time, with whatever of
// their conversation, handles and attachments the database lacks, and never
// a message it already holds (same fingerprint, or same guid). A message held
// under the same fingerprint has its named attachments already, whatever
// guids another source gave them. Attachment files are copied into the
// database's "file-relay" folder.
//
// begin opens (creating when needed) the database and starts one
// transaction; write is called only between begin and end; end writes the
// conversations' last dates and last addressed handles, commits and closes;
// abort rolls back, closes and removes the attachment files this run copied,
// so that a cancelled or failed run leaves the folder as it was.
class ExportMessagesDb : public AbsFormatExport<_MsgMessage>
{
public:
    // folder: the local database's source folder; country: the mobile
    // country code for its number normalisation. Opens nothing.
    ExportMessagesDb(const QDir &folder, const QString &country);
    ~ExportMessagesDb() override;

    void begin() override;
    // Throws std::runtime_error from the database (an invalid chat service
    // among them); the caller aborts the run then.
    void write(const _MsgMessage *message) override;
    void end() override;
    // Never throws.
    void abort();
    // The messages this run will be given, in order, called after begin:
    // their fingerprints are then taken and looked up among the stored ones
    // at once, on several threads. Only a matter of speed; the records must
    // not change until the run ends.
    void expectMessages(const QList<_MsgMessage *> &messages);

    IOS6MessageDb &db() { return m_db; }
    // The attachment files this run has copied so far.
    qsizetype copiedFileCount() const { return m_copiedFiles.size(); }

    // Where under the files folder an attachment of this device file name is
    // kept: IOS6MessageDb::attachmentRelativePath, the rule the readers find
    // the copy by. Empty when the name would lead outside the folder.
    static QString attachmentRelativePath(const QString &filename);

private:
    // The rowids a message of this conversation and sender is written under,
    // found (or added) once for each pair.
    struct SenderRows
    {
        qint64 chat = 0;
        qint64 sender = 0;
        int chatSlot = 0; // in m_lastSenders
        bool group = false;
    };
    const SenderRows &senderRows(const _MsgChat *chat, const _MsgHandle *sender);

    void copyAttachmentFile(const _MsgAttachment *attachment);

    void forgetRun();

    // The fingerprints the database holds, read on first use.
    const StoredFingerprints &storedFingerprints();
    // The rowid of the message stored under this fingerprint before the run
    // (its 128 bits; the lowest rowid of them); 0 for none. The database's
    // own look-up gives the same.
    qint64 storedByFingerprint(const FingerprintBits &bits);
    // The rowid of the message stored under this guid; 0 for none. digest:
    // guidDigest of the guid's UTF-8.
    qint64 storedByGuid(const QString &guid, size_t digest);
    void rememberMessage(const FingerprintBits &bits, size_t guidKey, qint64 rowid);

    IOS6MessageDb m_db;
    QStringList m_copiedFiles;
    ChatRowCache m_rows;
    // The records do not change during a run: a million messages look their
    // conversation and sender up once a message, in one small table, and
    // the sender of a conversation's last group message is kept as a
    // record until the end.
    QHash<QPair<const _MsgChat *, const _MsgHandle *>, SenderRows> m_senderRows;
    QHash<qint64, int> m_chatSlots;                                   // chat rowid
    std::vector<std::pair<qint64, const _MsgHandle *>> m_lastSenders; // (chat rowid, last group sender)
    QSet<QString> m_folders;                                          // attachment folders made
    // What the database held when the run first looked a message up, each
    // kind read in one pass, and the messages the run has written since; a
    // backup again of a million messages then searches no index per
    // message. A stored fingerprint is kept whole, as the 128 bits its hex
    // digits spell, in the order of the index it is read from, so that the
    // messages to come are looked up in one array without a hash of a
    // million entries; a guid only as a digest, which rules it out or sends
    // it to the database. The guids are read only when a message is not
    // found by its fingerprint: a backup of duplicates needs none of them.
    bool m_fingerprintsRead = false;
    StoredFingerprints m_stored;
    bool m_guidsRead = false;
    QSet<size_t> m_guidDigests;
    QHash<FingerprintBits, qint64> m_written;
    FingerprintsAhead m_ahead;
};
