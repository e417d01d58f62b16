// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "BackupGenerator.h"
#include "CaseName.h"
#include "EnglishTexts.h"
#include "FileTimes.h"
#include "HttpCaptureServer.h"
#include "ItemModelLoadBk.h"
#include "LaterIosBackup.h"
#include "LoadItunesBackupDlg.h"
#include "MessageBoxAnswerer.h"
#include "RichText.h"

namespace
{

using G = BackupGenerator;

// Notice shown when the folder picked through the link is already a row of the list.
const QString kListed = QStringLiteral("This iTunes Backup has been listed on the left.");
// Warning shown when Load is pressed with no current row.
const QString kSelectOne = QStringLiteral("Need to select an iTunes Backup to continue.");

// n in hexadecimal, zero-padded to 40 characters; deviceId(1) is 39 zeros followed by 1. A folder
// named exactly this, under the matching unique id, shows only the device name in the list.
QString deviceId(int n)
{
    return QStringLiteral("%1").arg(n, 40, 16, QLatin1Char('0'));
}

// A backup in folder, named as the backup program names them, dated
// date, with its folder last modified at folderTime.
QString writeBackup(const QString &folder, const QString &deviceName, int idNumber, const QDateTime &date,
                    qint64 folderTime = 0)
{
    // A folderTime of 0 leaves the folder's times as writing left them; otherwise they are set
    // afterwards, so the listing order among equal dates can be controlled.
    G::Options o;
    o.deviceName = deviceName;
    o.uniqueId = deviceId(idNumber);
    o.date = date;
    // One HomeDomain folder is enough content for the catalogue files to be written.
    G::write(folder, {G::folder("HomeDomain", "Library")}, o);
    if (folderTime) {
        EXPECT_TRUE(setFileTimes(folder, folderTime));
    }
    // Absolute, so it compares directly with the Path column and with selectedBackup's folder.
    return QDir(folder).absolutePath();
}

// Each test gets a local capture server for error reports, English texts so the literal strings
// below match, and a temporary folder outside the backup root for folders picked through the link.
class LoadBackupDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Error boxes report what they showed; keep that on this machine.
        qputenv("LARKSPAN_SERVICE_URL", m_server.baseUrl().toString().toUtf8());
    }
    // Clears the chooser after each test. Otherwise a lambda capturing the previous test's locals
    // by reference would stay installed.
    void TearDown() override { LoadItunesBackupDlg::setFolderChooser({}); }

    // The iTunes backup folder below the test's own data home.
    static QString backupRoot()
    {
        return QDir(qEnvironmentVariable("XDG_DATA_HOME")).absoluteFilePath("Apple Computer/MobileSync/Backup");
    }

    // Display text of one column, top row first, read through the model the dialog's tree view
    // shows.
    static QStringList column(const LoadItunesBackupDlg &dlg, int col)
    {
        const QTreeView *view = dlg.findChild<QTreeView *>(QStringLiteral("listBackups"));
        QStringList out;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            out << view->model()->index(row, col).data().toString();
        return out;
    }

    static QTreeView *view(LoadItunesBackupDlg &dlg)
    {
        return dlg.findChild<QTreeView *>(QStringLiteral("listBackups"));
    }

    static void addOther(LoadItunesBackupDlg &dlg)
    {
        // Emits the label's link signal directly, as a click on HERE would, without needing the
        // dialog on screen.
        emit dlg.findChild<QLabel *>(QStringLiteral("lbAddOther"))->linkActivated(QStringLiteral("#"));
    }

    // Runs the dialog modally with the steps done inside it; a dialog still
    // open after them is cancelled.
    static int execWith(LoadItunesBackupDlg &dlg, const std::function<void()> &steps)
    {
        // A zero-delay timer runs inside exec's event loop, once the dialog is up, so the steps
        // act on the modal dialog. Rejecting whatever is still open makes exec return 0 instead of
        // waiting forever.
        QTimer::singleShot(0, &dlg, [&dlg, steps] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            steps();
            if (dlg.isVisible())
                dlg.reject();
        });
        return dlg.exec();
    }

    HttpCaptureServer m_server;
    EnglishTexts m_english;
    QTemporaryDir m_elsewhere;
};

