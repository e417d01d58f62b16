// SPDX-License-Identifier: GPL-3.0-or-later
#include "LongRuns.h"

#include <QTextBoundaryFinder>

namespace
{

// Added between the graphemes of a long stretch: it shows nothing, yet a line may break there.
constexpr QChar kZeroWidthSpace(0x200B);

// What ends a stretch without being part of it: a line may break after it.
bool isTrailingSpace(QChar c)
{
    return c.isSpace() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

QList<TextRun> longRuns(const QString &text)
{
    QList<TextRun> runs;
    // A text no longer than kLongRun cannot hold a longer stretch, so the boundary scan is
    // skipped.
    if (text.size() <= kLongRun)
        return runs;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    // Each break opportunity closes the stretch since the previous one; trailing spaces are
    // trimmed before it is measured, so "abc  " counts 3.
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
        qsizetype end = at;
        while (end > from && isTrailingSpace(text.at(end - 1)))
            --end;
        if (end - from > kLongRun)
            runs.append({from, end - from});
        from = at;
    }
    return runs;
}

QString withBreaksInLongRuns(const QString &text)
{
    const QList<TextRun> runs = longRuns(text);
    if (runs.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() * 2);
    qsizetype copied = 0;
    for (const TextRun &run : runs) {
        out += QStringView(text).mid(copied, run.start - copied);
        const QString piece = text.mid(run.start, run.length);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece);
        qsizetype from = 0;
        // Boundary 0 is the piece's start and stops the loop; nothing is added after the last
        // grapheme, where the text already allows a break.
        for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
            out += QStringView(piece).mid(from, at - from);
            if (at < piece.size())
                out += kZeroWidthSpace;
            from = at;
        }
        copied = run.start + run.length;
    }
    out += QStringView(text).mid(copied);
    return out;
}
