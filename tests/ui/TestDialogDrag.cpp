// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QDialog>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "AboutUsForm.h"
#include "CaseName.h"
#include "CountrySelForm.h"
#include "DataSourceSelForm.h"
#include "LocalDbSelForm.h"

namespace
{

// One parameter per dialog. The name labels the test case, and make builds a fresh dialog for each
// run so no state carries over between cases.
struct DialogCase
{
    std::string name;
    std::function<std::unique_ptr<QDialog>()> make;
};

// Lets googletest print a case by its name rather than by its raw bytes.
void PrintTo(const DialogCase &c, std::ostream *os)
{
    *os << c.name;
}

// The global position is derived with mapToGlobal, so a drag handler that works in screen
// coordinates sees a consistent point. sendEvent delivers the event at once, without an event
// loop.
void sendMouse(QWidget &w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

class DialogDragTest : public ::testing::TestWithParam<DialogCase>
{};

// The dialogs have no title bar; the left button held anywhere on them
// drags them.
TEST_P(DialogDragTest, TheFramelessDialogFollowsTheMouse)
{
    std::unique_ptr<QDialog> dialog = GetParam().make();
    dialog->show();
    // The drag is checked as a difference from where the dialog was first shown, not as an
    // absolute position.
    const QPoint start = dialog->pos();
    sendMouse(*dialog, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    sendMouse(*dialog, QEvent::MouseMove, QPoint(35, 25), Qt::NoButton, Qt::LeftButton);
    sendMouse(*dialog, QEvent::MouseButtonRelease, QPoint(35, 25), Qt::LeftButton, Qt::NoButton);
    // Press at (5, 5) and move to (35, 25): the mouse moved by (30, 20), so the dialog must have
    // moved by the same amount.
    EXPECT_EQ(dialog->pos() - start, QPoint(30, 20));
    // Compared as ints, so any flag beyond Dialog and FramelessWindowHint makes the test fail.
    EXPECT_EQ(int(dialog->windowFlags()), int(Qt::Dialog | Qt::FramelessWindowHint));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogDragTest,
    ::testing::Values(DialogCase{"About", [] { return std::make_unique<AboutUsForm>(); }},
                      DialogCase{"Country", [] { return std::make_unique<CountrySelForm>(); }},
                      DialogCase{"LocalDb", [] { return std::make_unique<LocalDbSelForm>(QStringList(), QString()); }},
                      DialogCase{"DataSource", [] { return std::make_unique<DataSourceSelForm>(); }}),
    CaseName());

} // namespace
