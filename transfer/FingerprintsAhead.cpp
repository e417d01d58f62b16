// SPDX-License-Identifier: GPL-3.0-or-later
#include "FingerprintsAhead.h"

#include <QtEndian>

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "ParallelSlices.h"

namespace
{

// The fewest messages worth a thread of their own: fewer cost more to start
// a thread for than they save.
constexpr qsizetype kMinSlice = 1024;

} // namespace

// qGlobalQHashSeed is the same for every thread of the process, so a digest taken ahead on a
// worker thread matches one taken later on the run's thread.
size_t guidDigest(QByteArrayView utf8)
{
    return qHash(utf8, qGlobalQHashSeed());
}

size_t guidDigest(const QString &guid)
{
    // Guids of up to 128 code units are copied unit by unit into a stack buffer while each unit is
    // below 0x80; for ASCII those units are exactly the UTF-8 bytes, so the digest equals the
    // toUtf8 path below without allocating.
    constexpr qsizetype kShort = 128;
    if (guid.size() <= kShort) {
        char ascii[kShort];
        const QChar *chars = guid.constData();
        qsizetype n = 0;
        while (n < guid.size() && chars[n].unicode() < 0x80) {
            ascii[n] = char(chars[n].unicode());
            ++n;
        }
        // A non-ASCII unit stops the copy early, leaving n short, and the UTF-8 conversion is used
        // instead.
        if (n == guid.size())
            return guidDigest(QByteArrayView(ascii, n));
    }
    return guidDigest(QByteArrayView(guid.toUtf8()));
}

FingerprintBits fingerprintBits(const FingerprintDigest &digest)
{
    // Bytes 0 to 7 become the high half and 8 to 15 the low, each read big-endian, so pairs
    // compare as the bytes do.
    return {qFromBigEndian<quint64>(digest.data()), qFromBigEndian<quint64>(digest.data() + 8)};
}

namespace
{

template <typename It> qint64 rowidIn(It begin, It end, const FingerprintBits &bits)
{
    // Finds the first entry not below bits, so the range must be ascending by bits; only an exact
    // match gives its rowid, and an empty range gives 0.
    const It it = std::lower_bound(begin, end, bits,
                                   [](const StoredFingerprint &s, const FingerprintBits &b) { return s.bits < b; });
    return it != end && it->bits == bits ? it->rowid : 0;
}

} // namespace

qint64 storedRowid(const StoredFingerprints &stored, const FingerprintBits &bits)
{
    return rowidIn(stored.begin(), stored.end(), bits);
}

FingerprintDirectory::FingerprintDirectory(const StoredFingerprints &stored)
    : m_stored(stored)
{
    // A directory index beyond 32 bits could not be held, nor would it pay.
    if (stored.empty() || stored.size() >= size_t(std::numeric_limits<quint32>::max()))
        return;
    // Top bits are the smallest count (1 to 26) whose power of two reaches the size: 1000 entries
    // give 10 bits, 1024 buckets, shift 54.
    int bits = 1;
    while (bits < 26 && (size_t(1) << bits) < stored.size())
        ++bits;
    m_shift = 64 - bits;
    // One slot more than buckets: counts go into k+1, so after the running sum m_starts[k] and
    // m_starts[k+1] bound bucket k.
    m_starts.assign((size_t(1) << bits) + 1, 0);
    // Counted, then summed into where each value's run begins.
    for (const StoredFingerprint &s : stored)
        ++m_starts[size_t(s.bits.first >> m_shift) + 1];
    for (size_t k = 1; k < m_starts.size(); ++k)
        m_starts[k] += m_starts[k - 1];
}

qint64 FingerprintDirectory::rowid(const FingerprintBits &bits) const
{
    // No directory (empty, or too large to index) falls back to the plain binary search.
    if (m_starts.empty())
        return storedRowid(m_stored, bits);
    const size_t k = size_t(bits.first >> m_shift);
    return rowidIn(m_stored.begin() + m_starts[k], m_stored.begin() + m_starts[k + 1], bits);
}

void FingerprintsAhead::reset(const QList<_MsgMessage *> &messages, const StoredFingerprints &stored)
{
    reset(messages, [&stored]() -> const StoredFingerprints & { return stored; });
}

void FingerprintsAhead::reset(const QList<_MsgMessage *> &messages,
                              const std::function<const StoredFingerprints &()> &readStored)
{
    m_messages = messages;
    m_next = 0;
    m_coming.assign(size_t(messages.size()), Coming{});
    auto digests = [this](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            if (const _MsgMessage *m = m_messages.at(i))
                m_coming[size_t(i)].fingerprint = messageFingerprintDigest(*m);
        }
    };
    // The digests are taken on threads of their own while this thread
    // reads the stored fingerprints; only the look-ups wait for both.
    std::exception_ptr failure;
    std::exception_ptr digestFailure;
    const StoredFingerprints *stored = nullptr;
    {
        // If the thread cannot be created, taking stays unjoinable and the digests are taken on
        // this thread after readStored.
        std::thread taking;
        try {
            taking = std::thread([this, &digests, &digestFailure] {
                try {
                    runSlices(m_messages.size(), kMinSlice, digests);
                } catch (...) {
                    digestFailure = std::current_exception();
                }
            });
        } catch (...) {
            // No thread: the digests are taken after.
        }
        try {
            stored = &readStored();
        } catch (...) {
            failure = std::current_exception();
        }
        // The join must come before any rethrow, since the thread uses digests and digestFailure
        // on this stack; if readStored failed without a thread, digests are skipped.
        if (taking.joinable())
            taking.join();
        else if (!failure)
            runSlices(m_messages.size(), kMinSlice, digests);
    }
    // A readStored failure is thrown in preference to a digest failure.
    if (!failure)
        failure = digestFailure;
    if (failure) {
        // Clears the list and its slots, so take answers null until the next successful reset.
        reset();
        std::rethrow_exception(failure);
    }
    // A guid's digest is asked for only where the fingerprint is not stored.
    const FingerprintDirectory directory(*stored);
    // Each slice reads the shared directory and writes only its own messages' slots, so no lock is
    // needed.
    runSlices(m_messages.size(), kMinSlice, [this, &directory](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            if (const _MsgMessage *m = m_messages.at(i)) {
                Coming &c = m_coming[size_t(i)];
                c.stored = directory.rowid(fingerprintBits(c.fingerprint));
                if (c.stored == 0)
                    c.guid = guidDigest(m->guid);
            }
        }
    });
}

const FingerprintsAhead::Coming *FingerprintsAhead::take(const _MsgMessage *message)
{
    // Only the exact next pointer is answered; null, another message or a passed list gives null
    // without moving m_next.
    if (!message || m_next >= m_messages.size() || m_messages.at(m_next) != message)
        return nullptr;
    return &m_coming[size_t(m_next++)];
}
