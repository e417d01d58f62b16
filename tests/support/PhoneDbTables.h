// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Reads a phone's sms.db with the engine, for comparing what a merge into it
// left: every value quoted as SQL writes it, so that a change of type shows
// as well as one of value. Each opens a read-only connection of its own.
namespace PhoneDbTables
{

// Every row of every table a merge does not write, as "table: values", and
// of sqlite_sequence the rows of those tables.
QStringList unownedRows(const QString &path);
// Every entry of the schema (type, name, table, statement).
QStringList schemaRows(const QString &path);
// Every row of one table, rowid first, in rowid order.
QStringList tableRows(const QString &path, const QString &table);
// Every message by guid: its row without the rowid, then the guids of its
// conversations and of its attachments.
QMap<QString, QString> messagesByGuid(const QString &path);

} // namespace PhoneDbTables
