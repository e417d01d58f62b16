// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QPalette;

// Rich texts take the colour of their links from the application's palette
// when they are set, not from the widget that shows them. This program shows
// links only on its own light windows (the white dialogs and message boxes,
// the main window, the status bar), where the light link colour of a dark
// desktop would not read. The palette with link colours that read on white
// (a contrast of at least 4.5:1): the palette's own where they do, else the
// web's dark blue and purple.
QPalette withLinksReadableOnWhite(const QPalette &palette);

// Gives the application's palette such link colours. At start, before any
// window is made.
void makeLinksReadableOnWhite();
