// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

#include "AppFolders.h"
#include "AppStyleSheet.h"
#include "CaseName.h"
#include "CountryLibDb.h"
#include "CountrySelForm.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "HttpCaptureServer.h"
#include "MessageBoxAnswerer.h"

namespace
{

// Finds the country list by its object name, as every helper here reaches the form's widgets; if
// the form renamed a widget, findChild would return null and the helpers would dereference it.
QListWidget *list(CountrySelForm &f)
{
    return f.findChild<QListWidget *>(QStringLiteral("ltCountries"));
}

// Copies the item texts in list order, so comparing with this result checks both which countries
// are shown and their order; an empty list yields an empty QStringList.
QStringList labels(CountrySelForm &f)
{
    QStringList out;
    for (int i = 0; i < list(f)->count(); ++i)
        out << list(f)->item(i)->text();
    return out;
}

// Clearing first makes each call set the whole keyword instead of appending to the previous one;
// an empty kw just leaves the box cleared, and QTest types key by key as a user would.
void type(CountrySelForm &f, const QString &kw)
{
    QLineEdit *edit = f.findChild<QLineEdit *>(QStringLiteral("txtKW"));
    edit->clear();
    QTest::keyClicks(edit, kw);
}

// Exactly one exact-text hit is required, so a missing or duplicated label fails here with the
// label printed; an ASSERT in a void helper only returns from the helper, and the calling test
// carries on.
void choose(CountrySelForm &f, const QString &label)
{
    const QList<QListWidgetItem *> hits = list(f)->findItems(label, Qt::MatchExactly);
    ASSERT_EQ(hits.size(), 1) << label.toStdString();
    list(f)->setCurrentItem(hits.first());
}

// Any box the form raises on OK is shown and answered during this click, which is why tests queue
// answers before calling it.
void pressOk(CountrySelForm &f)
{
    QTest::mouseClick(f.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
}

// Every suite below derives from this fixture, so each test runs with an EnglishTexts object alive
// for its whole length.
class CountrySelFormTest : public ::testing::Test
{
protected:
    EnglishTexts english;
};

TEST_F(CountrySelFormTest, ListsEveryCountryOfTheLibraryByName)
{
    CountrySelForm form;
    EXPECT_EQ(form.objectName(), QStringLiteral("CountrySelForm"));
    EXPECT_EQ(int(form.windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_EQ(form.styleSheet(), appStyleSheet());
    EXPECT_EQ(form.size(), QSize(326, 398));
    EXPECT_EQ(form.findChild<QLabel *>(QStringLiteral("lbTitle"))->text(), QStringLiteral("Select your country code:"));
    EXPECT_EQ(form.findChild<QPushButton *>(QStringLiteral("btnOK"))->text(), QStringLiteral("OK"));
    EXPECT_TRUE(form.selectedMmc.isEmpty());

    // The library was installed where every later run finds it.
    EXPECT_TRUE(QFile::exists(appDataDir().filePath(QStringLiteral("countries.db"))));
    // The row count read here must equal the number of labels, tying the shown list to the library
    // file checked just above.
    CountryLibDb lib{QString()};
    lib.ensureOpen();
    Sqlite3Cursor count = lib.queryThrow("select count(*) as c from countries");
    ASSERT_TRUE(count.moveNext());

    const QStringList shown = labels(form);
    ASSERT_EQ(shown.size(), count.getInt(QStringLiteral("c")));
    // The lower bound keeps the equality above from passing when both the library and the list are
    // empty.
    ASSERT_GT(shown.size(), 200);
    EXPECT_EQ(shown.first(), QStringLiteral("Afghanistan (+93)"));
    // Stored byte order: a name beginning with a non-ASCII letter comes last.
    EXPECT_EQ(shown.at(shown.size() - 2), QStringLiteral("Zimbabwe (+263)"));
    EXPECT_EQ(shown.last(), QString::fromUtf8("\xC3\x85land Islands (+358)"));
    // No row is preselected, so pressing OK at once has nothing to confirm.
    EXPECT_EQ(list(form)->currentItem(), nullptr);
}

// expected holds the labels left after filtering, in list order; an empty expected with all false
// means no country may match.
struct FilterCase
{
    std::string name;
    const char *keyword;
    QStringList expected; // unused when all is set
    bool all = false;
};

// Lets gtest print a case by its name instead of dumping its fields in failure messages.
void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class CountryFilterTest : public CountrySelFormTest, public ::testing::WithParamInterface<FilterCase>
{};

TEST_P(CountryFilterTest, KeepsTheLabelsHoldingTheKeyword)
{
    CountrySelForm form;
    const QStringList everything = labels(form);
    type(form, QString::fromUtf8(GetParam().keyword));
    // The Empty case uses all because filtering by nothing must leave the full list, not a fixed
    // set of labels.
    if (GetParam().all)
        EXPECT_EQ(labels(form), everything);
    else
        EXPECT_EQ(labels(form), GetParam().expected);
    // Clearing the keyword brings every country back, in the same order.
    type(form, QString());
    EXPECT_EQ(labels(form), everything);
}

// Ger and GER expect the same four labels, so matching ignores case; Algeria and Nigeria show the
// keyword may sit inside a name; "+49" shows the calling code in the label is searched too.
// CaseName() is the name generator for the cases.
INSTANTIATE_TEST_SUITE_P(
    Keywords, CountryFilterTest,
    ::testing::Values(FilterCase{"Ger",
                                 "ger",
                                 {QStringLiteral("Algeria (+213)"), QStringLiteral("Germany (+49)"),
                                  QStringLiteral("Niger (+227)"), QStringLiteral("Nigeria (+234)")}},
                      FilterCase{"CapitalsMatchToo",
                                 "GER",
                                 {QStringLiteral("Algeria (+213)"), QStringLiteral("Germany (+49)"),
                                  QStringLiteral("Niger (+227)"), QStringLiteral("Nigeria (+234)")}},
                      FilterCase{"CallingCode", "+49", {QStringLiteral("Germany (+49)")}},
                      FilterCase{
                          "NonAsciiInAnyCase", "\xC3\xA5land", {QString::fromUtf8("\xC3\x85land Islands (+358)")}},
                      FilterCase{"NoMatch", "xyzzy", {}}, FilterCase{"Empty", "", {}, true}),
    CaseName());

// label is the exact list text to pick; mmc is what selectedMmc must hold once the choice is
// confirmed.
struct ConfirmCase
{
    std::string name;
    const char *label;
    const char *mmc;
};

void PrintTo(const ConfirmCase &c, std::ostream *os)
{
    *os << c.name;
}

class CountryConfirmTest : public CountrySelFormTest, public ::testing::WithParamInterface<ConfirmCase>
{};

// The dialog hands back the country's first code, even where that code
// belongs to another country of the library.
TEST_P(CountryConfirmTest, YesEndsTheDialogWithTheFirstCode)
{
    // The answer is queued before the form exists, and the confirmation box raised by OK consumes
    // it.
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Yes);
    CountrySelForm form;
    form.show();
    choose(form, QString::fromUtf8(GetParam().label));
    pressOk(form);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().first().icon, int(QMessageBox::Question));
    EXPECT_EQ(boxes.shown().first().text,
              QStringLiteral("Confirm to select %1?").arg(QString::fromUtf8(GetParam().label)));
    EXPECT_FALSE(form.isVisible());
    // Result 1 is QDialog::Accepted.
    EXPECT_EQ(form.result(), 1);
    EXPECT_EQ(form.selectedMmc, QString::fromUtf8(GetParam().mmc));
}

// Guernsey and Ascension check that the returned value is the first stored code even when it is
// shared or bears no likeness to the calling code; India checks a country with several codes.
INSTANTIATE_TEST_SUITE_P(Countries, CountryConfirmTest,
                         ::testing::Values(ConfirmCase{"Germany", "Germany (+49)", "262"},
                                           ConfirmCase{"GuernseyTakesTheBritishCode", "Guernsey (+44)", "234"},
                                           ConfirmCase{"AscensionTakesItsFirstCode", "Ascension Island (+247)", "999"},
                                           ConfirmCase{"FirstOfSeveralCodes", "India (+91)", "404"}),
                         CaseName());

TEST_F(CountrySelFormTest, OnlyAConfirmedChoiceEndsTheDialog)
{
    MessageBoxAnswerer boxes;
    CountrySelForm form;
    form.show();

    // OK with nothing chosen raises a Warning and leaves the dialog open.
    boxes.click(QMessageBox::Ok);
    pressOk(form);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().last().icon, int(QMessageBox::Warning));
    EXPECT_EQ(boxes.shown().last().text, QStringLiteral("Please select a cuntry code first to continue."));
    EXPECT_TRUE(form.isVisible());

    choose(form, QStringLiteral("Germany (+49)"));
    boxes.click(QMessageBox::No);
    pressOk(form);
    // Dismissing the box with Escape must count as refusal just like No, bringing the total to
    // three boxes.
    boxes.pressEscape();
    pressOk(form);
    ASSERT_EQ(boxes.shown().size(), 3);
    EXPECT_TRUE(form.isVisible());

    // While the library is loaded, Escape and close on the form itself are both ignored, so only a
    // confirmed Yes ends the dialog.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.selectedMmc.isEmpty());
    // No answers left means each queued answer was used by a box.
    EXPECT_EQ(boxes.pendingAnswers(), 0);
}

// A country chosen before the list was filtered away is no choice any more.
TEST_F(CountrySelFormTest, FilteringDropsTheChoice)
{
    MessageBoxAnswerer boxes;
    CountrySelForm form;
    form.show();
    choose(form, QStringLiteral("Germany (+49)"));
    // Filtering by "fra" removes Germany from the list, and the form then warns as if nothing were
    // chosen.
    type(form, QStringLiteral("fra"));
    boxes.click(QMessageBox::Ok);
    pressOk(form);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().first().icon, int(QMessageBox::Warning));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.selectedMmc.isEmpty());
}

