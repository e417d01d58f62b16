// SPDX-License-Identifier: GPL-3.0-or-later
#include "MbdbJournal.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
// The first version named no run, and staged each file as
// "<name>.larkspan-part"; a journal it left is still finished or undone.
const QByteArray kFirstLineV1 = "larkspan backup update 1";
const QByteArray kFirstLine = "larkspan backup update 2";
const QByteArray kRunPrefix = "run ";
const QByteArray kLastLine = "end";
const QString kInterimSuffix = QStringLiteral("-interim");
// A run's name: this many lower-case hexadecimal digits.
constexpr int kRunDigits = 16;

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

bool isRunName(const QByteArray &run)
{
    if (run.size() != kRunDigits)
        return false;
    return std::all_of(run.cbegin(), run.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

QString newRunName()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), kRunDigits, 16, QLatin1Char('0'));
}

// What a journal says, as far as it could be read.
struct JournalText
{
    bool whole = false;
    QString run; // empty for the first version, or when the head is not whole
    MbdbJournal::State state = MbdbJournal::State::Staging;
    QList<MbdbJournal::Entry> entries;
};

// The journal's text. It comes from the backup folder, so every name in it
// is checked as a plain file name of the folder, as any kept name is checked
// to be one of its file's; a journal that is not whole tells of nothing
// placed yet, and of its run only when its head is whole.
JournalText parseJournal(const QByteArray &text)
{
    JournalText j;
    const QList<QByteArray> lines = text.split('\n');
    qsizetype at = 1;
    if (lines.first() == kFirstLine) {
        if (lines.size() < 2 || !lines[1].startsWith(kRunPrefix) || !isRunName(lines[1].mid(kRunPrefix.size())))
            return j;
        j.run = QString::fromLatin1(lines[1].mid(kRunPrefix.size()));
        at = 2;
    } else if (lines.first() != kFirstLineV1) {
        return j;
    }
    const int fieldCount = j.run.isEmpty() ? 4 : 5;
    if (lines.size() < at + 3 || !lines.last().isEmpty() || lines[lines.size() - 2] != kLastLine)
        return j;
    if (lines[at] == stateName(MbdbJournal::State::Staging))
        j.state = MbdbJournal::State::Staging;
    else if (lines[at] == stateName(MbdbJournal::State::Commit))
        j.state = MbdbJournal::State::Commit;
    else if (lines[at] == stateName(MbdbJournal::State::RollBack))
        j.state = MbdbJournal::State::RollBack;
    else
        return j;
    for (qsizetype i = at + 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        if (fields.size() != fieldCount) {
            j.entries.clear();
            return j;
        }
        MbdbJournal::Entry e;
        e.name = QString::fromUtf8(fields[0]);
        e.kept = QString::fromUtf8(fields[1]);
        if (!isSafePathComponent(e.name, Backslash::Character) || e.name == kJournalName || !isKeptName(e.kept, e.name)
            || !parseStamp(fields[2], &e.old) || !parseStamp(fields[3], &e.staged)
            || (fieldCount == 5 && !parseStamp(fields[4], &e.interim)) || (!e.staged.isRegular() && !e.isRemoval())
            || (!e.interim.isRegular() && e.hasInterim()) || (e.old.isRegular() != !e.kept.isEmpty())
            || (e.isRemoval() && e.kept.isEmpty())) {
            j.entries.clear();
            return j;
        }
        j.entries.append(e);
    }
    j.whole = true;
    return j;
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
    , m_run(newRunName())
{}

MbdbJournal::MbdbJournal(const QDir &folder, const QString &run)
    : m_folder(folder)
    , m_run(run)
    // The journal of a run cut short stands there already: it is taken over.
    , m_written(true)
{}

QString MbdbJournal::filePath(const QString &name) const
{
    return m_folder.absoluteFilePath(name);
}

QString MbdbJournal::stagedPath(const QString &name) const
{
    if (m_run.isEmpty())
        return filePath(name) + kPartSuffix;
    return filePath(name) + kPartSuffix + QLatin1Char('-') + m_run;
}

QString MbdbJournal::interimPath(const QString &name) const
{
    return stagedPath(name) + kInterimSuffix;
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
    // A run of the first version is finished in its own words.
    QByteArray text = m_run.isEmpty() ? kFirstLineV1 + '\n' : kFirstLine + '\n' + kRunPrefix + m_run.toLatin1() + '\n';
    text += stateName(state) + '\n';
    for (const Entry &e : entries) {
        text += e.name.toUtf8() + '\t' + e.kept.toUtf8() + '\t' + stampText(e.old) + '\t' + stampText(e.staged);
        if (!m_run.isEmpty())
            text += '\t' + stampText(e.interim);
        text += '\n';
    }
    text += kLastLine + '\n';

    // The run's own part file, made new: nothing of anyone else's is
    // removed or written through.
    const QString temp = stagedPath(kJournalName);
    const QByteArray tempName = nativePath(temp);
    bool made = false;
    const auto cannotWrite = [&](int error) {
        if (made)
            ::unlink(tempName.constData());
        return std::runtime_error(
            tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(temp), qt_error_string(error)).toStdString());
    };
    step();
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw cannotWrite(errno);
    made = true;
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
    const QByteArray target = nativePath(journalPath());
    if (!m_written) {
        // The first journal of a run stands where none does: one that does
        // is another run's, which is never replaced.
        if (::renameat2(AT_FDCWD, tempName.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                throw cannotWrite(errno);
            // A file system without the means: a link cannot replace either.
            if (::link(tempName.constData(), target.constData()) != 0)
                throw cannotWrite(errno);
            ::unlink(tempName.constData());
        }
        m_written = true;
    } else if (::rename(tempName.constData(), target.constData()) != 0) {
        throw cannotWrite(errno);
    }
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
    if (Stamp::of(filePath(e.name)) != e.old || (!e.kept.isEmpty() && !keptAsOld(e)))
        return false;
    if (e.hasInterim() && Stamp::of(interimPath(e.name)) != e.interim)
        return false;
    return e.isRemoval() || Stamp::of(stagedPath(e.name)) == e.staged;
}

bool MbdbJournal::isInterimPlaced(const Entry &e) const
{
    if (!e.hasInterim() || Stamp::of(filePath(e.name)) != e.interim
        || Stamp::of(interimPath(e.name)).size != Stamp::Missing)
        return false;
    return e.isRemoval() || Stamp::of(stagedPath(e.name)) == e.staged;
}

bool MbdbJournal::isPlaced(const Entry &e) const
{
    const Stamp target = Stamp::of(filePath(e.name));
    if (e.hasInterim() && Stamp::of(interimPath(e.name)).size != Stamp::Missing)
        return false;
    if (e.isRemoval())
        return target.size == Stamp::Missing;
    return Stamp::of(stagedPath(e.name)).size == Stamp::Missing && target == e.staged;
}

bool MbdbJournal::place(const QList<Entry> &entries, QString *failed)
{
    // Nothing is done unless every file is where the journal left it:
    // waiting beside its target, with its target and the kept copy as they
    // were, its interim content in place, or in place already.
    for (const Entry &e : entries) {
        if (!isWaiting(e) && !isInterimPlaced(e) && !isPlaced(e))
            return false;
    }
    const auto fail = [&](const Entry &e) {
        if (failed)
            *failed = filePath(e.name);
        return false;
    };
    // The interim contents first: each target stands as it reads until
    // its turn comes.
    for (const Entry &e : entries) {
        if (!e.hasInterim() || !isWaiting(e))
            continue;
        step();
        // Once more just before the step: another program may have written
        // its own file there meanwhile, which is never replaced.
        if (!isWaiting(e))
            return false;
        if (::rename(nativePath(interimPath(e.name)).constData(), nativePath(filePath(e.name)).constData()) != 0)
            return fail(e);
    }
    for (const Entry &e : entries) {
        if (isPlaced(e))
            continue;
        step();
        if (e.hasInterim() ? !isInterimPlaced(e) : !isWaiting(e))
            return false;
        const QByteArray target = nativePath(filePath(e.name));
        const bool done = e.isRemoval() ? unlinkEntry(filePath(e.name))
                                        : ::rename(nativePath(stagedPath(e.name)).constData(), target.constData()) == 0;
        if (!done)
            return fail(e);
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
    const auto removeOwn = [&](const QString &path, const Stamp &made) {
        if (made.size == Stamp::Missing || Stamp::of(path) != made)
            return true;
        step();
        return unlinkEntry(path);
    };
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const Entry &e = entries.at(i);
        const QString target = filePath(e.name);
        const Stamp now = Stamp::of(target);
        bool done = true;
        if (now == e.old) {
            // Never placed, or put back already: the kept copy, if still
            // there, goes. It goes first: once the part files have gone,
            // what is left looks put back already.
            done = removeKept(e);
        } else if ((e.isRemoval() ? now.size == Stamp::Missing : now == e.staged)
                   || (e.hasInterim() && now == e.interim)) {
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
        // What was staged and never placed goes; a part file that is not
        // the update's own stays.
        if (!e.isRemoval())
            done = removeOwn(stagedPath(e.name), e.staged) && done;
        done = removeOwn(interimPath(e.name), e.interim) && done;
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
    // The run's own: "<name>.larkspan-part-<run>" and its interim, or the
    // first version's "<name>.larkspan-part".
    const QString pattern = m_run.isEmpty()
        ? QLatin1Char('*') + kPartSuffix
        : QLatin1Char('*') + kPartSuffix + QLatin1Char('-') + m_run + QLatin1Char('*');
    const QStringList names = m_folder.entryList(
        {pattern}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive);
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
    MbdbJournal found(folder, QString());
    const QString path = found.journalPath();
    // Cut short while its first journal was written, a run leaves only the
    // journal's part file, under its run's name.
    const QString journalParts = kJournalName + kPartSuffix + QLatin1Char('*');
    const auto leftJournalParts = [&] {
        return folder.entryList({journalParts}, QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    };
    const auto noJournal = [&] { return Stamp::of(path).size == Stamp::Missing && leftJournalParts().isEmpty(); };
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

    JournalText j;
    QFile file;
    QByteArray text;
    if (openRegularFile(file, path) == RegularFileOpen::Opened
        && readWithin(file, kMaxJournalSize, text) == BoundedRead::Whole)
        j = parseJournal(text);
    file.close();
    // A journal that is not whole tells of nothing placed yet; one whose
    // head cannot be read names no run whose part files could be known.
    if (!j.whole) {
        j.state = State::Staging;
        j.entries.clear();
    }
    MbdbJournal journal(folder, j.run);
    // The journal part files of runs cut short (no run holds the lock) go
    // first: the journal may have to be written again below.
    for (const QString &name : leftJournalParts()) {
        step();
        unlinkEntry(journal.filePath(name));
    }

    QString failed;
    switch (j.state) {
    case State::Staging:
        for (const Entry &e : std::as_const(j.entries)) {
            if (e.kept.isEmpty() || Stamp::of(journal.filePath(e.kept)).size != e.old.size)
                continue;
            step();
            unlinkEntry(journal.filePath(e.kept));
        }
        break;
    case State::Commit:
        if (!journal.place(j.entries, &failed) && failed.isEmpty()) {
            // The folder changed under the commit (another program wrote
            // it): what was placed goes back rather than standing among
            // the other program's files.
            journal.write(State::RollBack, j.entries);
            journal.putBack(j.entries, &failed);
        }
        break;
    case State::RollBack:
        journal.putBack(j.entries, &failed);
        break;
    }
    if (!failed.isEmpty())
        throw std::runtime_error(
            tr("The last change of the backup in %1 was cut short, and %2 cannot be put back "
               "in place.")
                .arg(QDir::toNativeSeparators(folder.absolutePath()), QDir::toNativeSeparators(failed))
                .toStdString());
    // Without a journal that names its run, the part files left are known
    // only by the first version's names, which no run makes any more.
    journal.removeParts();
    journal.remove();
}
