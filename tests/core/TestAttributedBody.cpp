// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <stdexcept>

#include "AttributedBody.h"

namespace
{

// The archive is pinned byte for byte by its size and MD5. The further checks locate recognisable
// pieces: the header, the GUID at offset 199, the class name, the replacement character and the
// two attribute names.
TEST(AttributedBodyTest, ArchiveAroundTheGuid)
{
    const QString guid = QStringLiteral("7E1D8C5B-0A4F-4C3B-9E2D-1F0A2B3C4D5E");
    const QByteArray body = attributedBodyFromText(guid);
    // Size and digest computed independently from the archive layout.
    EXPECT_EQ(body.size(), 308);
    EXPECT_EQ(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex(),
              QByteArray("2d14aee13443654e7038d63c00a9f739"));
    EXPECT_TRUE(body.startsWith(QByteArray("\x04\x0bstreamtyped")));
    // At offset 199, a single 0x24 byte is followed by the GUID's 36 Latin-1 bytes, 37 bytes in
    // all.
    EXPECT_EQ(body.mid(199, 37), QByteArray("\x24") + guid.toLatin1());
    EXPECT_TRUE(body.contains("NSMutableAttributedString"));
    EXPECT_TRUE(body.contains("\xEF\xBF\xBC")); // the string: U+FFFC
    EXPECT_TRUE(body.contains("__kIMFileTransferGUIDAttributeName"));
    EXPECT_TRUE(body.contains("__kIMMessagePartAttributeName"));
}

TEST(AttributedBodyTest, GuidOfAnyOtherLengthIsRefused)
{
    // Only a GUID whose UTF-8 form is exactly 36 bytes is accepted. Empty, 35 and 37 characters
    // all throw std::runtime_error. So do 36 characters whose first one, Ä, takes two bytes,
    // making 37.
    const QString cases[] = {
        QString(),
        QStringLiteral("7E1D8C5B-0A4F-4C3B-9E2D-1F0A2B3C4D5"),
        QStringLiteral("7E1D8C5B-0A4F-4C3B-9E2D-1F0A2B3C4D5E0"),
        // 36 characters, but more than 36 bytes of UTF-8.
        QStringLiteral("ÄE1D8C5B-0A4F-4C3B-9E2D-1F0A2B3C4D5E"),
    };
    for (const QString &g : cases)
        EXPECT_THROW(attributedBodyFromText(g), std::runtime_error) << g.toStdString();
}

} // namespace
