// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

// An item delegate whose tooltips show the model's tooltip text as typed. A
// tooltip is drawn as rich text whenever its text looks like markup, and the
// views' texts come from messages, contacts, devices and backups: a picture
// or a link in them must not be drawn.
class PlainToolTipDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};
