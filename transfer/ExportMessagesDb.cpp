// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportMessagesDb.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "FileUtils.h"
#include "FingerprintsAhead.h"
#include "MessageIdentity.h"
#include "PrivateFiles.h"
#include "WholeFileCopy.h"

namespace
{

// Copies from to to, which must not exist. The bytes go to a name beside the
// target that is renamed into place only when complete, so the target never
// holds part of a file. No file is synced on its own: a backup copies
// thousands of them, and end() syncs them all at once before the rows that
// name them are committed. Only a regular file is copied, never what a link
// points at.
bool copyFile(const QString &from, const QString &to)
{
    QFile source;
    if (openRegularFile(source, from) != RegularFileOpen::Opened)
        return false;
    const int in = source.handle();
    const QString part = to + QStringLiteral(".larkspan-part");
    const QByteArray partName = QFile::encodeName(part);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    // A copy of a person's attachment: the user's alone.
    constexpr mode_t kPrivate = 0600;
    int out = ::open(partName.constData(), flags, kPrivate);
    if (out < 0 && errno == EEXIST) {
        // Left by a run that stopped half way; no attachment has this name.
        if (::unlink(partName.constData()) == 0)
            out = ::open(partName.constData(), flags, kPrivate);
    }
    if (out < 0)
        return false;
    bool ok = copyBytes(in, out);
    // A write error can show only when the file is closed.
    ok = (::close(out) == 0) && ok;
    ok = ok && QFile::rename(part, to);
    if (!ok)
        ::unlink(partName.constData());
    return ok;
}

// The value of each lowercase hex digit, 16 for every other byte.
constexpr std::array<quint8, 256> kHexDigits = [] {
    std::array<quint8, 256> digits{};
    for (quint8 &d : digits)
        d = 16;
    for (int c = '0'; c <= '9'; ++c)
        digits[size_t(c)] = quint8(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        digits[size_t(c)] = quint8(c - 'a' + 10);
    return digits;
}();

// The 128 bits that 32 lowercase hex digits spell, the form of every
// fingerprint; false for any other text. A backup of a million duplicates
// reads a million of them.
bool textBits(QByteArrayView text, FingerprintBits *bits)
{
    if (text.size() != 32)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    quint64 half[2] = {0, 0};
    quint8 any = 0;
    for (int h = 0; h < 2; ++h) {
        quint64 value = 0;
        for (int i = 0; i < 16; ++i) {
            const quint8 digit = kHexDigits[bytes[h * 16 + i]];
            any |= digit;
            value = (value << 4) | (digit & 15);
        }
        half[h] = value;
    }
    // Only a value of 16 or more sets that bit.
    if (any & 16)
        return false;
    *bits = qMakePair(half[0], half[1]);
    return true;
}

} // namespace

ExportMessagesDb::ExportMessagesDb(const QDir &folder, const QString &country)
    : m_db(folder, country, true)
    , m_rows(m_db)
{}

ExportMessagesDb::~ExportMessagesDb() = default;

void ExportMessagesDb::forgetRun()
{
    m_copiedFiles.clear();
    m_rows.clear();
    m_senderRows = QHash<QPair<const _MsgChat *, const _MsgHandle *>, SenderRows>();
    m_chatSlots = QHash<qint64, int>();
    std::vector<std::pair<qint64, const _MsgHandle *>>().swap(m_lastSenders);
    m_ahead.reset();
    m_folders.clear();
    m_fingerprintsRead = false;
    StoredFingerprints().swap(m_stored);
    m_guidsRead = false;
    m_guidDigests = QSet<size_t>();
    m_written = QHash<FingerprintBits, qint64>();
}

void ExportMessagesDb::expectMessages(const QList<_MsgMessage *> &messages)
{
    m_ahead.reset(messages, [this]() -> const StoredFingerprints & { return storedFingerprints(); });
}

const StoredFingerprints &ExportMessagesDb::storedFingerprints()
{
    if (m_fingerprintsRead)
        return m_stored;
    m_fingerprintsRead = true;
    m_db.visitMessageLogicHashes([this](qint64 rowid, QByteArrayView logicHash) {
        // Only a text of the fingerprint's form can equal one; others are
        // left to the database.
        FingerprintBits bits;
        if (textBits(logicHash, &bits))
            m_stored.push_back({bits, rowid});
    });
    // The index gives them in this order already; the lowest rowid of a
    // fingerprint is the one the database finds.
    auto less = [](const StoredFingerprint &a, const StoredFingerprint &b) {
        return a.bits != b.bits ? a.bits < b.bits : a.rowid < b.rowid;
    };
    if (!std::is_sorted(m_stored.begin(), m_stored.end(), less))
        std::sort(m_stored.begin(), m_stored.end(), less);
    m_stored.erase(std::unique(m_stored.begin(), m_stored.end(),
                               [](const StoredFingerprint &a, const StoredFingerprint &b) { return a.bits == b.bits; }),
                   m_stored.end());
    return m_stored;
}

qint64 ExportMessagesDb::storedByFingerprint(const FingerprintBits &bits)
{
    return storedRowid(storedFingerprints(), bits);
}

qint64 ExportMessagesDb::storedByGuid(const QString &guid, size_t digest)
{
    if (!m_guidsRead) {
        m_guidsRead = true;
        m_guidDigests.reserve(qsizetype(m_db.messageRowCount()));
        m_db.visitMessageGuids([this](qint64, QByteArrayView guid) { m_guidDigests.insert(guidDigest(guid)); });
    }
    if (!m_guidDigests.contains(digest))
        return 0;
    return m_db.messageRowid(guid);
}

void ExportMessagesDb::rememberMessage(const FingerprintBits &bits, size_t guidKey, qint64 rowid)
{
    // Only a fingerprint found nowhere gets a message written: the new rowid
    // is its lowest.
    if (m_db.hasLogicHash())
        m_written.insert(bits, rowid);
    m_guidDigests.insert(guidKey);
}

void ExportMessagesDb::begin()
{
    forgetRun();
    m_db.beginTransaction();
}

void ExportMessagesDb::end()
{
    // The sender of the last group message of each conversation stays.
    for (const auto &[chatId, sender] : m_lastSenders) {
        if (sender)
            m_rows.addressed(chatId, sender->id);
    }
    m_rows.writeChatUpdates();
    // The copied files reach the disk before the rows that name them.
    if (!m_copiedFiles.isEmpty())
        syncFolder(m_db.srcDir().absolutePath(), FolderSync::FileSystem);
    m_db.endTransaction(true);
    m_db.close();
    forgetRun();
}

void ExportMessagesDb::abort()
{
    try {
        m_db.endTransaction(false);
    } catch (const std::exception &e) {
        // Closing discards the transaction all the same.
        qWarning("ExportMessagesDb rollback failed. %s", e.what());
    }
    m_db.close();
    for (const QString &path : std::as_const(m_copiedFiles))
        QFile::remove(path);
    forgetRun();
}

QString ExportMessagesDb::attachmentRelativePath(const QString &filename)
{
    // The readers find the copy under the same name.
    return IOS6MessageDb::attachmentRelativePath(filename);
}

void ExportMessagesDb::copyAttachmentFile(const _MsgAttachment *attachment)
{
    if (attachment->_local_path.isEmpty())
        return;
    const QString target = m_db.attachmentLocalPath(attachment->filename);
    if (target.isEmpty()) {
        if (QFileInfo(attachment->_local_path).isFile())
            qWarning("ExportMessagesDb skip attachment file with unsafe name %s", qUtf8Printable(attachment->filename));
        return;
    }
    // A copy in place is kept as it is; a second backup looks no further.
    const QFileInfo source(attachment->_local_path);
    if (QFileInfo::exists(target) || !source.isFile())
        return;
    // The file the link points at could be any of the user's.
    if (source.isSymLink()) {
        qWarning("ExportMessagesDb skip attachment file that is a link %s", qUtf8Printable(attachment->_local_path));
        return;
    }
    const QString folder = QFileInfo(target).absolutePath();
    if (!m_folders.contains(folder)) {
        makePrivateDir(folder);
        m_folders.insert(folder);
    }
    if (copyFile(attachment->_local_path, target))
        m_copiedFiles.append(target);
    else
        qWarning("ExportMessagesDb can not copy %s to %s", qUtf8Printable(attachment->_local_path),
                 qUtf8Printable(target));
}

const ExportMessagesDb::SenderRows &ExportMessagesDb::senderRows(const _MsgChat *chat, const _MsgHandle *sender)
{
    const QPair<const _MsgChat *, const _MsgHandle *> key(chat, sender);
    const auto known = m_senderRows.constFind(key);
    if (known != m_senderRows.constEnd())
        return known.value();
    SenderRows rows;
    rows.chat = m_rows.chatId(chat);
    rows.sender = m_rows.chatHandleId(rows.chat, sender);
    rows.group = chat->isGroup();
    // By rowid: two records of one conversation share its last sender.
    auto slot = m_chatSlots.constFind(rows.chat);
    if (slot == m_chatSlots.constEnd()) {
        m_lastSenders.emplace_back(rows.chat, nullptr);
        slot = m_chatSlots.insert(rows.chat, int(m_lastSenders.size()) - 1);
    }
    rows.chatSlot = slot.value();
    return m_senderRows.insert(key, rows).value();
}

void ExportMessagesDb::write(const _MsgMessage *message)
{
    if (message->item_type != 0 && !m_db.hasItemType())
        return;
    const _MsgChat *chat = message->chat;
    if (!chat) {
        qDebug("IOS6RestoreMessagesThread skip message with empty chat.");
        return;
    }
    if (chat->rowid < -2047483646) {
        qDebug("IOS6RestoreMessagesThread skip message with unknown chat.");
        return;
    }

    const SenderRows &rows = senderRows(chat, message->sender);
    const qint64 chatId = rows.chat;
    const qint64 handleId = rows.sender;

    // The fingerprint is what insertMessage would store for an empty logic
    // hash; computed once for the look-up and the insert, and spelled out
    // only for the insert.
    const FingerprintsAhead::Coming *ahead = m_ahead.take(message);
    const FingerprintDigest digest = ahead ? ahead->fingerprint : messageFingerprintDigest(*message);
    const FingerprintBits bits = fingerprintBits(digest);
    qint64 messageId = ahead ? ahead->stored : storedByFingerprint(bits);
    if (messageId == 0)
        messageId = m_written.value(bits);
    const bool sameFingerprint = messageId != 0;
    const size_t guidKey = messageId == 0 ? (ahead ? ahead->guid : guidDigest(message->guid)) : 0;
    if (messageId == 0)
        messageId = storedByGuid(message->guid, guidKey);
    if (messageId == 0) {
        const qint64 otherId = m_rows.chatHandleId(chatId, message->other);
        messageId = m_db.insertMessage(message, handleId, otherId, fingerprintText(digest));
        rememberMessage(bits, guidKey, messageId);
        m_db.addChatMessage(chatId, messageId);
        m_rows.messageAdded(chatId, message->date);
    }

    if (rows.group && message->sender)
        m_lastSenders[size_t(rows.chatSlot)].second = message->sender;

    if (message->attachments.isEmpty())
        return;
    for (const _MsgAttachment *attachment : message->attachmentIds()) {
        qint64 attachmentId = m_db.attachmentRowid(attachment);
        // The fingerprint counts the names of the attachments: a message
        // stored with it has one of this name already, under the guid another
        // source gave it. A second one would show the same file twice.
        if (attachmentId == 0 && sameFingerprint && !attachment->filename.isEmpty())
            continue;
        copyAttachmentFile(attachment);
        // A join already stored is left as it is: replacing it would rewrite
        // its page and its message's (the insert trigger) on every backup.
        if (attachmentId == 0)
            attachmentId = m_db.insertAttachment(attachment);
        else if (m_db.hasMessageAttachment(messageId, attachmentId))
            continue;
        m_db.addMessageAttachment(messageId, attachmentId);
    }
}
