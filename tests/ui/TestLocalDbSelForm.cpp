// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppFolders.h"
#include "AppStyleSheet.h"
#include "CaseName.h"
#include "DataSourceItem.h"
#include "DataSourceSelForm.h"
#include "EnglishTexts.h"
#include "LocalDbSelForm.h"
#include "MessageBoxAnswerer.h"
#include "RichText.h"
#include "SafePath.h"

namespace
{

// Expected refusal texts, compared with the plain text of the warning box.
const QString kEmptyName = QStringLiteral("Select one Database or enter a new Database name");
// Each character listed here has its own InvalidName case below.
const QString kInvalidName = QStringLiteral("Invalid Local Database name(can't contain \\ / : * ? \" < > |).");

// Each test reaches the name box through this lookup by object name.
QComboBox *names(LocalDbSelForm &f)
{
    return f.findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"));
}

// Clicks the push button with the given object name, as a user would.
void press(LocalDbSelForm &f, const char *button)
{
    QTest::mouseClick(f.findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
}

// Runs getDbName with the steps played once the dialog is up; the steps
// must end the dialog.
QString runDialog(LocalDbSelForm &f, const std::function<void()> &steps)
{
    // The zero-delay timer fires only once control reaches the event loop, that is, after
    // getDbName has started and shown the dialog. Capturing f by reference works because getDbName
    // does not return until the dialog ends.
    QTimer::singleShot(0, &f, [&f, steps]() {
        steps();
        // If the steps leave the dialog open, the test records a failure and ends the dialog with
        // done(0), so getDbName returns and the test cannot hang.
        if (f.isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            f.done(0);
        }
    });
    return f.getDbName();
}

class LocalDbSelFormTest : public ::testing::Test
{
protected:
    EnglishTexts english;
    const QStringList existing{QStringLiteral("Work phone"), QStringLiteral("old_Backup")};
};

TEST_F(LocalDbSelFormTest, OffersTheExistingNamesAndTheProposal)
{
    LocalDbSelForm form(existing, QStringLiteral("iPhone_Backup"));
    EXPECT_EQ(form.objectName(), QStringLiteral("LocalDbSelForm"));
    // The dialog is frameless.
    EXPECT_EQ(int(form.windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_EQ(form.styleSheet(), appStyleSheet());
    // The minimum and maximum sizes are equal, which fixes the dialog at 423 by 156.
    EXPECT_EQ(form.minimumSize(), QSize(423, 156));
    EXPECT_EQ(form.maximumSize(), QSize(423, 156));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Select one Database for backup"));
    EXPECT_EQ(form.findChild<QLabel *>(QStringLiteral("label"))->text(),
              QStringLiteral("Select current database to merge or enter a new database name:"));
    EXPECT_EQ(names(form)->toolTip(),
              QStringLiteral("Selecting current Database will merge messages;entering new DB "
                             "name will create a new Database."));
    EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("btnOK"))->text(), QStringLiteral("Confirm"));
    EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("btnClose"))->text(), QStringLiteral("Cancel"));

    QComboBox *box = names(form);
    EXPECT_TRUE(box->isEditable());
    // The box holds a blank entry first and then the existing names in order, so each existing
    // name sits one index after its place in the list.
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), QString());
    EXPECT_EQ(box->itemText(1), existing.at(0));
    EXPECT_EQ(box->itemText(2), existing.at(1));
    // No entry is selected; the proposed name is shown only as edit text, not as an item in the
    // list.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->currentText(), QStringLiteral("iPhone_Backup"));

    // Without a proposal the edit text starts empty.
    LocalDbSelForm bare(existing, QString());
    EXPECT_EQ(names(bare)->currentText(), QString());
}

// Which warning a case expects, or Returned when the name is accepted and no box appears.
enum class Outcome {
    Returned,
    EmptyName,
    InvalidName,
    TooLong,
    NulCharacter
};

// What the box says of a refused name.
QString refusal(Outcome outcome)
{
    switch (outcome) {
    case Outcome::EmptyName:
        return kEmptyName;
    case Outcome::InvalidName:
        return kInvalidName;
    case Outcome::TooLong:
        return QStringLiteral("This name is too long: a local database's name may take at most %1 bytes here. "
                              "Choose a shorter name.")
            .arg(folderEntryLimit(localDatabasesDir().absolutePath()));
    case Outcome::NulCharacter:
        return QStringLiteral("A local database's name cannot hold a NUL character. Choose another name.");
    case Outcome::Returned:
        break;
    }
    return QString();
}

// typed is used only when chosen is negative; otherwise the entry at chosen is selected instead.
struct NameCase
{
    std::string name;
    QString typed;
    int chosen = -1; // index of the entry picked instead of typing
    Outcome outcome = Outcome::Returned;
};

