// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QFont;

// The lines a text takes in a width, in a font: broken where words end, and
// inside a word too long for the width (a folder's path), so that no line is
// wider than the width.
QStringList wrappedLines(const QString &text, const QFont &font, int width);

// The text as it fits in at most maxLines such lines, joined by line ends:
// whole when it can be, else with its middle left out for "...", so that its
// start and its end (the end of a folder's name, and what the sentence says
// after it) stay in sight.
QString fittedText(const QString &text, const QFont &font, int width, int maxLines);
