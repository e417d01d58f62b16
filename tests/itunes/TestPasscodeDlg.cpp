// SPDX-License-Identifier: GPL-3.0-or-later
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "BackupGenerator.h"
#include "BackupManifest.h"
#include "CaseName.h"
#include "EnglishTexts.h"
#include "MessageBoxAnswerer.h"
#include "PasscodeDlg.h"
#include "ThreadedSuite.h"

namespace
{

using G = BackupGenerator;

// The two warnings the dialog may show, compared as exact text with what each box displayed.
const QString kRequired = QStringLiteral("Password is required.");
const QString kInvalid = QStringLiteral("Invalid password.");

class PasscodeDlgTest : public ::testing::Test
{
protected:
    // Writes an encrypted backup with password "secret" and one HomeDomain folder, then loads its
    // info, so the dialog has a keybag to unlock; iterations sets the rounds that keybag asks for.
    void writeBackup(quint32 iterations = 1000)
    {
        G::Options o;
        o.encrypted = true;
        o.password = "secret";
        o.iterations = iterations;
        G::write(m_dir.filePath("backup"), {G::folder("HomeDomain", "Library")}, o);
        m_backup = std::make_unique<BackupManifest>(m_dir.filePath("backup"));
        m_backup->loadInfo();
    }

    // Controls are found by object name, so these tests depend on txtPasscode, btnOK and btnCancel
    // keeping those names.
    static QLineEdit *field(PasscodeDlg &dlg) { return dlg.findChild<QLineEdit *>("txtPasscode"); }
    static void press(PasscodeDlg &dlg, const char *button)
    {
        QTest::mouseClick(dlg.findChild<QPushButton *>(button), Qt::LeftButton);
    }

    // Runs the dialog modally with the steps done inside it; a dialog still
    // open after them is cancelled.
    static int execWith(PasscodeDlg &dlg, const std::function<void()> &steps)
    {
        // A zero-delay single shot fires only once exec has started its event loop, so the steps
        // run inside the modal dialog; rejecting afterwards makes exec return 0 even if the steps
        // left the dialog open.
        QTimer::singleShot(0, &dlg, [&dlg, steps] {
            steps();
            if (dlg.isVisible())
                dlg.reject();
        });
        return dlg.exec();
    }

    QTemporaryDir m_dir;
    EnglishTexts m_english;
    std::unique_ptr<BackupManifest> m_backup;
};

} // namespace

LARKSPAN_THREADED_SUITE(PasscodeDlgTest);

