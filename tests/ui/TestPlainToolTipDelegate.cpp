// SPDX-License-Identifier: GPL-3.0-or-later
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "PlainToolTipDelegate.h"
#include "RichText.h"

namespace
{

TEST(PlainToolTipDelegateTest, ShowsTheTextAsTyped)
{
    // Markup, entities and a newline. A rich-text tooltip would draw the image and link or decode
    // &lt;, so equality proves the text is shown literally.
    const QStringList texts = {QStringLiteral("<img src=\"/x.png\"><a href=\"http://x.invalid/\">y</a>"),
                               QStringLiteral("&lt;b&gt; & c\nnext line"), QStringLiteral("plain")};
    QStandardItemModel model;
    for (const QString &text : texts) {
        auto *item = new QStandardItem(QStringLiteral("row"));
        item->setToolTip(text);
        model.appendRow(item);
    }
    QTreeView view;
    view.setModel(&model);
    view.setItemDelegate(new PlainToolTipDelegate(&view));
    view.show();
    // Waits until the view is on screen before asking for the tooltips over its rows.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    for (int row = 0; row < texts.size(); ++row) {
        SCOPED_TRACE(texts[row].toStdString());
        EXPECT_EQ(shownPlainText(toolTipOver(view, model.index(row, 0))), texts[row]);
    }
}

} // namespace
