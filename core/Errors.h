// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

// The program's errors are std::runtime_error holding UTF-8 text: the text
// the error box and the log show, so it is written for the user.
[[noreturn]] void throwError(const QString &text);

// "can not create <target>. <reason>": a file or folder that could not be
// made, with what the system said.
[[noreturn]] void throwCannotCreate(const QString &target, const QString &reason);

// A name or path as a message shows it: one longer than fits across a
// message box (a file name of 300 characters) keeps its beginning and its
// end, with "..." for what was left out, so that no box is wider than the
// screen.
QString elidedName(const QString &name);

// The sentence for a failure SQLite reported on the database the words
// name ("The local database in /x", "Library/SMS/sms.db in the iTunes Backup
// /y"), saying what the user can do, when the failure is one a user can act
// on: the file or its folder read-only, the disk full, the file damaged.
// Any other failure comes back as it was.
QString databaseFailureText(const QString &database, const QString &failure);
// The same for the local database kept in folder, an exception's UTF-8 text.
QString localDatabaseFailureText(const QString &folder, const std::exception &failure);

// What a worker throws to stop when its dialog has been cancelled, and its
// run() catches: the worker protocol's one cancel value.
inline constexpr int kWorkerCancelled = -1;
