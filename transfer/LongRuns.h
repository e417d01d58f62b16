// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

// A stretch of text with no place to break a line (a pasted key, an encoded
// file, a row of one letter) costs Qt's line breaking a scan of the whole
// rest of the stretch for every line it fills, so laying out such a stretch
// takes time with the square of its length. These find the long ones, so
// that layouts can break them as they go.

// Stretches longer than this many characters count as long: far more than
// a line of the pages or of the conversation view holds.
inline constexpr qsizetype kLongRun = 256;

struct TextRun
{
    qsizetype start = 0;
    qsizetype length = 0;
};

// The stretches of text between two places where a line may break that are
// longer than kLongRun, in order; each ends before the break (spaces and
// line separators after it are not part of it).
QList<TextRun> longRuns(const QString &text);

// The text with a zero-width space after every character (whole graphemes:
// a letter keeps its marks) of each long stretch but its last, so that a
// layout breaking lines only where the text allows can break it anywhere.
QString withBreaksInLongRuns(const QString &text);
