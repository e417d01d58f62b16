// SPDX-License-Identifier: GPL-3.0-or-later
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "AesCrypto.h"
#include "BackupGenerator.h"
#include "BackupKeybag.h"

namespace
{

using G = BackupGenerator;

// Builds one keybag item: a four-character tag, a 4-byte big-endian length, then the value, as the
// "length past the end" case below shows.
QByteArray item(const char *tag, const QByteArray &value)
{
    return G::keybagItem(tag, value);
}

// Four bytes, big-endian, the form that intValue reads back.
QByteArray number(quint32 v)
{
    return G::be32(v);
}

// A keybag whose class 1 key unwraps with "pw" and whose class 2 key is
// wrapped with something else entirely.
QByteArray secondClassSpoilt(QByteArray *class1Key)
{
    // The header asks for 10 rounds over this salt. Class 1 is wrapped with the key derived from
    // "pw", while class 2 is wrapped with a KEK of 32 'x' bytes, so its integrity check fails when
    // "pw" is used.
    const QByteArray salt(20, 's');
    const QByteArray kek = G::pbkdf2Sha1("pw", salt, 10);
    *class1Key = QByteArray(32, '1');
    return item("UUID", QByteArray(16, 'u')) + item("WRAP", number(0)) + item("SALT", salt) + item("ITER", number(10))
        + item("UUID", QByteArray(16, 'a')) + item("CLAS", number(1)) + item("WRAP", number(2))
        + item("WPKY", G::rfc3394Wrap(kek, *class1Key)) + item("UUID", QByteArray(16, 'b')) + item("CLAS", number(2))
        + item("WRAP", number(2)) + item("WPKY", G::rfc3394Wrap(QByteArray(32, 'x'), QByteArray(32, '2')));
}

} // namespace

// The first UUID and the items before the next UUID form the header. Each later UUID opens an
// entry that is filed under its CLAS number, and an entry without CLAS is dropped. TKMT lands in
// the header even between entries, while WRAP, KTYP, WPKY and PBKY stay with their entry.
TEST(BackupKeybag, ItemsLandInTheKeybagOrInTheirClass)
{
    const QByteArray bytes = item("VERS", number(3)) + item("UUID", "header-uuid") + item("WRAP", number(0))
        + item("SALT", "salt") + item("ITER", number(10000))
        + item("HMCK", "hmck")
        // a class entry
        + item("UUID", "uuid-3") + item("CLAS", number(3)) + item("WRAP", number(2)) + item("KTYP", number(0))
        + item("WPKY", "wpky-3")
        // a non-class tag between entries still belongs to the keybag
        + item("TKMT", "t")
        // a lower class after a higher one, and an entry without a CLAS
        + item("UUID", "uuid-1") + item("CLAS", number(1)) + item("WRAP", number(1)) + item("PBKY", "pbky-1")
        + item("UUID", "orphan") + item("WPKY", "lost");
    const BackupKeybag kb(bytes);

    const BackupKeybag::TagMap header = {{"VERS", number(3)}, {"UUID", "header-uuid"}, {"WRAP", number(0)},
                                         {"SALT", "salt"},    {"ITER", number(10000)}, {"HMCK", "hmck"},
                                         {"TKMT", "t"}};
    EXPECT_EQ(kb.tags, header);
    // classes is keyed by class number and iterates in ascending order, so class 1 comes before
    // class 3 although it was read later.
    ASSERT_EQ(kb.classes.keys(), (QList<int>{1, 3}));
    const BackupKeybag::TagMap class3 = {
        {"UUID", "uuid-3"}, {"CLAS", number(3)}, {"WRAP", number(2)}, {"KTYP", number(0)}, {"WPKY", "wpky-3"}};
    EXPECT_EQ(kb.classes.value(3), class3);
    const BackupKeybag::TagMap class1 = {
        {"UUID", "uuid-1"}, {"CLAS", number(1)}, {"WRAP", number(1)}, {"PBKY", "pbky-1"}};
    EXPECT_EQ(kb.classes.value(1), class1);
}

// Both entries claim class 5; the map then holds the second entry's UUID and the WPKY that follows
// it.
TEST(BackupKeybag, LaterEntryOfTheSameClassWins)
{
    const BackupKeybag kb(item("UUID", "h") + item("UUID", "first") + item("CLAS", number(5)) + item("UUID", "second")
                          + item("CLAS", number(5)) + item("WPKY", "w"));
    ASSERT_EQ(kb.classes.size(), 1);
    EXPECT_EQ(kb.classes.value(5).value("UUID"), "second");
    EXPECT_EQ(kb.classes.value(5).value("WPKY"), "w");
}

