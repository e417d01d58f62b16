// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QContextMenuEvent>
#include <QItemSelection>

// An item view (View) that reports selection changes and context-menu
// requests to whoever holds it, before handling them itself. It emits the
// signals onSelectionChanged(selected, deselected) and createContextMenu()
// of the view class made from it (Self), which declares them: a template
// can declare no signal of its own. Only Self constructs it, so that no
// other class can be taken for Self.
template <class Self, class View> class ReportingView : public View
{
    friend Self;

    explicit ReportingView(QWidget *parent)
        : View(parent)
    {}

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override
    {
        emit static_cast<Self *>(this)->onSelectionChanged(selected, deselected);
        View::selectionChanged(selected, deselected);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        emit static_cast<Self *>(this)->createContextMenu();
        View::contextMenuEvent(event);
    }
};
