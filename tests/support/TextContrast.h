// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QRect>

// How well a text shown on screen stands out from what is drawn behind it,
// measured on the pixels: a part is rendered twice, once with its texts and
// once with the same texts blanked (spaces, empty names), so that the
// pixels that differ are the text's own and the second picture holds what
// lies behind each of them. Nothing is assumed about where the texts are or
// what colours the part means to use.
namespace TextContrast
{

// WCAG 2's relative luminance of a colour (its alpha ignored).
double relativeLuminance(const QColor &colour);
// WCAG 2's contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// The bar for body text.
inline constexpr double kBodyText = 4.5;

// One stretch of text: pixels that differ between the two pictures, joined
// to the neighbours within a few pixels. contrast: the greatest ratio
// between a pixel of the text and the pixel behind it (the glyphs' full
// colour, where their edges blend into the background).
struct Patch
{
    QRect box;
    double contrast = 1.0;
};
// The patches within area (the whole picture when empty); the two pictures
// have the same size.
QList<Patch> textPatches(const QImage &withText, const QImage &withoutText, const QRect &area = QRect());
// The lowest contrast of the patches that touch area; 0 when there are none.
double lowestContrast(const QList<Patch> &patches, const QRect &area);

// The palettes the parts are rendered under: a dark one as a dark desktop
// hands it to the program (light text on dark windows and fields), and the
// light one of the Fusion style.
QPalette darkPalette();
QPalette lightPalette();

} // namespace TextContrast
