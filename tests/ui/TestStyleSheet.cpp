// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "AppStyleSheet.h"
#include "FileBytes.h"
#include "StyleSheetCache.h"

namespace
{

// Each test gets a temporary folder of its own, removed when the test ends; path() names the sheet
// file inside it, and that file exists only once a test writes it.
class StyleSheetCacheTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("s.css")); }
};

// After its first successful read the cache answers from memory: the sheet written afterwards is
// not seen, and reads() stays at 1.
TEST_F(StyleSheetCacheTest, ReadsTheFileOnceAndKeepsIt)
{
    writeWholeFile(path(), "QLabel { color: red; }");
    StyleSheetCache cache(path());
    EXPECT_EQ(cache.styleSheet(), QStringLiteral("QLabel { color: red; }"));
    writeWholeFile(path(), "QLabel { color: blue; }");
    EXPECT_EQ(cache.styleSheet(), QStringLiteral("QLabel { color: red; }"));
    EXPECT_EQ(cache.reads(), 1);
}

// A missing file gives an empty sheet and is not counted as a read, so the next call goes to the
// file again and picks up what has been written since.
TEST_F(StyleSheetCacheTest, MissingFileGivesEmptyAndIsTriedAgain)
{
    StyleSheetCache cache(path());
    EXPECT_TRUE(cache.styleSheet().isEmpty());
    EXPECT_EQ(cache.reads(), 0);
    writeWholeFile(path(), "QLabel {}");
    EXPECT_EQ(cache.styleSheet(), QStringLiteral("QLabel {}"));
    EXPECT_EQ(cache.reads(), 1);
}

TEST_F(StyleSheetCacheTest, StopsAtTheFirstNulAndReadsLatin1)
{
    // Four bytes "a{}" and 0xE9, then a NUL, then "junk": 0xE9 read as Latin-1 is U+00E9, and
    // nothing after the NUL reaches the sheet.
    writeWholeFile(path(), QByteArray("a{}\xE9", 4) + QByteArray(1, '\0') + "junk");
    StyleSheetCache cache(path());
    EXPECT_EQ(cache.styleSheet(), QStringLiteral("a{}\u00E9"));
}

// The sheet is the ":style.css" resource decoded as Latin-1, and a second call gives the same
// text.
TEST(AppStyleSheetTest, IsTheResourceAndStaysTheSame)
{
    QFile f(QStringLiteral(":style.css"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString sheet = appStyleSheet();
    EXPECT_EQ(sheet, QString::fromLatin1(f.readAll()));
    EXPECT_EQ(appStyleSheet(), sheet);
}

// Each rule a window of the application relies on, as selector and one
// setting it must carry.
struct RuleCase
{
    const char *selector;
    const char *setting;
};

class AppStyleSheetRuleTest : public ::testing::TestWithParam<RuleCase>
{};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.selector << " { " << c.setting << " }";
}

// Pairs each '{' with the next '}' and takes as selector list the text between the previous '}'
// (or the start of the sheet) and that '{', split at commas. For "a, b { x: 1; }" and selector
// "b", the result is "x: 1; ". The sheet is taken by value, so removing its comments leaves the
// caller's text as it was.
QString ruleBody(QString sheet, const QString &selector)
{
    // The bodies of every rule whose selector list names the selector;
    // comments are no part of a rule, as for Qt's own parser.
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    sheet.remove(comment);
    QString bodies;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = sheet.indexOf(QLatin1Char('{'), from);
        if (open < 0)
            return bodies;
        const qsizetype close = sheet.indexOf(QLatin1Char('}'), open);
        // lastIndexOf searches back from the '{'; with no '}' before it the result is -1, so the
        // selector text starts at position 0.
        const qsizetype prevClose = sheet.lastIndexOf(QLatin1Char('}'), open);
        const QStringList selectors = sheet.mid(prevClose + 1, open - prevClose - 1).split(QLatin1Char(','));
        for (const QString &s : selectors) {
            // simplified() trims and collapses whitespace, so "  QPushButton:hover\n" matches; the
            // comparison is otherwise exact and minds letter case.
            if (s.simplified() == selector)
                bodies += sheet.mid(open + 1, close - open - 1).simplified() + QLatin1Char(' ');
        }
        // The next search starts after this rule's '}', so each rule is read once; a sheet that
        // ends without a '{' ends the loop with the bodies gathered so far.
        from = close + 1;
    }
}

