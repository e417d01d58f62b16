// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "LongRuns.h"

namespace
{

const QChar kZwsp(0x200B);

struct RunCase
{
    const char *name;
    QString text;
    QList<QPair<qsizetype, qsizetype>> runs; // start, length
};

// A message of 320,000 letters without a space took the conversation view
// 22 s; shrunk, it is any stretch longer than the limit.
TEST(LongRunsTest, StretchesWithoutABreakLongerThanTheLimit)
{
    const QString run(300, QLatin1Char('k'));
    const QString words = QStringLiteral("see you later ").repeated(100);
    const RunCase cases[] = {
        {"Empty", QString(), {}},
        {"Words", words, {}},
        {"AtTheLimit", QString(kLongRun, QLatin1Char('k')), {}},
        {"PastTheLimit", QString(kLongRun + 1, QLatin1Char('k')), {{0, kLongRun + 1}}},
        {"AmongWords", "see: " + run + " later\nnext", {{5, 300}}},
        {"EndedByALineFeed", run + "\n" + run, {{0, 300}, {301, 300}}},
        {"SpacesAfterItAreNotPartOfIt", run + "   x", {{0, 300}}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<qsizetype, qsizetype>> found;
        for (const TextRun &r : longRuns(c.text))
            found.append({r.start, r.length});
        EXPECT_EQ(found, c.runs);
    }
}

TEST(LongRunsTest, BreaksGoBetweenWholeCharactersOfLongRunsOnly)
{
    const QString run(300, QLatin1Char('k'));
    const QString broken = withBreaksInLongRuns("see: " + run + " later");
    QString expected = "see: ";
    for (int i = 0; i < 300; ++i)
        expected += (i ? QString(kZwsp) : QString()) + QLatin1Char('k');
    EXPECT_EQ(broken, expected + " later");
    // The text itself is all there, in order.
    EXPECT_EQ(QString(broken).remove(kZwsp), "see: " + run + " later");

    // A letter keeps its accent, and a letter beyond 16 bits both halves.
    for (const QString &letter : {QStringLiteral("e\u0301"), QStringLiteral("\U0001D400")}) {
        SCOPED_TRACE(letter.toStdString());
        const QStringList pieces = withBreaksInLongRuns(letter.repeated(200)).split(kZwsp);
        EXPECT_EQ(pieces.size(), 200);
        EXPECT_EQ(pieces.count(letter), 200);
    }
    // Nothing else changes.
    const QString words = QStringLiteral("see you later ").repeated(100);
    EXPECT_EQ(withBreaksInLongRuns(words), words);
}

} // namespace
