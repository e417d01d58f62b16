// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

// The name without the characters \ / : * ? " < > |, then trimmed at both
// ends. Never fails; the result may be empty.
QString sanitizeFileName(const QString &name);

// MD5 of the UTF-8 bytes of the text as 32 lower-case hexadecimal digits.
QString md5Hex(const QString &text);

// The path itself when nothing of that name exists; otherwise the first free
// "<base>(<n>).<suffixes>" in the same folder, n = 1, 2, ...
QString uniqueFilePath(const QString &path);

// Deletes the folder with everything below it, hidden entries included.
// Symbolic links are removed as links, never followed. Returns true when no
// folder is left at the path (a missing folder counts as removed); false when
// something could not be deleted, or when a plain file stands at the path.
bool removeDirRecursively(const QString &path);

// What openRegularFile found at the path.
enum class RegularFileOpen {
    Opened,
    // A symbolic link (never followed), a folder, a FIFO, a device or a
    // socket: nothing of a backup or a cache may stand for a file elsewhere,
    // or block or never end when read.
    NotRegular,
    // Missing or unreadable; the system's reason is in the error text.
    Failed,
};

// Opens the file at path read-only (and unbuffered) into file when it is a
// regular file. The last component is opened without following a link and
// what was opened is the file tested, so nothing can be swapped in between.
// The file is opened on that descriptor, so it keeps no file name.
// Unless Opened, error (when given) receives the text to show: "<path> is
// not a regular file." or the system's reason.
RegularFileOpen openRegularFile(QFile &file, const QString &path, QString *error = nullptr);
