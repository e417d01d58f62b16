// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

#include "MessageIdentity.h"
#include "_MsgMessage.h"

// A guid's digest over its UTF-8 bytes, as the database compares them.
// Seeded per process, as a file may hold any texts.
size_t guidDigest(QByteArrayView utf8);
// The same of a guid as a text, without making its UTF-8 when it is short
// and ASCII, as guids are: the threads taking them ahead then allocate
// nothing, which a backup of duplicates counts.
size_t guidDigest(const QString &guid);

// A fingerprint as the 128 bits of its digest, the high half first: ordered
// as the texts of their 32 hex digits are.
using FingerprintBits = QPair<quint64, quint64>;
FingerprintBits fingerprintBits(const FingerprintDigest &digest);

// The fingerprints a database holds, each once with the lowest rowid stored
// under it, in ascending order.
struct StoredFingerprint
{
    FingerprintBits bits;
    qint64 rowid = 0;
};
using StoredFingerprints = std::vector<StoredFingerprint>;
// The rowid stored under bits; 0 for none.
qint64 storedRowid(const StoredFingerprints &stored, const FingerprintBits &bits);

// The fingerprints of the messages a run will write, their guids' digests
// and the rowids their fingerprints are stored under, all taken before the
// run writes, on several threads: apart from the database work and spread
// over the processors, they cost a backup of duplicates a fraction of what
// they cost one message at a time. The run asks for them in the list's
// order; a message asked for out of that order gets no answer, and the
// caller takes them itself.
class FingerprintsAhead
{
public:
    struct Coming
    {
        FingerprintDigest fingerprint{};
        size_t guid = 0;
        qint64 stored = 0; // the rowid stored under the fingerprint, 0 for none
    };

    // Forgets the list before and takes the digests of messages, each
    // fingerprint looked up in stored; the messages must stay as they are
    // until the next reset.
    void reset(const QList<_MsgMessage *> &messages = {}, const StoredFingerprints &stored = {});

    // The digests of message when it is the next one of the list, which it
    // then passes; null otherwise. Valid until the next reset.
    const Coming *take(const _MsgMessage *message);

private:
    QList<_MsgMessage *> m_messages;
    qsizetype m_next = 0;
    std::vector<Coming> m_coming;
};
