// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "Errors.h"

namespace
{

template <class F> std::string runtimeErrorText(F &&call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "(no runtime_error)";
}

TEST(Errors, ThrowErrorCarriesTheTextAsUtf8)
{
    // A name as a device or a backup gives it: accents and a character
    // outside the basic plane must reach the error box unchanged.
    const QString text = QStringLiteral("Can not read \u00c9milie's \U0001F4F1 backup.");
    EXPECT_EQ(runtimeErrorText([&] { throwError(text); }), text.toUtf8().toStdString());
    EXPECT_EQ(runtimeErrorText([] { throwError(QString()); }), "");
}

TEST(Errors, ThrowCannotCreateNamesTargetAndReason)
{
    struct Case
    {
        QString target;
        QString reason;
        const char *expected;
    };
    const Case cases[] = {
        {QStringLiteral("/home/u/.local/share/db"), QStringLiteral("No space left on device"),
         "can not create /home/u/.local/share/db. No space left on device"},
        // A reason holding %1 is no placeholder of the message.
        {QStringLiteral("a%2"), QStringLiteral("50%1 done"), "can not create a%2. 50%1 done"},
        {QString(), QString(), "can not create . "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(runtimeErrorText([&] { throwCannotCreate(c.target, c.reason); }), c.expected)
            << c.target.toStdString();
    }
}

// SQLite's words for the failures a user can act on become a sentence that
// names the database and says what to do; any other failure is left as it
// came.
TEST(Errors, DatabaseFailuresAUserCanActOnBecomeSentences)
{
    const QString db = QStringLiteral("The local database in /home/u/db");
    struct Case
    {
        const char *failure;
        QString expected;
    };
    const Case cases[] = {
        {"attempt to write a readonly database",
         db + " cannot be changed: the file or its folder is read-only. Make both writable for you, then try again."},
        {"database or disk is full",
         db + " cannot be written: the disk is full. Free some space on it, then try again."},
        {"/x/sms.db is not a message database: database disk image is malformed",
         db
             + " is damaged and cannot be read. Read the messages from another copy of it, or from a new backup of the "
               "phone."},
        {"refused by a trigger", QStringLiteral("refused by a trigger")},
        {"", QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(databaseFailureText(db, QString::fromUtf8(c.failure)), c.expected) << c.failure;
}

// A name longer than a message box is wide keeps its two ends; a character
// outside the basic plane is never cut in half.
TEST(Errors, LongNamesAreShortenedInTheMiddle)
{
    EXPECT_EQ(elidedName(QString(160, QLatin1Char('a'))), QString(160, QLatin1Char('a')));
    const QString name = QString(150, QLatin1Char('a')) + QString(150, QLatin1Char('z'));
    EXPECT_EQ(elidedName(name), QString(80, QLatin1Char('a')) + QStringLiteral("...") + QString(77, QLatin1Char('z')));
    const QString wide = QString(79, QLatin1Char('a')) + QStringLiteral("\U0001F4F1").repeated(100);
    const QString shown = elidedName(wide);
    EXPECT_LE(shown.size(), 160);
    // Every surrogate of the result is one of a whole pair.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const bool pairedHigh =
            shown.at(i).isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate();
        const bool pairedLow = shown.at(i).isLowSurrogate() && i > 0 && shown.at(i - 1).isHighSurrogate();
        EXPECT_TRUE(!shown.at(i).isSurrogate() || pairedHigh || pairedLow) << i;
    }
}

} // namespace
