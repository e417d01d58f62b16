// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sqlite3Lease.h"

#include <utility>

#include "Sqlite3Holder.h"

Sqlite3Lease::Sqlite3Lease(std::shared_ptr<Sqlite3Holder> holder)
    : m_holder(std::move(holder))
{}

Sqlite3Lease::~Sqlite3Lease()
{
    // Destroying a lease that was not given back hands the connection back to the lender.
    giveBack();
}

Sqlite3Lease::Sqlite3Lease(Sqlite3Lease &&other) noexcept
    : m_holder(std::move(other.m_holder))
{}

Sqlite3Lease &Sqlite3Lease::operator=(Sqlite3Lease &&other) noexcept
{
    if (this != &other) {
        // The lease held now is given back before another is taken, so no lent connection is
        // dropped without its return.
        giveBack();
        m_holder = std::move(other.m_holder);
    }
    return *this;
}

void Sqlite3Lease::giveBack()
{
    if (m_holder) {
        m_holder->giveBack();
        // Reset makes later calls, including the destructor's, do nothing; moved-from leases hold
        // null as well.
        m_holder.reset();
    }
}
