// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"

#include <QtGlobal>

#include <mutex>

namespace
{

// g_mutex guards g_lines, which record appends to from whichever thread logs.
std::mutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only debug messages are kept; every other type goes on to the handler installed before, or
    // is dropped when there was none.
    if (type != QtDebugMsg) {
        if (g_previous)
            g_previous(type, context, message);
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines << message;
}

} // namespace

LogCapture::LogCapture()
{
    // The store is shared by every instance, so lines left by an earlier capture are cleared
    // first.
    clear();
    g_previous = qInstallMessageHandler(record);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QStringList matching;
    // lines() returns a copy taken under the lock, so the filtering runs without holding the
    // mutex.
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            matching << line;
    }
    return matching;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}