// Lets gtest name a failing case by its name field.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class LocalDbNameTest : public LocalDbSelFormTest, public ::testing::WithParamInterface<NameCase>
{};

TEST_P(LocalDbNameTest, OnlyAFolderNameGetsThrough)
{
    const NameCase &c = GetParam();
    MessageBoxAnswerer boxes;
    // A refused name opens one warning, so the answerer is told in advance to press OK on it.
    if (c.outcome != Outcome::Returned)
        boxes.click(QMessageBox::Ok);
    LocalDbSelForm form(existing, QStringLiteral("proposed_Backup"));
    const QString result = runDialog(form, [&]() {
        if (c.chosen >= 0)
            names(form)->setCurrentIndex(c.chosen);
        else
            names(form)->setEditText(c.typed);
        press(form, "btnOK");
        // After a refusal the dialog must stay open; the steps then cancel it, which is why a
        // refused case expects an empty result.
        if (c.outcome != Outcome::Returned) {
            EXPECT_TRUE(form.isVisible()) << "a refused name ended the dialog";
            press(form, "btnClose");
        }
    });

    if (c.outcome == Outcome::Returned) {
        // chosen counts the blank first entry, so chosen 2 returns existing.at(1), "old_Backup".
        EXPECT_EQ(result, c.chosen >= 0 ? existing.at(c.chosen - 1) : c.typed);
        EXPECT_TRUE(boxes.shown().isEmpty());
        return;
    }
    EXPECT_EQ(result, QString());
    // Exactly one box, a warning, whose text must match the refusal for this outcome.
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().first().icon, int(QMessageBox::Warning));
    EXPECT_EQ(shownPlainText(boxes.shown().first().text), refusal(c.outcome));
}

// Accepted names come back as entered, keeping blanks, apostrophes, dots inside or at the start,
// and non-ASCII text. Picking the blank first entry is refused like an empty name. Names of only
// blanks, or only dots even among blanks, are refused. A name of 255 characters passes; 300
// characters, or a shorter name that takes too many bytes, is refused as too long, and a NUL
// character is refused on its own.
INSTANTIATE_TEST_SUITE_P(
    Names, LocalDbNameTest,
    ::testing::Values(NameCase{"NewName", QStringLiteral("iPhone_Backup")}, NameCase{"ExistingName", QString(), 2},
                      NameCase{"BlanksAreKept", QStringLiteral("  spaced name ")},
                      NameCase{"Apostrophe", QStringLiteral("Bob's phone")},
                      NameCase{"DotInside", QStringLiteral("backup.2024")},
                      NameCase{"LeadingDot", QStringLiteral(".hidden")},
                      NameCase{"NonAscii", QString::fromUtf8("\xE5\xA4\x87\xE4\xBB\xBD")},
                      NameCase{"Empty", QString(), -1, Outcome::EmptyName},
                      NameCase{"OnlyBlanks", QStringLiteral("   "), -1, Outcome::EmptyName},
                      NameCase{"EmptyFirstEntry", QString(), 0, Outcome::EmptyName},
                      NameCase{"Backslash", QStringLiteral("a\\b"), -1, Outcome::InvalidName},
                      NameCase{"Slash", QStringLiteral("a/b"), -1, Outcome::InvalidName},
                      NameCase{"Colon", QStringLiteral("a:b"), -1, Outcome::InvalidName},
                      NameCase{"Asterisk", QStringLiteral("a*b"), -1, Outcome::InvalidName},
                      NameCase{"QuestionMark", QStringLiteral("a?"), -1, Outcome::InvalidName},
                      NameCase{"DoubleQuote", QStringLiteral("\"a\""), -1, Outcome::InvalidName},
                      NameCase{"LessThan", QStringLiteral("<a"), -1, Outcome::InvalidName},
                      NameCase{"GreaterThan", QStringLiteral("a>"), -1, Outcome::InvalidName},
                      NameCase{"Bar", QStringLiteral("a|b"), -1, Outcome::InvalidName},
                      NameCase{"ParentFolder", QStringLiteral("../escape"), -1, Outcome::InvalidName},
                      NameCase{"OneDot", QStringLiteral("."), -1, Outcome::InvalidName},
                      NameCase{"TwoDots", QStringLiteral(".."), -1, Outcome::InvalidName},
                      NameCase{"ManyDots", QStringLiteral("...."), -1, Outcome::InvalidName},
                      NameCase{"DotsAmongBlanks", QStringLiteral(" .. "), -1, Outcome::InvalidName},
                      // The name becomes a folder: refused before any work
                      // starts, not when the folder is made at its end.
                      NameCase{"LongestFolderName", QString(255, QLatin1Char('a'))},
                      NameCase{"ThreeHundredCharacters", QString(300, QLatin1Char('a')), -1, Outcome::TooLong},
                      NameCase{"TooManyBytes", QString(100, QChar(0x5907)), -1, Outcome::TooLong},
                      NameCase{"Nul", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), -1, Outcome::NulCharacter}),
    CaseName());

