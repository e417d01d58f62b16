// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressForm.h"

#include "ui_ProgressForm.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QTimer>

#include "AppStyleSheet.h"
#include "FittedText.h"
#include "MessageBoxes.h"
#include "ProgressChannel.h"
#include "WinMovable.h"

namespace
{

// A status too long for this many lines loses its middle. At the default
// font a sentence with a name of 255 characters (the longest a file system
// takes) takes eight, the wait for a backup folder of a usual path (100
// characters, broken where it has slashes) six.
constexpr int kStatusLines = 8;

} // namespace

ProgressForm::ProgressForm(const QString &title, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ProgressForm>())
{
    m_ui->setupUi(this);
    m_mover = std::make_unique<WinMovable>(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    connect(this, &QDialog::finished, this, &ProgressForm::onFinish);
    connect(m_ui->btnCancel, &QPushButton::pressed, this, &ProgressForm::cancel);
    // Workers name what they handle: a backup's file names, a device's
    // entries. Shown as typed, never as markup.
    m_ui->lbStatus->setTextFormat(Qt::PlainText);
    m_ui->lbProgress->setTextFormat(Qt::PlainText);
    m_ui->lbStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusFrame = m_ui->lbStatus->geometry();
    m_barTop = m_ui->progressBar->y();
    m_progressTop = m_ui->lbProgress->y();
    m_cancelTop = m_ui->btnCancel->y();
    m_formHeight = height();
    setWindowTitle(title);
    setStatusText(title);
}

// Declared here so that the form record and the drag handler, complete
// types only in this file, go before the dialog itself.
ProgressForm::~ProgressForm() = default;

void ProgressForm::setCancelEnabled(bool enabled)
{
    m_ui->btnCancel->setEnabled(enabled);
}

bool ProgressForm::isCancelled() const
{
    return m_cancelled.load();
}

bool ProgressForm::isWaiting() const
{
    return m_waiting.load();
}

void ProgressForm::markWaiting()
{
    m_waiting.store(true);
}

void ProgressForm::postUpdateProgress(QObject *form, const QString &status, int curProgress,
                                      const QString &progressText)
{
    ProgressChannel::postUpdateProgress(form, status, curProgress, progressText);
}

void ProgressForm::postErrorOccurred(QObject *form, const QString &err)
{
    ProgressChannel::postErrorOccurred(form, err);
}

void ProgressForm::postSucceed(QObject *form, const QString &tipsStr)
{
    ProgressChannel::postSucceed(form, tipsStr);
}

void ProgressForm::postTipsWait(QObject *form, const QString &info)
{
    ProgressChannel::postTipsWait(form, info);
}

bool ProgressForm::isCancelled(const QObject *form)
{
    return ProgressChannel::isCancelled(form);
}

bool ProgressForm::isWaiting(const QObject *form)
{
    return ProgressChannel::isWaiting(form);
}

int ProgressForm::exec()
{
    if (m_showDelayMs > 0 && !m_ended) {
        QEventLoop wait;
        connect(this, &QDialog::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(m_showDelayMs, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Ended before it showed (or before it ran): nothing left to show.
    if (m_ended)
        return result();
    return QDialog::exec();
}

void ProgressForm::accept() {}

void ProgressForm::reject() {}

void ProgressForm::closeEvent(QCloseEvent *event)
{
    // Granted, the dialog ends through Cancel, so that the worker hears of
    // it, also before the dialog shows; refused, the dialog stays as it is.
    if (!m_ended && m_ui->btnCancel->isEnabled())
        cancel();
    event->setAccepted(m_ended || !isVisible());
}

bool ProgressForm::claimEnd()
{
    if (m_ended)
        return false;
    m_ended = true;
    return true;
}

void ProgressForm::setStatusText(const QString &text)
{
    QLabel *label = m_ui->lbStatus;
    label->setText(fittedText(text, label->font(), m_statusFrame.width(), kStatusLines));
    layOutBelowStatus();
}

void ProgressForm::setProgressText(const QString &text)
{
    QLabel *label = m_ui->lbProgress;
    label->setText(fittedText(text, label->font(), label->width(), 1));
}

void ProgressForm::layOutBelowStatus()
{
    QLabel *label = m_ui->lbStatus;
    const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
    const int height = qMax(m_statusFrame.height(), lines * label->fontMetrics().lineSpacing());
    const int grown = height - m_statusFrame.height();
    label->setGeometry(m_statusFrame.x(), m_statusFrame.y(), m_statusFrame.width(), height);
    m_ui->progressBar->move(m_ui->progressBar->x(), m_barTop + grown);
    m_ui->lbProgress->move(m_ui->lbProgress->x(), m_progressTop + grown);
    m_ui->btnCancel->move(m_ui->btnCancel->x(), m_cancelTop + grown);
    resize(width(), m_formHeight + grown);
}

void ProgressForm::updateProgress(QString status, int curProgress, QString progressText)
{
    if (!status.isEmpty())
        setStatusText(status);
    QProgressBar *bar = m_ui->progressBar;
    // Past the bar's end the bar would silently keep its old value; clamp so
    // that the bar and the text always agree.
    const int value = curProgress < 0 ? bar->value() : qBound(bar->minimum(), curProgress, bar->maximum());
    bar->setValue(value);
    if (progressText.isEmpty())
        progressText = tr("Progress:%1%").arg(value);
    setProgressText(progressText);
}

void ProgressForm::errorOccurred(QString err)
{
    if (!claimEnd())
        return;
    // Raised before the box rather than when the dialog closes, so that a
    // worker still running stops while the user reads the error.
    m_cancelled.store(true);
    showError(err);
    done(0);
}

void ProgressForm::succeed(QString tipsStr)
{
    if (!claimEnd())
        return;
    if (!tipsStr.isEmpty())
        showInformation(tipsStr);
    done(1);
}

void ProgressForm::onFinish(int result)
{
    m_cancelled.store(result == 0);
}

void ProgressForm::tipsWait(QString info)
{
    showInformation(info);
    m_waiting.store(false);
}

void ProgressForm::cancel()
{
    if (!claimEnd())
        return;
    emit userCacel();
    done(0);
}
