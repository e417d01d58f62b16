// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupFolderUpdate.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Errors.h"
#include "FileTimes.h"
#include "MbdbFile.h"
#include "SafePath.h"
#include "StoredFileState.h"
#include "WholeFileCopy.h"

namespace
{

// Kept names tried after the stamp before giving up: more runs than this
// within one stretch of seconds do not happen.
constexpr int kKeptNameTries = 1000;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Whether anything, a dangling link included, stands at the path.
bool entryExists(const QString &path)
{
    struct stat st
    {};
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

// The name under which the file at target is to be kept, target-<seconds>:
// the first free number from stamp on. Empty when none is.
QString freeKeptName(const QString &target, qint64 stamp)
{
    for (int k = 0; k < kKeptNameTries; ++k) {
        const QString kept = target + QLatin1Char('-') + QString::number(stamp + k);
        if (!entryExists(kept))
            return QFileInfo(kept).fileName();
    }
    return QString();
}

// Keeps the file at target under kept. A hard link keeps the very same file
// without copying a database of hundreds of megabytes; where the file system
// has no links the file is copied, with its modification time.
bool keepOld(const QString &target, const QString &kept)
{
    if (::link(nativePath(target).constData(), nativePath(kept).constData()) == 0)
        return true;
    if (errno == EEXIST || !copyWholeFile(target, kept))
        return false;
    setFileTimes(kept, fileModifiedTime(target));
    return true;
}

// A new content is no more open than the file it replaces, or, for a file
// new to the folder, than the folder itself: a backup kept for the user
// alone stays so. A file system that keeps no modes is left as it is.
void matchMode(const QString &staged, const QString &target, const QString &folder)
{
    struct stat st
    {};
    const QByteArray path = nativePath(staged);
    if (::stat(nativePath(target).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        (void)::chmod(path.constData(), st.st_mode & 0777);
        return;
    }
    struct stat dir
    {};
    struct stat own
    {};
    if (::stat(nativePath(folder).constData(), &dir) == 0 && ::stat(path.constData(), &own) == 0)
        (void)::chmod(path.constData(), own.st_mode & dir.st_mode & 0666);
}

} // namespace

BackupFolderUpdate::BackupFolderUpdate(const QDir &folder)
    : m_folder(folder)
    , m_journal(folder)
    , m_lock(folder)
{}

BackupFolderUpdate::~BackupFolderUpdate()
{
    if (m_committed || m_pending || !m_begun)
        return;
    for (const QString &part : std::as_const(m_parts))
        QFile::remove(part);
    m_journal.remove();
}

QString BackupFolderUpdate::targetPath(const QString &name) const
{
    return m_folder.absoluteFilePath(name);
}

bool BackupFolderUpdate::isStaged(const QString &name) const
{
    return m_names.contains(name);
}

void BackupFolderUpdate::fail(const QString &target) const
{
    throw std::runtime_error(tr("can not overwrite %1.").arg(QDir::toNativeSeparators(target)).toStdString());
}

void BackupFolderUpdate::begin(const QString &name)
{
    Q_ASSERT(!m_committed);
    // Only names the caller made (file ids, the catalogue's) come here; a
    // name that could lead out of the folder, or that the journal could not
    // hold on one line, is refused all the same.
    if (!isSafePathComponent(name, Backslash::Character) || name.contains(QLatin1Char('\t'))
        || name.contains(QLatin1Char('\n')))
        fail(targetPath(name));
    if (m_begun)
        return;
    const QString folder = QDir::toNativeSeparators(m_folder.absolutePath());
    switch (m_lock.tryLock()) {
    case BackupFolderLock::Result::Held:
        break;
    case BackupFolderLock::Result::Busy:
        throw std::runtime_error(tr("The backup in %1 is being changed by another copy of this program. Try "
                                    "again once it has finished.")
                                     .arg(folder)
                                     .toStdString());
    case BackupFolderLock::Result::Unavailable:
        throw std::runtime_error(
            tr("The backup in %1 cannot be locked for writing: %2").arg(folder, m_lock.error()).toStdString());
    }
    // An update cut short before is finished first, and this one is
    // written down before anything is staged.
    MbdbJournal::recover(m_folder);
    m_journal.write(MbdbJournal::State::Staging, {});
    m_begun = true;
}

void BackupFolderUpdate::enter(const QString &name)
{
    begin(name);
    if (!m_names.contains(name))
        m_names.append(name);
}

void BackupFolderUpdate::dropPart(const QString &path)
{
    if (!m_parts.contains(path))
        return;
    MbdbJournal::step();
    if (!QFile::remove(path) && entryExists(path))
        fail(path);
    m_parts.remove(path);
}

void BackupFolderUpdate::makePart(const QString &localFile, const QString &path, const QString &name,
                                  const std::function<bool()> &stop)
{
    // What this update staged there before goes; anything else at the
    // name (there is nothing, the name being this update's own) stays, and
    // the staging fails.
    dropPart(path);
    MbdbJournal::step();
    if (localFile.isEmpty()) {
        const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(targetPath(name));
        m_parts.insert(path);
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced)
            fail(targetPath(name));
    } else if (!copyWholeFile(localFile, path, stop)) {
        if (stop && stop())
            throw kWorkerCancelled;
        fail(targetPath(name));
    } else {
        m_parts.insert(path);
    }
    matchMode(path, targetPath(name), m_folder.absolutePath());
}

void BackupFolderUpdate::stageRemoval(const QString &name)
{
    enter(name);
    m_removals.insert(name);
    // What this update staged for the name before goes.
    dropPart(m_journal.stagedPath(name));
}

void BackupFolderUpdate::stageInterim(const QString &localFile, const QString &name, const std::function<bool()> &stop)
{
    begin(name);
    makePart(localFile, m_journal.interimPath(name), name, stop);
    m_interims.insert(name);
}

void BackupFolderUpdate::expect(const QString &name, const StoredFileState &state)
{
    for (auto &e : m_expected) {
        if (e.first == name) {
            e.second = state;
            return;
        }
    }
    m_expected.append({name, state});
}

QString BackupFolderUpdate::stageCopy(const QString &localFile, const QString &name, const std::function<bool()> &stop)
{
    enter(name);
    m_removals.remove(name);
    const QString staged = m_journal.stagedPath(name);
    makePart(localFile, staged, name, stop);
    return staged;
}

QString BackupFolderUpdate::stageCatalogue(QList<MbdbRecord> &records, const QString &name)
{
    enter(name);
    m_removals.remove(name);
    const QString staged = m_journal.stagedPath(name);
    dropPart(staged);
    MbdbJournal::step();
    QFile file(staged);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(targetPath(name));
    m_parts.insert(staged);
    writeMbdb(records, file);
    if (!file.flush() || ::fsync(file.handle()) != 0)
        fail(targetPath(name));
    file.close();
    matchMode(staged, targetPath(name), m_folder.absolutePath());
    return staged;
}

void BackupFolderUpdate::throwChanged() const
{
    throw Changed(tr("The backup in %1 was changed by another program while it was being updated. Nothing of the "
                     "update was left in it.")
                      .arg(QDir::toNativeSeparators(m_folder.absolutePath())),
                  QString());
}

void BackupFolderUpdate::removeKept(const QList<MbdbJournal::Entry> &plan) const
{
    for (const MbdbJournal::Entry &e : plan) {
        if (!e.kept.isEmpty())
            QFile::remove(m_journal.filePath(e.kept));
    }
}

void BackupFolderUpdate::commit(qint64 stamp)
{
    Q_ASSERT(!m_committed);
    if (!m_begun) {
        m_committed = true;
        return;
    }
    // What each file is now, and where the one it replaces is to be kept.
    QList<MbdbJournal::Entry> plan;
    for (const QString &name : std::as_const(m_interims)) {
        if (!m_names.contains(name))
            fail(targetPath(name));
    }
    for (const QString &name : std::as_const(m_names)) {
        MbdbJournal::Entry e;
        e.name = name;
        const bool removal = m_removals.contains(name);
        if (!removal)
            e.staged = MbdbJournal::Stamp::of(m_journal.stagedPath(name));
        if (m_interims.contains(name))
            e.interim = MbdbJournal::Stamp::of(m_journal.interimPath(name));
        e.old = MbdbJournal::Stamp::of(targetPath(name));
        if ((!removal && !e.staged.isRegular()) || (m_interims.contains(name) && !e.interim.isRegular())
            || e.old.size == MbdbJournal::Stamp::NotRegular)
            fail(targetPath(name));
        if (removal && !e.old.isRegular()) {
            // Nothing there to remove, nor to stand as anything first.
            dropPart(m_journal.interimPath(name));
            continue;
        }
        if (e.old.isRegular()) {
            e.kept = freeKeptName(targetPath(name), stamp);
            if (e.kept.isEmpty())
                fail(targetPath(name));
        }
        plan.append(e);
    }

    // Nothing changes unless the files the update was made from are as they
    // were read: the stamps the journal goes by, then the contents.
    for (const auto &[name, state] : std::as_const(m_expected)) {
        MbdbJournal::Stamp now = MbdbJournal::Stamp::of(targetPath(name));
        for (const MbdbJournal::Entry &e : std::as_const(plan)) {
            if (e.name == name)
                now = e.old;
        }
        if (now != state.stamp || (now.isRegular() && readStoredFile(targetPath(name)) != state))
            throw Changed(tr("The backup in %1 was changed by another program while it was being updated: %2 is "
                             "not as it was read. Nothing was changed.")
                              .arg(QDir::toNativeSeparators(m_folder.absolutePath()), name),
                          name);
    }

    // The kept copies are written down before they are made, so that an
    // update cut short now loses them again.
    m_journal.write(MbdbJournal::State::Staging, plan);
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const MbdbJournal::Entry &e = plan.at(i);
        if (e.kept.isEmpty())
            continue;
        MbdbJournal::step();
        // What is kept is the file planned for, not one another program
        // wrote there since.
        if (MbdbJournal::Stamp::of(targetPath(e.name)) != e.old) {
            removeKept(plan.mid(0, i));
            throwChanged();
        }
        if (!keepOld(targetPath(e.name), m_journal.filePath(e.kept))) {
            removeKept(plan.mid(0, i));
            fail(targetPath(e.name));
        }
        if (MbdbJournal::Stamp::of(targetPath(e.name)) != e.old) {
            removeKept(plan.mid(0, i + 1));
            throwChanged();
        }
    }
    syncFolder(m_folder.absolutePath(), FolderSync::Entries);

