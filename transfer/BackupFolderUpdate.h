// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

#include "BackupFolderLock.h"
#include "MbdbJournal.h"
#include "MbdbRecord.h"
#include "StoredFileState.h"

// Changes files of a user's backup folder all together or not at all.
//
// Each new content is first written in full beside its target as a part file
// of this update's own (MbdbJournal names it), with the mode of the file it
// replaces (a file new to the folder no more open than the folder). commit()
// then keeps every file about to be replaced under "<name>-<seconds>", puts
// each interim content in place, and renames the staged files into place in
// the order they were staged, so the catalogue staged after the files it
// names switches the backup over only once everything it names is there.
// When a step of commit fails, what it had renamed is put back and the kept
// copies go again: the folder is as it was. Until commit succeeds the folder
// holds nothing new but the part files, which the destructor removes.
//
// An interim content is what a file stands as from the start of the commit
// until its turn: a reader of the folder who goes by the old catalogue then
// reads the old backup still while the files before it are placed (the
// sms.db as it reads with its log, before the log is emptied).
//
// Every step is written down beforehand in the folder's journal
// (MbdbJournal), so that an update cut short at any moment, the program
// killed, is finished or undone when the backup is next read or changed: its
// catalogue always matches its files. The first staging takes the folder's
// lock (BackupFolderLock), held until the object goes, and finishes such an
// update left from before.
//
// Files the caller read before it made the new contents are named to
// expect(): commit changes nothing unless each is still what was read, and
// no file is replaced or removed once another program has written it. No
// file the update did not make is ever removed, renamed over or written,
// but the targets it replaces, each checked just before.
class BackupFolderUpdate
{
    Q_DECLARE_TR_FUNCTIONS(BackupFolderUpdate)

public:
    // Thrown by commit when a file named to expect() is no longer what was
    // read; nothing has changed then.
    class Changed : public std::runtime_error
    {
    public:
        Changed(const QString &text, const QString &name)
            : std::runtime_error(text.toStdString())
            , m_name(name)
        {}
        // The file of the folder that changed.
        QString name() const { return m_name; }

    private:
        QString m_name;
    };

    explicit BackupFolderUpdate(const QDir &folder);
    ~BackupFolderUpdate();
    BackupFolderUpdate(const BackupFolderUpdate &) = delete;
    BackupFolderUpdate &operator=(const BackupFolderUpdate &) = delete;

    // Where a file of this name is stored in the folder.
    QString targetPath(const QString &name) const;
    bool isStaged(const QString &name) const;

    // Copies localFile as the new content of name, a plain file name of the
    // folder; staging a name again replaces what was staged for it. Returns
    // the staged file. Throws std::runtime_error "can not overwrite %1." with
    // the target's path, or the journal's error. A stop function, when
    // given, is asked between parts of the copy; a true answer ends it by
    // throwing kWorkerCancelled.
    QString stageCopy(const QString &localFile, const QString &name, const std::function<bool()> &stop = {});
    // Writes the catalogue as the new content of name (sorting the records,
    // as the writer does). Throws the writer's std::runtime_error.
    QString stageCatalogue(QList<MbdbRecord> &records, const QString &name);
    // Has commit remove the file of that name, if one stands there then.
    // Throws as stageCopy.
    void stageRemoval(const QString &name);
    // The interim content of name: a copy of localFile, or an empty file
    // with an empty path. The name must be staged as well (stageCopy or
    // stageRemoval), which says what it ends as and when. Throws as
    // stageCopy.
    void stageInterim(const QString &localFile, const QString &name, const std::function<bool()> &stop = {});

    // The file of that name (or, with a Missing stamp, its absence) is
    // what the update was made from: commit checks it first.
    void expect(const QString &name, const StoredFileState &state);

    // Puts the staged files into place and removes those staged for
    // removal. A file replaced or removed is kept under "<name>-<stamp>", or
    // the next free number of seconds after stamp when that name is taken.
    // Throws Changed when a file named to expect() is not what was read,
    // before any change; std::runtime_error "can not overwrite %1." naming
    // the file that could not be kept or placed (or the folder, when another
    // program wrote into it meanwhile), or the journal's error; the folder
    // is then as it was before (or, should even putting back fail, is put
    // back or finished when the backup is next read), but for the files
    // another program wrote, which stay as it wrote them.
    void commit(qint64 stamp);

    // The paths under which commit kept the files it replaced.
    const QStringList &keptPaths() const { return m_kept; }

private:
    [[noreturn]] void fail(const QString &target) const;
    // Another program wrote into the folder while the commit ran.
    [[noreturn]] void throwChanged() const;
    // Throws for a name that is not a plain file name; the first call takes
    // the lock and begins the journal.
    void begin(const QString &name);
    // Enters name when new, in the order of the commit.
    void enter(const QString &name);
    // Removes a part file this update made before at path.
    void dropPart(const QString &path);
    // Copies localFile (nothing: an empty file) to the new part file at path.
    void makePart(const QString &localFile, const QString &path, const QString &name,
                  const std::function<bool()> &stop);
    void removeKept(const QList<MbdbJournal::Entry> &plan) const;

    QDir m_folder;
    MbdbJournal m_journal;
    BackupFolderLock m_lock;
    QStringList m_names; // staged, in order
    QSet<QString> m_removals;
    QSet<QString> m_interims;
    QSet<QString> m_parts; // the part files this update made and has not placed
    QList<QPair<QString, StoredFileState>> m_expected;
    QStringList m_kept;
    bool m_begun = false;
    bool m_committed = false;
    // Left for the next reading of the backup to finish or put back.
    bool m_pending = false;
};
