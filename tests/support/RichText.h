#pragma once

#include <QString>

// What the user reads of a text shown as rich text (a message box, a
// label): tags are drawn, not read, and entities read as their characters.
QString shownPlainText(const QString &richText);
