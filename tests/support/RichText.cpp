// SPDX-License-Identifier: GPL-3.0-or-later
#include "RichText.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

// Lets QTextDocument parse the HTML and returns its plain text, so tags drop out and entities
// become characters.
QString shownPlainText(const QString &richText)
{
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}

// Scrolls the item into view, sends a tooltip help event at the centre of its rectangle, and
// returns the tooltip's text only if a tooltip is showing afterwards.
QString toolTipOver(QAbstractItemView &view, const QModelIndex &index)
{
    view.scrollTo(index);
    const QPoint at = view.visualRect(index).center();
    QHelpEvent event(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}
