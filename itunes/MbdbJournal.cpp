// SPDX-License-Identifier: GPL-3.0-or-later
#include "MbdbJournal.h"

#include <QFile>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BackupFolderLock.h"
#include "BoundedRead.h"
#include "FileUtils.h"
#include "SafePath.h"

namespace
{

const QString kJournalName = QStringLiteral("Manifest.mbdb.larkspan-journal");
const QByteArray kFirstLine = "larkspan backup update 1";
const QByteArray kLastLine = "end";

// A journal names one line per file of the update; far more than a merge
// writes.
constexpr qint64 kMaxJournalSize = qint64(64) << 20;

void (*g_stepHook)() = nullptr;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

void syncEntries(const QDir &folder)
{
    const int fd = ::open(nativePath(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Removes what stands at the path, a link as a link; a missing entry counts
// as removed.
bool unlinkEntry(const QString &path)
{
    return ::unlink(nativePath(path).constData()) == 0 || errno == ENOENT;
}

QByteArray stateName(MbdbJournal::State state)
{
    switch (state) {
    case MbdbJournal::State::Staging:
        return "staging";
    case MbdbJournal::State::Commit:
        return "commit";
    case MbdbJournal::State::RollBack:
        return "rollback";
    }
    return QByteArray();
}

QByteArray stampText(const MbdbJournal::Stamp &s)
{
    return QByteArray::number(s.size) + ' ' + QByteArray::number(s.seconds) + ' ' + QByteArray::number(s.nanoseconds);
}

bool parseStamp(const QByteArray &text, MbdbJournal::Stamp *stamp)
{
    const QList<QByteArray> parts = text.split(' ');
    if (parts.size() != 3)
        return false;
    bool ok[3] = {false, false, false};
    stamp->size = parts[0].toLongLong(&ok[0]);
    stamp->seconds = parts[1].toLongLong(&ok[1]);
    stamp->nanoseconds = parts[2].toLongLong(&ok[2]);
    return ok[0] && ok[1] && ok[2] && stamp->size >= MbdbJournal::Stamp::Missing;
}

// A kept copy is named after its file, "<name>-<digits>"; the journal may
// name no other.
bool isKeptName(const QString &kept, const QString &name)
{
    if (kept.isEmpty())
        return true;
    if (!kept.startsWith(name + QLatin1Char('-')) || kept.size() == name.size() + 1)
        return false;
    for (qsizetype i = name.size() + 1; i < kept.size(); ++i) {
        if (kept.at(i) < QLatin1Char('0') || kept.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The journal's text: false when it is not one whole journal. It comes from
// the backup folder, so every name in it is checked as a plain file name of
// the folder, as any kept name is checked to be one of its file's.
bool parseJournal(const QByteArray &text, MbdbJournal::State *state, QList<MbdbJournal::Entry> *entries)
{
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 4 || lines.first() != kFirstLine || !lines.last().isEmpty()
        || lines[lines.size() - 2] != kLastLine)
        return false;
    if (lines[1] == stateName(MbdbJournal::State::Staging))
        *state = MbdbJournal::State::Staging;
    else if (lines[1] == stateName(MbdbJournal::State::Commit))
        *state = MbdbJournal::State::Commit;
    else if (lines[1] == stateName(MbdbJournal::State::RollBack))
        *state = MbdbJournal::State::RollBack;
    else
        return false;
    for (qsizetype i = 2; i < lines.size() - 2; ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != 4)
            return false;
        MbdbJournal::Entry e;
        e.name = QString::fromUtf8(fields[0]);
        e.kept = QString::fromUtf8(fields[1]);
        if (!isSafePathComponent(e.name, Backslash::Character) || e.name == kJournalName || !isKeptName(e.kept, e.name)
            || !parseStamp(fields[2], &e.old) || !parseStamp(fields[3], &e.staged)
            || (!e.staged.isRegular() && !e.isRemoval()) || (e.old.isRegular() != !e.kept.isEmpty())
            || (e.isRemoval() && e.kept.isEmpty()))
            return false;
        entries->append(e);
    }
    return true;
}

} // namespace

const QString MbdbJournal::kPartSuffix = QStringLiteral(".larkspan-part");

MbdbJournal::Stamp MbdbJournal::Stamp::of(const QString &path)
{
    Stamp s;
    struct stat st
    {};
    if (::lstat(nativePath(path).constData(), &st) != 0)
        return s;
    if (!S_ISREG(st.st_mode)) {
        s.size = NotRegular;
        return s;
    }
    s.size = qint64(st.st_size);
    s.seconds = qint64(st.st_mtim.tv_sec);
    s.nanoseconds = qint64(st.st_mtim.tv_nsec);
    return s;
}

MbdbJournal::MbdbJournal(const QDir &folder)
    : m_folder(folder)
{}

QString MbdbJournal::filePath(const QString &name) const
{
    return m_folder.absoluteFilePath(name);
}

QString MbdbJournal::journalPath() const
{
    return filePath(kJournalName);
}

void MbdbJournal::setStepHook(void (*hook)())
{
    g_stepHook = hook;
}

void MbdbJournal::step()
{
    if (g_stepHook)
        g_stepHook();
}

void MbdbJournal::write(State state, const QList<Entry> &entries)
{
    QByteArray text = kFirstLine + '\n' + stateName(state) + '\n';
    for (const Entry &e : entries)
        text += e.name.toUtf8() + '\t' + e.kept.toUtf8() + '\t' + stampText(e.old) + '\t' + stampText(e.staged) + '\n';
    text += kLastLine + '\n';

    const QString temp = journalPath() + kPartSuffix;
    const QByteArray tempName = nativePath(temp);
    const auto cannotWrite = [&](int error) {
        ::unlink(tempName.constData());
        return std::runtime_error(
            tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(temp), qt_error_string(error)).toStdString());
    };
    step();
    // Whatever stands at the temporary name goes first: a link there would
    // have the journal written through it.
    if (!unlinkEntry(temp))
        throw cannotWrite(errno);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw cannotWrite(errno);
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw cannotWrite(error);
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw cannotWrite(errno);
    step();
    if (::rename(tempName.constData(), nativePath(journalPath()).constData()) != 0)
        throw cannotWrite(errno);
    syncEntries(m_folder);
}

void MbdbJournal::remove()
{
    step();
    if (!unlinkEntry(journalPath()))
        qWarning("Cannot remove %s", qUtf8Printable(journalPath()));
    syncEntries(m_folder);
}

bool MbdbJournal::keptAsOld(const Entry &e) const
{
    return !e.kept.isEmpty() && Stamp::of(filePath(e.kept)).size == e.old.size;
}

bool MbdbJournal::isWaiting(const Entry &e) const
{
    const Stamp target = Stamp::of(filePath(e.name));
    if (e.isRemoval())
        return target == e.old && keptAsOld(e);
    return Stamp::of(stagedPath(e.name)) == e.staged && target == e.old && (e.kept.isEmpty() || keptAsOld(e));
}

bool MbdbJournal::isPlaced(const Entry &e) const
{
    const Stamp target = Stamp::of(filePath(e.name));
    if (e.isRemoval())
        return target.size == Stamp::Missing;
    return Stamp::of(stagedPath(e.name)).size == Stamp::Missing && target == e.staged;
}

bool MbdbJournal::place(const QList<Entry> &entries, QString *failed)
{
    // Nothing is done unless every file is where the journal left it:
    // waiting beside its target, with its target and the kept copy as they
    // were, or in place already.
    for (const Entry &e : entries) {
        if (!isWaiting(e) && !isPlaced(e))
            return false;
    }
    for (const Entry &e : entries) {
        if (isPlaced(e))
            continue;
        step();
        // Once more just before the step: another program may have written
        // its own file there meanwhile, which is never replaced.
        if (!isWaiting(e))
            return false;
        const QByteArray target = nativePath(filePath(e.name));
        const bool done = e.isRemoval() ? unlinkEntry(filePath(e.name))
                                        : ::rename(nativePath(stagedPath(e.name)).constData(), target.constData()) == 0;
        if (!done) {
            if (failed)
                *failed = filePath(e.name);
            return false;
        }
    }
    syncEntries(m_folder);
    return true;
}

bool MbdbJournal::putBack(const QList<Entry> &entries, QString *failed)
{
    bool whole = true;
    const auto removeKept = [&](const Entry &e) {
        if (!keptAsOld(e))
            return true;
        step();
        return unlinkEntry(filePath(e.kept));
    };
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const Entry &e = entries.at(i);
        const QString target = filePath(e.name);
        const Stamp now = Stamp::of(target);
        const Stamp staged = e.isRemoval() ? Stamp() : Stamp::of(stagedPath(e.name));
        bool done = true;
        if (!e.isRemoval() && staged.size != Stamp::Missing) {
            // Never placed. The kept copy goes first: once the staged file
            // has gone, what is left looks put back already. A staged file
            // that is not the update's own is no part file of its own
            // either, and stays.
            done = removeKept(e);
            if (staged == e.staged) {
                step();
                done = unlinkEntry(stagedPath(e.name)) && done;
            }
            if (now != e.old)
                whole = false;
        } else if (now == e.old) {
            // Never placed or removed, or put back already: the kept copy,
            // if still there, goes.
            done = removeKept(e);
        } else if ((e.isRemoval() && now.size == Stamp::Missing) || (!e.isRemoval() && now == e.staged)) {
            step();
            // The kept copy is the old file itself, or a copy of it.
            if (e.kept.isEmpty())
                done = unlinkEntry(target);
            else if (keptAsOld(e))
                done = ::rename(nativePath(filePath(e.kept)).constData(), nativePath(target).constData()) == 0;
            else
                whole = false;
        } else {
            // Another program's file stands there: it stays, and the kept
            // copy of the file it replaced goes.
            done = removeKept(e);
            whole = false;
        }
        if (!done) {
            if (failed && failed->isEmpty())
                *failed = target;
            whole = false;
        }
    }
    syncEntries(m_folder);
    return whole;
}

void MbdbJournal::removeParts() const
{
    const QStringList names =
        m_folder.entryList({QLatin1Char('*') + kPartSuffix + QLatin1Char('*')},
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    for (const QString &name : names) {
        const QString path = filePath(name);
        struct stat st
        {};
        if (::lstat(nativePath(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        step();
        if (!unlinkEntry(path))
            qWarning("Cannot remove %s", qUtf8Printable(path));
    }
}

void MbdbJournal::recover(const QDir &folder)
{
    MbdbJournal journal(folder);
    const QString path = journal.journalPath();
    // Cut short while the first journal was written, an update leaves only
    // its part files.
    const auto noJournal = [&] {
        return Stamp::of(path).size == Stamp::Missing && Stamp::of(path + kPartSuffix).size == Stamp::Missing;
    };
    if (noJournal())
        return;
    BackupFolderLock lock(folder);
    switch (lock.tryLock()) {
    case BackupFolderLock::Result::Held:
        break;
    case BackupFolderLock::Result::Busy:
        // The update is being made by another copy of the program.
        return;
    case BackupFolderLock::Result::Unavailable:
        // No copy of the program can hold the lock either, so none is
        // updating the folder; what cannot be changed here fails below.
        qWarning("Cannot lock %s: %s", qUtf8Printable(folder.absolutePath()), qUtf8Printable(lock.error()));
        break;
    }
    if (noJournal())
        return;

    State state = State::Staging;
    QList<Entry> entries;
    QFile file;
    QByteArray text;
    if (openRegularFile(file, path) == RegularFileOpen::Opened
        && readWithin(file, kMaxJournalSize, text) == BoundedRead::Whole) {
        // A journal that is not whole tells of nothing placed yet.
        if (!parseJournal(text, &state, &entries)) {
            state = State::Staging;
            entries.clear();
        }
    }
    file.close();

    QString failed;
    switch (state) {
    case State::Staging:
        for (const Entry &e : std::as_const(entries)) {
            if (e.kept.isEmpty() || Stamp::of(journal.filePath(e.kept)).size != e.old.size)
                continue;
            step();
            unlinkEntry(journal.filePath(e.kept));
        }
        break;
    case State::Commit:
        if (!journal.place(entries, &failed) && failed.isEmpty()) {
            // The folder changed under the commit (another program wrote
            // it): what was placed goes back rather than standing among
            // the other program's files.
            journal.write(State::RollBack, entries);
            journal.putBack(entries, &failed);
        }
        break;
    case State::RollBack:
        journal.putBack(entries, &failed);
        break;
    }
    if (!failed.isEmpty())
        throw std::runtime_error(
            tr("The last change of the backup in %1 was cut short, and %2 cannot be put back "
               "in place.")
                .arg(QDir::toNativeSeparators(folder.absolutePath()), QDir::toNativeSeparators(failed))
                .toStdString());
    journal.removeParts();
    journal.remove();
}
