// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyTreeView.h"

MyTreeView::MyTreeView(QWidget *parent)
    : QTreeView(parent)
{}

void MyTreeView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // Holders hear of the change before the base view handles it.
    emit onSelectionChanged(selected, deselected);
    QTreeView::selectionChanged(selected, deselected);
}

void MyTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    // The holder is asked for its menu before the base handler runs.
    emit createContextMenu();
    QTreeView::contextMenuEvent(event);
}
