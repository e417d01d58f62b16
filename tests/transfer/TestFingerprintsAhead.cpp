// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "FingerprintsAhead.h"
#include "MessageIdentity.h"
#include "ThreadedSuite.h"
#include "_MsgHandle.h"

namespace
{

// Builds count messages whose fields differ in several ways besides guid and text; owned keeps
// each one alive while list hands raw pointers to the code under test, so a Messages must outlive
// any FingerprintsAhead that was reset with its list.
struct Messages
{
    _MsgHandle sender;
    std::vector<std::unique_ptr<_MsgMessage>> owned;
    QList<_MsgMessage *> list;

    explicit Messages(int count)
    {
        sender.id = QStringLiteral("+15550000001");
        for (int i = 0; i < count; ++i) {
            auto m = std::make_unique<_MsgMessage>();
            m->guid = QStringLiteral("GUID-%1").arg(i);
            m->text = QStringLiteral("text %1").arg(i);
            m->date = 400000000 + i;
            m->is_from_me = i % 2;
            m->item_type = i % 97 == 0 ? 1 : 0;
            // Every third message, starting at 0, has no sender; the others point at this object's
            // own sender field, so those pointers hold only while this Messages stays where it is.
            m->sender = i % 3 == 0 ? nullptr : &sender;
            list.append(m.get());
            owned.push_back(std::move(m));
        }
    }
};

LARKSPAN_THREADED_SUITE(FingerprintsAhead);

// Lists on either side of the size from which the digests are taken on
// several threads.
TEST(FingerprintsAhead, EachMessageInOrderGetsItsOwnDigests)
{
    // A count of 0 skips the loop, so only the past-the-end check runs.
    for (const int count : {0, 1, 2047, 2048, 40000}) {
        Messages m(count);
        FingerprintsAhead ahead;
        // No stored fingerprints are given here, which is why every stored rowid below must be 0.
        ahead.reset(m.list);
        for (int i = 0; i < count; ++i) {
            // take is called strictly in list order; an answer comes back only for the message
            // that is next.
            const FingerprintsAhead::Coming *digest = ahead.take(m.list.at(i));
            ASSERT_NE(digest, nullptr) << count << " " << i;
            ASSERT_EQ(digest->fingerprint, messageFingerprintDigest(*m.list.at(i))) << count << " " << i;
            ASSERT_EQ(digest->guid, guidDigest(QByteArrayView(m.list.at(i)->guid.toUtf8()))) << count << " " << i;
            ASSERT_EQ(digest->stored, 0) << "nothing stored";
        }
        // With count 0, value(0) yields a null pointer; otherwise it is the first message, already
        // taken. Either way the answer must be null.
        EXPECT_EQ(ahead.take(m.list.value(0)), nullptr) << "past the end";
    }
}

// Every third message is stored, under a rowid of its own; the others are
// not, though their fingerprints lie between and around the stored ones.
TEST(FingerprintsAhead, EachMessageGetsTheRowidItsFingerprintIsStoredUnder)
{
    for (const int count : {1, 3, 5000}) {
        Messages m(count);
        StoredFingerprints stored;
        // Rowids are 1000 + i for i = 0, 3, 6, and so on; for 5000 messages that is 1667 entries.
        for (int i = 0; i < count; i += 3)
            stored.push_back({fingerprintBits(messageFingerprintDigest(*m.list.at(i))), 1000 + i});
        // Stored fingerprints are sorted ascending by bits, the order the binary search in
        // storedRowid depends on.
        std::sort(stored.begin(), stored.end(),
                  [](const StoredFingerprint &a, const StoredFingerprint &b) { return a.bits < b.bits; });
        FingerprintsAhead ahead;
        ahead.reset(m.list, stored);
        for (int i = 0; i < count; ++i) {
            const FingerprintsAhead::Coming *digest = ahead.take(m.list.at(i));
            ASSERT_NE(digest, nullptr) << count << " " << i;
            EXPECT_EQ(digest->stored, i % 3 == 0 ? 1000 + i : 0) << count << " " << i;
            // The rowid carried with the digest must match a direct lookup of its fingerprint
            // bits.
            EXPECT_EQ(storedRowid(stored, fingerprintBits(digest->fingerprint)), digest->stored) << count << " " << i;
        }
    }
}

TEST(FingerprintsAhead, AStoredFingerprintIsFoundOnlyWhereItStands)
{
    // Keys compare by first, then by second; 5 and 7 share a first half, and the all-ones key
    // tests the last slot.
    const StoredFingerprints stored = {{{1, 5}, 10}, {{1, 7}, 11}, {{2, 0}, 12}, {{~0ULL, ~0ULL}, 13}};
    struct Case
    {
        FingerprintBits bits;
        qint64 rowid;
    };
    // Each key is probed itself, just below it and just above it, and both ends of the range are
    // probed too; 0 means not found, as it also does for an empty list.
    const Case cases[] = {{{0, 0}, 0},         {{1, 4}, 0},  {{1, 5}, 10}, {{1, 6}, 0},
                          {{1, 7}, 11},        {{2, 0}, 12}, {{2, 1}, 0},  {{~0ULL, ~0ULL - 1}, 0},
                          {{~0ULL, ~0ULL}, 13}};
    for (const Case &c : cases) {
        EXPECT_EQ(storedRowid(stored, c.bits), c.rowid) << c.bits.first << " " << c.bits.second;
        EXPECT_EQ(storedRowid({}, c.bits), 0);
    }
}

// The directory finds what the binary search finds, for fingerprints spread
// as digests are and for stored texts crowded into a few values of their top
// bits, as a file may hold them.
TEST(FingerprintsAhead, TheDirectoryAnswersAsTheSearch)
{
    // The fixed seed makes every run draw the same fingerprints.
    std::mt19937_64 random(7);
    struct Case
    {
        const char *name;
        int count;
        quint64 topMask; // which bits of the high half vary
    };
    // A mask of 0 puts every entry under one high value, so only the low half tells them apart;
    // 0xF0000 allows 16 high values and 0xFF allows 256.
    const Case cases[] = {{"none", 0, ~0ULL},           {"one", 1, ~0ULL},           {"spread", 3000, ~0ULL},
                          {"one top value", 500, 0ULL}, {"a few", 2000, 0xF0000ULL}, {"low bits only", 800, 0xFFULL}};
    for (const Case &c : cases) {
        StoredFingerprints stored;
        for (int i = 0; i < c.count; ++i)
            stored.push_back({{random() & c.topMask, random()}, 10 + i});
        std::sort(stored.begin(), stored.end(),
                  [](const StoredFingerprint &a, const StoredFingerprint &b) { return a.bits < b.bits; });
        // Equal bits with two different rowids could let the search and the directory each pick a
        // different one, so duplicates are dropped.
        stored.erase(
            std::unique(stored.begin(), stored.end(),
                        [](const StoredFingerprint &a, const StoredFingerprint &b) { return a.bits == b.bits; }),
            stored.end());
        const FingerprintDirectory directory(stored);
        std::vector<FingerprintBits> asked = {{0, 0}, {~0ULL, ~0ULL}};
        for (const StoredFingerprint &s : stored) {
            asked.push_back(s.bits);
            // These unsigned steps wrap: second + 1 at all ones becomes 0, and first - 1 at 0
            // becomes all ones. Both are still valid probes.
            asked.push_back({s.bits.first, s.bits.second + 1});
            asked.push_back({s.bits.first - 1, s.bits.second});
        }
        for (int i = 0; i < 500; ++i)
            asked.push_back({random() & c.topMask, random()});
        for (const FingerprintBits &bits : asked)
            ASSERT_EQ(directory.rowid(bits), storedRowid(stored, bits)) << c.name;
    }
}

// A guid's digest is taken where the fingerprint is not stored, where the
// run needs it; a failure to read what is stored comes out after the
// digests, and nothing is kept.
TEST(FingerprintsAhead, GuidsWhereNeededAndAFailedReadKeepsNothing)
{
    Messages m(5000);
    StoredFingerprints stored;
    // Half the messages, the even ones, are stored: 2500 entries.
    for (int i = 0; i < 5000; i += 2)
        stored.push_back({fingerprintBits(messageFingerprintDigest(*m.list.at(i))), 1000 + i});
    std::sort(stored.begin(), stored.end(),
              [](const StoredFingerprint &a, const StoredFingerprint &b) { return a.bits < b.bits; });
    FingerprintsAhead ahead;
    bool read = false;
    // The reader is invoked inside reset, as the flag checked right after shows, and it returns a
    // reference to stored, which lives for the whole test.
    ahead.reset(m.list, [&]() -> const StoredFingerprints & {
        read = true;
        return stored;
    });
    EXPECT_TRUE(read);
    for (int i = 0; i < 5000; ++i) {
        const FingerprintsAhead::Coming *c = ahead.take(m.list.at(i));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->stored, i % 2 == 0 ? 1000 + i : 0) << i;
        // Stored messages carry a guid digest of 0 because none is taken for them; odd ones carry
        // the digest of their guid.
        EXPECT_EQ(c->guid, i % 2 == 0 ? 0 : guidDigest(m.list.at(i)->guid)) << i;
    }

