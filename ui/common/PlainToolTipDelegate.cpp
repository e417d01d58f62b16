// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlainToolTipDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

bool PlainToolTipDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QVariant value = index.data(Qt::ToolTipRole);
    if (value.typeId() != QMetaType::QString)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Rich text that holds the text escaped is the one way to be sure it
    // is never read as markup.
    const QString text = value.toString();
    QToolTip::showText(event->globalPos(),
                       text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), view,
                       option.rect);
    event->setAccepted(!text.isEmpty());
    return event->isAccepted();
}