TEST_F(PasscodeDlgTest, FormIsFramelessStyledAndTranslated)
{
    writeBackup();
    PasscodeDlg dlg(m_backup.get());
    EXPECT_EQ(int(dlg.windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_FALSE(dlg.styleSheet().isEmpty());
    EXPECT_EQ(dlg.findChild<QLabel *>("lbTitle2")->text(), "This iTunes Backup is encrypted. Please enter password:");
    EXPECT_EQ(field(dlg)->placeholderText(), "Enter password");
    EXPECT_EQ(field(dlg)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.findChild<QPushButton *>("btnOK")->text(), "OK");
    EXPECT_EQ(dlg.findChild<QPushButton *>("btnCancel")->text(), "Cancel");
}

namespace
{

struct AttemptCase
{
    std::string name;
    // Each typed string is one attempt.
    QStringList typed;         // one attempt each, OK pressed after each
    QStringList expectedBoxes; // warnings shown, in order
    int expectedResult;
    bool expectedKeybagTouched;
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const AttemptCase &c, std::ostream *os)
{
    *os << c.name;
}

class PasscodeDlgAttemptTest : public PasscodeDlgTest, public ::testing::WithParamInterface<AttemptCase>
{};

} // namespace

LARKSPAN_THREADED_SUITE(PasscodeDlgAttemptTest);

TEST_P(PasscodeDlgAttemptTest, AcceptsOnlyOnceAPasswordUnlockedTheBackup)
{
    writeBackup();
    MessageBoxAnswerer boxes;
    boxes.setDefaultAnswer(QMessageBox::Ok);
    PasscodeDlg dlg(m_backup.get());
    QStringList fieldAfter;
    QList<bool> openAfter;
    const int result = execWith(dlg, [&] {
        for (const QString &text : GetParam().typed) {
            // Once an attempt is accepted the dialog is closed, so any attempts after it are not
            // typed.
            if (!dlg.isVisible())
                break;
            field(dlg)->setText(text);
            press(dlg, "btnOK");
            fieldAfter << field(dlg)->text();
            openAfter << dlg.isVisible();
        }
    });
    EXPECT_EQ(result, GetParam().expectedResult);
    QStringList shown;
    // Every box recorded must carry the warning icon; the texts are collected in the order they
    // appeared.
    for (const MessageBoxAnswerer::Shown &box : boxes.shown()) {
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        shown << box.text;
    }
    EXPECT_EQ(shown, GetParam().expectedBoxes);
    // A wrong password empties the field and keeps the dialog; an empty one
    // changes nothing.
    for (int i = 0; i < fieldAfter.size(); ++i) {
        // After an accepted attempt the dialog is gone, so the last entry is exempt when the
        // result is 1; every other attempt, wrong or empty, must leave the dialog open with its
        // field cleared.
        const bool last = i == fieldAfter.size() - 1;
        if (last && result == 1)
            continue;
        EXPECT_TRUE(openAfter.at(i)) << i;
        EXPECT_EQ(fieldAfter.at(i), QString()) << i;
    }
    // Filled keybag classes show that an unlock was tried: the empty password must leave them
    // untouched, while WrongTwice expects them touched, so a wrong password does reach the keybag.
    EXPECT_EQ(!m_backup->keybag.classes.isEmpty(), GetParam().expectedKeybagTouched);
    if (result == 1) {
        // Unlocked for real: a class key now opens file keys.
        EXPECT_FALSE(m_backup->keybag.classes.value(3).value("KEY").isEmpty());
    }
}

// "Secret" with a capital S counts as wrong, so the password is compared case-sensitively.
INSTANTIATE_TEST_SUITE_P(Cases, PasscodeDlgAttemptTest,
                         ::testing::Values(AttemptCase{"Right", {"secret"}, {}, 1, true},
                                           AttemptCase{"EmptyNeverReachesTheKeybag", {""}, {kRequired}, 0, false},
                                           AttemptCase{"WrongThenRight", {"wrong", "secret"}, {kInvalid}, 1, true},
                                           AttemptCase{
                                               "WrongTwice", {"wrong", "Secret"}, {kInvalid, kInvalid}, 0, true},
                                           AttemptCase{"EmptyThenRight", {"", "secret"}, {kRequired}, 1, true}),
                         CaseName());

TEST_F(PasscodeDlgTest, CancellingGivesZeroAndLeavesTheBackupLocked)
{
    writeBackup();
    MessageBoxAnswerer boxes;
    struct Way
    {
        const char *name;
        std::function<void(PasscodeDlg &)> cancel;
    };
    // Both ways of cancelling are tried with the right password already typed, to show that
    // cancelling never submits it.
    for (const Way &way : {Way{"CancelButton", [](PasscodeDlg &d) { press(d, "btnCancel"); }},
                           Way{"Escape", [](PasscodeDlg &d) { QTest::keyClick(field(d), Qt::Key_Escape); }}}) {
        SCOPED_TRACE(way.name);
        PasscodeDlg dlg(m_backup.get());
        bool closed = false;
        const int result = execWith(dlg, [&] {
            field(dlg)->setText("secret");
            way.cancel(dlg);
            closed = !dlg.isVisible();
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(result, 0);
    }
    // Checked after both ways: no class key was loaded and no box was shown.
    EXPECT_TRUE(m_backup->keybag.classes.isEmpty());
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// A keybag may ask for millions of rounds; the dialog keeps handling events
// while they run, and nothing closes it half-way.
TEST_F(PasscodeDlgTest, TheUnlockRunsWhileTheDialogKeepsHandlingEvents)
{
    // 300000 rounds make the unlock last long enough for the 1 ms ticker to fire while it runs.
    writeBackup(300000);
    MessageBoxAnswerer boxes;
    PasscodeDlg dlg(m_backup.get());
    int ticksWhileUnlocking = 0;
    bool controlsDisabled = false;
    bool survivedReject = false;
    QTimer ticker;
    ticker.setInterval(1);
    // The ticker acts only while isUnlocking is true; on the first such tick it records whether
    // all three controls are disabled, then tries both reject and Escape, after which the dialog
    // must still be visible.
    QObject::connect(&ticker, &QTimer::timeout, &dlg, [&] {
        if (!dlg.isUnlocking())
            return;
        if (++ticksWhileUnlocking == 1) {
            controlsDisabled = !field(dlg)->isEnabled() && !dlg.findChild<QPushButton *>("btnOK")->isEnabled()
                && !dlg.findChild<QPushButton *>("btnCancel")->isEnabled();
            // Closing or cancelling while the backup is in use does nothing.
            dlg.reject();
            QTest::keyClick(&dlg, Qt::Key_Escape);
            survivedReject = dlg.isVisible();
        }
    });
    const int result = execWith(dlg, [&] {
        // The ticker starts inside exec, so its ticks are delivered by the dialog's own event
        // loop.
        ticker.start();
        field(dlg)->setText("secret");
        press(dlg, "btnOK");
    });
    // The dialog still ends accepted despite the attempts to close it, and it is no longer
    // unlocking once exec has returned.
    EXPECT_EQ(result, 1);
    EXPECT_GT(ticksWhileUnlocking, 0);
    EXPECT_TRUE(controlsDisabled);
    EXPECT_TRUE(survivedReject);
    EXPECT_FALSE(dlg.isUnlocking());
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// No password opens a keybag that asks for more rounds than are supported:
// the user is told the keybag is at fault, not the password, and the road
// ends instead of asking again.
TEST_F(PasscodeDlgTest, AKeybagNoPasswordCanOpenIsReportedAsSuch)
{
    writeBackup();
    // Swaps the keybag's ITER item for one asking for MaxIterations + 1 rounds; the message below
    // shows that as 10000001.
    m_backup->info.backupKeyBag.replace(G::keybagItem("ITER", G::be32(1000)),
                                        G::keybagItem("ITER", G::be32(BackupKeybag::MaxIterations + 1)));
    MessageBoxAnswerer boxes;
    boxes.setDefaultAnswer(QMessageBox::Ok);
    PasscodeDlg dlg(m_backup.get());
    bool closedByIt = false;
    const int result = execWith(dlg, [&] {
        field(dlg)->setText("secret");
        press(dlg, "btnOK");
        closedByIt = !dlg.isVisible();
    });
    // The dialog closes itself with 0 after a single warning, and no class key is loaded.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(closedByIt);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.shown()[0].text,
              "The keybag of this iTunes Backup is damaged or of a kind this program does not support (it asks for "
              "10000001 rounds of key derivation, where 1 to 10000000 are supported), so no password can open it.");
    EXPECT_TRUE(m_backup->keybag.classes.isEmpty());
}
