// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkColours.h"

#include <QApplication>
#include <QPalette>

#include <cmath>

namespace
{

double luminance(const QColor &colour)
{
    // This is the sRGB transfer curve: a channel of 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about
    // 0.214, in linear light.
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    // These relative luminance weights favour green most; black gives 0 and white gives 1.
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

bool readsOnWhite(const QColor &colour)
{
    // Contrast against white, whose luminance is 1, is (1 + 0.05) / (L + 0.05). The fallback blue
    // 0x0000EE has L of about 0.062, which gives about 9.4, above 4.5.
    return 1.05 / (luminance(colour) + 0.05) >= 4.5;
}

} // namespace

QPalette withLinksReadableOnWhite(const QPalette &palette)
{
    QPalette p = palette;
    struct Readable
    {
        QPalette::ColorRole role = QPalette::Link;
        QColor colour;
    };
    const Readable links[] = {{QPalette::Link, QColor(0x00, 0x00, 0xEE)},
                              {QPalette::LinkVisited, QColor(0x55, 0x1A, 0x8B)}};
    for (const auto &link : links) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // Each colour group is judged on its own, so an inactive or disabled colour can be
            // replaced while the active one is kept.
            if (!readsOnWhite(p.color(group, link.role)))
                p.setColor(group, link.role, link.colour);
        }
    }
    return p;
}

void makeLinksReadableOnWhite()
{
    // Only the roles that change are set: the others go on following the
    // desktop.
    const QPalette current = QApplication::palette();
    const QPalette readable = withLinksReadableOnWhite(current);
    // A fresh palette resolves no role; each setColor below marks its role in the resolve mask.
    QPalette changes;
    for (const QPalette::ColorRole role : {QPalette::Link, QPalette::LinkVisited}) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (readable.color(group, role) != current.color(group, role))
                changes.setColor(group, role, readable.color(group, role));
        }
    }
    // Roles the application set itself stay set; those it takes from the
    // desktop still do.
    if (changes.resolveMask() != 0)
        QApplication::setPalette(changes.resolve(current));
}