// What stands in the application-data folder under the library's name.
struct BrokenLibraryCase
{
    std::string name;
    void (*make)(const QString &path);
};

void PrintTo(const BrokenLibraryCase &c, std::ostream *os)
{
    *os << c.name;
}

class BrokenLibraryTest : public CountrySelFormTest, public ::testing::WithParamInterface<BrokenLibraryCase>
{
protected:
    // Puts a broken entry where the library file lives, then opens it directly to capture the
    // runtime_error text that the form's error box must contain; the final assertion makes sure
    // opening really failed.
    void SetUp() override
    {
        CountrySelFormTest::SetUp();
        qputenv("LARKSPAN_SERVICE_URL", server.baseUrl().toString().toUtf8()); // the error report stays here
        GetParam().make(appDataDir().filePath(QStringLiteral("countries.db")));
        CountryLibDb lib{QString()};
        try {
            lib.ensureOpen();
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
        }
        ASSERT_FALSE(error.isEmpty());
    }

    // The server lives for the whole test, so reports sent while the form runs reach it.
    HttpCaptureServer server;
    QString error;
};

// The error is shown, and with nothing to choose from every way out closes
// the dialog without a country.
TEST_P(BrokenLibraryTest, ShowsTheErrorAndLetsTheUserOut)
{
    struct Exit
    {
        const char *name;
        void (*leave)(CountrySelForm &);
    };
    const Exit exits[] = {
        {"OK", pressOk},
        {"Escape", [](CountrySelForm &f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        {"Close", [](CountrySelForm &f) { f.close(); }},
    };
    // Each exit gets a fresh answerer and form, so boxes from one pass are not counted in the
    // next.
    for (const Exit &exit : exits) {
        SCOPED_TRACE(exit.name);
        MessageBoxAnswerer boxes;
        boxes.click(QMessageBox::Ok);
        // The Critical box appears while the form is constructed, before show, which is why Ok is
        // queued first.
        CountrySelForm form;
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_EQ(boxes.shown().first().icon, int(QMessageBox::Critical));
        EXPECT_TRUE(boxes.shown().first().text.contains(error)) << boxes.shown().first().text.toStdString();
        EXPECT_EQ(list(form)->count(), 0);

        form.show();
        exit.leave(form);
        EXPECT_FALSE(form.isVisible());
        // Result 0 is QDialog::Rejected, and the box count staying at one shows no confirmation or
        // warning box was raised on the way out.
        EXPECT_EQ(form.result(), 0);
        EXPECT_TRUE(form.selectedMmc.isEmpty());
        EXPECT_EQ(boxes.shown().size(), 1);
    }
}

// Three failing libraries: a file of 4096 'x' bytes that is no database, a directory at that path,
// and a real database holding only an unrelated table.
INSTANTIATE_TEST_SUITE_P(
    Libraries, BrokenLibraryTest,
    ::testing::Values(BrokenLibraryCase{"NotADatabase",
                                        [](const QString &path) { writeWholeFile(path, QByteArray(4096, 'x')); }},
                      BrokenLibraryCase{"AFolder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }},
                      BrokenLibraryCase{"NoCountryTables",
                                        [](const QString &path) {
                                            Sqlite3DB db;
                                            // ReadWriteCreate lets the file be created at a path
                                            // where nothing stands yet.
                                            db.openThrow(path, Sqlite3DB::ReadWriteCreate);
                                            db.executeThrow("create table other (x)");
                                        }}),
    CaseName());

} // namespace
