// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFont>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTextLayout>

class QPainter;

// The font of printed pages and PDF files: the application font at 12
// points, measured with the screen's metrics whatever the paint device (the
// pages are set up at screen resolution, so both agree). Each thread keeps a
// copy of its own, since fonts are not safe to share between threads.
const QFont &pageFont();

// A text broken into lines at a width in the page font, the way the pages
// show it: at word boundaries, and inside a word only where one word is
// wider than a line, so that nothing runs off the page. "\n" starts a new
// line. An empty text is one empty line. Measuring and painting use this
// same layout, so a text always takes exactly the height it was given.
//
// A long stretch without a place to break (longRuns) starts a line of its
// own and is broken wherever a line is full; what follows it starts the
// next line. Laying a text out thus takes time in proportion to its length.
class WrappedText
{
public:
    // Asked every few lines while the text is laid out; when it answers
    // true, the layout ends there and stopped() tells so.
    using Stop = std::function<bool()>;

    WrappedText(const QString &text, int width, const Stop &stop = Stop());
    ~WrappedText();
    WrappedText(const WrappedText &) = delete;
    WrappedText &operator=(const WrappedText &) = delete;

    int height() const { return m_height; }
    int lineCount() const { return int(m_lineHeights.size()); }
    const QList<int> &lineHeights() const { return m_lineHeights; }
    // True when the stop check ended the layout before the end of the text.
    bool stopped() const { return m_stopped; }

    // Paints the lines first to first + count - 1, the top of the first at
    // topLeft, in the painter's pen colour.
    void draw(QPainter &painter, const QPoint &topLeft, int first, int count) const;
    void draw(QPainter &painter, const QPoint &topLeft) const { draw(painter, topLeft, 0, lineCount()); }

private:
    struct Line
    {
        int layout; // in m_layouts
        int index;  // in its layout
    };

    // Lays out one piece of the text, starting on a line of its own; false
    // when the stop check ended it.
    bool layOut(const QString &piece, QTextOption::WrapMode mode, qreal width, const Stop &stop);

    std::vector<std::unique_ptr<QTextLayout>> m_layouts;
    QList<Line> m_lines;
    QList<int> m_lineHeights;
    QList<int> m_lineTops;
    int m_height = 0;
    bool m_stopped = false;
};

// The height of text wrapped to width in the page font.
int textHeight(const QString &text, int width);