    // Once the journal says so, the update is made: now, or at the next
    // reading of the backup should this process end on the way.
    try {
        m_journal.write(MbdbJournal::State::Commit, plan);
    } catch (const std::exception &) {
        removeKept(plan);
        throw;
    }
    // From here on the journal alone knows how far the update got: left
    // behind for the next reading however this call ends.
    m_pending = true;
    QString failed;
    if (!m_journal.place(plan, &failed)) {
        // Without a failed step, the folder was written by another program
        // while the files were placed.
        const bool changed = failed.isEmpty();
        bool putBack = false;
        QString notPutBack;
        try {
            m_journal.write(MbdbJournal::State::RollBack, plan);
            putBack = m_journal.putBack(plan, &notPutBack);
        } catch (const std::exception &e) {
            qWarning("%s", e.what());
        }
        // A file of the other program's where one of the update's should
        // be put back is the other program's change, and stays so.
        if (putBack || (changed && notPutBack.isEmpty())) {
            m_journal.remove();
            m_pending = false;
        } else {
            // The journal stays, and the next reading of the backup tries
            // again.
            qWarning("BackupFolderUpdate can not put back %s", qUtf8Printable(m_folder.absolutePath()));
        }
        if (changed)
            throwChanged();
        fail(failed);
    }
    m_journal.remove();
    m_pending = false;
    m_committed = true;
    m_parts.clear();
    m_kept.clear();
    for (const MbdbJournal::Entry &e : std::as_const(plan)) {
        if (!e.kept.isEmpty())
            m_kept.append(m_journal.filePath(e.kept));
    }
}
