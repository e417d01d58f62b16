// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModalDialogDriver.h"

#include <QApplication>
#include <QMessageBox>
#include <QPrintPreviewDialog>

#include "ProgressForm.h"

namespace
{

// Polls run every 10 ms, so the grace period comes to 10 × 1000 = 10000 ms, about ten seconds.
constexpr int kTickMs = 10;
// How long a dialog may stay open with no step for it.
constexpr int kGraceTicks = 1000;

bool leftAlone(const QWidget *w)
{
    return qobject_cast<const QMessageBox *>(w) || qobject_cast<const ProgressForm *>(w)
        || qobject_cast<const QPrintPreviewDialog *>(w);
}

} // namespace

ModalDialogDriver::ModalDialogDriver()
{
    m_timer.setInterval(kTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

ModalDialogDriver::~ModalDialogDriver() = default;

void ModalDialogDriver::poll()
{
    // A modal widget that is not a QDialog casts to null, and the tick does nothing with it.
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog || leftAlone(dialog) || !dialog->isVisible())
        return;
    if (!m_steps.isEmpty()) {
        const Queued &next = m_steps.first();
        // Class names are compared exactly, so a subclass of the queued class counts as a
        // different dialog.
        if (QString::fromLatin1(dialog->metaObject()->className()) != next.className) {
            m_unexpected.append(QString::fromLatin1(dialog->metaObject()->className()));
            // The mismatched step stays at the head of the queue for the next dialog.
            dialog->reject();
            return;
        }
        // Copied: the step may open a dialog of its own, which polls again.
        const Step step = next.step;
        const QString name = next.className;
        m_steps.removeFirst();
        // Clearing m_idle means a dialog that stays open after a step starts a fresh grace period.
        m_idle = nullptr;
        if (step(*dialog)) {
            m_handled.append(name);
        } else {
            // A step that is not ready goes back to the head, so it is tried again on the next
            // tick before any later step.
            m_steps.prepend({name, step});
        }
        return;
    }
    // The first idle tick for a dialog only starts the count.
    if (m_idle != dialog) {
        m_idle = dialog;
        m_idleTicks = 0;
        return;
    }
    // The dialog is recorded once, at exactly kGraceTicks, and is then rejected on every tick
    // until it closes.
    if (++m_idleTicks == kGraceTicks) {
        m_unexpected.append(QString::fromLatin1(dialog->metaObject()->className()));
    }
    if (m_idleTicks >= kGraceTicks)
        dialog->reject();
}
