// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QItemSelection>
#include <QListView>

#include "ReportingView.h"

// A list view that reports selection changes and context-menu requests to
// whoever holds it, before handling them itself (the list counterpart of
// MyTreeView).
class MyListView : public ReportingView<MyListView, QListView>
{
    Q_OBJECT

public:
    explicit MyListView(QWidget *parent = nullptr)
        : ReportingView(parent)
    {}

signals:
    void onSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void createContextMenu();
};
