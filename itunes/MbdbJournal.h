// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QString>

// The journal of an update of a backup folder: several of its files and its
// catalogue, Manifest.mbdb, replaced together. It lies beside the catalogue
// while the update runs, so that an update cut short at any moment (the
// program killed, the machine off) is finished, or undone, the next time the
// backup is read or changed (recover): the catalogue and the files it
// describes always belong together.
//
// An update goes through three states, each written down before its first
// change:
// - Staging: the new contents are written beside their targets, each under
//   its name followed by ".larkspan-part", and the files about to be
//   replaced are kept under "<name>-<seconds>". Nothing in use has changed;
//   cut short, the update is undone: the part files and those kept copies go.
// - Commit: everything is staged and kept. The staged files are renamed into
//   place in order, the catalogue last; cut short, the rest are renamed.
// - RollBack: a rename failed while committing; what was renamed is put
//   back (each kept copy renamed onto its target), and what was staged and
//   kept goes.
//
// Each file the journal names is recognised by its size and modification
// time: when the folder has changed since (a backup made into it afresh),
// nothing the journal tells of is done but the removal of its part files.
class MbdbJournal
{
    Q_DECLARE_TR_FUNCTIONS(MbdbJournal)

public:
    // What stands at a path, as far as telling files apart goes.
    struct Stamp
    {
        static constexpr qint64 Missing = -1;
        static constexpr qint64 NotRegular = -2;

        // Of the entry itself, a link not followed.
        static Stamp of(const QString &path);
        bool isRegular() const { return size >= 0; }
        bool operator==(const Stamp &other) const
        {
            return size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds;
        }
        bool operator!=(const Stamp &other) const { return !(*this == other); }

        qint64 size = Missing; // or NotRegular
        qint64 seconds = 0;    // modification time
        qint64 nanoseconds = 0;
    };

    // One file of the update.
    struct Entry
    {
        QString name; // in the folder: a plain file name
        QString kept; // where the file it replaces is kept; empty when it is new
        Stamp old;    // of the file replaced; Missing when it is new
        Stamp staged; // of the new contents
    };

    enum class State {
        Staging,
        Commit,
        RollBack
    };

    static const QString kPartSuffix;

    explicit MbdbJournal(const QDir &folder);

    QString filePath(const QString &name) const;
    QString stagedPath(const QString &name) const { return filePath(name) + kPartSuffix; }

    // Writes the journal in full beside its place and renames it there, so
    // that it is always one whole state. Throws std::runtime_error.
    void write(State state, const QList<Entry> &entries);
    // Removes the journal: the update is over.
    void remove();

    // Renames every staged file into place, in order. False when the folder
    // is not as the journal left it (failed names nothing then) or a rename
    // failed (failed names its target); the files renamed before stay.
    bool place(const QList<Entry> &entries, QString *failed = nullptr);
    // Puts back what place renamed, in the reverse order, and removes what
    // was staged and kept for the rest. False as for place.
    bool putBack(const QList<Entry> &entries, QString *failed = nullptr);

    // Finishes or undoes an update of the folder that was cut short; nothing
    // when none was. Throws std::runtime_error when the folder cannot be
    // brought to one or the other; the journal then stays for the next time.
    static void recover(const QDir &folder);

    // For tests: a function called before each change an update makes in the
    // folder, so that a test can stop the process at any of them.
    static void setStepHook(void (*hook)());
    static void step();

private:
    QString journalPath() const;
    void removeParts() const;

    QDir m_folder;
};