// Each way of leaving gets a fresh form and answerer, and must return an empty name without
// showing any box.
TEST_F(LocalDbSelFormTest, CancelReturnsNothingWhateverTheBoxHolds)
{
    struct Exit
    {
        const char *name;
        std::function<void(LocalDbSelForm &)> leave;
    };
    // The Escape key and close() must act exactly like the Cancel button.
    const Exit exits[] = {
        {"Cancel", [](LocalDbSelForm &f) { press(f, "btnClose"); }},
        {"Escape", [](LocalDbSelForm &f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        {"Close", [](LocalDbSelForm &f) { f.close(); }},
    };
    for (const Exit &exit : exits) {
        SCOPED_TRACE(exit.name);
        MessageBoxAnswerer boxes;
        LocalDbSelForm form(existing, QStringLiteral("proposed_Backup"));
        EXPECT_EQ(runDialog(form, [&]() { exit.leave(form); }), QString());
        EXPECT_TRUE(boxes.shown().isEmpty());
    }
}

// A refusal leaves the dialog usable: after correcting the name, the second press of Confirm ends
// it with the corrected name, and only one warning was shown.
TEST_F(LocalDbSelFormTest, AFixedNameGetsThroughAfterARefusal)
{
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    LocalDbSelForm form(existing, QString());
    const QString result = runDialog(form, [&]() {
        names(form)->setEditText(QStringLiteral("a/b"));
        press(form, "btnOK");
        names(form)->setEditText(QStringLiteral("a-b"));
        press(form, "btnOK");
    });
    EXPECT_EQ(result, QStringLiteral("a-b"));
    EXPECT_EQ(boxes.shown().size(), 1);
}

// What the user sees of a drop-down when it opens: where it stands against
// its box, how its rows are drawn and how tall they are.
struct OpenedDropDown
{
    bool coversTheBox = false;
    QString rowPainter;
    int rowHeight = 0;
};

// Opens the popup, measures it and closes it. coversTheBox holds when the popup window is visible
// and its frame contains the centre of the box in global coordinates. rowPainter is the class name
// of the view's item delegate, and rowHeight is the height of the last row.
OpenedDropDown openDropDown(QComboBox *box)
{
    box->showPopup();
    OpenedDropDown seen;
    const QRect boxRect(box->mapToGlobal(QPoint(0, 0)), box->size());
    const QWidget *popup = box->view()->window();
    seen.coversTheBox = popup->isVisible() && popup->frameGeometry().contains(boxRect.center());
    seen.rowPainter = QString::fromLatin1(box->view()->itemDelegate()->metaObject()->className());
    // The last row is measured; both boxes in this test hold several entries, so the index is
    // valid.
    seen.rowHeight = box->view()->visualRect(box->model()->index(box->count() - 1, 0)).height();
    box->hidePopup();
    return seen;
}

TEST_F(LocalDbSelFormTest, TheDropDownOpensInPlaceLikeThePhonePickers)
{
    DataSourceSelForm picker;
    // Both windows are placed at the same screen position, so their drop-downs open under
    // comparable conditions.
    picker.move(200, 200);
    OpenedDropDown phones;
    // The measurement is queued before setDataSources shows the picker; reject() then closes the
    // picker so that call returns with phones filled in.
    QTimer::singleShot(0, &picker, [&]() {
        phones = openDropDown(picker.findChild<QComboBox *>(QStringLiteral("cbDevice")));
        picker.reject();
    });
    picker.setDataSources(QStringLiteral("Please select an iPhone:"),
                          {DataSourceItem{QStringLiteral(":res/iphone.png"), QStringLiteral("Phone one"), nullptr},
                           DataSourceItem{QStringLiteral(":res/iphone.png"), QStringLiteral("Phone two"), nullptr}});
    ASSERT_TRUE(phones.coversTheBox) << "the picker itself";

    LocalDbSelForm form(existing, QStringLiteral("iPhone_Backup"));
    form.move(200, 200);
    form.show();
    // Waits until the form is on screen so the popup's geometry is real.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const OpenedDropDown databases = openDropDown(names(form));
    EXPECT_TRUE(databases.coversTheBox) << "opens over its box, not apart from it";
    // Compared as std::string so that gtest prints both class names if they differ.
    EXPECT_EQ(databases.rowPainter.toStdString(), phones.rowPainter.toStdString());
    EXPECT_EQ(databases.rowHeight, phones.rowHeight);
    // Typing a new name stays possible.
    EXPECT_TRUE(names(form)->isEditable());
}

} // namespace
