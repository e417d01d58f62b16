// SPDX-License-Identifier: GPL-3.0-or-later
#include <QString>

#include <gtest/gtest.h>

#include "SafePath.h"

namespace
{

// What names from a backup catalogue, a device's folder listing or archive,
// a device identifier or a typed database name look like, good and bad.
struct Case
{
    // Each row gives the text and what each check is expected to return for it.
    QString text;
    bool component;          // as a folder name of our own
    bool componentBackslash; // as a device's file name, backslash a character
    // This is whether the text is accepted as a relative path of slash-separated names.
    bool relativePath;
};

// This is a one-character string holding U+0000, used to build names with an embedded zero; every
// check must reject them.
const QString kNul = QString(QChar(0));

// For example, "a\\b" fails as a folder name because the default treats backslash as a separator,
// passes when backslash is an ordinary character, and passes as a relative path. "a/" fails as a
// relative path because of its empty last name.
const Case kCases[] = {
    {QStringLiteral("sms.db"), true, true, true},
    {QStringLiteral("00008030-001A2B3C4D5E802E"), true, true, true},
    {QStringLiteral("0123456789abcdef0123456789abcdef01234567"), true, true, true},
    {QStringLiteral("My iPhone_Backup"), true, true, true},
    {QStringLiteral(".hidden"), true, true, true},
    {QStringLiteral("..."), true, true, true},
    {QStringLiteral("a..b"), true, true, true},
    {QStringLiteral(" "), true, true, true},
    {QStringLiteral("\u00c9milie"), true, true, true},
    {QString(), false, false, false},
    {QStringLiteral("."), false, false, false},
    {QStringLiteral(".."), false, false, false},
    {QStringLiteral("/"), false, false, false},
    {QStringLiteral("/etc"), false, false, false},
    {QStringLiteral("a/b"), false, false, true},
    {QStringLiteral("HomeDomain/Library/SMS/sms.db"), false, false, true},
    {QStringLiteral("MediaDomain/Library/SMS/Attachments/0a/10/IMG_0001.JPG"), false, false, true},
    {QStringLiteral("a/"), false, false, false},
    {QStringLiteral("a//b"), false, false, false},
    {QStringLiteral("a/./b"), false, false, false},
    {QStringLiteral("a/../b"), false, false, false},
    {QStringLiteral("a/.."), false, false, false},
    {QStringLiteral("../a"), false, false, false},
    {QStringLiteral("a\\b"), false, true, true},
    {QStringLiteral("..\\x"), false, true, true},
    {QStringLiteral("\\"), false, true, true},
    {QStringLiteral("a") + kNul + QStringLiteral("b"), false, false, false},
    {kNul, false, false, false},
    {QStringLiteral("a/b") + kNul, false, false, false},
};

TEST(SafePath, EachNameIsJudgedByEachRule)
{
    for (const Case &c : kCases) {
        const std::string shown = c.text.toUtf8().toStdString();
        // The default is checked against the same column as Backslash::Separator, so the two must
        // give the same result.
        EXPECT_EQ(isSafePathComponent(c.text), c.component) << shown;
        EXPECT_EQ(isSafePathComponent(c.text, Backslash::Separator), c.component) << shown;
        EXPECT_EQ(isSafePathComponent(c.text, Backslash::Character), c.componentBackslash) << shown;
        EXPECT_EQ(isSafeRelativePath(c.text), c.relativePath) << shown;
    }
}

// The prefix is case-sensitive, and a file name must follow it. Any ".." name is refused, but "."
// names and names that only begin with ".." are allowed.
TEST(SafePath, OnlyFilesInsideThePhonesAttachmentsFolderAreAttachmentPaths)
{
    struct AttachmentCase
    {
        QString path;
        bool attachment;
    };
    const AttachmentCase cases[] = {
        {QStringLiteral("Library/SMS/Attachments/0a/10/IMG_0001.JPG"), true},
        {QStringLiteral("Library/SMS/Attachments/x.jpg"), true},
        {QStringLiteral("Library/SMS/Attachments/"), false},
        {QStringLiteral("Library/SMS/Attachments"), false},
        {QStringLiteral("Library/SMS/sms.db"), false},
        {QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"), false},
        {QStringLiteral("Library/SMS/Attachments/../sms.db"), false},
        {QStringLiteral("Library/SMS/Attachments/a/../../sms.db"), false},
        {QStringLiteral("Library/SMS/Attachments/..x.jpg"), true},
        {QStringLiteral("Library/SMS/Attachments/a/./x.jpg"), true},
        {QStringLiteral("Library/SMS/Attachments/a/"), false},
        {QStringLiteral("library/sms/attachments/x.jpg"), false},
        {QStringLiteral("/Library/SMS/Attachments/x.jpg"), false},
        {QStringLiteral("Library/SMS/Attachments/x") + kNul, false},
    };
    for (const AttachmentCase &c : cases)
        EXPECT_EQ(isPhoneAttachmentPath(c.path), c.attachment) << c.path.toUtf8().toStdString();
}

TEST(SafePath, AFolderEntryHoldsAtMost255Bytes)
{
    // The limit counts UTF-8 bytes, not characters: 85 × 3 = 255 bytes fits, while 86 × 3 = 258
    // bytes does not.
    const QString euro(1, QChar(0x20AC)); // three bytes in UTF-8
    const struct
    {
        const char *name;
        QString text;
        bool fits;
    } cases[] = {
        {"a device identifier", QStringLiteral("0123456789abcdef0123456789abcdef01234567"), true},
        {"255 letters", QString(255, QLatin1Char('a')), true},
        {"256 letters", QString(256, QLatin1Char('a')), false},
        {"255 bytes of three-byte characters", euro.repeated(85), true},
        {"258 bytes of three-byte characters", euro.repeated(86), false},
        {"a megabyte", QString(1 << 20, QLatin1Char('a')), false},
    };
    for (const auto &c : cases) {
        // The case name is put into any failure message, since texts such as a megabyte of letters
        // are too long to print.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitsFolderEntry(c.text), c.fits);
    }
}

} // namespace