    // The reader's exception passes out of reset, and the take that follows shows that nothing
    // from the earlier reset is kept.
    EXPECT_THROW(ahead.reset(m.list, []() -> const StoredFingerprints & { throw std::runtime_error("damaged"); }),
                 std::runtime_error);
    EXPECT_EQ(ahead.take(m.list.at(0)), nullptr);
}

TEST(FingerprintsAhead, AGuidsDigestIsThatOfItsUtf8)
{
    // Cases cover null and empty strings, ASCII, a two-byte é, a four-byte emoji, lengths either
    // side of 128, and a last character of one or two UTF-8 bytes.
    const QString guids[] = {QString(),
                             QStringLiteral(""),
                             QStringLiteral("8A1F2C3D-0000-4E5F-9A8B-7C6D5E4F3A2B"),
                             QStringLiteral("guid-\u00e9"),
                             QStringLiteral("\U0001F600"),
                             QString(128, QLatin1Char('a')),
                             QString(129, QLatin1Char('a')),
                             QString(127, QLatin1Char('a')) + QChar(0x7f),
                             QString(127, QLatin1Char('a')) + QChar(0x80)};
    for (const QString &guid : guids) {
        const QByteArray utf8 = guid.toUtf8();
        EXPECT_EQ(guidDigest(guid), guidDigest(QByteArrayView(utf8))) << qPrintable(guid);
    }
    // Guards against a digest that comes out the same whatever the input.
    EXPECT_NE(guidDigest(QStringLiteral("a")), guidDigest(QStringLiteral("b")));
}

TEST(FingerprintsAhead, AMessageOutOfOrderGetsNoAnswerAndTheListWaits)
{
    Messages m(3000);
    Messages stranger(1);
    FingerprintsAhead ahead;
    ahead.reset(m.list);
    // A message out of turn, a message not in the list and a null pointer each get null, and the
    // position does not move.
    EXPECT_EQ(ahead.take(m.list.at(1)), nullptr);
    EXPECT_EQ(ahead.take(stranger.list.at(0)), nullptr);
    EXPECT_EQ(ahead.take(nullptr), nullptr);
    // The first is still the next one.
    const FingerprintsAhead::Coming *first = ahead.take(m.list.at(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->fingerprint, messageFingerprintDigest(*m.list.at(0)));

    // Forgotten on reset.
    ahead.reset();
    EXPECT_EQ(ahead.take(m.list.at(1)), nullptr);
}

} // namespace