// Only a value of at least four bytes yields a number, read from its first four bytes. "B" has six
// bytes and gives 0x01020304; a 3-byte value, an empty value and a missing tag all give 0.
TEST(BackupKeybag, IntValueReadsTheFirstFourBytesBigEndian)
{
    const BackupKeybag::TagMap tags = {
        {"A", QByteArray::fromHex("0000000a")}, {"B", QByteArray::fromHex("01020304ffff")}, {"C", "abc"}, {"D", {}}};
    struct Case
    {
        const char *tag;
        int value;
    };
    const Case cases[] = {{"A", 10}, {"B", 0x01020304}, {"C", 0}, {"D", 0}, {"missing", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(BackupKeybag::intValue(tags, c.tag), c.value);
    }
}

TEST(BackupKeybag, RightPasswordUnlocksAndWrongOneDoesNot)
{
    // 1000 rounds and seed 7 keep the run short and repeatable.
    const G::Keybag generated = G::makeKeybag("correct horse", G::defaultClasses(), 1000, 7);

    BackupKeybag wrong(generated.bytes);
    EXPECT_FALSE(wrong.unlock("correct hors"));
    BackupKeybag empty(generated.bytes);
    EXPECT_FALSE(empty.unlock(QByteArray()));

    BackupKeybag kb(generated.bytes);
    ASSERT_TRUE(kb.unlock("correct horse"));
    // Unlocking stores each unwrapped class key under "KEY" in its class's map; defaultClasses
    // yields 11 classes.
    ASSERT_EQ(kb.classes.size(), 11);
    for (auto it = generated.classKeys.cbegin(); it != generated.classKeys.cend(); ++it) {
        SCOPED_TRACE(it.key());
        EXPECT_EQ(kb.classes.value(it.key()).value("KEY"), it.value());
    }
}

// An empty password is not refused early: it goes through the key derivation and opens a keybag
// made with an empty password.
TEST(BackupKeybag, EmptyPasswordReachesTheKeyDerivation)
{
    const G::Keybag generated = G::makeKeybag(QByteArray(), {{3, 2}}, 10, 1);
    BackupKeybag kb(generated.bytes);
    EXPECT_TRUE(kb.unlock(QByteArray()));
    EXPECT_EQ(kb.classes.value(3).value("KEY"), generated.classKeys.value(3));
}

TEST(BackupKeybag, ClassesNotWrappedWithThePasswordAreSkipped)
{
    // A class is unwrapped with the password only when the 2 bit of its WRAP value is set: WRAP 1
    // and 0 are skipped, while 2 and 3 are unwrapped.
    const G::Keybag generated = G::makeKeybag("pw", {{1, 1}, {2, 3}, {3, 2}, {4, 0}}, 10, 3);
    BackupKeybag kb(generated.bytes);
    ASSERT_TRUE(kb.unlock("pw"));
    EXPECT_FALSE(kb.classes.value(1).contains("KEY"));
    EXPECT_EQ(kb.classes.value(2).value("KEY"), generated.classKeys.value(2)); // bit 2 of 3 is set
    EXPECT_EQ(kb.classes.value(3).value("KEY"), generated.classKeys.value(3));
    EXPECT_FALSE(kb.classes.value(4).contains("KEY"));
    // A class left without "KEY" cannot unwrap file keys, even one wrapped with that class's real
    // key.
    EXPECT_TRUE(kb.unwrapKeyForClass(1, G::rfc3394Wrap(generated.classKeys.value(1), QByteArray(32, 'f'))).isEmpty());
}

// unlock reports failure, but class 1's key, set before class 2 failed, stays in place, and class
// 2 gets none.
TEST(BackupKeybag, StopsAtTheFirstClassThatDoesNotUnwrap)
{
    QByteArray class1Key;
    BackupKeybag kb(secondClassSpoilt(&class1Key));
    EXPECT_FALSE(kb.unlock("pw"));
    EXPECT_EQ(kb.classes.value(1).value("KEY"), class1Key);
    EXPECT_FALSE(kb.classes.value(2).contains("KEY"));
}

// fault() gives the reason as text and is empty for a keybag that unlocks. Each case must also
// fail within 5 seconds, which bounds any key derivation the bad ITER values could request.
TEST(BackupKeybag, DamagedOrUnprotectedKeybagsNeverUnlockAndSayWhy)
{
    const QByteArray salt(20, 's');
    const QByteArray kek = G::pbkdf2Sha1("pw", salt, 10);
    const QByteArray head = item("UUID", QByteArray(16, 'u')) + item("WRAP", number(0)) + item("SALT", salt);
    const QByteArray goodClass = item("UUID", QByteArray(16, 'a')) + item("CLAS", number(1)) + item("WRAP", number(2))
        + item("WPKY", G::rfc3394Wrap(kek, QByteArray(32, 'k')));
    const QByteArray good = head + item("ITER", number(10)) + goodClass;
    ASSERT_TRUE(BackupKeybag(good).unlock("pw"));
    EXPECT_EQ(BackupKeybag(good).fault(), QString());

    const char *const cutShort = "it is cut short or holds a number of the wrong size";
    const char *const noRounds = "it gives no number of key-derivation rounds";
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString fault;
    };
    // ITER must fit in four bytes and lie between 1 and MaxIterations (10000000); a missing ITER,
    // and so an empty keybag, reports no rounds. A keybag in which no class has the 2 bit in WRAP
    // is refused too. Any item whose header or value runs past the end counts as cut short: "WPK"
    // is only 3 bytes, and a length of 0xFFFFFFFF is followed by 1 byte.
    const Case cases[] = {
        {"empty keybag", {}, noRounds},
        {"no ITER", head + goodClass, noRounds},
        {"ITER shorter than four bytes", head + item("ITER", "\x0a") + goodClass, cutShort},
        {"ITER of zero", head + item("ITER", number(0)) + goodClass,
         "it asks for 0 rounds of key derivation, where 1 to 10000000 are supported"},
        {"ITER above the bound", head + item("ITER", number(BackupKeybag::MaxIterations + 1)) + goodClass,
         "it asks for 10000001 rounds of key derivation, where 1 to 10000000 are supported"},
        {"ITER of 0xFFFFFFFF", head + item("ITER", number(0xFFFFFFFF)) + goodClass,
         "it asks for 4294967295 rounds of key derivation, where 1 to 10000000 are supported"},
        {"no class protected by the password", head + item("ITER", number(10)),
         "none of its keys is protected by the backup password"},
        {"last item cut short", good.left(good.size() - 1), cutShort},
        {"trailing bytes after the last item", good + "WPK", cutShort},
        {"length past the end", good + QByteArray("PBKY") + number(0xFFFFFFFF) + "x", cutShort},
        {"CLAS shorter than four bytes", good + item("UUID", "b") + item("CLAS", "\x02"), cutShort},
        {"class key wrapped to 16 bytes",
         head + item("ITER", number(10)) + item("UUID", "c") + item("CLAS", number(1)) + item("WRAP", number(2))
             + item("WPKY", G::rfc3394Wrap(kek, QByteArray(16, 'k'))),
         "the wrapped key of protection class 1 has the wrong size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BackupKeybag kb(c.bytes);
        EXPECT_EQ(kb.fault(), c.fault);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(kb.unlock("pw"));
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

// A 32-byte file key wraps to 40 bytes under the class key. Only those 40 bytes unwrap, and only
// from a class that unlock has given a "KEY".
TEST(BackupKeybag, FileKeysUnwrapOnlyFromAnUnlockedClassAnd40Bytes)
{
    const G::Keybag generated = G::makeKeybag("pw", {{3, 2}, {4, 2}}, 10, 5);
    const QByteArray fileKey = QByteArray::fromHex("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");
    const QByteArray wrapped = G::rfc3394Wrap(generated.classKeys.value(4), fileKey);
    ASSERT_EQ(wrapped.size(), 40);

    BackupKeybag locked(generated.bytes);
    // The keybag was never unlocked, so no class has a key and the result is empty.
    EXPECT_TRUE(locked.unwrapKeyForClass(4, wrapped).isEmpty());

    BackupKeybag kb(generated.bytes);
    ASSERT_TRUE(kb.unlock("pw"));
    struct Case
    {
        const char *name;
        int protectionClass;
        QByteArray wrapped;
        QByteArray expected;
    };
    // The catalogue's 44-byte form has a 4-byte prefix; passing all 44 bytes fails, so callers
    // must strip the prefix.
    const QByteArray record = QByteArray("\x04\x00\x00\x00", 4) + wrapped; // as stored in the catalogue
    QByteArray spoilt = wrapped;
    // Flipping one bit of byte 17 makes the wrap's integrity check fail.
    spoilt[17] = char(spoilt[17] ^ 1);
    const Case cases[] = {
        {"44-byte record key from offset 4", 4, record.mid(4), fileKey},
        {"whole 44-byte record key", 4, record, {}},
        {"wrong class", 3, wrapped, {}},
        {"unknown class", 9, wrapped, {}},
        {"negative class", -4, wrapped, {}},
        {"spoilt wrapped key", 4, spoilt, {}},
        {"cut to 32 bytes", 4, wrapped.left(32), {}},
        {"no key", 4, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kb.unwrapKeyForClass(c.protectionClass, c.wrapped).toHex(), c.expected.toHex());
    }
}
