// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkerStage.h"

#include <QThread>

#include "ProgressForm.h"
#include "ThreadHandOff.h"

bool runWorkerStage(ProgressForm &form, QThread &worker)
{
    // What the worker did, to its last step, comes before what the caller
    // does once the wait is over; Qt ends a thread under locks of its own.
    const QMetaObject::Connection ended = QObject::connect(
        &worker, &QThread::finished, &worker, [&worker] { announceHandOff(&worker); }, Qt::DirectConnection);
    worker.start(QThread::InheritPriority);
    const int result = form.exec();
    const bool done = result == 1 && !form.isCancelled();
    worker.wait();
    acceptHandOff(&worker);
    QObject::disconnect(ended);
    return done;
}
