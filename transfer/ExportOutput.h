// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QList>
#include <QSet>
#include <QString>

#include "PartFileRecord.h"

// What one export run writes, so that a cancel or an error removes exactly
// that, and a folder that existed before keeps everything it held.
//
// Files are written under fresh names beside their final ones and moved into
// place by commit, once every file is complete: until then an older file of
// the same name stays as it was, and a run that does not finish replaces
// nothing.
//
// The part files are "<final name>.part", or ".part2", ".part3", ... while
// one of that name stands there. Each is made by the run itself and written
// down (PartFileRecord), so that those of a run that was killed go at the
// start of the next export; a file of that name that the program did not
// make, or that a run still going made, is never touched.
class ExportOutput
{
public:
    ExportOutput() = default;
    ExportOutput(const ExportOutput &) = delete;
    ExportOutput &operator=(const ExportOutput &) = delete;

    // Creates the folder and its missing parents, remembering the ones it
    // made. Throws std::runtime_error naming the folder and the system's
    // reason when it cannot be made.
    void makeFolder(const QString &path);

    // folder/<base><suffix>, or folder/<base>(<n>)<suffix> with the first
    // n = 1, 2, ... when an earlier file of this run took that name (letter
    // case ignored, as on the file systems exports are often copied to).
    QString freePath(const QDir &folder, const QString &base, const QString &suffix) const;

    // The path to write the file that commit moves to finalPath: a new,
    // empty file beside it, under a name that nothing used. The first call
    // of a run first removes the part files earlier runs left. Throws
    // std::runtime_error naming finalPath when the file cannot be made.
    QString stage(const QString &finalPath);

    // Copies source to target unless something exists at target; the copy is
    // removed again by discard. False when nothing was copied.
    bool copyNew(const QString &source, const QString &target);

    // Moves every staged file onto its final path, replacing an older file
    // there. Throws std::runtime_error when a move fails.
    void commit();

    // The error of a file that could not be written: "can not write <the
    // final path>. <the system's reason>", naming the file as the user knows
    // it, never by its staged name.
    static QString cannotWrite(const QString &finalPath, const QString &reason);

    // Removes every staged file, every copy and every folder made, and the
    // files a failed commit had already moved to new names. False when
    // something could not be removed.
    bool discard();

private:
    struct Staged
    {
        QString part;
        QString final;
        qint64 madeSeconds = 0; // the empty file's modification time as made
        qint64 madeNanoseconds = 0;
    };

    // The part file as it was made: an exporter never opened it.
    static bool neverWritten(const Staged &s);

    PartFileRecord m_record;
    bool m_leftoversRemoved = false;
    QList<Staged> m_staged;
    QSet<QString> m_claimed; // final paths, folded
    QStringList m_copies;
    QStringList m_folders; // in the order made
    QStringList m_committedNew;
};
