// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AboutUsForm.h"
#include "BackupManifest.h"
#include "CountrySelForm.h"
#include "DataSourceSelForm.h"
#include "EnglishTexts.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "LinkColours.h"
#include "LoadItunesBackupDlg.h"
#include "LocalDbSelForm.h"
#include "MessageBoxes.h"
#include "MyTreeView.h"
#include "OpenMainWindow.h"
#include "PasscodeDlg.h"
#include "ProgressForm.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "SmsBrowser.h"
#include "TextContrast.h"
#include "ThreadedSuite.h"
#include "_LocalDBItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using TextContrast::kBodyText;

// Texts of solid letters, and the same blanked: what differs between the two
// renders is the text and nothing else.
QString shown(int letters)
{
    return QString(letters, QLatin1Char('H'));
}
QString blank(int letters)
{
    return QString(letters, QLatin1Char(' '));
}

// Maps the child's origin into the window's coordinates, so the rect can be cut from the window's
// grabbed image. The child must be inside the window's widget tree. For example, a child at
// (10,20) inside a frame placed at (100,50) gives a rect starting at (110,70).
QRect rectIn(const QWidget &window, const QWidget &child)
{
    return QRect(child.mapTo(&window, QPoint(0, 0)), child.size());
}

// Pending events are handled first so that the texts just set, and any queued repaints, are drawn
// before the grab. Without this, the two renders could show the same stale pixels.
QImage render(QWidget &window)
{
    QCoreApplication::processEvents();
    return window.grab().toImage();
}

enum class Look {
    Dark,
    Light
};

// The parts of the program, rendered with their texts and with them blanked
// under a dark desktop's palette and under a light one: every text stands
// out from what is drawn behind it by at least WCAG's 4.5:1 for body text.
class ReadabilityTest : public ::testing::TestWithParam<Look>
{
protected:
    // The desktop's style and palette are saved first, so TearDown can put them back for whatever
    // runs next. Fusion draws from the application palette, so the chosen Look decides the
    // colours.
    void SetUp() override
    {
        m_style = QApplication::style()->name();
        m_palette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(GetParam() == Look::Dark ? TextContrast::darkPalette() : TextContrast::lightPalette());
        // As the program does at start.
        makeLinksReadableOnWhite();
    }
    // Puts back exactly what SetUp saved, so one Look's palette never leaks into another test.
    void TearDown() override
    {
        QApplication::setPalette(m_palette);
        QApplication::setStyle(QStyleFactory::create(m_style));
    }

    // Every stretch of text in each named area stands out enough; an area
    // must show some text.
    static void expectReadable(const QImage &withText, const QImage &withoutText,
                               const QList<QPair<QString, QRect>> &areas)
    {
        // Each area is compared between the two renders. An empty list of patches means the test's
        // texts changed no pixels in that rect: either the rect is wrong or nothing was drawn
        // there. Every patch found must reach kBodyText.
        for (const auto &[name, area] : areas) {
            const QList<TextContrast::Patch> patches = TextContrast::textPatches(withText, withoutText, area);
            EXPECT_FALSE(patches.isEmpty()) << name.toStdString() << ": no text found";
            for (const TextContrast::Patch &p : patches) {
                EXPECT_GE(p.contrast, kBodyText) << name.toStdString() << ": text at " << p.box.x() << "," << p.box.y()
                                                 << " " << p.box.width() << "x" << p.box.height();
            }
        }
    }

    // A selection is drawn in the palette's own pair, the highlight and its
    // text, whatever their contrast: the program takes both from it.
    static void expectSelection(const QImage &withText, const QImage &withoutText,
                                const QList<QPair<QString, QRect>> &areas)
    {
        // The palette is read here, after SetUp has set it, so the expected pair belongs to the
        // current Look.
        const QPalette p = QApplication::palette();
        const double pair =
            TextContrast::contrastRatio(p.color(QPalette::Highlight), p.color(QPalette::HighlightedText));
        // Only the lowest patch is compared, and the check is closeness to the pair rather than a
        // minimum. A pair of 8.0, for instance, accepts anything from 7.2 to 8.8, since the
        // tolerance is a tenth of the pair.
        for (const auto &[name, area] : areas) {
            const double lowest =
                TextContrast::lowestContrast(TextContrast::textPatches(withText, withoutText, area), area);
            EXPECT_NEAR(lowest, pair, pair * 0.1) << name.toStdString();
        }
    }

