// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <memory>

#include <QDialog>
#include <QRect>
#include <QString>

namespace Ui
{
class ProgressForm;
}
class WinMovable;

// The modal dialog under which a long operation runs in a worker thread.
//
// Workers never touch it as a widget. They hold it as a plain QObject* and
// reach it only through the worker's side of the protocol,
// ProgressChannel (core/ProgressChannel.h), which the static functions below
// give under the dialog's name: the four post* functions invoke the slot of
// the same name by name (automatic connection: queued from another thread,
// at once from the GUI thread), and isCancelled()/isWaiting() read the flags
// by a direct call that only loads an atomic. Any object with the same
// slots, invokable flag readers and userCacel() signal can therefore stand
// in for the dialog, which is how workers are tested without widgets.
//
// Only the slots end the dialog: the first of succeed (result 1), an error
// or Cancel (result 0) wins, and any result 0 leaves the cancelled flag set.
// Closing the window counts as Cancel while Cancel is enabled, and is
// refused while it is not. Enter and Escape never end it.
//
// The status line wraps a sentence too long for its width, breaking a
// folder's path where it must, and the dialog grows to show every line; a
// text too long even for several lines loses its middle, so that its start
// and its end (the end of a folder's name, and what follows it) stay in
// sight. The progress line keeps to one line the same way.
class ProgressForm : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressForm(const QString &title, QWidget *parent = nullptr);
    ~ProgressForm() override;

    void setCancelEnabled(bool enabled);
    // exec() shows the dialog only once it has run this long (at once by
    // default), so that an operation over in a moment ends without flashing
    // a dialog. Until then the windows repaint and timers run, and the
    // user's input waits.
    void setShowDelay(int ms) { m_showDelayMs = ms; }
    int exec() override;

    // Any thread.
    Q_INVOKABLE bool isCancelled() const;
    Q_INVOKABLE bool isWaiting() const;

    // Worker side; any thread: ProgressChannel's functions of the same names.
    static void postUpdateProgress(QObject *form, const QString &status, int curProgress, const QString &progressText);
    static void postErrorOccurred(QObject *form, const QString &err);
    static void postSucceed(QObject *form, const QString &tipsStr);
    static void postTipsWait(QObject *form, const QString &info);
    static bool isCancelled(const QObject *form);
    static bool isWaiting(const QObject *form);

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

signals:
    // Emitted by Cancel just before the dialog ends; a worker driving a
    // cancellable sub-process connects it (by name: SIGNAL(userCacel())).
    void userCacel();

private slots:
    void updateProgress(QString status, int curProgress, QString progressText);
    void errorOccurred(QString err);
    void succeed(QString tipsStr);
    void onFinish(int result);
    void tipsWait(QString info);
    void cancel();

private:
    Q_INVOKABLE void markWaiting();
    void setStatusText(const QString &text);
    void setProgressText(const QString &text);
    // Puts the bar, the progress line and Cancel below the status line's
    // lines, and makes the dialog as tall as they need.
    void layOutBelowStatus();
    // Claims the dialog's one ending; false when it has already ended.
    bool claimEnd();

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_waiting{false};
    bool m_ended = false;
    int m_showDelayMs = 0;
    // Where the form puts the widgets for a status of one line.
    QRect m_statusFrame;
    int m_barTop = 0;
    int m_progressTop = 0;
    int m_cancelTop = 0;
    int m_formHeight = 0;
    std::unique_ptr<WinMovable> m_mover;
    std::unique_ptr<Ui::ProgressForm> m_ui;
};
