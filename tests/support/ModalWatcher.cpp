// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModalWatcher.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

// The timer is a child of the watcher, so polling stops when the watcher is destroyed.
ModalWatcher::ModalWatcher(const char *className, std::function<void(QWidget *)> steps)
    : m_className(className)
    , m_steps(std::move(steps))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(10);
    connect(m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer->start();
}

ModalWatcher::~ModalWatcher() = default;

void ModalWatcher::poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->inherits(m_className) || !dialog->isVisible())
        return;
    // m_seen holds QPointers, so a destroyed dialog turns null and never matches; each live dialog
    // is handled only once.
    for (const QPointer<QWidget> &seen : std::as_const(m_seen)) {
        if (seen == dialog)
            return;
    }
    // The dialog is marked seen before the steps run, so a nested modal loop inside them cannot
    // replay the steps on it.
    m_seen.append(dialog);
    ++m_handled;
    m_steps(dialog);
}