    // Each test gets its own fixture, so these are built before SetUp and destroyed after
    // TearDown.
    EnglishTexts english;
    ServiceUrlScope url{QStringLiteral("none:")};

private:
    QString m_style;
    QPalette m_palette;
};

LARKSPAN_THREADED_SUITE(ReadabilityTest);

TEST_P(ReadabilityTest, TheMainWindowsListConversationLabelsAndTree)
{
    // Writes the sample archive that the window then lists under its local databases.
    SampleLocalDb::write(QStringLiteral("Archive"));
    OpenMainWindow window;
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // value(0) yields null when the root has no children, which the assertion below catches before
    // the pointer is used.
    auto *archive = static_cast<_AbsDBItemNode *>(window.mainModel()->localDbRoot()->children.value(0));
    ASSERT_NE(archive, nullptr);
    window.makeCurrent(archive);
    const QList<_MsgMessage *> messages = window.smsModel()->messages();
    ASSERT_EQ(messages.size(), 6);
    // One row selected: the palette's highlight is behind it.
    window.messageList()->setCurrentIndex(window.smsModel()->index(2, 0));

    // Built without the update check, the status bar has no news link.
    QLabel *news = nullptr;
    // If more than one label is visible, the last visible one is taken as the news link.
    for (QLabel *label : window.statusBar()->findChildren<QLabel *>()) {
        if (label->isVisible())
            news = label;
    }
    // The news link must exist exactly when the build has the update check.
    ASSERT_EQ(news != nullptr, bool(LARKSPAN_UPDATE_CHECK));
    // Each call sets every text on screen to the same length, either letters or spaces: 16 for a
    // message, 10 for a chat name, 8 for a node, 13 for the chat label, 8 for the count, 12 for
    // the news link and 6 for the search.
    const auto texts = [&](bool on) {
        const auto t = [on](int n) { return on ? shown(n) : blank(n); };
        for (_MsgMessage *m : messages) {
            m->text = t(16);
            if (m->chat)
                m->chat->display_name = t(10);
        }
        // The messages are shown again so that the list picks up the changed texts. Row 2 is then
        // reselected so both renders carry the same selection.
        window.showChatMessages(messages);
        window.messageList()->setCurrentIndex(window.smsModel()->index(2, 0));
        for (AbsTreeItemModel::_ItemNode *node : window.mainModel()->collectNodes())
            node->name = t(8);
        // Node names are changed in place, so the tree's viewport is asked to repaint them.
        window.sourceTree()->viewport()->update();
        window.findChild<QLabel *>(QStringLiteral("lbChatName"))->setText(t(13));
        window.countLabel()->setText(t(8));
        if (news)
            news->setText(QStringLiteral("<a href=\"https://x.invalid/\">%1</a>").arg(t(12)));
        window.messageKeyword()->setText(t(6));
    };
    texts(true);
    const QImage with = render(window);
    texts(false);
    const QImage without = render(window);

    MyTreeView *list = window.messageList();
    QList<QPair<QString, QRect>> areas;
    QList<QPair<QString, QRect>> selected;
    // Only column 3 of each row is checked. Its rect is in viewport coordinates and is mapped
    // through the viewport into the window.
    for (int row = 0; row < messages.size(); ++row) {
        // A conversation's event says what happened, not what was typed.
        if (window.smsModel()->messages().at(row)->item_type != 0)
            continue;
        const QRect cell = list->visualRect(window.smsModel()->index(row, 3));
        const QRect inWindow(list->viewport()->mapTo(&window, cell.topLeft()), cell.size());
        // Row 2 is the selected row, so it is judged against the palette's highlight pair rather
        // than the body-text minimum.
        if (row == 2)
            selected.append({QStringLiteral("the selected row"), inWindow});
        else
            areas.append({QLatin1String(messages.at(row)->is_from_me ? "a sent row" : "a received row"), inWindow});
    }
    areas.append({"the conversation view", rectIn(window, *window.conversationView())});
    areas.append({"\"Conversations\"", rectIn(window, *window.findChild<QLabel *>(QStringLiteral("lbChatName")))});
    areas.append({"the count", rectIn(window, *window.countLabel())});
    // The current node is drawn as the palette draws a selection.
    const QModelIndex current = window.sourceTree()->currentIndex();
    // The current node's rect is moved from viewport coordinates into window coordinates, just
    // like the message cells.
    QRect currentRect = window.sourceTree()->visualRect(current);
    currentRect.moveTopLeft(window.sourceTree()->viewport()->mapTo(&window, currentRect.topLeft()));
    selected.append({QStringLiteral("the current node"), currentRect});
    // The tree is split around the current node so that its selection colours fall only under the
    // selection check. For example, with the tree starting at y=100 and the current row spanning
    // 140 to 160, the two areas are 100 to 139 and 161 to the bottom.
    const QRect tree = rectIn(window, *window.sourceTree());
    areas.append({QStringLiteral("the source tree above the current node"),
                  QRect(tree.topLeft(), QPoint(tree.right(), currentRect.top() - 1))});
    areas.append({QStringLiteral("the source tree below the current node"),
                  QRect(QPoint(tree.left(), currentRect.bottom() + 1), tree.bottomRight())});
    // The label grows with its text, in the status bar.
    if (news)
        areas.append({"the news link", rectIn(window, *window.statusBar())});
    areas.append({"the message search", rectIn(window, *window.messageKeyword())});
    expectReadable(with, without, areas);
    expectSelection(with, without, selected);
}

