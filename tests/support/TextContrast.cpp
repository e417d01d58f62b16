// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextContrast.h"

#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <memory>
#include <vector>

namespace TextContrast
{

namespace
{

double channel(int value)
{
    const double c = value / 255.0;
    // Turns an 8-bit sRGB value into linear light: 0 gives 0 and 255 gives 1, with the straight
    // segment below 0.04045.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Pixels this close are one patch: the letters of a word, the words of a
// line.
constexpr int kJoin = 4;

} // namespace

double relativeLuminance(const QColor &colour)
{
    const QColor c = colour.toRgb();
    // Green weighs most, so pure green (about 0.72) is far brighter than pure blue (about 0.07).
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The order of the arguments does not matter; white against black gives (1 + 0.05) / (0 +
    // 0.05) = 21, and equal colours give 1.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QList<Patch> textPatches(const QImage &withText, const QImage &withoutText, const QRect &area)
{
    QList<Patch> patches;
    // Pictures of different sizes cannot be compared pixel by pixel, so no patches are found.
    if (withText.size() != withoutText.size())
        return patches;
    // Both pictures are brought to one format so that pixel() values compare equal exactly when
    // the colours match.
    const QImage a = withText.convertToFormat(QImage::Format_RGB32);
    const QImage b = withoutText.convertToFormat(QImage::Format_RGB32);
    // A null area means the whole picture; either way it is clipped to the picture, and an area
    // wholly outside leaves nothing.
    const QRect box = (area.isNull() ? a.rect() : area).intersected(a.rect());
    const int w = box.width();
    const int h = box.height();
    if (w <= 0 || h <= 0)
        return patches;
    // -1: no text; else the patch the pixel belongs to.
    std::vector<int> label(size_t(w) * size_t(h), -1);
    // A pixel is text when it differs between the two pictures; both vectors are indexed as y * w
    // + x within box.
    std::vector<bool> text(size_t(w) * size_t(h), false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            text[size_t(y) * w + x] = a.pixel(box.x() + x, box.y() + y) != b.pixel(box.x() + x, box.y() + y);
    }
    std::vector<int> stack;
    // A flood fill with an explicit stack: each pixel is labelled when pushed, so it is pushed and
    // visited once.
    for (int start = 0; start < w * h; ++start) {
        if (!text[size_t(start)] || label[size_t(start)] >= 0)
            continue;
        Patch patch;
        const int id = int(patches.size());
        label[size_t(start)] = id;
        stack.push_back(start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w;
            const int y = at / w;
            // The box grows to the union of the one-pixel rectangles of its pixels, in picture
            // coordinates.
            patch.box |= QRect(box.x() + x, box.y() + y, 1, 1);
            patch.contrast = qMax(
                patch.contrast,
                contrastRatio(QColor(a.pixel(box.x() + x, box.y() + y)), QColor(b.pixel(box.x() + x, box.y() + y))));
            // Neighbours lie within kJoin in each direction, a 9 by 9 square, so text pixels 4
            // apart join one patch and pixels 5 apart join only through others between them.
            for (int ny = qMax(0, y - kJoin); ny <= qMin(h - 1, y + kJoin); ++ny) {
                for (int nx = qMax(0, x - kJoin); nx <= qMin(w - 1, x + kJoin); ++nx) {
                    const size_t n = size_t(ny) * w + nx;
                    if (text[n] && label[n] < 0) {
                        label[n] = id;
                        stack.push_back(int(n));
                    }
                }
            }
        }
        patches.append(patch);
    }
    return patches;
}

double lowestContrast(const QList<Patch> &patches, const QRect &area)
{
    double lowest = 0;
    for (const Patch &p : patches) {
        if (!p.box.intersects(area))
            continue;
        // Every contrast is at least 1, so 0 can only mean that no patch touched area yet.
        lowest = lowest == 0 ? p.contrast : qMin(lowest, p.contrast);
    }
    return lowest;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2a, 0x2a, 0x2a);
    const QColor text(0xef, 0xf0, 0xf1);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(0x29, 0x80, 0xb9));
    p.setColor(QPalette::LinkVisited, QColor(0x7f, 0x8c, 0x8d));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    p.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    p.setColor(QPalette::Light, QColor(0x47, 0x47, 0x47));
    p.setColor(QPalette::Midlight, QColor(0x3e, 0x3e, 0x3e));
    p.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::Dark, QColor(0x1b, 0x1b, 0x1b));
    p.setColor(QPalette::Shadow, QColor(0x0f, 0x0f, 0x0f));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x6e));
    return p;
}

QPalette lightPalette()
{
    // The style is deleted once its palette is taken; without a Fusion style the default palette
    // is returned.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : QPalette();
}

} // namespace TextContrast
