// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoredFileState.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Errors.h"

namespace
{

// Reads of a file that keeps changing under them before giving up.
constexpr int kReadAttempts = 3;
// Each read asks for at most this many bytes, 1 MiB, so a stop check falls every 16 MiB.
constexpr qint64 kBufferSize = qint64(1) << 20;
// Buffers read between two questions to the stop function: a fraction of
// a second even from a slow disk.
constexpr qint64 kPartsPerStopCheck = 16;

QString tr(const char *text)
{
    return QCoreApplication::translate("StoredFileState", text);
}

// Both sides of each comparison below are built this way, so a file counts as unchanged only when
// its size and its modification time to the nanosecond match.
MbdbJournal::Stamp stampOf(const struct stat &st)
{
    MbdbJournal::Stamp s;
    s.size = qint64(st.st_size);
    s.seconds = qint64(st.st_mtim.tv_sec);
    s.nanoseconds = qint64(st.st_mtim.tv_nsec);
    return s;
}

[[noreturn]] void cannotRead(const QString &path, int error)
{
    throw std::runtime_error(
        tr("%1 cannot be read: %2").arg(QDir::toNativeSeparators(path), qt_error_string(error)).toStdString());
}

[[noreturn]] void cannotWrite(const QString &path, int error)
{
    throw std::runtime_error(
        tr("%1 cannot be written: %2").arg(QDir::toNativeSeparators(path), qt_error_string(error)).toStdString());
}

// One pass over the open file: its digest, and its bytes into out when
// that is open. False when a read or write failed (errno tells which), or
// stop said so (*stopped then).
bool readAll(int in, int out, QCryptographicHash &hash, bool *writeFailed, const std::function<bool()> &stop,
             bool *stopped)
{
    QByteArray buffer(int(kBufferSize), Qt::Uninitialized);
    for (qint64 parts = 1;; ++parts) {
        // parts starts at 1, so stop is first asked before the 16th read, after 15 MiB, and then
        // every 16 MiB.
        if (stop && parts % kPartsPerStopCheck == 0 && stop()) {
            *stopped = true;
            return false;
        }
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        hash.addData(QByteArrayView(buffer.constData(), n));
        // The loop is skipped when out is -1. A short write goes round again from where it
        // stopped.
        for (ssize_t done = 0; out >= 0 && done < n;) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write of zero bytes makes no progress, and errno is not set by it; EIO gives
                // the caller's message a reason.
                if (w == 0)
                    errno = EIO;
                *writeFailed = true;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

StoredFileState readStoredFile(const QString &path, const QString &copyTo, const std::function<bool()> &stop)
{
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0;; ++attempt) {
        StoredFileState state;
        state.stamp = MbdbJournal::Stamp::of(path);
        if (!state.stamp.isRegular())
            return state;
        // O_NOFOLLOW fails with ELOOP on a link. O_NONBLOCK keeps the open from waiting when a
        // FIFO was put at the path after the stamp was taken; fstat below then refuses anything
        // not regular.
        const int in = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (in < 0) {
            // The next attempt takes the stamp again and returns it if the entry is now missing or
            // not regular.
            if (errno == ENOENT || errno == ELOOP)
                continue; // gone, or replaced by a link, since: looked at again
            cannotRead(path, errno);
        }
        struct stat before
        {};
        if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
            const int error = errno;
            ::close(in);
            if (attempt + 1 < kReadAttempts)
                continue;
            cannotRead(path, error);
        }
        int out = -1;
        const QByteArray copy = QFile::encodeName(copyTo);
        if (!copyTo.isEmpty()) {
            // O_EXCL refuses a file already there, so an existing file is never overwritten or
            // followed into.
            out = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out < 0) {
                const int error = errno;
                ::close(in);
                cannotWrite(copyTo, error);
            }
        }
        QCryptographicHash hash(QCryptographicHash::Sha1);
        bool writeFailed = false;
        bool stopped = false;
        const bool ok = readAll(in, out, hash, &writeFailed, stop, &stopped);
        // Kept before fstat and close can change errno.
        const int error = errno;
        struct stat after
        {};
        // Both checks are needed: fstat on the descriptor sees writes to the file that was read,
        // and the stamp of the path sees that file renamed away or replaced by another.
        const bool unchanged = ::fstat(in, &after) == 0 && stampOf(after) == stampOf(before)
            && MbdbJournal::Stamp::of(path) == stampOf(before);
        ::close(in);
        // Closing may report a write error held back until then. It is only reported here when the
        // pass itself succeeded; otherwise the earlier error is the one reported.
        if (out >= 0 && ::close(out) != 0 && ok) {
            const int closeError = errno;
            ::unlink(copy.constData());
            cannotWrite(copyTo, closeError);
        }
        if (!ok || !unchanged) {
            if (out >= 0)
                ::unlink(copy.constData());
            if (stopped)
                throw kWorkerCancelled;
            if (!ok && writeFailed)
                cannotWrite(copyTo, error);
            if (!ok)
                cannotRead(path, error);
            if (attempt + 1 >= kReadAttempts)
                throw std::runtime_error(
                    tr("%1 keeps changing while it is read.").arg(QDir::toNativeSeparators(path)).toStdString());
            continue;
        }
        // Taken from the descriptor rather than from the stamp at the top of the loop, so it
        // describes the very file whose bytes were hashed.
        state.stamp = stampOf(before);
        state.sha1 = hash.result();
        return state;
    }
}

QStringList changedStoredFiles(const QDir &folder, const StoredFileStates &states)
{
    QStringList changed;
    for (const auto &[name, state] : states) {
        const QString path = folder.absoluteFilePath(name);
        // The cheap stamp check comes first. Only a regular file whose stamp still matches is read
        // again to compare its digest.
        if (MbdbJournal::Stamp::of(path) != state.stamp || (state.stamp.isRegular() && readStoredFile(path) != state))
            changed << name;
    }
    return changed;
}
