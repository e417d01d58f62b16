// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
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

// The same look-up through a directory of where the fingerprints of each
// value of their top bits begin, about one a fingerprint: the directory and
// one or two entries of stored are read, where a binary search over a
// million entries reads twenty of them, each a wait on memory. Fingerprints
// are digests, spread evenly over their range; stored fingerprints that
// crowd into a few values of the top bits (a file may hold any texts) are
// searched within their run. stored must outlive the directory unchanged.
class FingerprintDirectory
{
public:
    explicit FingerprintDirectory(const StoredFingerprints &stored);
    qint64 rowid(const FingerprintBits &bits) const;

private:
    const StoredFingerprints &m_stored;
    int m_shift = 64;
    // starts[k]: the first entry whose top bits are k or more.
    std::vector<quint32> m_starts;
};

// The fingerprints of the messages a run will write, their guids' digests
// and the rowids their fingerprints are stored under, all taken before the
// run writes, on several threads: apart from the database work and spread
// over the processors, they cost a backup of duplicates a fraction of what
// they cost one message at a time. The digests are taken while the calling
// thread reads what is stored, and looked up in it after. The run asks for
// them in the list's order; a message asked for out of that order gets no
// answer, and the caller takes them itself.
class FingerprintsAhead
{
public:
    struct Coming
    {
        FingerprintDigest fingerprint{};
        size_t guid = 0;   // taken only where stored is 0, and 0 elsewhere
        qint64 stored = 0; // the rowid stored under the fingerprint, 0 for none
    };

    // Forgets the list before and takes the digests of messages, each
    // fingerprint looked up in what readStored gives, which runs on the
    // calling thread meanwhile (its failure is thrown once the digests are
    // taken, and nothing is kept). The messages must stay as they are until
    // the next reset, and what readStored gives until reset returns.
    void reset(const QList<_MsgMessage *> &messages, const std::function<const StoredFingerprints &()> &readStored);
    void reset(const QList<_MsgMessage *> &messages = {}, const StoredFingerprints &stored = {});

    // The digests of message when it is the next one of the list, which it
    // then passes; null otherwise. Valid until the next reset.
    const Coming *take(const _MsgMessage *message);

private:
    QList<_MsgMessage *> m_messages;
    qsizetype m_next = 0;
    std::vector<Coming> m_coming;
};
