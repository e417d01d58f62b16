// SPDX-License-Identifier: GPL-3.0-or-later
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "AboutUsForm.h"
#include "AppStyleSheet.h"
#include "EnglishTexts.h"
#include "MessageBoxAnswerer.h"
#include "RecordingShellOpener.h"
#include "TestClock.h"

namespace
{

// findChild returns null when no label has that name, and the tests dereference the result without
// a check.
QLabel *label(AboutUsForm &f, const char *name)
{
    return f.findChild<QLabel *>(QString::fromLatin1(name));
}

class AboutUsFormTest : public ::testing::Test
{
protected:
    // Set before any form is built, so the home page link shows a fixed address that the tests can
    // compare.
    void SetUp() override { qputenv("LARKSPAN_SERVICE_URL", "http://127.0.0.1:9/"); }

    EnglishTexts english;
};

TEST_F(AboutUsFormTest, ShowsTheProductAndVersion)
{
    AboutUsForm form;
    // Exact strings, so any change to the product line, the title or the button text shows up
    // here.
    EXPECT_EQ(label(form, "lbProduct")->text(), QStringLiteral("Quenmarvile Larkspan v2.14.12"));
    EXPECT_EQ(label(form, "lbTitle")->text(), QStringLiteral("About"));
    EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("btnOK"))->text(), QStringLiteral("OK"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Dialog"));
    EXPECT_EQ(form.objectName(), QStringLiteral("AboutUsForm"));
    // The flags are compared as int, so a mismatch prints plain numbers.
    EXPECT_EQ(int(form.windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_EQ(form.styleSheet(), appStyleSheet());
    EXPECT_EQ(form.size(), QSize(400, 194));
}

TEST_F(AboutUsFormTest, ThePictureIs64PixelsHighWithoutScrollBars)
{
    // The picture is read from the Qt resource system.
    const QImage source(QStringLiteral(":main"));
    ASSERT_FALSE(source.isNull());
    // A source already 64 pixels high would pass even if the form never scaled it.
    ASSERT_NE(source.height(), 64); // so that the box has to scale it

    AboutUsForm form;
    form.show();
    auto *view = form.findChild<QGraphicsView *>(QStringLiteral("picApp"));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->scene(), nullptr);
    const QList<QGraphicsItem *> items = view->scene()->items();
    ASSERT_EQ(items.size(), 1);
    auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(items.first());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().height(), 64);
    // The width keeps the aspect ratio with integer division: a 128 by 256 source gives 128 * 64 /
    // 256 = 32.
    EXPECT_EQ(picture->pixmap().width(), source.width() * 64 / source.height());
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Both bars must be hidden as well as turned off, so the scaled picture fits the view.
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->styleSheet(), QStringLiteral("background:Transparent;border:0;"));
}

TEST_F(AboutUsFormTest, TheCopyrightCarriesTheCurrentYear)
{
    // Years from different centuries; the clock is replaced for each one before the form reads it.
    const int years[] = {2031, 1999, 2100};
    for (int year : years) {
        SCOPED_TRACE(year);
        TestClock clock(QDateTime(QDate(year, 6, 15), QTime(12, 0), Qt::UTC));
        AboutUsForm form;
        const QString line = label(form, "lbCopyRight")->text();
        EXPECT_TRUE(line.contains(QString::number(year))) << line.toStdString();
        // One year only: no stray number from another clock.
        EXPECT_EQ(line.count(QRegularExpression(QStringLiteral("\\d{4}"))), 1);
    }
}

TEST_F(AboutUsFormTest, TheHomePageLinkOpensInTheBrowserAndTheBoxStays)
{
    // The opener records each address it is given, and urls() lists them below.
    RecordingShellOpener desktop;
    AboutUsForm form;
    form.show();
    QLabel *link = label(form, "lbHomePage");
    EXPECT_EQ(link->text(), QStringLiteral("<a href=\"http://127.0.0.1:9/\">http://127.0.0.1:9/</a>"));
    // A click on the first letters of the link.
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(6, link->height() / 2));
    EXPECT_EQ(desktop.urls(), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/"))});
    // Opening the link must not close the box.
    EXPECT_TRUE(form.isVisible());
}

TEST_F(AboutUsFormTest, AHomePageNothingOpensIsToldWithItsAddress)
{
    // false makes the opener report a failure, and the one queued answer dismisses the resulting
    // box.
    RecordingShellOpener desktop(false);
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    AboutUsForm form;
    // The signal is emitted directly, so the failure path runs without any dependence on where the
    // link text sits.
    emit label(form, "lbHomePage")->linkActivated(QStringLiteral("http://127.0.0.1:9/"));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.shown()[0].text.contains(QLatin1String("<br/>Could not open http://127.0.0.1:9/.<br/>")))
        << boxes.shown()[0].text.toStdString();
}

TEST_F(AboutUsFormTest, OkClosesTheBox)
{
    AboutUsForm form;
    // A zero timeout fires once exec() starts its event loop, which is the only point where the
    // modal box can be clicked.
    QTimer::singleShot(0, &form, [&form]() {
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        if (form.isVisible()) {
            ADD_FAILURE() << "OK left the box open";
            // done(0) ends exec() if OK left the box open, so the test fails instead of hanging.
            form.done(0);
        }
    });
    // 1 is QDialog::Accepted, the result that OK has to give.
    EXPECT_EQ(form.exec(), 1);
}

} // namespace
