// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class Sqlite3DB;

// What is wrong with the database file open on db, as far as a check whose
// cost grows with the file's size, and no faster, can tell: the engine's
// quick check (every page and B-tree of the file, and the NOT NULL and CHECK
// constraints of every row), and every index that holds more or fewer
// entries than its table has rows. At most max problems, in the engine's
// words; empty when none is found.
//
// The engine's whole check (integrity_check) also looks each row up in each
// of its table's indexes, which costs more than the file grows (at a million
// messages, seven times the quick check); what only it finds, an index
// whose entries are not its rows' although as many, misleads a reader that
// goes through that index, and nothing that reads the tables' rows.
//
// Runs under the connection's stop check (Sqlite3DB::setStopCheck), so a
// cancel ends it within the engine's steps. Throws the engine's error, the
// file's damage among them when a read meets it first.
QStringList databaseDamage(Sqlite3DB &db, int max = 5);
