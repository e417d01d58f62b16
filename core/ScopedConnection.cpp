// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScopedConnection.h"

#include <QObject>

ScopedConnection::ScopedConnection(QMetaObject::Connection connection)
    : m_connection(connection)
{}

ScopedConnection::~ScopedConnection()
{
    // Disconnecting a connection that has already ended, or was never made, does nothing.
    QObject::disconnect(m_connection);
}
