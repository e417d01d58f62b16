// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <signal.h>

// While one lives, a write of this thread to a connection the phone has
// dropped fails with EPIPE instead of raising SIGPIPE, which would end the
// whole program: libimobiledevice writes a session's TLS records with
// write(), which raises it when the phone is unplugged. A SIGPIPE raised on
// the thread meanwhile is taken off it before the mask is put back. A
// thread that had SIGPIPE blocked already is left as it was.
class PipeSignalBlock
{
public:
    PipeSignalBlock();
    ~PipeSignalBlock();
    PipeSignalBlock(const PipeSignalBlock &) = delete;
    PipeSignalBlock &operator=(const PipeSignalBlock &) = delete;

private:
    sigset_t m_previous{};
    bool m_wasBlocked = false;
};
