// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QModelIndex>
#include <QString>

class QAbstractItemView;

// What the user reads of a text shown as rich text (a message box, a
// label): tags are drawn, not read, and entities read as their characters.
QString shownPlainText(const QString &richText);

// The text of the tooltip that resting the mouse on the item shows, as
// given to the tooltip (rich text or not); empty when none shows.
QString toolTipOver(QAbstractItemView &view, const QModelIndex &index);
