// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "MbdbString.h"

// A default string is the none marker 0xFFFF with no data, which is distinct from a zero-length
// string.
TEST(MbdbString, DefaultIsNone)
{
    const MbdbString s;
    EXPECT_EQ(s.length, 0xFFFF);
    EXPECT_TRUE(s.isNone());
    EXPECT_TRUE(s.data.isEmpty());
}

TEST(MbdbString, ToStringDecodesUpToTheFirstZeroByte)
{
    struct Case
    {
        quint16 length;
        QByteArray data;
        QString expected;
    };
    // Decoding stops at the first zero byte, so "ab\0cd" gives "ab" and a lone NUL gives an empty
    // string; the bytes are read as UTF-8, and length 6 in the last case counts bytes, since é
    // takes two (c3 a9).
    const Case cases[] = {
        {0xFFFF, {}, QString()},
        {0, {}, QString()},
        {3, "abc", QStringLiteral("abc")},
        {5, QByteArray("ab\0cd", 5), QStringLiteral("ab")},
        {1, QByteArray("\0", 1), QString()},
        {6, "Caf\xc3\xa9!", QString::fromUtf8("Caf\xc3\xa9!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.toHex().toStdString());
        MbdbString s;
        s.length = c.length;
        s.data = c.data;
        EXPECT_EQ(s.toString(), c.expected);
    }
}

TEST(MbdbString, SetDataTakesTheByteCountAsLength)
{
    // 0xFFFE is the largest count that is not the none marker, so it still gives a real string.
    for (const int n : {0, 1, 20, 0xFFFE}) {
        SCOPED_TRACE(n);
        MbdbString s;
        s.setData(QByteArray(n, 'x'));
        EXPECT_EQ(s.length, n);
        EXPECT_EQ(s.data.size(), n);
        EXPECT_FALSE(s.isNone());
    }
}

TEST(MbdbString, SetDataRefusesWhatCannotBeWritten)
{
    MbdbString s;
    s.setData("kept");
    // 0xFFFF bytes would make the length equal the none marker, so setData throws and leaves the
    // earlier "kept", length 4, as it was.
    EXPECT_THROW(s.setData(QByteArray(0xFFFF, 'x')), std::runtime_error);
    EXPECT_EQ(s.length, 4);
    EXPECT_EQ(s.data, "kept");
}
