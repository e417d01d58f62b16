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
// Every update is a run of its own with a name no other run has (random
// hexadecimal digits), and every file it makes in the folder carries that
// name: its part files "<name>.larkspan-part-<run>" (and
// "<name>.larkspan-part-<run>-interim"), and the journal's own part file.
// Each is made new, never over anything that stands there, so that no run
// ever removes, renames over or truncates a file it did not make.
//
// An update goes through three states, each written down before its first
// change:
// - Staging: the new contents are written beside their targets as part
//   files, and the files about to be replaced or removed are kept under
//   "<name>-<seconds>". Nothing in use has changed; cut short, the update is
//   undone: its part files and those kept copies go.
// - Commit: everything is staged and kept. First each interim content is
//   renamed onto its target (what a file stands as while the others are
//   placed: the sms.db as it reads with its log, its log emptied), then the
//   staged files are renamed into place in order, and the files to remove
//   go; cut short, the rest are done.
// - RollBack: a step failed while committing; what was done is put back
//   (each kept copy renamed onto its target), and what was staged and kept
//   goes.
//
// Each file the journal names is recognised by its size and modification
// time: when the folder has changed since (a backup made into it afresh,
// another program's change), no file is placed over what the other program
// wrote, and none of the update's is left among its files: a commit
// places nothing unless every file is as the journal left it, checked again
// before each step, and a roll-back puts back each file of its own that it
// finds and leaves every other alone.
//
// The update and its recovery hold the folder's lock (BackupFolderLock):
// the journal of an update another copy of the program is making is never
// taken for one cut short.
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

    // One file of the update: replaced, new, or removed; any of them may
    // first stand as an interim content.
    struct Entry
    {
        QString name;  // in the folder: a plain file name
        QString kept;  // where the file it replaces is kept; empty when it is new
        Stamp old;     // of the file replaced; Missing when it is new
        Stamp staged;  // of the new contents; Missing when the file goes
        Stamp interim; // of the interim content; Missing when there is none

        bool isRemoval() const { return staged.size == Stamp::Missing; }
        bool hasInterim() const { return interim.size != Stamp::Missing; }
    };

    enum class State {
        Staging,
        Commit,
        RollBack
    };

    static const QString kPartSuffix;

    // The journal of a new run, named afresh.
    explicit MbdbJournal(const QDir &folder);

    QString filePath(const QString &name) const;
    // Where this run stages the new contents of name, and its interim one.
    QString stagedPath(const QString &name) const;
    QString interimPath(const QString &name) const;

    // Writes the journal in full beside its place under this run's name and
    // renames it there, so that it is always one whole state; the first
    // write of a run never replaces a journal that stands there. Throws
    // std::runtime_error.
    void write(State state, const QList<Entry> &entries);
    // Removes the journal: the update is over.
    void remove();

    // Renames every interim content onto its target, then every staged file
    // into place and removes the files that go, in order. False when the
    // folder is not as the journal left it (failed names nothing then),
    // checked for all files first and for each again just before its step,
    // or a step failed (failed names its target); the steps done before
    // stay.
    bool place(const QList<Entry> &entries, QString *failed = nullptr);
    // Puts back what place did, in the reverse order, and removes what was
    // staged and kept for the rest. A file of another program's found where
    // the update's own or the old one should be is left as it is. False when
    // some file could not be put back (failed names its target when a step
    // failed); everything else is put back all the same.
    bool putBack(const QList<Entry> &entries, QString *failed = nullptr);

    // Finishes or undoes an update of the folder that was cut short; nothing
    // when none was, or when another copy of the program holds the folder's
    // lock, since its update is not cut short but under way. Throws
    // std::runtime_error when the folder cannot be brought to one or the
    // other; the journal then stays for the next time.
    static void recover(const QDir &folder);

    // For tests: a function called before each change an update makes in the
    // folder, so that a test can stop the process at any of them.
    static void setStepHook(void (*hook)());
    static void step();

private:
    // The journal of the run named run (empty: one written by the first
    // version of this journal, whose part files were "<name>.larkspan-part").
    MbdbJournal(const QDir &folder, const QString &run);

    QString journalPath() const;
    // Whether the entry's kept copy stands there, as large as the old file.
    bool keptAsOld(const Entry &e) const;
    // Before its step of place, as the journal left it.
    bool isWaiting(const Entry &e) const;
    // Its interim content placed, its own waiting.
    bool isInterimPlaced(const Entry &e) const;
    // After its step of place.
    bool isPlaced(const Entry &e) const;
    // Removes the part files of this run.
    void removeParts() const;

    QDir m_folder;
    QString m_run;
    bool m_written = false;
};