struct RootCase
{
    std::string name;
    bool dataHomeSet; // otherwise the data home is <home>/.local/share
};

void PrintTo(const RootCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadBackupDlgRootTest : public LoadBackupDlgTest, public ::testing::WithParamInterface<RootCase>
{};

} // namespace

TEST_P(LoadBackupDlgRootTest, ListsTheBackupsOfTheHomeFolderNewestFirst)
{
    // Saved before anything changes. The struct's destructor writes it back when the test ends,
    // including when an ASSERT returns early.
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    if (!GetParam().dataHomeSet)
        qunsetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME the dialog looks under the home folder's .local/share, so the backups
    // are written there instead.
    const QString root = GetParam().dataHomeSet
        ? backupRoot()
        : QDir::home().absoluteFilePath(".local/share/Apple Computer/MobileSync/Backup");
    struct RestoreDataHome
    {
        QByteArray value;
        ~RestoreDataHome() { qputenv("XDG_DATA_HOME", value); }
    } restoreDataHome{savedDataHome};
    const QDateTime d2013(QDate(2013, 1, 1), QTime(9, 0), Qt::UTC);
    const QDateTime d2014(QDate(2014, 6, 1), QTime(9, 0), Qt::UTC);
    const QDateTime d2012(QDate(2012, 5, 1), QTime(9, 0), Qt::UTC);
    // Folder times in another order than the backup dates.
    const QString a = writeBackup(root + "/" + deviceId(1), "Phone A", 1, d2013, 1500000000);
    // Expected order: B (2014) first. D and A share 2013; D's folder was modified earlier, so it
    // stays above A. C (2012) comes last. A folder whose name differs from the device id adds its
    // name, or what follows the id, after the device name.
    const QString b = writeBackup(root + "/" + deviceId(2) + "-20140601-090000", "Phone B", 2, d2014, 1400000000);
    const QString c = writeBackup(root + "/copied", "Phone C", 3, d2012, 1600000000);
    // Two of the same date: the folder modified first stays on top.
    const QString d = writeBackup(root + "/" + deviceId(4), "Phone D", 4, d2013, 1300000000);
    // Only one of the two catalogue files: passed over in silence.
    writeBackup(root + "/noMbdb", "X", 5, d2014);
    // Backups missing one catalogue file, and the empty folder, are neither listed nor reported.
    QFile::remove(root + "/noMbdb/Manifest.mbdb");
    writeBackup(root + "/noPlist", "Y", 6, d2014);
    QFile::remove(root + "/noPlist/Manifest.plist");
    QDir(root).mkpath("empty");
    // A description that cannot be read: an error box, and the rest follow.
    writeBackup(root + "/broken", "Z", 7, d2014);
    {
        // Overwriting the description makes this the one backup that raises a box. The four good
        // ones are still listed.
        QFile plist(root + "/broken/Manifest.plist");
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
        plist.write("not a property list");
    }

    // Answers the one error box while the dialog is being constructed, so construction does not
    // block.
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    LoadItunesBackupDlg dlg;

    EXPECT_EQ(column(dlg, 0), QStringList({"Phone B-20140601-090000", "Phone D", "Phone A", "Phone C-copied"}));
    EXPECT_EQ(column(dlg, 2), QStringList({b, d, a, c}));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_TRUE(boxes.shown().first().text.contains(
        QStringLiteral("load %1 error. ").arg(QDir(root).absoluteFilePath("broken"))))
        << boxes.shown().first().text.toStdString();
    // Loading the list leaves no row current, so nothing is selected until the user picks one.
    EXPECT_FALSE(view(dlg)->currentIndex().isValid());
    EXPECT_TRUE(dlg.selectedBackup().isNull());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadBackupDlgRootTest,
                         ::testing::Values(RootCase{"DataHome", true}, RootCase{"DefaultDataHome", false}), CaseName());

