// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "FittedText.h"

namespace
{

// The line width in pixels, used both for the calls and for the checks.
constexpr int kWidth = 200;

// Measures each line of the result with the application font; any single line wider than kWidth
// fails.
bool fitsWidth(const QString &text)
{
    const QFontMetrics metrics(QApplication::font());
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(line) > kWidth)
            return false;
    }
    return true;
}

TEST(FittedTextTest, ShortTextsStayAsTheyAre)
{
    // The last argument is the number of lines allowed; an empty text comes back empty.
    EXPECT_EQ(fittedText(QString(), QApplication::font(), kWidth, 3), QString());
    EXPECT_EQ(fittedText(QStringLiteral("Deleting SMS..."), QApplication::font(), kWidth, 3),
              QStringLiteral("Deleting SMS..."));
    // Line ends of the text's own stay.
    EXPECT_EQ(fittedText(QStringLiteral("a\nb"), QApplication::font(), kWidth, 3), QStringLiteral("a\nb"));
}

TEST(FittedTextTest, AWordWiderThanTheLineBreaksInside)
{
    // A single word of 121 characters with no space to break at.
    const QString path = QStringLiteral("/") + QString(120, QLatin1Char('x'));
    const QString fitted = fittedText(path, QApplication::font(), kWidth, 10);
    EXPECT_GE(fitted.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(fitsWidth(fitted));
    // Removing the inserted breaks gives back the exact path: only breaks were added, and no
    // character was lost.
    EXPECT_EQ(QString(fitted).remove(QLatin1Char('\n')), path);
}

// Too long for the lines: its start and its end stay, one "..." between.
TEST(FittedTextTest, TooLongForTheLinesLosesItsMiddle)
{
    const QString text = QStringLiteral("Start ") + QString(600, QLatin1Char('m')) + QStringLiteral(" the end.");
    for (int lines : {1, 2, 4}) {
        SCOPED_TRACE(lines);
        // The line limits 1, 2 and 4 are each traced separately.
        const QString fitted = fittedText(text, QApplication::font(), kWidth, lines);
        EXPECT_LE(fitted.count(QLatin1Char('\n')) + 1, lines);
        EXPECT_TRUE(fitsWidth(fitted));
        const QString solid = QString(fitted).remove(QLatin1Char('\n'));
        EXPECT_EQ(solid.count(QLatin1String("...")), 1);
        EXPECT_TRUE(solid.endsWith(QLatin1String("the end."))) << solid.toStdString();
        // Only "St" is required, because a single line may keep less than the whole first word.
        EXPECT_TRUE(solid.startsWith(QLatin1String("St"))) << solid.toStdString();
        // As much as fits: one more line takes more of the text.
        if (lines > 1) {
            // Compared with the result for one fewer line: more lines must keep strictly more
            // characters.
            EXPECT_GT(
                solid.size(),
                QString(fittedText(text, QApplication::font(), kWidth, lines - 1)).remove(QLatin1Char('\n')).size());
        }
    }
}

// Characters outside the basic plane are never cut in half.
TEST(FittedTextTest, PairsOfSurrogatesStayWhole)
{
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QString::fromUcs4(U"\U0001F600");
    const QString fitted = fittedText(text, QApplication::font(), kWidth, 2);
    // Removing the breaks and the "..." leaves only the emoji, so any half pair shows up as
    // misalignment.
    const QString solid = QString(fitted).remove(QLatin1Char('\n')).remove(QLatin1String("..."));
    ASSERT_FALSE(solid.isEmpty());
    // Checked in steps of two: each even position must start a pair and the next position must end
    // it.
    for (qsizetype i = 0; i < solid.size(); i += 2) {
        EXPECT_TRUE(solid.at(i).isHighSurrogate());
        EXPECT_TRUE(solid.at(i + 1).isLowSurrogate());
    }
}

} // namespace
