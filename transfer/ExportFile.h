// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QTextStream>

// The file side of the text exporters: one buffered UTF-8 stream (no byte
// order mark, "\n" line ends) on a file written from scratch. Every function
// throws std::runtime_error with the system's reason (the file's error text)
// on failure; the caller names the file, as the user knows it.

// Opens the file at file's name write-only in mode, made when missing and
// emptied when it holds anything; false with the system's reason in
// *error. A file already empty (a part file the export worker has just
// made) is not truncated once more: on ext4 a truncating open has the file
// written out at its close, which its removal then waits for.
bool openOutputFile(QFile &file, QIODevice::OpenMode mode, QString *error);
// Opens file as openOutputFile does, in text mode, and attaches stream to it.
void openExportFile(QFile &file, QTextStream &stream);
// Throws once the stream or the file has failed to write; the stream hands
// its buffer to the file in large blocks, so this is cheap to call per record.
void checkExportWrite(QFile &file, const QTextStream &stream);
// Flushes the stream and the file and closes the file; throws when anything
// written so far did not reach the file. The file is closed either way.
void closeExportFile(QFile &file, QTextStream &stream);