TEST_P(ReadabilityTest, TheMessageListsHeader)
{
    OpenMainWindow window;
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The list's own header, under the window's style sheet, with texts of
    // the test's.
    QStandardItemModel headings(0, 4);
    // A model with four columns and no rows leaves only the header's texts to draw, and those are
    // set to lengths of 4, 4, 7 and 7.
    window.messageList()->setModel(&headings);
    const auto texts = [&](bool on) {
        headings.setHorizontalHeaderLabels(
            {on ? shown(4) : blank(4), on ? shown(4) : blank(4), on ? shown(7) : blank(7), on ? shown(7) : blank(7)});
    };
    texts(true);
    const QImage with = render(window);
    texts(false);
    const QImage without = render(window);
    QWidget *header = window.messageList()->header();
    expectReadable(with, without, {{"the header", rectIn(window, *header)}});
}

TEST_P(ReadabilityTest, TheProgressDialog)
{
    // The form is built with an empty string.
    ProgressForm form{QString()};
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto *bar = form.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    const auto texts = [&](bool on) {
        // The render that follows handles pending events before grabbing, so even a posted update
        // reaches the form first.
        ProgressForm::postUpdateProgress(&form, on ? shown(20) : blank(20), 40, on ? shown(12) : blank(12));
        // The bar's own text is replaced too, so the percentage it would draw doesn't count as
        // text in either render.
        bar->setFormat(on ? shown(3) : blank(3));
    };
    texts(true);
    const QImage with = render(form);
    texts(false);
    const QImage without = render(form);
    expectReadable(with, without,
                   {{"the status line", rectIn(form, *form.findChild<QLabel *>(QStringLiteral("lbStatus")))},
                    {"the progress line", rectIn(form, *form.findChild<QLabel *>(QStringLiteral("lbProgress")))},
                    {"the bar", rectIn(form, *bar)}});
}