// Two boxes are expected: the markup identifier is refused, and the folder named like a picture
// has an empty description. Converted to plain text, each box must show the identifier and the
// folder name character for character.
TEST_F(LoadBackupDlgTest, MarkupInABackupsFolderNameOrDescriptionShowsAsTyped)
{
    // A picture and a link where the device identifier belongs; a folder
    // whose name is a picture, with a description that cannot be read.
    const QString identifier = QStringLiteral("<img src=\"/x.png\"><a href=\"http://x.invalid/\">y</a>");
    G::Options o;
    o.uniqueId = identifier;
    G::write(backupRoot() + "/a", {G::folder("HomeDomain", "Library")}, o);
    const QString pictureFolder =
        writeBackup(backupRoot() + "/<img src=x.png>", "B", 2, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    {
        // Opening with Truncate and writing nothing leaves the description empty.
        QFile plist(pictureFolder + "/Manifest.plist");
        ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

    MessageBoxAnswerer boxes;
    // A default answer instead of a single click, because two boxes appear during construction.
    boxes.setDefaultAnswer(QMessageBox::Ok);
    LoadItunesBackupDlg dlg;

    QStringList shown;
    for (const MessageBoxAnswerer::Shown &box : boxes.shown())
        shown << shownPlainText(box.text);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.filter(QStringLiteral("Invalid device identifier \"%1\"").arg(identifier)).size(), 1)
        << shown.join('\n').toStdString();
    EXPECT_EQ(shown.filter(QStringLiteral("load %1 error.").arg(pictureFolder)).size(), 1)
        << shown.join('\n').toStdString();
}

TEST_F(LoadBackupDlgTest, TooltipsShowADevicesNameAsTyped)
{
    const QString name = QStringLiteral("<img src=\"/x.png\"><a href=\"http://x.invalid/\">y</a>");
    writeBackup(backupRoot() + "/" + deviceId(1), name, 1, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    LoadItunesBackupDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The tooltip over the name cell, read as plain text, must equal the device name including its
    // tags.
    EXPECT_EQ(shownPlainText(toolTipOver(*view(dlg), view(dlg)->model()->index(0, 0))), name);
}

// Nothing is written under the backup root here, so there is nothing to scan: the list is empty
// and no box appears.
TEST_F(LoadBackupDlgTest, WithoutABackupFolderTheListIsEmpty)
{
    MessageBoxAnswerer boxes;
    LoadItunesBackupDlg dlg;
    EXPECT_TRUE(column(dlg, 0).isEmpty());
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(LoadBackupDlgTest, FormIsFramelessStyledAndTranslated)
{
    LoadItunesBackupDlg dlg;
    // Exactly these two flags: a dialog window with no frame.
    EXPECT_EQ(int(dlg.windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_FALSE(dlg.styleSheet().isEmpty());
    EXPECT_EQ(dlg.findChild<QLabel *>("lbTitle")->text(), "Please select an iTunes Backup to load.");
    EXPECT_EQ(
        dlg.findChild<QLabel *>("lbAddOther")->text(),
        "Can't find your iTunes Backup on the list? Please manually import it by clicking <a href=\"#\">HERE</a>.");
    EXPECT_EQ(dlg.findChild<QPushButton *>("btnLoad")->text(), "Load");
    EXPECT_EQ(dlg.findChild<QPushButton *>("btnCancel")->text(), "Cancel");
    EXPECT_EQ(view(dlg)->indentation(), 0);
}

TEST_F(LoadBackupDlgTest, LoadWithNothingCurrentWarnsAndStaysOpen)
{
    writeBackup(backupRoot() + "/" + deviceId(1), "Phone A", 1, QDateTime::currentDateTimeUtc());
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    LoadItunesBackupDlg dlg;
    bool stayedOpen = false;
    // The visibility check runs right after the click, before execWith's reject closes the dialog.
    // The result 0 therefore comes from that reject, not from Load.
    const int result = execWith(dlg, [&] {
        QTest::mouseClick(dlg.findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
        stayedOpen = dlg.isVisible();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().first().text, kSelectOne);
    EXPECT_EQ(boxes.shown().first().icon, QMessageBox::Warning);
    EXPECT_TRUE(dlg.selectedBackup().isNull());
}

namespace
{

struct LoadCase
{
    std::string name;
    // Chooses the given row through the view the way a user would, ending in the dialog being
    // accepted.
    std::function<void(QTreeView *view, int row)> choose;
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadBackupDlgLoadTest : public LoadBackupDlgTest, public ::testing::WithParamInterface<LoadCase>
{};

} // namespace

// A (2013) lands on row 0 and B (2012) on row 1. Choosing row 1 must accept with 1 and hand over
// B, read back from its files.
TEST_P(LoadBackupDlgLoadTest, HandsTheChosenRowsBackupToTheCaller)
{
    writeBackup(backupRoot() + "/" + deviceId(1), "Phone A", 1, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    const QString b =
        writeBackup(backupRoot() + "/" + deviceId(2), "Phone B", 2, QDateTime(QDate(2012, 1, 1), QTime(), Qt::UTC));
    MessageBoxAnswerer boxes;
    LoadItunesBackupDlg dlg;
    const int result = execWith(dlg, [&] { GetParam().choose(view(dlg), 1); });
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(dlg.selectedBackup().isNull());
    EXPECT_EQ(dlg.selectedBackup()->folder.absolutePath(), b);
    EXPECT_EQ(dlg.selectedBackup()->info.deviceName, "Phone B");
    EXPECT_EQ(dlg.selectedBackup()->info.uniqueDeviceId, deviceId(2));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBackupDlgLoadTest,
    ::testing::Values(LoadCase{"CurrentRowAndLoad",
                               [](QTreeView *view, int row) {
                                   view->setCurrentIndex(view->model()->index(row, 0));
                                   QTest::mouseClick(view->window()->findChild<QPushButton *>("btnLoad"),
                                                     Qt::LeftButton);
                               }},
                      LoadCase{"DoubleClick",
                               [](QTreeView *view, int row) {
                                   // The cell's rectangle in viewport coordinates, so the clicks
                                   // land on row 1's name.
                                   const QRect rect = view->visualRect(view->model()->index(row, 0));
                                   // As a mouse does it: the first click, then the second as a double-click.
                                   QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
                                   QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
                               }}),
    CaseName());

// Picks row 0 (Phone A) and keeps only a weak pointer to row 1's backup. After the dialog is
// destroyed, the kept shared pointer still holds A, and B is gone with the model.
TEST_F(LoadBackupDlgTest, TheSelectedBackupOutlivesTheDialogAndTheOthersGo)
{
    writeBackup(backupRoot() + "/" + deviceId(1), "Phone A", 1, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    writeBackup(backupRoot() + "/" + deviceId(2), "Phone B", 2, QDateTime(QDate(2012, 1, 1), QTime(), Qt::UTC));
    QSharedPointer<BackupManifest> kept;
    QWeakPointer<BackupManifest> other;
    {
        LoadItunesBackupDlg dlg;
        // The view's model is an ItemModelLoadBk, the only way to reach backupAt from outside the
        // dialog.
        auto *model = static_cast<ItemModelLoadBk *>(view(dlg)->model());
        other = model->backupAt(model->index(1, 0));
        ASSERT_EQ(execWith(dlg,
                           [&] {
                               view(dlg)->setCurrentIndex(model->index(0, 0));
                               QTest::mouseClick(dlg.findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
                           }),
                  1);
        kept = dlg.selectedBackup();
    }
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept->info.deviceName, "Phone A");
    EXPECT_TRUE(other.isNull());
}

namespace
{

struct AddCase
{
    std::string name;
    // Prepares the folder the user picks; returns its path ("" picks nothing).
    std::function<QString(const QString &listed, const QString &elsewhere)> pick;
    // Column 0 after the addition, top first.
    QStringList expectedNames;
    // May hold %1, replaced by the picked path before matching.
    QString expectedBox;    // part of the text of the one box shown, or "" for none
    // Row that must be current afterwards; a newly added folder becomes current.
    int expectedCurrentRow; // -1: none
    // The box is a notice: each of these is the user's slip, answered with
    // what to do, never an error to report.
    int expectedIcon = QMessageBox::Warning;
};

void PrintTo(const AddCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadBackupDlgAddTest : public LoadBackupDlgTest, public ::testing::WithParamInterface<AddCase>
{};

} // namespace

TEST_P(LoadBackupDlgAddTest, AddsAFolderFromElsewhereOnce)
{
    const QString listed =
        writeBackup(backupRoot() + "/" + deviceId(1), "Phone A", 1, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    // Called before the chooser is installed; the chooser lambda captures `picked` by reference
    // and returns it.
    const QString picked = GetParam().pick(listed, m_elsewhere.path());
    QStringList startDirs;
    LoadItunesBackupDlg::setFolderChooser([&](const QString &start) {
        startDirs << start;
        return picked;
    });
    MessageBoxAnswerer boxes;
    boxes.setDefaultAnswer(QMessageBox::Ok);
    LoadItunesBackupDlg dlg;
    addOther(dlg);

    // The chooser is asked exactly once, starting at the home folder.
    EXPECT_EQ(startDirs, QStringList({QDir::home().absolutePath()}));
    EXPECT_EQ(column(dlg, 0), GetParam().expectedNames);
    if (GetParam().expectedBox.isEmpty()) {
        EXPECT_TRUE(boxes.shown().isEmpty());
    } else {
        ASSERT_EQ(boxes.shown().size(), 1);
        // Texts without %1 return from arg unchanged, so the same check serves the fixed notice.
        EXPECT_TRUE(boxes.shown().first().text.contains(GetParam().expectedBox.arg(picked)))
            << boxes.shown().first().text.toStdString();
        EXPECT_EQ(boxes.shown().first().icon, GetParam().expectedIcon);
    }
    EXPECT_EQ(view(dlg)->currentIndex().row(), GetParam().expectedCurrentRow);
}

// NewerFolder (2014) goes above Phone A and becomes row 0, while OlderFolder (2010) becomes row 1.
// listed/../name resolves to the listed folder and counts as a duplicate. An empty path from the
// chooser does nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBackupDlgAddTest,
    ::testing::Values(
        AddCase{"NewerFolder",
                [](const QString &, const QString &elsewhere) {
                    return writeBackup(elsewhere + "/" + deviceId(9), "Phone N", 9,
                                       QDateTime(QDate(2014, 1, 1), QTime(), Qt::UTC));
                },
                {"Phone N", "Phone A"},
                "",
                0},
        AddCase{"OlderFolder",
                [](const QString &, const QString &elsewhere) {
                    return writeBackup(elsewhere + "/" + deviceId(9), "Phone N", 9,
                                       QDateTime(QDate(2010, 1, 1), QTime(), Qt::UTC));
                },
                {"Phone A", "Phone N"},
                "",
                1},
        AddCase{
            "AlreadyListed", [](const QString &listed, const QString &) { return listed; }, {"Phone A"}, kListed, -1},
        AddCase{"AlreadyListedSpelledOtherwise",
                [](const QString &listed, const QString &) { return listed + "/../" + QDir(listed).dirName(); },
                {"Phone A"},
                kListed,
                -1},
        AddCase{"NoDescription",
                [](const QString &, const QString &elsewhere) {
                    QDir(elsewhere).mkpath("plain");
                    return elsewhere + "/plain";
                },
                {"Phone A"},
                "%1 is not an iTunes Backup: it has no Manifest.plist. Choose the folder of one backup, the one "
                "that holds Manifest.plist.",
                -1},
        AddCase{"NothingPicked", [](const QString &, const QString &) { return QString(); }, {"Phone A"}, "", -1}),
    CaseName());

namespace
{

struct ResizeCase
{
    std::string name;
    int width;
    int first, second, third;
};

void PrintTo(const ResizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadBackupDlgResizeTest : public LoadBackupDlgTest, public ::testing::WithParamInterface<ResizeCase>
{};

} // namespace

// Expected sizes are the window width less 80, split 40/25/35 and rounded down. For example, 701
// leaves 621, giving 248.4, 155.25 and 217.35, hence 248, 155 and 217; 600 leaves 520, giving 208,
// 130 and 182 exactly.
TEST_P(LoadBackupDlgResizeTest, ColumnsShareTheWidthFourToTwoAndAHalfToThreeAndAHalf)
{
    LoadItunesBackupDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.resize(GetParam().width, 400);
    // Lets the resize reach the dialog so the columns are recomputed before being read.
    QCoreApplication::processEvents();
    ASSERT_EQ(dlg.width(), GetParam().width);
    const QHeaderView *header = view(dlg)->header();
    EXPECT_EQ(header->sectionSize(0), GetParam().first);
    EXPECT_EQ(header->sectionSize(1), GetParam().second);
    // The last column also takes whatever room the view has left.
    EXPECT_GE(header->sectionSize(2), GetParam().third);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadBackupDlgResizeTest,
                         ::testing::Values(ResizeCase{"Wide", 680, 240, 150, 210},
                                           ResizeCase{"Odd", 701, 248, 155, 217},
                                           ResizeCase{"Default", 600, 208, 130, 182}),
                         CaseName());

namespace
{

const char kLaterNote[] = "The iTunes Backup of \"%1\" made on %2 with iOS %3 cannot be loaded: this program reads "
                          "backups of iOS 5 to 9.";

// Builds the expected line from the info the same way the date column shows dates: local time,
// system locale, short format.
QString laterNote(const LaterIosBackup::Info &info)
{
    return QString::fromLatin1(kLaterNote)
        .arg(info.deviceName, QLocale::system().toString(info.lastBackupDate.toLocalTime(), QLocale::ShortFormat),
             info.productVersion);
}

} // namespace

// Every phone of today backs up with Manifest.db; such a backup is named
// under the list with the reason it cannot be loaded, never left out in
// silence. The list itself keeps the backups it can load.
TEST_F(LoadBackupDlgTest, BackupsOfLaterIosAreNamedUnderTheListWithTheReason)
{
    // With only loadable backups the note under the list stays hidden, checked on a dialog of its
    // own before the later backups exist.
    writeBackup(backupRoot() + "/" + deviceId(1), "Phone A", 1, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    {
        LoadItunesBackupDlg dlg;
        EXPECT_FALSE(dlg.findChild<QLabel *>("lbNotListed")->isVisibleTo(&dlg));
    }
    LaterIosBackup::Info ann;
    LaterIosBackup::Info bob;
    bob.deviceName = QStringLiteral("<b>Bob</b>'s iPhone");
    bob.productVersion = QStringLiteral("10.3.3");
    bob.lastBackupDate = QDateTime(QDate(2017, 8, 1), QTime(18, 30), Qt::UTC);
    // Ann's info keeps its defaults; Bob's name carries markup. Both folders get fixed
    // modification times.
    ASSERT_TRUE(setFileTimes(LaterIosBackup::write(backupRoot() + "/00008030-001A2B3C4D5E6F70", ann), 1600000000));
    ASSERT_TRUE(setFileTimes(LaterIosBackup::write(backupRoot() + "/3d0d7e5fb2ce288813306e4d4636395e047a3d28", bob),
                             1500000000));
    MessageBoxAnswerer boxes;
    LoadItunesBackupDlg dlg;

    EXPECT_EQ(column(dlg, 0), QStringList({"Phone A"}));
    const QLabel *note = dlg.findChild<QLabel *>("lbNotListed");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(&dlg));
    // Names come from the backups: shown as typed, never as markup.
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    // One line per later backup, Bob's first, joined by a newline. Bob's tags appear literally
    // because the label is plain text.
    EXPECT_EQ(note->text(), laterNote(bob) + "\n" + laterNote(ann));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// Picking a later-iOS backup through the link shows one warning with the same sentence as the
// note. The list is unchanged and nothing becomes current.
TEST_F(LoadBackupDlgTest, AddingABackupOfLaterIosSaysWhichItIsAndAddsNothing)
{
    writeBackup(backupRoot() + "/" + deviceId(1), "Phone A", 1, QDateTime(QDate(2013, 1, 1), QTime(), Qt::UTC));
    LaterIosBackup::Info info;
    info.deviceName = QStringLiteral("<i>Ann</i>");
    const QString picked = LaterIosBackup::write(m_elsewhere.filePath("00008030-001A2B3C4D5E6F70"), info);
    LoadItunesBackupDlg::setFolderChooser([&](const QString &) { return picked; });
    MessageBoxAnswerer boxes;
    boxes.setDefaultAnswer(QMessageBox::Ok);
    LoadItunesBackupDlg dlg;
    addOther(dlg);

    EXPECT_EQ(column(dlg, 0), QStringList({"Phone A"}));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().first().icon, QMessageBox::Warning);
    // Box text is rich text, so the expected sentence is HTML-escaped; the tags in Ann's name then
    // display as typed.
    EXPECT_EQ(boxes.shown().first().text, laterNote(info).toHtmlEscaped());
    EXPECT_FALSE(view(dlg)->currentIndex().isValid());
}
