// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace
{

// While no matching modal widget is up, poll retries every 10 ms. triesLeft counts down from the
// 500 that whenModalShown gives, about five seconds in all.
void poll(const std::string &className, std::function<void(QWidget *)> steps, int triesLeft)
{
    QWidget *dialog = QApplication::activeModalWidget();
    // inherits also accepts subclasses, and any other modal widget counts as "not yet".
    if (!dialog || !dialog->inherits(className.c_str())) {
        if (triesLeft == 0) {
            ADD_FAILURE() << "no " << className << " came up";
            return;
        }
        // Each retry is a fresh single-shot on qApp, so it runs inside whichever modal loop is
        // spinning at the time.
        QTimer::singleShot(10, qApp, [className, steps, triesLeft]() { poll(className, steps, triesLeft - 1); });
        return;
    }
    steps(dialog);
    // If the same dialog is still modal and visible after steps, the steps did not end it.
    if (QApplication::activeModalWidget() == dialog && dialog->isVisible()) {
        ADD_FAILURE() << "the dialog " << className << " is still open";
        if (auto *d = qobject_cast<QDialog *>(dialog))
            d->done(0);
        else
            dialog->close();
    }
}

} // namespace

void whenModalShown(const char *className, std::function<void(QWidget *dialog)> steps)
{
    const std::string name(className);
    // The first poll waits for the event loop to run, which is why the call must come before the
    // code that runs the dialog.
    QTimer::singleShot(0, qApp, [name, steps]() { poll(name, steps, 500); });
}