TEST_P(ReadabilityTest, TheMessageBoxes)
{
    QImage with;
    QImage without;
    QRect area;
    // The runner that was installed before is kept and restored once the box has been handled, so
    // other tests get the usual behaviour.
    const MessageBoxRunner previous = setMessageBoxRunner([&](QMessageBox &box) {
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.setText(shown(20) + QStringLiteral("<br/><a href=\"https://x.invalid/\">%1</a>").arg(shown(6)));
        // This first render only lets the box lay itself out around the letters before every size
        // is frozen.
        render(box);
        // Blank texts are narrower: the box keeps its size.
        box.setFixedSize(box.size());
        for (QWidget *child : box.findChildren<QWidget *>())
            child->setFixedSize(child->size());
        with = render(box);
        box.setText(blank(20) + QStringLiteral("<br/><a href=\"https://x.invalid/\">%1</a>").arg(blank(6)));
        without = render(box);
        // If the box's label isn't found under this name, the area stays empty and the assertion
        // after the box fails.
        if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            area = rectIn(box, *label);
        return int(QMessageBox::Ok);
    });
    // If the box never reaches the runner, both images and the area stay empty.
    showInformation(QStringLiteral("x"));
    setMessageBoxRunner(previous);
    ASSERT_FALSE(area.isEmpty());
    expectReadable(with, without, {{"the box's text and link", area}});
}

// Each dialog with a label of its own texts: a link stays a link.
struct DialogCase
{
    // Used as the scoped trace, so a failure names the dialog it came from.
    const char *name;
    // Builds a fresh dialog for each case, owned by the loop body and destroyed at the end of that
    // iteration.
    std::function<std::unique_ptr<QDialog>()> make;
};

TEST_P(ReadabilityTest, TheDialogsLabels)
{
    // PasscodeDlg's factory captures this by reference; it is declared first, so it outlives every
    // dialog the loop creates.
    BackupManifest backup(QStringLiteral("/nowhere"));
    const QList<DialogCase> dialogs{
        {"LocalDbSelForm",
         [] { return std::make_unique<LocalDbSelForm>(QStringList{QStringLiteral("A")}, QStringLiteral("A")); }},
        {"CountrySelForm", [] { return std::make_unique<CountrySelForm>(); }},
        {"DataSourceSelForm", [] { return std::make_unique<DataSourceSelForm>(); }},
        {"AboutUsForm", [] { return std::make_unique<AboutUsForm>(); }},
        {"LoadItunesBackupDlg", [] { return std::make_unique<LoadItunesBackupDlg>(); }},
        {"PasscodeDlg", [&backup] { return std::make_unique<PasscodeDlg>(&backup); }},
    };
    for (const DialogCase &c : dialogs) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        QList<QLabel *> labels;
        QList<bool> links;
        // Hidden and empty labels are skipped. A label counts as a link when its own text holds an
        // anchor, and its replacement is then wrapped in one, so it is still drawn in the link
        // colour.
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            labels.append(label);
            links.append(label->text().contains(QLatin1String("<a ")));
        }
        // A dialog with no visible text would pass vacuously, so this check rules that out.
        ASSERT_FALSE(labels.isEmpty());
        const auto texts = [&](bool on) {
            for (int i = 0; i < labels.size(); ++i) {
                const QString t = on ? shown(8) : blank(8);
                labels[i]->setText(links[i] ? QStringLiteral("<a href=\"https://x.invalid/\">%1</a>").arg(t) : t);
            }
        };
        texts(true);
        const QImage with = render(*dialog);
        texts(false);
        const QImage without = render(*dialog);
        QList<QPair<QString, QRect>> areas;
        for (QLabel *label : labels)
            areas.append({label->objectName(), rectIn(*dialog, *label)});
        expectReadable(with, without, areas);
    }
}

TEST_P(ReadabilityTest, TheMenus)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    OpenMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Making the first archive current gives the tree's context menu something to act on.
    window.makeCurrent(window.mainModel()->localDbRoot()->children.value(0));
    const std::unique_ptr<QMenu> menu = window.createMainTreeContextMenu();
    ASSERT_NE(menu, nullptr);
    QList<QAction *> enabled;
    for (QAction *a : menu->actions()) {
        // A disabled entry is no text to read: its pale grey is the
        // style sheet's way of saying so.
        if (a->isEnabled() && !a->isSeparator())
            enabled.append(a);
    }
    // At least two entries are needed so that the first and the last are different entries: one
    // under the mouse and one plain.
    ASSERT_GE(enabled.size(), 2);
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    // The first entry under the mouse: the selection's background.
    menu->setActiveAction(enabled.first());
    const auto texts = [&](bool on) {
        for (QAction *a : enabled)
            a->setText(on ? shown(10) : blank(10));
    };
    texts(true);
    const QImage with = render(*menu);
    texts(false);
    const QImage without = render(*menu);
    // The geometries are in the menu's own coordinates, which match the menu's grabbed image.
    expectReadable(with, without,
                   {{"the entry under the mouse", menu->actionGeometry(enabled.first())},
                    {"an entry", menu->actionGeometry(enabled.last())}});
    menu->hide();
}

