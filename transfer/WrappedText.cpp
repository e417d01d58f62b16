// SPDX-License-Identifier: GPL-3.0-or-later
#include "WrappedText.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include <cmath>

#include "LongRuns.h"

const QFont &pageFont()
{
    thread_local const QFont font = [] {
        QFont f = QGuiApplication::font();
        f.setPointSize(12);
        return f;
    }();
    return font;
}

namespace
{

// Lines laid out between two stop checks: the check is cheap, a line of a
// long run hardly costs more.
constexpr int kLinesPerStopCheck = 64;

QString layoutText(const QString &text)
{
    // A lone or paired carriage return is no line break of its own, as in
    // Qt's other text painting; a line feed is.
    QString s = text;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

bool isPlainSpace(QChar c)
{
    return c.isSpace() && c != QChar::LineSeparator;
}

} // namespace

WrappedText::WrappedText(const QString &text, int width, const Stop &stop)
{
    const QString s = layoutText(text);
    const qreal lineWidth = qMax(1, width);
    const QList<TextRun> runs = longRuns(s);
    if (runs.isEmpty()) {
        layOut(s, QTextOption::WrapAtWordBoundaryOrAnywhere, lineWidth, stop);
        return;
    }
    // The text is laid out in pieces: each long run on lines of its own,
    // broken anywhere, and the text around it as one layout. A piece starts
    // a new line, so the line feed that ends a piece, or that follows a run,
    // is that start: it is taken off, as it would otherwise add a line.
    qsizetype from = 0;
    for (qsizetype r = 0; r <= runs.size(); ++r) {
        const bool afterRun = r > 0;
        const bool beforeRun = r < runs.size();
        const qsizetype to = beforeRun ? runs.at(r).start : s.size();
        QStringView piece = QStringView(s).mid(from, to - from);
        bool leadingBreak = false;
        if (afterRun) {
            while (!piece.isEmpty() && isPlainSpace(piece.front()))
                piece = piece.mid(1);
            if (!piece.isEmpty() && piece.front() == QChar::LineSeparator) {
                piece = piece.mid(1);
                leadingBreak = true;
            }
        }
        bool layItOut = !piece.isEmpty();
        if (beforeRun && layItOut && piece.back() == QChar::LineSeparator)
            piece.chop(1);
        // A text ending in a line feed right after a run has an empty last line.
        if (!beforeRun && piece.isEmpty() && leadingBreak)
            layItOut = true;
        if (layItOut && !layOut(piece.toString(), QTextOption::WrapAtWordBoundaryOrAnywhere, lineWidth, stop))
            return;
        if (!beforeRun)
            break;
        const TextRun &run = runs.at(r);
        if (!layOut(s.mid(run.start, run.length), QTextOption::WrapAnywhere, lineWidth, stop))
            return;
        from = run.start + run.length;
    }
}

WrappedText::~WrappedText() = default;

bool WrappedText::layOut(const QString &piece, QTextOption::WrapMode mode, qreal width, const Stop &stop)
{
    auto layout = std::make_unique<QTextLayout>(piece, pageFont());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(mode);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int index = int(m_layouts.size());

    layout->beginLayout();
    for (;;) {
        if (stop && m_lines.size() % kLinesPerStopCheck == 0 && stop()) {
            m_stopped = true;
            break;
        }
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, m_height));
        const int h = int(std::ceil(line.height()));
        m_lines.append({index, line.lineNumber()});
        m_lineTops.append(m_height);
        m_lineHeights.append(h);
        m_height += h;
    }
    layout->endLayout();
    m_layouts.push_back(std::move(layout));
    return !m_stopped;
}

void WrappedText::draw(QPainter &painter, const QPoint &topLeft, int first, int count) const
{
    if (first < 0 || count <= 0 || first >= lineCount())
        return;
    const int last = qMin(lineCount(), first + count);
    // Lines were laid out at their own running tops; shifting by the first
    // one's top puts it at topLeft.
    const QPointF origin(topLeft.x(), topLeft.y() - m_lineTops.at(first));
    for (int i = first; i < last; ++i) {
        const Line &line = m_lines.at(i);
        m_layouts.at(size_t(line.layout))->lineAt(line.index).draw(&painter, origin);
    }
}

int textHeight(const QString &text, int width)
{
    return WrappedText(text, width).height();
}
