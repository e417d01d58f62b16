// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "RecordingShellOpener.h"
#include "ShellUtils.h"

namespace
{

// Text with a scheme goes through as a URL with its percent-encoding kept. Anything else becomes a
// file URL, resolved against the current folder, so the '#' in "Zoë#1.html" stays part of the
// path.
TEST(ShellOpen, AddressesGoAsTheyAreAndPathsAsLocalFiles)
{
    struct Case
    {
        QString in;
        QUrl expected;
    };
    const Case cases[] = {
        {"http://service.example.invalid/help.php?pid=1&x=a%20b",
         QUrl("http://service.example.invalid/help.php?pid=1&x=a%20b")},
        {"https://example.invalid/", QUrl("https://example.invalid/")},
        {"mailto:support@example.invalid", QUrl("mailto:support@example.invalid")},
        {"/tmp/a b/report.csv", QUrl::fromLocalFile("/tmp/a b/report.csv")},
        {"rel/x.txt", QUrl::fromLocalFile(QDir::current().absoluteFilePath("rel/x.txt"))},
        {QStringLiteral("/tmp/Zoë#1.html"), QUrl::fromLocalFile(QStringLiteral("/tmp/Zoë#1.html"))},
    };
    for (const Case &c : cases) {
        // Each case gets its own recorder, so urls() holds just that case's single open.
        RecordingShellOpener opener;
        EXPECT_TRUE(shellOpen(c.in));
        ASSERT_EQ(opener.urls().size(), 1) << c.in.toStdString();
        EXPECT_EQ(opener.urls().first(), c.expected) << c.in.toStdString();
    }
}

TEST(ShellOpen, FailureAndEmptyInputAreReported)
{
    // The recorder is built to report failure. Both calls still reach it, which is why two URLs
    // are recorded.
    RecordingShellOpener opener(false);
    EXPECT_FALSE(shellOpen("/tmp/x"));
    EXPECT_FALSE(openFolderInExplorer("/tmp"));
    EXPECT_EQ(opener.urls().size(), 2);

    opener.setResult(true);
    // Empty input returns false without reaching the opener, so the count stays at 2.
    EXPECT_FALSE(shellOpen(""));
    EXPECT_FALSE(openFolderInExplorer(""));
    EXPECT_EQ(opener.urls().size(), 2);
}

TEST(OpenFolderInExplorer, OpensTheFolderAsALocalFile)
{
    RecordingShellOpener opener;
    EXPECT_TRUE(openFolderInExplorer("/tmp/some folder"));
    EXPECT_TRUE(openFolderInExplorer("relative/dir"));
    ASSERT_EQ(opener.urls().size(), 2);
    EXPECT_EQ(opener.urls().at(0), QUrl::fromLocalFile("/tmp/some folder"));
    // A relative folder is made absolute against the current folder before it becomes a file URL.
    EXPECT_EQ(opener.urls().at(1), QUrl::fromLocalFile(QDir::current().absoluteFilePath("relative/dir")));
}

} // namespace
