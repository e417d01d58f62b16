// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogRecorder.h"

#include <QMutex>
#include <QMutexLocker>

namespace
{

QMutex g_mutex;
QtMsgType g_type = QtDebugMsg;
QStringList g_lines;

void record(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_mutex);
    // Messages of any other type are dropped, not passed to the handler that was installed before.
    if (type == g_type)
        g_lines.append(text);
}

} // namespace

LogRecorder::LogRecorder(QtMsgType type)
{
    {
        // Type and lines are reset under the lock before the handler goes in, so a message from
        // another thread never sees them half set.
        QMutexLocker lock(&g_mutex);
        g_type = type;
        g_lines.clear();
    }
    m_previous = qInstallMessageHandler(&record);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(m_previous);
}

int LogRecorder::count(const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    // Only whole messages equal to text count; a line with more text around it does not.
    return static_cast<int>(g_lines.count(text));
}

QStringList LogRecorder::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

int RebuildCounter::count() const
{
    // Counts only debug lines that read exactly this sentence, final period included.
    return m_log.count(QStringLiteral("rebuild IOSContactsMemDb."));
}
