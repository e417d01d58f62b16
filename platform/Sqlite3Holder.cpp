// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3Holder.h"

#if defined(LARKSPAN_CHECK_CONNECTION_THREADS)

#include <QtGlobal>

#include <sstream>
#include <string>

namespace
{
constexpr auto kRelaxed = std::memory_order_relaxed;

// std::thread::id has no conversion to text, so it is formatted through its stream operator; this
// is used only for the fatal message.
std::string idText(std::thread::id id)
{
    std::ostringstream text;
    text << id;
    return text.str();
}
} // namespace

// qFatal ends the program, which keeps the noreturn promise; the holder id is read relaxed, so the
// message may name a holder that has just changed.
void Sqlite3Holder::fail(const char *call, const char *why) const
{
    qFatal("SQLite connection used from the wrong thread: %s on thread %s, %s (held by thread %s).", call,
           idText(std::this_thread::get_id()).c_str(), why, idText(m_holder.load(kRelaxed)).c_str());
}

void Sqlite3Holder::check(const char *call)
{
    const std::thread::id me = std::this_thread::get_id();
    // While the connection is lent, the borrower rules replace the holder rules. The first thread
    // other than the lender claims the empty borrower slot, and only that thread may call until
    // giveBack.
    if (m_lent.load(kRelaxed)) {
        std::thread::id borrower = m_borrower.load(kRelaxed);
        if (borrower == me)
            return;
        if (borrower == std::thread::id()) {
            if (me == m_lender.load(kRelaxed))
                fail(call, "while it is lent to another thread");
            // Two threads may race for an empty borrower slot, and compare_exchange lets exactly
            // one win; on failure borrower is reloaded with the winner's id before it is compared
            // with me.
            if (m_borrower.compare_exchange_strong(borrower, me, kRelaxed) || borrower == me)
                return;
        }
        fail(call, "while it is lent to another thread");
    }
    std::thread::id holder = m_holder.load(kRelaxed);
    if (holder == me)
        return;
    // Example: the holder has one cursor open (m_cursors 1), and a call from another thread fails
    // here instead of taking the connection over.
    const bool atRest = m_calls.load(kRelaxed) == 0 && m_cursors.load(kRelaxed) == 0;
    if (!atRest)
        fail(call, "while its holder has a call running or a cursor open");
    // A holder that was never set is the default id and is claimed the same way, which is how the
    // first thread to call becomes the holder.
    if (!m_holder.compare_exchange_strong(holder, me, kRelaxed) && holder != me)
        fail(call, "while another thread takes it over");
}

void Sqlite3Holder::enter(const char *call)
{
    check(call);
    // The count rises only after the check, so this call's own check saw the connection as it was
    // before this call.
    m_calls.fetch_add(1, kRelaxed);
}

void Sqlite3Holder::leave()
{
    m_calls.fetch_sub(1, kRelaxed);
}

void Sqlite3Holder::cursorOpened()
{
    m_cursors.fetch_add(1, kRelaxed);
}

void Sqlite3Holder::cursorClosed()
{
    m_cursors.fetch_sub(1, kRelaxed);
}

void Sqlite3Holder::lend(const char *call)
{
    // The check makes the lending thread the holder (taking it over if at rest) before it lends.
    check(call);
    if (m_lent.load(kRelaxed))
        fail(call, "while it is lent already");
    m_lender.store(std::this_thread::get_id(), kRelaxed);
    // The borrower is cleared so that the first other thread to call claims it.
    m_borrower.store(std::thread::id(), kRelaxed);
    m_lent.store(true, kRelaxed);
}

void Sqlite3Holder::giveBack()
{
    if (!m_lent.load(kRelaxed))
        return;
    // Whichever thread gives back, the lender becomes the holder again without a take-over; a
    // second giveBack finds m_lent false and does nothing.
    m_holder.store(m_lender.load(kRelaxed), kRelaxed);
    m_lent.store(false, kRelaxed);
}

#endif
