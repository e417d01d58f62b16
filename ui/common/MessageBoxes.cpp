// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBoxes.h"

#include <QMessageBox>

#include "AppStyleSheet.h"
#include "ErrorReport.h"
#include "WinMovable.h"

namespace
{

const char kSupportAddress[] = "support@larkspan.invalid";

// The runner stays empty until a test installs one; showMessageBox then falls back to the box's
// own exec.
MessageBoxRunner &runnerSlot()
{
    static MessageBoxRunner runner;
    return runner;
}

} // namespace

MessageBoxRunner setMessageBoxRunner(MessageBoxRunner runner)
{
    // The slot is moved from and overwritten on the next line, so it never stays in the moved-from
    // state.
    MessageBoxRunner previous = std::move(runnerSlot());
    runnerSlot() = std::move(runner);
    return previous;
}

int showMessageBox(int icon, const QString &text, int buttons)
{
    // With no parent widget the box is a window of its own, and it has no buttons until the loop
    // below adds them.
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QObject::tr("Quenmarvile Larkspan"), text,
                    QMessageBox::NoButton, nullptr);
    box.setTextFormat(Qt::RichText);
    WinMovable mover(&box);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet(appStyleSheet());
    // Bits of the mask outside these four standard buttons add nothing.
    for (const QMessageBox::StandardButton b :
         {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel}) {
        if (buttons & b)
            box.addButton(b);
    }
    // A copy, so that a runner may replace itself while it runs.
    const MessageBoxRunner runner = runnerSlot();
    if (runner)
        return runner(box);
    // For a box built from standard buttons, exec returns the standard button pressed.
    return box.exec();
}

void showInformation(const QString &text)
{
    showMessageBox(QMessageBox::Information, text, QMessageBox::Ok);
}

void showWarning(const QString &text)
{
    showMessageBox(QMessageBox::Warning, text, QMessageBox::Ok);
}

bool askQuestion(const QString &text)
{
    return showMessageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void showError(const QString &text)
{
    // Two separate substitutions: a "%1" inside the error text itself must
    // come out as it is.
    const QString framed = QObject::tr("An Error Occurred. <br/><br/>%1<br/><br/>").arg(text)
        + QObject::tr(" Or you can contact %1 for help.").arg(QLatin1String(kSupportAddress));
    showMessageBox(QMessageBox::Critical, framed, QMessageBox::Ok);
    // The report is sent only after the modal box has closed, and it carries the unframed text
    // rather than the wording shown.
    sendErrorReport(text);
}

void showErrorAndReport(const QString &text)
{
    showMessageBox(QMessageBox::Critical, text, QMessageBox::Ok);
    sendErrorReport(text);
}
