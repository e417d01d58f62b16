// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeSignalBlock.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>

namespace
{

// A set holding SIGPIPE alone, built fresh wherever it is needed.
sigset_t pipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

PipeSignalBlock::PipeSignalBlock()
{
    const sigset_t pipe = pipeSignal();
    // m_previous keeps the whole mask as it was, so the destructor puts it back exactly.
    pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
    m_wasBlocked = sigismember(&m_previous, SIGPIPE) == 1;
}

PipeSignalBlock::~PipeSignalBlock()
{
    if (m_wasBlocked)
        return;
    const sigset_t pipe = pipeSignal();
    sigset_t pending;
    // A SIGPIPE raised while blocked stays pending and would be delivered the moment the mask is
    // restored; a zero-timeout wait, retried on EINTR, consumes it first.
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}
