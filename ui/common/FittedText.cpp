// SPDX-License-Identifier: GPL-3.0-or-later
#include "FittedText.h"

#include <QFont>
#include <QTextLayout>
#include <QTextOption>

namespace
{

const QString kLeftOut = QStringLiteral("...");

// The text with all but its first and last characters (keep of them)
// left out; never half of a character outside the basic plane.
QString withoutMiddle(const QString &text, qsizetype keep)
{
    qsizetype head = (keep + 1) / 2;
    qsizetype tail = keep - head;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    qsizetype tailStart = text.size() - tail;
    if (tail > 0 && text.at(tailStart).isLowSurrogate())
        ++tailStart;
    return text.left(head) + kLeftOut + text.mid(tailStart);
}

} // namespace

QStringList wrappedLines(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    // Each line of the text wraps on its own.
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(qMax(1, width));
            // The spaces a line ends with show as nothing.
            QString shown = paragraph.mid(line.textStart(), line.textLength());
            while (shown.endsWith(QLatin1Char(' ')))
                shown.chop(1);
            lines.append(shown);
        }
        layout.endLayout();
    }
    return lines;
}

QString fittedText(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines = wrappedLines(text, font, width);
    if (lines.size() <= maxLines)
        return lines.join(QLatin1Char('\n'));
    // The most characters kept that still fit.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (wrappedLines(withoutMiddle(text, mid), font, width).size() <= maxLines)
            low = mid;
        else
            high = mid - 1;
    }
    lines = wrappedLines(withoutMiddle(text, low), font, width);
    return lines.mid(0, maxLines).join(QLatin1Char('\n'));
}
