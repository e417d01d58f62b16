// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <functional>
#include <stdexcept>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "AppStyleSheet.h"
#include "CaseName.h"
#include "EnglishTexts.h"
#include "HttpCaptureServer.h"
#include "MessageBoxAnswerer.h"
#include "ProgressForm.h"
#include "RecordingProgress.h"
#include "ThreadedSuite.h"

namespace
{

// A worker in the shape every long operation has: a status line, then unit
// after unit with a cancel check before each, and one success or error post
// at the end. It knows the form only as a QObject.
class UnitWorker : public QThread
{
public:
    // failAt 0 never fails, since units count from 1. unitMs 0 skips the sleep. A successText
    // containing "%1" gets the unit count.
    UnitWorker(QObject *form, int units, int failAt = 0, QString successText = QStringLiteral("Done %1"),
               int unitMs = 0)
        : m_form(form)
        , m_units(units)
        , m_failAt(failAt)
        , m_successText(std::move(successText))
        , m_unitMs(unitMs)
    {}

    // Atomics: written by the worker thread and read by the test after wait().
    std::atomic<int> unitsDone{0};
    std::atomic<bool> stoppedOnCancel{false};

protected:
    void run() override
    {
        // A cancel is thrown as an int so it takes its own catch. A cancel posts nothing, while a
        // failure posts one error.
        try {
            // Empty progress text, so the form shows its own "Progress:N%" label.
            ProgressForm::postUpdateProgress(m_form, QStringLiteral("Working..."), 0, QString());
            for (int i = 1; i <= m_units; ++i) {
                // Checked before each unit. A cancel seen before unit i leaves unitsDone at i-1.
                if (ProgressForm::isCancelled(m_form))
                    throw -1;
                if (i == m_failAt)
                    throw std::runtime_error("unit \xC3\xBC failed");
                if (m_unitMs)
                    QThread::msleep(m_unitMs);
                ++unitsDone;
                // The percentage truncates: 3 units post 33, 66, 100; 4 units post 25, 50, 75,
                // 100.
                ProgressForm::postUpdateProgress(m_form, QString(), int(i * 100.0 / m_units), QString());
            }
            // Only a text containing "%1" gets the count. "Done %1" with 4 units posts "Done 4",
            // and an empty text is posted empty.
            ProgressForm::postSucceed(
                m_form, m_successText.contains(QLatin1String("%1")) ? m_successText.arg(m_units) : m_successText);
        } catch (int) {
            stoppedOnCancel = true;
        } catch (const std::exception &e) {
            ProgressForm::postErrorOccurred(m_form, QString::fromUtf8(e.what()));
        }
    }

private:
    QObject *m_form;
    int m_units;
    int m_failAt;
    QString m_successText;
    int m_unitMs;
};

// Each helper finds a child by object name and reads its current state. Tests therefore see only
// what the GUI thread has applied.
QString statusLine(ProgressForm &f)
{
    return f.findChild<QLabel *>(QStringLiteral("lbStatus"))->text();
}
QString progressLine(ProgressForm &f)
{
    return f.findChild<QLabel *>(QStringLiteral("lbProgress"))->text();
}
int barValue(ProgressForm &f)
{
    return f.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value();
}
QPushButton *cancelButton(ProgressForm &f)
{
    return f.findChild<QPushButton *>(QStringLiteral("btnCancel"));
}

// Calls back on each event of one type that reaches the object.
class EventWatch : public QObject
{
public:
    // Installs itself on construction. The filter returns false, so every event still reaches the
    // target.
    EventWatch(QObject *target, QEvent::Type type, std::function<void()> seen)
        : m_type(type)
        , m_seen(std::move(seen))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_seen();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

// Keeps error reports on this machine.
class LocalService
{
public:
    // The member server is constructed before this body runs, so its URL is ready. The variable is
    // set before anything in the test can report.
    LocalService() { qputenv("LARKSPAN_SERVICE_URL", server.baseUrl().toString().toUtf8()); }
    HttpCaptureServer server;
};

LARKSPAN_THREADED_SUITE(ProgressFormTest);

TEST(ProgressFormTest, TitleLookAndDrag)
{
    // The constructor's text is both the window title and the first status line.
    ProgressForm form(QStringLiteral("Preparing"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Preparing"));
    EXPECT_EQ(statusLine(form), QStringLiteral("Preparing"));
    EXPECT_EQ(form.objectName(), QStringLiteral("ProgressForm"));
    EXPECT_EQ(int(form.windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
    EXPECT_EQ(form.styleSheet(), appStyleSheet());
    EXPECT_EQ(cancelButton(form)->text(), QStringLiteral("Cancel"));
    // A fresh form is neither cancelled nor waiting.
    EXPECT_FALSE(form.isCancelled());
    EXPECT_FALSE(form.isWaiting());

    form.show();
    const QPoint start = form.pos();
    // A press at (5,5) and a move to (25,15). The frameless form must follow by (20,10).
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(form.mapToGlobal(QPoint(5, 5))), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(25, 15), QPointF(form.mapToGlobal(QPoint(25, 15))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &move);
    EXPECT_EQ(form.pos() - start, QPoint(20, 10));
}

struct Post
{
    QString status;
    // A negative value keeps the bar where it was; above 100 it is clamped to 100.
    int progress;
    // Empty shows "Progress:N%"; any other text replaces that label.
    QString text;
};

struct UpdateCase
{
    const char *name;
    QList<Post> posts;
    QString status;
    int bar;
    QString label;
};

void PrintTo(const UpdateCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpdateProgressTest : public ::testing::TestWithParam<UpdateCase>
{};

// Posted from the dialog's own thread, so each post applies at once.
TEST_P(UpdateProgressTest, AppliesThePost)
{
    ProgressForm form(QStringLiteral("Start"));
    for (const Post &p : GetParam().posts)
        ProgressForm::postUpdateProgress(&form, p.status, p.progress, p.text);
    EXPECT_EQ(statusLine(form), GetParam().status);
    EXPECT_EQ(barValue(form), GetParam().bar);
    EXPECT_EQ(progressLine(form), GetParam().label);
}

// Example: in NegativeWithOwnText, 60 sets the bar, then -5 keeps 60 while "3 files" replaces the
// label.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateProgressTest,
                         ::testing::Values(UpdateCase{"EmptyStatusKeepsTheLine",
                                                      {{QString(), 40, QString()}},
                                                      QStringLiteral("Start"),
                                                      40,
                                                      QStringLiteral("Progress:40%")},
                                           UpdateCase{"NegativeKeepsTheBar",
                                                      {{QString(), 25, QString()}, {QString(), -1, QString()}},
                                                      QStringLiteral("Start"),
                                                      25,
                                                      QStringLiteral("Progress:25%")},
                                           UpdateCase{"NegativeFromTheStart",
                                                      {{QString(), -1, QString()}},
                                                      QStringLiteral("Start"),
                                                      0,
                                                      QStringLiteral("Progress:0%")},
                                           UpdateCase{"OwnTextAndStatus",
                                                      {{QStringLiteral("Copying"), 10, QStringLiteral("12 KB")}},
                                                      QStringLiteral("Copying"),
                                                      10,
                                                      QStringLiteral("12 KB")},
                                           UpdateCase{
                                               "NegativeWithOwnText",
                                               {{QString(), 60, QString()}, {QString(), -5, QStringLiteral("3 files")}},
                                               QStringLiteral("Start"),
                                               60,
                                               QStringLiteral("3 files")},
                                           UpdateCase{"StatusStaysUntilReplaced",
                                                      {{QStringLiteral("One"), 0, QString()},
                                                       {QString(), 50, QString()},
                                                       {QStringLiteral("Two"), 100, QString()}},
                                                      QStringLiteral("Two"),
                                                      100,
                                                      QStringLiteral("Progress:100%")},
                                           // The bar cannot show more than all; its text must not claim it either.
                                           UpdateCase{"PastTheEndIsClamped",
                                                      {{QString(), 150, QString()}},
                                                      QStringLiteral("Start"),
                                                      100,
                                                      QStringLiteral("Progress:100%")}),
                         CaseName());

TEST(ProgressFormTest, NamesInTheTextsShowAsTyped)
{
    // A backup's file name that is a picture and a link, short enough for
    // one line of each label.
    const QString name = QStringLiteral("<img src=\"/x.png\"><a href=\"h:\">y</a>");
    ProgressForm form(QStringLiteral("Start"));
    // The same text goes to both lines, so each label is checked for literal display.
    ProgressForm::postUpdateProgress(&form, name, 10, name);
    for (const char *label : {"lbStatus", "lbProgress"}) {
        SCOPED_TRACE(label);
        const QLabel *shown = form.findChild<QLabel *>(QLatin1String(label));
        EXPECT_EQ(shown->text(), name);
        // Plain-text format, so the markup is shown as characters rather than as an image or a
        // link.
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    }
}

TEST(ProgressFormTest, PostsFromAnotherThreadAreQueuedIntoTheDialogsThread)
{
    ProgressForm form(QStringLiteral("Start"));
    // QThread::create runs the lambda on a new thread, so the post crosses threads.
    std::unique_ptr<QThread> worker(QThread::create(
        [&form]() { ProgressForm::postUpdateProgress(&form, QStringLiteral("From worker"), 30, QString()); }));
    worker->start();
    // wait() ensures the post has been made before the widgets are checked.
    worker->wait();
    // The worker is gone and the widgets are untouched: nothing but the GUI
    // thread writes them.
    EXPECT_EQ(statusLine(form), QStringLiteral("Start"));
    EXPECT_EQ(barValue(form), 0);
    // Delivering the queued meta-calls by hand applies the post on this, the dialog's, thread.
    QCoreApplication::sendPostedEvents(&form, QEvent::MetaCall);
    EXPECT_EQ(statusLine(form), QStringLiteral("From worker"));
    EXPECT_EQ(progressLine(form), QStringLiteral("Progress:30%"));
}

struct RunCase
{
    const char *name;
    int units;
    int failAt;
    QString successText;
    // exec()'s result: 1 on success, 0 on an error or a cancel.
    int result;
    // A box is expected only when this is not 0.
    int boxIcon;     // 0: no box
    QString boxText; // part of the box's text
};

void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgressFormRunTest : public ::testing::TestWithParam<RunCase>
{};

LARKSPAN_THREADED_SUITE(ProgressFormRunTest);

TEST_P(ProgressFormRunTest, WorkerEndsTheModalRun)
{
    LocalService service;
    MessageBoxAnswerer boxes;
    // Only cases that expect a box get an Ok answer.
    if (GetParam().boxIcon)
        boxes.click(QMessageBox::Ok);
    // Empty title. The worker's first post sets the status line to "Working...".
    ProgressForm form{QString()};
    UnitWorker worker(&form, GetParam().units, GetParam().failAt, GetParam().successText);
    // Started before exec(). Its posts queue up and apply once exec's event loop runs.
    worker.start();
    // Returns only when the worker's success or error post ends the run.
    const int result = form.exec();
    worker.wait();

    EXPECT_EQ(result, GetParam().result);
    // An error ends with 0 and leaves the cancelled flag set, the same as a user cancel.
    EXPECT_EQ(form.isCancelled(), result == 0);
    // Later posts pass an empty status, so the first status stays.
    EXPECT_EQ(statusLine(form), QStringLiteral("Working..."));
    if (GetParam().boxIcon) {
        ASSERT_EQ(boxes.shown().size(), 1);
        EXPECT_EQ(boxes.shown().first().icon, GetParam().boxIcon);
        EXPECT_TRUE(boxes.shown().first().text.contains(GetParam().boxText))
            << boxes.shown().first().text.toStdString();
    } else {
        EXPECT_TRUE(boxes.shown().isEmpty());
    }
    // On success the bar and its label end at 100, since the last unit posts 100.
    if (result == 1) {
        EXPECT_EQ(barValue(form), 100);
        EXPECT_EQ(progressLine(form), QStringLiteral("Progress:100%"));
    }
    // The error box also sends a report. Waiting for it here keeps the server alive until it
    // arrives.
    if (GetParam().boxIcon == QMessageBox::Critical) {
        EXPECT_TRUE(service.server.waitForRequests(1));
    }
}

// ErrorShowsTheErrorBox fails at unit 3 of 5, and the box shows the framed message.
// EmptySuccessShowsNoBox ends with 1 and shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressFormRunTest,
    ::testing::Values(RunCase{"SuccessShowsItsText", 4, 0, QStringLiteral("Done %1"), 1, QMessageBox::Information,
                              QStringLiteral("Done 4")},
                      RunCase{"EmptySuccessShowsNoBox", 3, 0, QString(), 1, 0, QString()},
                      RunCase{"ErrorShowsTheErrorBox", 5, 3, QString(), 0, QMessageBox::Critical,
                              QStringLiteral("An Error Occurred. <br/><br/>unit \u00FC failed<br/><br/>")}),
    CaseName());

TEST(ProgressFormTest, ErrorRaisesTheCancelledFlagWhileTheBoxIsOpen)
{
    LocalService service;
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    ProgressForm form{QString()};
    bool cancelledDuringBox = false;
    // Read while the error box is open. The flag is already set, so a worker polling isCancelled
    // sees it before the box is answered.
    boxes.setInspector([&](QMessageBox &) { cancelledDuringBox = form.isCancelled(); });
    // Posted on the GUI thread once exec's loop runs; no worker is involved.
    QTimer::singleShot(0, &form, [&form]() { ProgressForm::postErrorOccurred(&form, QStringLiteral("bad")); });
    EXPECT_EQ(form.exec(), 0);
    EXPECT_TRUE(cancelledDuringBox);
    EXPECT_TRUE(form.isCancelled());
}

TEST(ProgressFormTest, CancelSignalsStopsTheWorkerAndEndsWithZero)
{
    MessageBoxAnswerer boxes; // a cancel shows nothing
    ProgressForm form{QString()};
    QStringList order;
    QObject::connect(&form, &ProgressForm::userCacel, [&]() { order << QStringLiteral("userCacel"); });
    QObject::connect(&form, &QDialog::finished, [&](int r) { order << QStringLiteral("finished %1").arg(r); });
    // A million units of 1 ms each cannot finish before the cancel, so the run can only end by
    // cancelling.
    UnitWorker worker(&form, 1000000, 0, QStringLiteral("never"), 1);
    worker.start();
    // The 50 ms let the worker get going. A press without a release is already enough to cancel.
    QTimer::singleShot(50, &form, [&form]() { QTest::mousePress(cancelButton(form), Qt::LeftButton); });
    const int result = form.exec();
    worker.wait();

    EXPECT_EQ(result, 0);
    // userCacel is emitted before finished(0).
    EXPECT_EQ(order, QStringList({QStringLiteral("userCacel"), QStringLiteral("finished 0")}));
    EXPECT_TRUE(form.isCancelled());
    EXPECT_TRUE(worker.stoppedOnCancel);
    // The worker stopped early through its cancel check rather than running out its units.
    EXPECT_LT(worker.unitsDone, 1000000);

    // A worker that posts its ending after all is ignored: no box, no
    // second ending, the flag stays set.
    ProgressForm::postSucceed(&form, QStringLiteral("late"));
    // The late posts come from the GUI thread after the run ended.
    ProgressForm::postErrorOccurred(&form, QStringLiteral("late"));
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_EQ(order.size(), 2);
    EXPECT_TRUE(form.isCancelled());
}

TEST(ProgressFormTest, OnlyTheFirstEndingCounts)
{
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    ProgressForm form{QString()};
    // Both endings are posted from a worker and queued in order. The success arrives first and
    // ends exec with 1.
    std::unique_ptr<QThread> worker(QThread::create([&form]() {
        ProgressForm::postSucceed(&form, QStringLiteral("first"));
        ProgressForm::postErrorOccurred(&form, QStringLiteral("second"));
    }));
    worker->start();
    EXPECT_EQ(form.exec(), 1);
    worker->wait();
    // Delivers the queued error after exec has returned. It must add no second box and leave the
    // flag clear.
    QCoreApplication::sendPostedEvents(&form, QEvent::MetaCall);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown().first().text, QStringLiteral("first"));
    EXPECT_FALSE(form.isCancelled());
}

enum class Attempt {
    Escape,
    Return,
    Enter,
    CloseRequest,
    ClickCancel
};

struct StayOpenCase
{
    const char *name;
    bool cancelEnabled;
    Attempt attempt;
};

void PrintTo(const StayOpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class StayOpenTest : public ::testing::TestWithParam<StayOpenCase>
{};

TEST_P(StayOpenTest, OnlyTheWorkerEndsTheDialog)
{
    ProgressForm form{QString()};
    // Decides whether the Cancel button can be used during the attempt.
    form.setCancelEnabled(GetParam().cancelEnabled);
    bool cancelSignalled = false;
    QObject::connect(&form, &ProgressForm::userCacel, [&]() { cancelSignalled = true; });
    bool openAfterAttempt = false;
    // Runs inside exec. It makes the attempt, lets the attempt's events run, and records
    // visibility. It then ends the run with an empty success, which shows no box.
    QTimer::singleShot(0, &form, [&]() {
        switch (GetParam().attempt) {
        case Attempt::Escape:
            QTest::keyClick(&form, Qt::Key_Escape);
            break;
        case Attempt::Return:
            QTest::keyClick(&form, Qt::Key_Return);
            break;
        case Attempt::Enter:
            // Keypad Enter carries KeypadModifier, a different key path from Return.
            QTest::keyClick(&form, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Attempt::CloseRequest:
            form.close();
            break;
        case Attempt::ClickCancel:
            QTest::mouseClick(cancelButton(form), Qt::LeftButton);
            break;
        }
        QCoreApplication::processEvents();
        openAfterAttempt = form.isVisible();
        // Posted on the GUI thread, so it applies at once and exec returns 1.
        ProgressForm::postSucceed(&form, QString());
    });
    EXPECT_EQ(form.exec(), 1);
    EXPECT_TRUE(openAfterAttempt);
    EXPECT_FALSE(cancelSignalled);
    EXPECT_FALSE(form.isCancelled());
}

// With Cancel disabled nothing closes the form. Even with it enabled, Escape, Return and keypad
// Enter leave it open.
INSTANTIATE_TEST_SUITE_P(Attempts, StayOpenTest,
                         ::testing::Values(StayOpenCase{"EscapeCancelDisabled", false, Attempt::Escape},
                                           StayOpenCase{"CloseRequestCancelDisabled", false, Attempt::CloseRequest},
                                           StayOpenCase{"ClickOnDisabledCancel", false, Attempt::ClickCancel},
                                           StayOpenCase{"ReturnCancelDisabled", false, Attempt::Return},
                                           StayOpenCase{"EscapeCancelEnabled", true, Attempt::Escape},
                                           // The Cancel button is no default button: Enter never cancels.
                                           StayOpenCase{"ReturnCancelEnabled", true, Attempt::Return},
                                           StayOpenCase{"KeypadEnterCancelEnabled", true, Attempt::Enter}),
                         CaseName());

struct CloseCase
{
    const char *name;
    std::function<void(ProgressForm &)> close;
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class CloseWithCancelTest : public ::testing::TestWithParam<CloseCase>
{};

LARKSPAN_THREADED_SUITE(CloseWithCancelTest);

// Where the user may cancel, closing the window is a cancel: the worker is
// told and stops, and the run ends with 0.
TEST_P(CloseWithCancelTest, ClosingTheWindowEndsItLikeCancel)
{
    MessageBoxAnswerer boxes; // a cancel shows nothing
    ProgressForm form{QString()};
    QStringList order;
    QObject::connect(&form, &ProgressForm::userCacel, [&]() { order << QStringLiteral("userCacel"); });
    QObject::connect(&form, &QDialog::finished, [&](int r) { order << QStringLiteral("finished %1").arg(r); });
    // Long enough that only a cancel can end the run.
    UnitWorker worker(&form, 1000000, 0, QStringLiteral("never"), 1);
    worker.start();
    QTimer::singleShot(50, &form, [&form]() { GetParam().close(form); });
    // A form the close left open is ended by its button, so that the
    // failure does not wait for the worker's million units.
    QTimer::singleShot(3000, &form, [&form]() {
        if (!form.isVisible())
            return;
        // Records the failure, then clicks Cancel so exec still returns.
        ADD_FAILURE() << "the close left the form open";
        QTest::mouseClick(cancelButton(form), Qt::LeftButton);
    });
    const int result = form.exec();
    worker.wait();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(order, QStringList({QStringLiteral("userCacel"), QStringLiteral("finished 0")}));
    EXPECT_TRUE(form.isCancelled());
    EXPECT_TRUE(worker.stoppedOnCancel);
    // After the close the form is hidden, and no box was shown for it.
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.shown().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseWithCancelTest,
                         ::testing::Values(CloseCase{"CloseRequest", [](ProgressForm &f) { f.close(); }},
                                           // What the window manager's close button or Alt+F4 asks for.
                                           CloseCase{"WindowSystemClose",
                                                     [](ProgressForm &f) { f.windowHandle()->close(); }}),
                         CaseName());

// The longest sentences the workers put on the two lines, with the longest
// names they carry (a folder's path of a few hundred characters, a name of
// 255): the status line wraps them and the dialog grows to show every line,
// and a text too long even for that keeps its start and its end; the
// progress line keeps to its one line the same way. Nothing is drawn past a
// label's edge, and nothing under another widget.
struct FitCase
{
    const char *name;
    // Either builder may be null. With no status, the progress label is the one checked.
    std::function<QString()> status;
    std::function<QString()> progress;
    bool whole;      // shown whole, else with its middle left out
    const char *end; // what the text ends with, in sight either way
};

void PrintTo(const FitCase &c, std::ostream *os)
{
    *os << c.name;
}

// '/home/' (6 characters), then a run of 'u', then a 59-character tail. With length 100 that gives
// 35 'u's, and the path is exactly 100 long. Below 66, the qMax floor of one 'u' makes it longer.
QString backupFolder(int length)
{
    const QString tail = QStringLiteral("/MobileSync/Backup/0123456789abcdef0123456789abcdef01234567");
    return QStringLiteral("/home/") + QString(qMax(1, length - int(tail.size()) - 6), QLatin1Char('u')) + tail;
}

QString waitingFor(const QString &folder)
{
    // Looked up through translate() with a context and source text, so the installed translations
    // apply to the sentence.
    return QCoreApplication::translate("BackupFolderWait",
                                       "Another copy of this program is changing the backup in %1. Waiting for it "
                                       "to finish...")
        .arg(folder);
}

class FitTextTest : public ::testing::TestWithParam<FitCase>
{};

TEST_P(FitTextTest, TheLongestTextsShowWithinTheDialog)
{
    // Installs the English texts for the test's length, so the IDS_ keys below resolve to
    // sentences.
    EnglishTexts english;
    const FitCase &c = GetParam();
    ProgressForm form{QString()};
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QString status = c.status ? c.status() : QString();
    const QString progress = c.progress ? c.progress() : QString();
    // Progress 30 with the texts. processEvents lets the form lay out and grow before anything is
    // measured.
    ProgressForm::postUpdateProgress(&form, status, 30, progress);
    QCoreApplication::processEvents();

    // Checks the label that got text: the status line if a status was posted, otherwise the
    // progress line.
    const QString text = status.isEmpty() ? progress : status;
    QLabel *label = form.findChild<QLabel *>(QLatin1String(status.isEmpty() ? "lbProgress" : "lbStatus"));
    // The label's text carries the line breaks, so splitting on '\n' gives the lines as drawn.
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    const QFontMetrics metrics(label->font());
    // Each line must fit the label's width in the label's own font.
    for (const QString &line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
    // Together the lines fit its height: number of lines × line spacing ≤ label height.
    EXPECT_LE(int(lines.size()) * metrics.lineSpacing(), label->height());
    if (!status.isEmpty()) {
        EXPECT_GE(lines.size(), 2) << "a sentence this long wraps";
    } else {
        EXPECT_EQ(lines.size(), 1);
    }

    // Every word in sight: wrapped, the lines together are the text.
    const auto solid = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("\\s"))); };
    // Whitespace is removed on both sides, so the spaces that wrapping drops or adds do not
    // matter.
    const QString shown = solid(label->text());
    if (c.whole) {
        EXPECT_EQ(shown.toStdString(), solid(text).toStdString()) << lines.size() << " lines";
    } else {
        // Elided text: "..." appears, the result is shorter, and the part before it is a prefix of
        // the text.
        EXPECT_TRUE(shown.contains(QLatin1String("...")));
        EXPECT_LT(shown.size(), solid(text).size());
        EXPECT_TRUE(solid(text).startsWith(shown.section(QLatin1String("..."), 0, 0)));
    }
    // Whole or elided, the text's end stays in sight.
    EXPECT_TRUE(shown.endsWith(solid(QString::fromUtf8(c.end)))) << label->text().toStdString();

    // Everything inside the dialog, one widget under the other.
    QList<QWidget *> column{form.findChild<QLabel *>(QStringLiteral("lbStatus")),
                            form.findChild<QProgressBar *>(QStringLiteral("progressBar")),
                            form.findChild<QLabel *>(QStringLiteral("lbProgress")), cancelButton(form)};
    // Each widget lies within the form and starts no higher than the bottom of the one above it.
    for (int i = 0; i < column.size(); ++i) {
        EXPECT_TRUE(form.rect().contains(column[i]->geometry())) << column[i]->objectName().toStdString();
        if (i > 0) {
            EXPECT_GE(column[i]->y(), column[i - 1]->geometry().bottom()) << column[i]->objectName().toStdString();
        }
    }
}

// Folders of 100 and 180 characters fit whole once wrapped. One of 1000 is too long even for the
// grown dialog and loses its middle. The progress case must keep to one line, so its long
// attachment path is elided.
INSTANTIATE_TEST_SUITE_P(
    Texts, FitTextTest,
    ::testing::Values(FitCase{"WaitingForAnotherCopy", [] { return waitingFor(backupFolder(100)); }, nullptr, true,
                              "0123456789abcdef0123456789abcdef01234567. Waiting for it to finish..."},
                      FitCase{"WaitingWithALongFolder", [] { return waitingFor(backupFolder(180)); }, nullptr, true,
                              "0123456789abcdef0123456789abcdef01234567. Waiting for it to finish..."},
                      FitCase{"WaitingWithAFolderTooLongForTheLines", [] { return waitingFor(backupFolder(1000)); },
                              nullptr, false, "0123456789abcdef0123456789abcdef01234567. Waiting for it to finish..."},
                      FitCase{"UpdatingAnOldDatabaseOfALongName",
                              [] {
                                  // 250 'n's plus ".db" make a 254-character name.
                                  return QCoreApplication::translate("LocalDbUpdateThread", "IDS_UPDATING_LOCALDB_%1")
                                      .arg(QString(250, QLatin1Char('n')) + QStringLiteral(".db"));
                              },
                              nullptr, true, "nnnn.db'..."},
                      FitCase{"ReadingADatabaseOfALongName",
                              [] {
                                  // 255 accented characters, a long name of non-ASCII text.
                                  return QCoreApplication::translate("MainWindow", "Reading the messages of \"%1\"...")
                                      .arg(QString(255, QChar(0x00E9)));
                              },
                              nullptr, true, "\u00E9\u00E9\"..."},
                      FitCase{"SavingAFileOfABackup", nullptr,
                              [] {
                                  return QCoreApplication::translate("ITunesCacheSMSThread",
                                                                     "IDS_CACHING_BACKUP_FILE_%1")
                                      .arg(QStringLiteral("Library/SMS/Attachments/0f/15/")
                                           + QString(80, QLatin1Char('a')) + QStringLiteral("/IMG_0001.JPG"));
                              },
                              false, "IMG_0001.JPG..."}),
    CaseName());

// An operation over sooner than the dialog's delay ends without the dialog
// ever showing; a longer one shows it once the delay has passed. Before it
// shows, the dialog ends as it would when shown.
struct DelayCase
{
    const char *name;
    int units;
    int unitMs;
    int failAt;
    int delayMs;
    int closeAfterMs; // 0: never
    int result;
    bool shown;
    int boxIcon; // 0: no box
};

void PrintTo(const DelayCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShowDelayTest : public ::testing::TestWithParam<DelayCase>
{};

LARKSPAN_THREADED_SUITE(ShowDelayTest);

TEST_P(ShowDelayTest, TheDialogShowsOnlyOnceTheDelayHasPassed)
{
    const DelayCase &c = GetParam();
    LocalService service;
    MessageBoxAnswerer boxes;
    if (c.boxIcon)
        boxes.click(QMessageBox::Ok);
    ProgressForm form{QString()};
    // The form waits this long before showing. The worker may end the run before that.
    form.setShowDelay(c.delayMs);
    QElapsedTimer clock;
    qint64 shownAfter = -1;
    // Shown: ended by Cancel, so that a long worker does not hold the test.
    EventWatch watch(&form, QEvent::Show, [&] {
        shownAfter = clock.elapsed();
        // Deferred by singleShot(0), so the click comes after the show event has been handled.
        QTimer::singleShot(0, &form, [&form] { QTest::mouseClick(cancelButton(form), Qt::LeftButton); });
    });
    UnitWorker worker(&form, c.units, c.failAt, QString(), c.unitMs);
    // Closes the form before it was ever shown; this must count as a cancel.
    if (c.closeAfterMs)
        QTimer::singleShot(c.closeAfterMs, &form, [&form] { form.close(); });
    // Started right before the worker, so shownAfter measures from the start of the run.
    clock.start();
    worker.start();
    const int result = form.exec();
    worker.wait();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(form.isCancelled(), result == 0);
    // shownAfter stays -1 if no Show event arrived.
    EXPECT_EQ(shownAfter >= 0, c.shown) << shownAfter;
    if (c.shown) {
        // Shown no earlier than the delay.
        EXPECT_GE(shownAfter, c.delayMs);
    }
    EXPECT_FALSE(form.isVisible());
    // A close or a cancel stops the worker before its last unit.
    if (c.result == 0 && !c.failAt) {
        EXPECT_TRUE(worker.stoppedOnCancel);
    }
    ASSERT_EQ(boxes.shown().size(), c.boxIcon ? 1 : 0);
    if (c.boxIcon) {
        EXPECT_EQ(boxes.shown().first().icon, c.boxIcon);
    }
}

// OverSooner's 3 instant units finish well within 5000 ms, ending with 1 and nothing shown. The
// error case fails at unit 3, and the box appears though the dialog never did. ClosedBefore closes
// at 50 ms of a 60 s delay and ends with 0 unseen. NoDelay shows at once and is then cancelled by
// the watch.
INSTANTIATE_TEST_SUITE_P(Cases, ShowDelayTest,
                         ::testing::Values(DelayCase{"OverSoonerShowsNothing", 3, 0, 0, 5000, 0, 1, false, 0},
                                           DelayCase{"LongerShowsAfterTheDelay", 1000000, 1, 0, 150, 0, 0, true, 0},
                                           DelayCase{"AnErrorBeforeItShowsIsToldInTheErrorBox", 5, 0, 3, 5000, 0, 0,
                                                     false, QMessageBox::Critical},
                                           DelayCase{"ClosedBeforeItShowsIsACancel", 1000000, 1, 0, 60000, 50, 0, false,
                                                     0},
                                           DelayCase{"NoDelayShowsAtOnce", 1000000, 1, 0, 0, 0, 0, true, 0}),
                         CaseName());

TEST(ProgressFormTest, TipsWaitHoldsTheWorkerUntilTheNoteIsClosed)
{
    MessageBoxAnswerer boxes;
    boxes.click(QMessageBox::Ok);
    ProgressForm form{QString()};
    std::atomic<bool> waitingRightAfterPost{false};
    std::unique_ptr<QThread> worker(QThread::create([&]() {
        // Posts the note and sets the waiting state. isWaiting is already true when the call
        // returns, before the GUI thread shows the note.
        ProgressForm::postTipsWait(&form, QStringLiteral("Unlock the phone first."));
        waitingRightAfterPost = ProgressForm::isWaiting(&form);
        // Polls until the note box is answered; only then does the worker post its ending.
        while (ProgressForm::isWaiting(&form))
            QThread::msleep(1);
        ProgressForm::postSucceed(&form, QString());
    }));
    worker->start();
    EXPECT_EQ(form.exec(), 1);
    worker->wait();
    EXPECT_TRUE(waitingRightAfterPost);
    EXPECT_FALSE(form.isWaiting());
    ASSERT_EQ(boxes.shown().size(), 1);
    // The note is shown as an information box with the posted text.
    EXPECT_EQ(boxes.shown().first().icon, int(QMessageBox::Information));
    EXPECT_EQ(boxes.shown().first().text, QStringLiteral("Unlock the phone first."));
}

TEST(ProgressFormTest, NullFormIsIgnored)
{
    // Every static function takes nullptr: the posts do nothing and the queries return false.
    ProgressForm::postUpdateProgress(nullptr, QStringLiteral("x"), 1, QString());
    ProgressForm::postErrorOccurred(nullptr, QStringLiteral("x"));
    ProgressForm::postSucceed(nullptr, QStringLiteral("x"));
    ProgressForm::postTipsWait(nullptr, QStringLiteral("x"));
    EXPECT_FALSE(ProgressForm::isCancelled(nullptr));
    EXPECT_FALSE(ProgressForm::isWaiting(nullptr));
}

// The recording stand-in takes the same worker, by the same functions.
struct StandInCase
{
    const char *name;
    int units;
    int failAt;
    int cancelAfterChecks; // -1: never
    // Every progress value posted, the first 0 included.
    QList<int> progress;
    // 1 for success, 0 for an error, -1 for a cancel with no ending.
    int result;
    int unitsDone;
    bool cancelled;
};

void PrintTo(const StandInCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordingProgressTest : public ::testing::TestWithParam<StandInCase>
{};

LARKSPAN_THREADED_SUITE(RecordingProgressTest);

TEST_P(RecordingProgressTest, RecordsTheWorkersPosts)
{
    RecordingProgress progress;
    if (GetParam().cancelAfterChecks >= 0)
        progress.cancelAfterChecks(GetParam().cancelAfterChecks);
    UnitWorker worker(&progress, GetParam().units, GetParam().failAt);
    // The run must complete before anything recorded is read.
    ASSERT_TRUE(progress.runWorker(worker));

    // Only the worker's first post carries a status.
    EXPECT_EQ(progress.statuses(), QStringList{QStringLiteral("Working...")});
    EXPECT_EQ(progress.progressValues(), GetParam().progress);
    EXPECT_EQ(progress.result(), GetParam().result);
    EXPECT_EQ(worker.unitsDone, GetParam().unitsDone);
    EXPECT_EQ(progress.isCancelled(), GetParam().cancelled);
    // Nothing may be posted after the ending.
    EXPECT_EQ(progress.postsAfterEnd(), 0);
    // A cancel posts no ending; success and error post exactly one.
    EXPECT_EQ(progress.endings(), GetParam().result < 0 ? 0 : 1);
    const QString ending = GetParam().result == 1 ? progress.successText() : progress.errorText();
    const QString expected = GetParam().result == 1 ? QStringLiteral("Done %1").arg(GetParam().units)
        : GetParam().result == 0                    ? QStringLiteral("unit \u00FC failed")
                                                    : QString();
    EXPECT_EQ(ending, expected);
}

// ErrorSetsTheFlag posts 20 and 40, then fails at unit 3 and sets cancelled. CancelAtTheThirdCheck
// lets two checks pass, so units 1 and 2 finish (10, 20). CancelledBeforeTheFirstUnit records only
// the initial 0.
INSTANTIATE_TEST_SUITE_P(Cases, RecordingProgressTest,
                         ::testing::Values(StandInCase{"Success", 4, 0, -1, {0, 25, 50, 75, 100}, 1, 4, false},
                                           // 1/3 and 2/3 truncate toward zero.
                                           StandInCase{"PercentagesTruncate", 3, 0, -1, {0, 33, 66, 100}, 1, 3, false},
                                           StandInCase{"ErrorSetsTheFlag", 5, 3, -1, {0, 20, 40}, 0, 2, true},
                                           StandInCase{"CancelAtTheThirdCheck", 10, 0, 2, {0, 10, 20}, -1, 2, true},
                                           StandInCase{"CancelledBeforeTheFirstUnit", 10, 0, 0, {0}, -1, 0, true}),
                         CaseName());

TEST(RecordingProgressTest, UserCancelReachesAReceiverConnectedByName)
{
    // Workers that drive a sub-process connect userCacel() by name on the
    // QObject they were given; both the dialog and the stand-in carry it.
    ProgressForm form{QString()};
    RecordingProgress progress;
    int calls = 0;
    QObject receiver;
    // The string-based connect succeeds only if both types declare the userCacel() signal, which
    // EXPECT_TRUE checks.
    for (QObject *f : {static_cast<QObject *>(&form), static_cast<QObject *>(&progress)})
        EXPECT_TRUE(QObject::connect(f, SIGNAL(userCacel()), &receiver, SLOT(deleteLater())));
    QObject::connect(&form, &ProgressForm::userCacel, [&]() { ++calls; });
    QObject::connect(&progress, &RecordingProgress::userCacel, [&]() { ++calls; });

    progress.cancel();
    EXPECT_EQ(progress.result(), 0);
    EXPECT_TRUE(ProgressForm::isCancelled(&progress));
    form.show();
    // Pressing the form's Cancel button emits its userCacel.
    QTest::mousePress(cancelButton(form), Qt::LeftButton);
    // One call from each object.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(ProgressForm::isCancelled(&form));
}

TEST(RecordingProgressTest, TipsWaitCountsAsReadAtOnce)
{
    RecordingProgress progress;
    std::atomic<bool> waited{false};
    std::unique_ptr<QThread> worker(QThread::create([&]() {
        ProgressForm::postTipsWait(&progress, QStringLiteral("note"));
        waited = ProgressForm::isWaiting(&progress);
        ProgressForm::postSucceed(&progress, QString());
    }));
    ASSERT_TRUE(progress.runWorker(*worker));
    EXPECT_TRUE(waited);
    EXPECT_FALSE(progress.isWaiting());
    // Two posts recorded: the note, then the success.
    ASSERT_EQ(progress.posts().size(), 2);
    EXPECT_EQ(progress.posts().first().slot, QStringLiteral("tipsWait"));
    EXPECT_EQ(progress.posts().first().text, QStringLiteral("note"));
}

} // namespace
