// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include "ThreadedSuite.h"
#include "WrappedText.h"

namespace
{

constexpr int kWidth = 699; // the content width of an A4 page at screen resolution

LARKSPAN_THREADED_SUITE(WrappedTextTest);

TEST(WrappedTextTest, Heights)
{
    // The height of one line is the unit that each expected height below is multiplied by.
    const int line = textHeight(QStringLiteral("x"), kWidth);
    ASSERT_GT(line, 0);
    // Room for "aaaa" but not for "aaaa b".
    const int fourLetters = QFontMetrics(pageFont()).horizontalAdvance(QStringLiteral("aaaa")) + 2;
    struct Case
    {
        const char *label;
        QString text;
        int width;
        int lines;
    };
    // A lines value of 0 means more than one line, with no exact count expected.
    const QList<Case> cases = {
        {"empty is one line", QString(), kWidth, 1},
        {"short", "hello world", kWidth, 1},
        {"line feed", "a\nb", kWidth, 2},
        {"blank line", "a\n\nb", kWidth, 3},
        {"carriage return and line feed: one break", "a\r\nb", kWidth, 2},
        {"a lone carriage return breaks nothing", "a\rb", kWidth, 1},
        {"wrapped at word boundaries", "aaaa bbbb cccc", fourLetters, 3},
        // A word wider than a line is broken inside rather than running off the page.
        {"one long word", QString(400, QLatin1Char('w')), kWidth, 0},
    };
    for (const Case &c : cases) {
        const WrappedText wrapped(c.text, c.width);
        // Only exact cases check the count and the height; the long word only has to take more
        // than one line.
        if (c.lines > 0) {
            EXPECT_EQ(wrapped.lineCount(), c.lines) << c.label;
            EXPECT_EQ(wrapped.height(), c.lines * line) << c.label;
        } else {
            EXPECT_GT(wrapped.lineCount(), 1) << c.label;
        }
        // The free function and the class must agree for every case.
        EXPECT_EQ(textHeight(c.text, c.width), wrapped.height()) << c.label;
        // The per-line heights must add up to the total with nothing left over.
        int sum = 0;
        for (int h : wrapped.lineHeights())
            sum += h;
        EXPECT_EQ(sum, wrapped.height()) << c.label;
    }
}

// A stretch without a place to break (a 5 MB message of one took minutes)
// is laid out on lines of its own, broken where each line is full; the text
// around it keeps its lines, and no line feed next to it adds one.
TEST(WrappedTextTest, ALongStretchTakesLinesOfItsOwn)
{
    // 1000 letters with no space or line feed give the layout no place to break.
    const QString run(1000, QLatin1Char('k'));
    // runLines is measured rather than fixed, so the expected counts follow whatever font the
    // machine has.
    const int runLines = WrappedText(run, kWidth).lineCount();
    ASSERT_GT(runLines, 1);
    const int line = textHeight(QStringLiteral("x"), kWidth);
    struct Case
    {
        const char *label;
        QString text;
        int lines;
    };
    // A line feed right after the run only ends its last line, so "x\n" + run + "\n\ny" is x, the
    // run, one blank line and y, which is 1 + runLines + 1 + 1.
    const QList<Case> cases = {
        {"alone", run, runLines},
        {"between words", "before " + run + " after", 1 + runLines + 1},
        {"between line feeds", "x\n" + run + "\n\ny", 1 + runLines + 1 + 1},
        {"after a line feed", "\n" + run, 1 + runLines},
        {"before a last line feed", run + "\n", runLines + 1},
        {"two", run + "\n" + run, 2 * runLines},
        {"two with a blank line", run + "\n\n" + run, 2 * runLines + 1},
        {"spaces after it", run + "   ", runLines},
    };
    for (const Case &c : cases) {
        const WrappedText wrapped(c.text, kWidth);
        EXPECT_EQ(wrapped.lineCount(), c.lines) << c.label;
        EXPECT_EQ(wrapped.height(), c.lines * line) << c.label;
        // No stop check was given, so the layout must have run to the end.
        EXPECT_FALSE(wrapped.stopped()) << c.label;
    }
}

TEST(WrappedTextTest, AStopCheckEndsALongLayoutWhereItIs)
{
    // 1000 lines each ending in a line feed give 1001 lines: the empty one after the last feed
    // counts, as with "a\n\nb".
    const QString text = QStringLiteral("a line\n").repeated(1000);
    int asked = 0;
    // This check never stops the layout; it only counts how often it is asked.
    const WrappedText never(text, kWidth, [&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(never.lineCount(), 1001);
    EXPECT_FALSE(never.stopped());
    // The check is asked more than once, so it is consulted during the layout and not only at its
    // start.
    EXPECT_GT(asked, 1);

    int calls = 0;
    // Returns true on the third call, ending the layout partway, with the lines made so far kept.
    const WrappedText stopped(text, kWidth, [&] { return ++calls == 3; });
    EXPECT_TRUE(stopped.stopped());
    EXPECT_GT(stopped.lineCount(), 0);
    EXPECT_LT(stopped.lineCount(), 1001);
}

TEST(WrappedTextTest, NarrowerWrapsMore)
{
    // The same text at three widths; each narrower width must need more height.
    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog. ").repeated(20);
    EXPECT_GT(textHeight(text, 200), textHeight(text, 400));
    EXPECT_GT(textHeight(text, 400), textHeight(text, kWidth));
}

TEST(WrappedTextTest, PageFontIsTheApplicationFontAt12Points)
{
    EXPECT_EQ(pageFont().pointSize(), 12);
    EXPECT_EQ(pageFont().family(), QGuiApplication::font().family());
}

TEST(WrappedTextTest, MeasuresOnAWorkerThread)
{
    const QString text = QStringLiteral("some words to wrap ").repeated(50);
    const int here = textHeight(text, 300);
    int there = -1;
    // The lambda captures by reference, which is sound only because wait() below returns after it
    // has finished.
    QThread *worker = QThread::create([&] { there = textHeight(text, 300); });
    worker->start();
    // wait() blocks until the thread ends, so reading there afterwards does not race with the
    // worker.
    worker->wait();
    delete worker;
    EXPECT_EQ(there, here);
}

TEST(WrappedTextTest, DrawsInThePenColour)
{
    // A white RGB32 image, so every pixel the text touches stands out against known values.
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setPen(QColor(0, 0, 255));
        // Full block glyphs fill solid areas, so some pixels must come out in the exact pen
        // colour.
        WrappedText(QStringLiteral("█████"), 300).draw(p, QPoint(10, 10));
    }
    bool blue = false;
    bool other = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Edges that blend pure blue with white come out as (a, a, 255), with red equal to
            // green, so only a pixel of some other hue counts as other.
            if (c == qRgb(0, 0, 255))
                blue = true;
            else if (c != qRgb(255, 255, 255) && qRed(c) != qGreen(c))
                other = true;
        }
    }
    EXPECT_TRUE(blue);
    EXPECT_FALSE(other);
}

} // namespace
