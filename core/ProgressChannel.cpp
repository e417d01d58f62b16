// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressChannel.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include "ThreadHandOff.h"

void ProgressChannel::postUpdateProgress(QObject *form, const QString &status, int curProgress,
                                         const QString &progressText)
{
    if (!form)
        return;
    // Announced before the invoke, so the hand-off is on record by the time a queued call reaches
    // the form.
    announceHandOff(form);
    // A queued invoke copies its arguments into the event, so the caller's texts may go as soon as
    // this returns.
    QMetaObject::invokeMethod(form, "updateProgress", Qt::AutoConnection, Q_ARG(QString, status),
                              Q_ARG(int, curProgress), Q_ARG(QString, progressText));
}

void ProgressChannel::postErrorOccurred(QObject *form, const QString &err)
{
    if (!form)
        return;
    announceHandOff(form);
    QMetaObject::invokeMethod(form, "errorOccurred", Qt::AutoConnection, Q_ARG(QString, err));
}

void ProgressChannel::postSucceed(QObject *form, const QString &tipsStr)
{
    if (!form)
        return;
    announceHandOff(form);
    QMetaObject::invokeMethod(form, "succeed", Qt::AutoConnection, Q_ARG(QString, tipsStr));
}

void ProgressChannel::postTipsWait(QObject *form, const QString &info)
{
    if (!form)
        return;
    // Raised before the note is queued, so that the worker's next read of
    // the flag already waits, whenever the form gets to the note.
    QMetaObject::invokeMethod(form, "markWaiting", Qt::DirectConnection);
    announceHandOff(form);
    QMetaObject::invokeMethod(form, "tipsWait", Qt::AutoConnection, Q_ARG(QString, info));
}

bool ProgressChannel::isCancelled(const QObject *form)
{
    // Stays false also when the form has no such invokable, as a failed invoke writes nothing
    // back.
    bool cancelled = false;
    if (form)
        QMetaObject::invokeMethod(const_cast<QObject *>(form), "isCancelled", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, cancelled));
    return cancelled;
}

bool ProgressChannel::isWaiting(const QObject *form)
{
    bool waiting = false;
    // Same direct read as isCancelled, with the same false default.
    if (form)
        QMetaObject::invokeMethod(const_cast<QObject *>(form), "isWaiting", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, waiting));
    return waiting;
}