TEST_P(AppStyleSheetRuleTest, RuleCarriesSetting)
{
    const QString body = ruleBody(appStyleSheet(), QString::fromLatin1(GetParam().selector));
    // An empty result means no rule of the sheet names the selector at all.
    ASSERT_FALSE(body.isEmpty()) << GetParam().selector;
    // The setting is looked for as part of the joined bodies, ignoring case, so "#ffffff" also
    // matches "#FFFFFF"; since the bodies are simplified, any run of spaces in the sheet counts as
    // the single space the setting has.
    EXPECT_TRUE(body.contains(QString::fromLatin1(GetParam().setting), Qt::CaseInsensitive))
        << GetParam().selector << ": " << body.toStdString();
}

// The test names are "Rule0", "Rule1", … by position, because the selectors hold characters such
// as '#' and ':' that a test name may not carry.
INSTANTIATE_TEST_SUITE_P(
    Rules, AppStyleSheetRuleTest,
    ::testing::Values(
        RuleCase{"QPushButton", "border: 1px solid #B36F07"}, RuleCase{"QPushButton", "min-width: 65px"},
        RuleCase{"QPushButton", "min-height: 20px"}, RuleCase{"QPushButton", "stop: 0 #FFEAC9, stop: 1 #FFB645"},
        RuleCase{"QPushButton:hover", "border: 1px solid #2999FF"}, RuleCase{"#lbTitle", "font-weight: bold"},
        RuleCase{"QMessageBox", "url(:/subwin-bg.png)"}, RuleCase{"#AboutUsForm", "border: 1px solid black"},
        RuleCase{"#CountrySelForm", "background-repeat: no-repeat"},
        RuleCase{"#DataSourceSelForm", "background-color: white"}, RuleCase{"#LocalDbSelForm", "url(:/subwin-bg.png)"},
        RuleCase{"#ProgressForm", "url(:/subwin-bg.png)"}, RuleCase{"#LoadItunesBackupDlg", "url(:/subwin-bg.png)"},
        RuleCase{"#PasscodeDlg", "url(:/subwin-bg.png)"}, RuleCase{"#MainWindow", "url(:/main-bg.png)"},
        RuleCase{"#MainWindow", "background-color: #ffffff"}, RuleCase{"QMenuBar", "spacing: 15px"},
        RuleCase{"QMenu", "border: 1px solid #AAAAAA"},
        RuleCase{"QMenu::item:selected", "stop: 0 #FE9516, stop: 1 #F2CDA1"},
        RuleCase{"QMenu::item:disabled", "color: #E6E6E6"}, RuleCase{"QToolBar", "spacing: 10px"},
        RuleCase{"#txtSMS", "border: none"}, RuleCase{"#treeViewDS", "border-bottom: 1px solid #E3E3E3"},
        RuleCase{"#treeViewSMS QHeaderView::section", "height: 25px"},
        RuleCase{"#lbChatName", "padding: 0px 0px 0px 20px"}, RuleCase{"#lbSMSCount", "font-style: italic"},
        RuleCase{"QStatusBar", "background: #FAFAFA"}),
    [](const ::testing::TestParamInfo<RuleCase> &info) { return "Rule" + std::to_string(info.index); });

// Filled by the handler below while it is installed; cleared at the start of the test that
// installs it.
QStringList g_styleWarnings;

// Keeps every message of any type, not only warnings; the type and context are ignored.
void captureStyleWarnings(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_styleWarnings.append(msg);
}

TEST(AppStyleSheetTest, ParsesAndItsPicturesExist)
{
    g_styleWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureStyleWarnings);
    {
        // Named "ProgressForm" so that the sheet's "#ProgressForm" rule and its picture apply;
        // grab() paints the window, so the sheet is parsed and its pictures are loaded while the
        // handler is still in place.
        QWidget window;
        window.setObjectName(QStringLiteral("ProgressForm"));
        window.setStyleSheet(appStyleSheet());
        QPushButton button(QStringLiteral("x"), &window);
        window.show();
        window.grab();
        // The sheet's settings reach the widgets.
        EXPECT_GE(button.sizeHint().width(), 65);
        EXPECT_GE(button.sizeHint().height(), 20);
    }
    // Put back before the checks, so that the messages of failing expectations go to the usual
    // handler and not into the list being checked.
    qInstallMessageHandler(previous);
    for (const QString &w : g_styleWarnings)
        EXPECT_FALSE(w.contains(QLatin1String("parse"), Qt::CaseInsensitive)) << w.toStdString();
    // Both pictures the sheet names must exist as resources and decode.
    EXPECT_FALSE(QImage(QStringLiteral(":/subwin-bg.png")).isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/main-bg.png")).isNull());
}

} // namespace
