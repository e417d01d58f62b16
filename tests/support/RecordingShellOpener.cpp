// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingShellOpener.h"

#include <QMutexLocker>

// Registers itself as the ShellOpener instance for as long as it lives; the destructor clears the
// registration.
RecordingShellOpener::RecordingShellOpener(bool result)
    : m_result(result)
{
    setInstance(this);
}

RecordingShellOpener::~RecordingShellOpener()
{
    setInstance(nullptr);
}

QList<QUrl> RecordingShellOpener::urls() const
{
    QMutexLocker lock(&m_mutex);
    return m_urls;
}

void RecordingShellOpener::setResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_result = result;
}

// openUrl is const, so the list is mutable. Every access to the list or the result takes the
// mutex, and urls() returns a copy taken under it.
bool RecordingShellOpener::openUrl(const QUrl &url) const
{
    QMutexLocker lock(&m_mutex);
    m_urls.append(url);
    return m_result;
}
