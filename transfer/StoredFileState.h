// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

#include "MbdbJournal.h"

// What a file of a backup folder was when it was read: enough to tell,
// before the folder is changed, that no other program has written it since.
struct StoredFileState
{
    // Of the entry itself, a link not followed: Missing when nothing stood
    // there, NotRegular for a link, a folder or another special file.
    MbdbJournal::Stamp stamp;
    // SHA-1 of the contents of a regular file; empty otherwise.
    QByteArray sha1;

    bool operator==(const StoredFileState &other) const { return stamp == other.stamp && sha1 == other.sha1; }
    bool operator!=(const StoredFileState &other) const { return !(*this == other); }
};

// Reads what stands at path, never through a link, and for a regular file
// takes the digest of its contents; with copyTo given, the contents are
// copied to that new file in the same pass (only for a regular file; the
// copy is made for the user alone). A file another program writes while it
// is read is read again. Throws std::runtime_error naming the file when it
// cannot be read, or the copy cannot be written; no copy is left then. A
// stop function, when given, is asked between parts of the file; a true
// answer throws kWorkerCancelled, with no copy left.
StoredFileState readStoredFile(const QString &path, const QString &copyTo = QString(),
                               const std::function<bool()> &stop = {});

// Files of a backup folder by name, as they were read or written.
using StoredFileStates = QList<QPair<QString, StoredFileState>>;

// The names of the files that are no longer as given. Throws as
// readStoredFile.
QStringList changedStoredFiles(const QDir &folder, const StoredFileStates &states);
