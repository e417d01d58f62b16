// SPDX-License-Identifier: GPL-3.0-or-later
#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "MbdbStream.h"

namespace
{

// Loads the bytes into the caller's buffer and opens it for reading at position 0; the returned
// pointer is that same buffer.
QBuffer *reader(QBuffer &buffer, const QByteArray &bytes)
{
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return &buffer;
}

} // namespace

TEST(MbdbStream, ReadsBigEndianNumbers)
{
    QBuffer b;
    // The four fields sit back to back, 1 + 2 + 4 + 8 = 15 bytes, most significant byte first, so
    // 0x1234 is stored as 12 then 34.
    reader(b,
           QByteArray::fromHex("7f"
                               "1234"
                               "89abcdef"
                               "0102030405060708"));
    EXPECT_EQ(readUInt8(b), 0x7F);
    EXPECT_EQ(readBeUInt16(b), 0x1234);
    EXPECT_EQ(readBeUInt32(b), 0x89ABCDEFu);
    EXPECT_EQ(readBeUInt64(b), 0x0102030405060708ull);
    // atEnd confirms the four reads took exactly the 15 bytes, no fewer and no more.
    EXPECT_TRUE(b.atEnd());
}

TEST(MbdbStream, EveryReadThrowsWhenTheDataRunsOut)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::function<void(QIODevice &)> read;
    };
    // Each input is one byte short of what its read needs, or for strings the 2-byte length is cut
    // or promises more bytes than follow; 0xFFFE is the largest length setData accepts, so it must
    // fail for lack of bytes rather than be taken as none.
    const Case cases[] = {
        {"u8 of nothing", {}, [](QIODevice &d) { readUInt8(d); }},
        {"u16 of 1 byte", "\x01", [](QIODevice &d) { readBeUInt16(d); }},
        {"u32 of 3 bytes", "\x01\x02\x03", [](QIODevice &d) { readBeUInt32(d); }},
        {"u64 of 7 bytes", "\x01\x02\x03\x04\x05\x06\x07", [](QIODevice &d) { readBeUInt64(d); }},
        {"string length cut", "\x00", [](QIODevice &d) { readMbdbString(d); }},
        {"string of 5 with 4 bytes", QByteArray("\x00\x05", 2) + "abcd", [](QIODevice &d) { readMbdbString(d); }},
        {"string of 0xFFFE with none", "\xff\xfe", [](QIODevice &d) { readMbdbString(d); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer b;
        reader(b, c.bytes);
        // A short read must throw, never hand back zero or a partly filled value.
        EXPECT_THROW(c.read(b), std::runtime_error);
    }
}

TEST(MbdbStream, StringLengthsZeroAndNoneReadNoBytes)
{
    struct Case
    {
        QByteArray bytes;
        quint16 length;
        QByteArray data;
    };
    // Length 0 and the 0xFFFF none marker both read no data bytes, so the trailing "zz" stays
    // unread; the position ends at 2 for those and at 4 for the length-2 string.
    const Case cases[] = {
        {QByteArray("\x00\x00", 2) + "zz", 0, {}},
        {QByteArray("\xff\xff", 2) + "zz", 0xFFFF, {}},
        {QByteArray("\x00\x02", 2) + "zz", 2, "zz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        QBuffer b;
        reader(b, c.bytes);
        const MbdbString s = readMbdbString(b);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.data, c.data);
        EXPECT_EQ(b.pos(), 2 + c.data.size());
    }
}

// Each writer is the inverse of its reader: the same big-endian layout, and strings as a 2-byte
// length followed by their bytes.
TEST(MbdbStream, WritesWhatItReads)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    writeUInt8(b, 0x7F);
    writeBeUInt16(b, 0x1234);
    writeBeUInt32(b, 0x89ABCDEF);
    writeBeUInt64(b, 0x0102030405060708ull);
    MbdbString none, empty, text;
    empty.setData({});
    text.setData("hi");
    writeMbdbString(b, none);
    writeMbdbString(b, empty);
    writeMbdbString(b, text);
    // none writes only ffff, an empty string only 0000, and "hi" writes 0002 then 68 69.
    EXPECT_EQ(b.data().toHex(),
              QByteArray("7f"
                         "1234"
                         "89abcdef"
                         "0102030405060708"
                         "ffff"
                         "0000"
                         "00026869"));
}

TEST(MbdbStream, WriteRefusesAStringWhoseBytesDisagreeWithItsLength)
{
    struct Case
    {
        quint16 length;
        QByteArray data;
    };
    // Each length disagrees with the data size: 3 against 2, 1 against 2, 0 against 1, and 0xFFFF
    // (none) while data is present.
    const Case cases[] = {{3, "ab"}, {1, "ab"}, {0, "a"}, {0xFFFF, "a"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        MbdbString s;
        s.length = c.length;
        s.data = c.data;
        EXPECT_THROW(writeMbdbString(b, s), std::runtime_error);
        // The check comes before anything is written, so not even the 2-byte length reaches the
        // buffer.
        EXPECT_TRUE(b.data().isEmpty());
    }
}

TEST(MbdbStream, WriteToADeviceThatTakesNothingThrows)
{
    QBuffer b;
    // A buffer opened read-only takes no bytes, so both the fixed-size writer and the string
    // writer must report the failed write by throwing.
    b.open(QIODevice::ReadOnly);
    EXPECT_THROW(writeBeUInt32(b, 1), std::runtime_error);
    EXPECT_THROW(writeMbdbString(b, MbdbString()), std::runtime_error);
}
