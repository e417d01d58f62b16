// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class Sqlite3DB;

// The triggers of the phones' sms.db files, as a merge meets them. A merge
// empties the message tables of a copy of the file and writes them again;
// every trigger of the file is then one the merge knows what to do with:
//
// - While the tables are emptied, every trigger is off. Those that remove or
//   change rows of the emptied tables (orphans, the message cache columns)
//   would do work that ends emptied as well. Those that call the attachment
//   path functions would remove the files of attachments that stay. And
//   add_to_deleted_messages (iOS 9) would record every message the phone
//   has in deleted_messages as deleted, which none of them is.
// - While the tables are filled again, every trigger is on. Those that fire
//   on an insert set the message cache columns (cache_has_attachments,
//   cache_roomnames) from the joins, as the phone's own writes do. Those that
//   fire on a delete do not fire: nothing is deleted then (a join written
//   again replaces the old row without firing them while recursive triggers
//   are off).
//
// A trigger it does not know could do anything at either time: a file with
// one is not merged into.
class EmptyingTriggers
{
public:
    // Whether the trigger is one of the phones' own, to the letter (white
    // space and letter case aside).
    static bool isKnown(const QString &triggerSql);
    // The name of the first trigger of the connection (of its file or a
    // temporary one) that is not known; empty when every one is.
    static QString firstUnknown(Sqlite3DB &db);
};