// Each test runs once per Look, and the name generator puts Dark or Light at the end of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Looks, ReadabilityTest, ::testing::Values(Look::Dark, Look::Light),
                         [](const ::testing::TestParamInfo<Look> &info) {
                             return info.param == Look::Dark ? std::string("Dark") : std::string("Light");
                         });

// The conversation view's page sets its colours in pairs: each class that
// gives a background gives the text colour with it, and the colours given
// alone stand on the white of the page.
TEST(ConversationColoursTest, EveryBackgroundComesWithItsTextColour)
{
    SmsBrowser browser;
    const QString sheet = browser.document()->defaultStyleSheet();
    // Matches each "selector { body }" block. Braces inside a body would split it wrongly, since
    // neither part may contain them.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    static const QRegularExpression background(QStringLiteral("background-color:\\s*(#[0-9A-Fa-f]{6})"));
    // Anchoring at the start or after a semicolon keeps "background-color" from also matching as a
    // text colour. In "background-color: #112233; color: #eeeeee", only the second is taken. Both
    // patterns accept six-digit hex colours only.
    static const QRegularExpression colour(QStringLiteral("(?:^|;)\\s*color:\\s*(#[0-9A-Fa-f]{6})"));
    int rules = 0;
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString body = m.captured(2);
        // The pattern is greedy: within one body, it removes everything from the first comment
        // opening to the last comment close.
        body.remove(QRegularExpression(QStringLiteral("/\\*.*\\*/")));
        const QRegularExpressionMatch bg = background.match(body);
        const QRegularExpressionMatch fg = colour.match(body);
        const QString selector = m.captured(1).trimmed();
        ++rules;
        if (bg.hasMatch()) {
            ASSERT_TRUE(fg.hasMatch()) << selector.toStdString() << " sets a background without a text colour";
            EXPECT_GE(TextContrast::contrastRatio(QColor(fg.captured(1)), QColor(bg.captured(1))), kBodyText)
                << selector.toStdString();
        } else if (fg.hasMatch()) {
            EXPECT_GE(TextContrast::contrastRatio(QColor(fg.captured(1)), Qt::white), kBodyText)
                << selector.toStdString();
        }
    }
    // This guards against a sheet the rule pattern can't parse, where every check above would pass
    // unseen.
    EXPECT_GE(rules, 5);
}

// The program's links are shown on its light windows: a dark desktop's
// light link colour gives way to one that reads on white, a readable one
// stays.
TEST(LinkColoursTest, LinksReadOnWhiteAndReadableOnesStay)
{
    // The dark palette's link colours must read on white, while its window colour stays as it was:
    // only the link roles change.
    const QPalette dark = withLinksReadableOnWhite(TextContrast::darkPalette());
    EXPECT_GE(TextContrast::contrastRatio(dark.color(QPalette::Link), Qt::white), kBodyText);
    EXPECT_GE(TextContrast::contrastRatio(dark.color(QPalette::LinkVisited), Qt::white), kBodyText);
    EXPECT_EQ(dark.color(QPalette::Window), TextContrast::darkPalette().color(QPalette::Window));

    QPalette readable = TextContrast::lightPalette();
    // This link colour already reads on the light palette's windows, so the helper must return it
    // unchanged.
    readable.setColor(QPalette::Link, QColor(0x00, 0x33, 0x99));
    EXPECT_EQ(withLinksReadableOnWhite(readable).color(QPalette::Link), QColor(0x00, 0x33, 0x99));
}

} // namespace
