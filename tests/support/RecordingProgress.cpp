// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingProgress.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include "ThreadHandOff.h"

RecordingProgress::RecordingProgress(QObject *parent)
    : QObject(parent)
{}

// While the worker runs, this waits on it 5 ms at a time and handles events in between, so the
// worker's queued posts reach this object's slots as they come instead of piling up.
bool RecordingProgress::runWorker(QThread &worker, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The worker's end is seen by QThread::wait under Qt's own locks.
    const QMetaObject::Connection ended = connect(
        &worker, &QThread::finished, &worker, [&worker] { announceHandOff(&worker); }, Qt::DirectConnection);
    worker.start();
    bool inTime = true;
    while (!worker.wait(QDeadlineTimer(5))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Cancel is asked for only once. The loop still waits until the worker ends, so a false
        // result never leaves the thread running.
        if (inTime && timeoutMs >= 0 && clock.elapsed() > timeoutMs) {
            inTime = false;
            setCancelled(true);
        }
    }
    acceptHandOff(&worker);
    // Disconnecting keeps a later run of the same thread from announcing through this connection
    // again.
    disconnect(ended);
    // Everything the worker posted is queued by now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return inTime;
}

QList<RecordingProgress::Post> RecordingProgress::updates() const
{
    QList<Post> list;
    for (const Post &p : m_posts) {
        if (p.slot == QLatin1String("updateProgress"))
            list.append(p);
    }
    return list;
}

QList<int> RecordingProgress::progressValues() const
{
    QList<int> list;
    for (const Post &p : updates())
        list.append(p.progress);
    return list;
}

// An empty status keeps the previous line, so it is not listed.
QStringList RecordingProgress::statuses() const
{
    QStringList list;
    for (const Post &p : updates()) {
        if (!p.text.isEmpty())
            list.append(p.text);
    }
    return list;
}

void RecordingProgress::setCancelled(bool cancelled)
{
    m_cancelled.store(cancelled);
}

// The read count is reset, so n counts from this call. With n = 2, reads 1 and 2 answer false, and
// read 3 sets the flag.
void RecordingProgress::cancelAfterChecks(int n)
{
    m_checks.store(0);
    m_cancelAfter.store(n);
}

void RecordingProgress::cancel()
{
    emit userCacel();
    end(0);
}

// Called from the worker thread, so every field it touches is atomic. The watcher sees the count
// before the flag is decided, and once the flag is set by the count it stays set.
bool RecordingProgress::isCancelled() const
{
    const int reads = ++m_checks;
    if (m_checkWatcher)
        m_checkWatcher(reads);
    const int after = m_cancelAfter.load();
    if (after >= 0 && reads > after)
        m_cancelled.store(true);
    return m_cancelled.load();
}

bool RecordingProgress::isWaiting() const
{
    return m_waiting.load();
}

void RecordingProgress::markWaiting()
{
    m_waiting.store(true);
}

// A post that arrives once a result is set is still kept, but it is also counted as arriving after
// the end.
void RecordingProgress::record(const Post &post)
{
    if (m_result >= 0)
        ++m_postsAfterEnd;
    m_posts.append(post);
    if (m_watcher)
        m_watcher(post);
}

// An ending with 0 also sets the cancelled flag, as a dialog closed by cancel would.
void RecordingProgress::end(int result)
{
    // Like the dialog, only the first ending counts.
    if (m_result >= 0)
        return;
    m_result = result;
    if (result == 0)
        m_cancelled.store(true);
}

void RecordingProgress::updateProgress(const QString &status, int curProgress, const QString &progressText)
{
    acceptHandOff(this);
    record({QStringLiteral("updateProgress"), status, curProgress, progressText});
}

// Every ending is recorded and counted, but only the first one sets the success or error text and
// the result.
void RecordingProgress::recordEnding(const QString &slot, const QString &text, int result)
{
    record({slot, text, 0, QString()});
    ++m_endings;
    if (m_result < 0)
        (result == 1 ? m_successText : m_errorText) = text;
    end(result);
}

void RecordingProgress::errorOccurred(const QString &err)
{
    acceptHandOff(this);
    recordEnding(QStringLiteral("errorOccurred"), err, 0);
}

void RecordingProgress::succeed(const QString &tipsStr)
{
    acceptHandOff(this);
    recordEnding(QStringLiteral("succeed"), tipsStr, 1);
}

// Clearing the flag lets a worker that polls isWaiting go on at once; markWaiting is what sets it.
void RecordingProgress::tipsWait(const QString &info)
{
    acceptHandOff(this);
    record({QStringLiteral("tipsWait"), info, 0, QString()});
    m_waiting.store(false);
}
