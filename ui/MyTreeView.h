// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QItemSelection>
#include <QTreeView>

#include "ReportingView.h"

// A tree view that reports selection changes and context-menu requests to
// whoever holds it, before handling them itself.
class MyTreeView : public ReportingView<MyTreeView, QTreeView>
{
    Q_OBJECT

public:
    explicit MyTreeView(QWidget *parent = nullptr)
        : ReportingView(parent)
    {}

signals:
    void onSelectionChanged(QItemSelection selected, QItemSelection deselected);
    void createContextMenu();
};
