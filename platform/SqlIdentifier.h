// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A table's, column's or index's name as SQL text: in double quotes, each
// double quote inside doubled, so that any name (a keyword, one with
// spaces, quotes or semicolons) stays that one name. A name holding a NUL
// cannot be written: the engine reads the text only up to it, and the
// statement fails on the quote left open.
QString quotedIdentifier(const QString &name);
