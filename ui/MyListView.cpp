// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyListView.h"

MyListView::MyListView(QWidget *parent)
    : QListView(parent)
{}

void MyListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // Holders hear of the change before the base view handles it.
    emit onSelectionChanged(selected, deselected);
    QListView::selectionChanged(selected, deselected);
}

void MyListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The holder is asked for its menu before the base handler runs.
    emit createContextMenu();
    QListView::contextMenuEvent(event);
}
