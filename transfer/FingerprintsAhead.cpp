// SPDX-License-Identifier: GPL-3.0-or-later
#include "FingerprintsAhead.h"

#include <QtEndian>

#include <algorithm>

#include "ParallelSlices.h"

namespace
{

// The fewest messages worth a thread of their own: fewer cost more to start
// a thread for than they save.
constexpr qsizetype kMinSlice = 1024;

} // namespace

size_t guidDigest(QByteArrayView utf8)
{
    return qHash(utf8, qGlobalQHashSeed());
}

size_t guidDigest(const QString &guid)
{
    constexpr qsizetype kShort = 128;
    if (guid.size() <= kShort) {
        char ascii[kShort];
        const QChar *chars = guid.constData();
        qsizetype n = 0;
        while (n < guid.size() && chars[n].unicode() < 0x80) {
            ascii[n] = char(chars[n].unicode());
            ++n;
        }
        if (n == guid.size())
            return guidDigest(QByteArrayView(ascii, n));
    }
    return guidDigest(QByteArrayView(guid.toUtf8()));
}

FingerprintBits fingerprintBits(const FingerprintDigest &digest)
{
    return {qFromBigEndian<quint64>(digest.data()), qFromBigEndian<quint64>(digest.data() + 8)};
}

qint64 storedRowid(const StoredFingerprints &stored, const FingerprintBits &bits)
{
    const auto it = std::lower_bound(stored.begin(), stored.end(), bits,
                                     [](const StoredFingerprint &s, const FingerprintBits &b) { return s.bits < b; });
    return it != stored.end() && it->bits == bits ? it->rowid : 0;
}

void FingerprintsAhead::reset(const QList<_MsgMessage *> &messages, const StoredFingerprints &stored)
{
    m_messages = messages;
    m_next = 0;
    m_coming.assign(size_t(messages.size()), Coming{});
    runSlices(m_messages.size(), kMinSlice, [this, &stored](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            if (const _MsgMessage *m = m_messages.at(i)) {
                Coming &c = m_coming[size_t(i)];
                c.fingerprint = messageFingerprintDigest(*m);
                c.guid = guidDigest(m->guid);
                c.stored = storedRowid(stored, fingerprintBits(c.fingerprint));
            }
        }
    });
}

const FingerprintsAhead::Coming *FingerprintsAhead::take(const _MsgMessage *message)
{
    if (!message || m_next >= m_messages.size() || m_messages.at(m_next) != message)
        return nullptr;
    return &m_coming[size_t(m_next++)];
}
