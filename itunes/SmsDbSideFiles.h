// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// What SQLite keeps beside a phone's sms.db and reads with it: its
// write-ahead log ("-wal") and the log's index ("-shm"), and the journal of
// a transaction ("-journal"). A backup stores each as a file of its own,
// "Library/SMS/sms.db-wal" and so on, and lists it in its catalogue like any
// other; one it does not list is no part of the backup, and neither the
// message cache nor the merge reads it.

// The suffixes, in the order the files are read: the log, its journal, the
// index.
const QStringList &smsDbSideSuffixes();

// The largest side file read beside an sms.db of this size. A phone's log
// holds the pages its database changed since the last checkpoint, which the
// engine makes every thousand pages (about 4 MB): a log grows past that only
// while a long reader holds the checkpoint off, and then by the pages changed
// meanwhile, some versions of each at most. A journal holds each page of the
// database once, and the index 32 KB for every 4096 pages of the log. Twice
// the database and 64 MB more leaves wide room for all of them; a file
// beyond it is no side file a phone wrote.
qint64 maxSmsDbSideFileSize(qint64 smsDbSize);

// Removes a database file of ours (a scratch copy) and every side file the
// engine may have left beside it.
void removeWithSideFiles(const QString &path);
