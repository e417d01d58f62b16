// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "Errors.h"
#include "FileUtils.h"

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("ExportOutput", text);
}

// A symbolic link whose target is gone still counts as occupying its name, because
// QFileInfo::exists follows links.
bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void ExportOutput::makeFolder(const QString &path)
{
    // Made one level at a time, so that each folder this run made is known.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Walks up from the cleaned absolute path and collects the missing levels outermost first. For
    // example, when only /a exists, /a/b/c gives [/a/b, /a/b/c]. At the root the parent equals the
    // path itself, which ends the walk.
    QStringList missing;
    QString at = QDir::cleanPath(absolute);
    while (!at.isEmpty() && !existsAt(at)) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    // When the nearest existing level is a file, the call throws with ENOTDIR before it creates
    // anything.
    if (existsAt(at) && !QFileInfo(at).isDir())
        throwError(tr("can not create folder %1. %2")
                       .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(ENOTDIR))));
    for (const QString &folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0)
            throwError(tr("can not create folder %1. %2")
                           .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
        // Each level is recorded as soon as it is made, so discard still removes it if a deeper
        // mkdir then fails.
        m_folders.append(folder);
    }
}

QString ExportOutput::freePath(const QDir &folder, const QString &base, const QString &suffix) const
{
    QString path = folder.filePath(base + suffix);
    // Only final paths that this run has already staged count as taken. An older file on disk at
    // that name is replaced by commit. With "Chat.txt" claimed, base "chat" gives "chat(1).txt".
    for (int n = 1; m_claimed.contains(path.toCaseFolded()); ++n)
        path = folder.filePath(QStringLiteral("%1(%2)").arg(base).arg(n) + suffix);
    return path;
}

QString ExportOutput::stage(const QString &finalPath)
{
    if (!m_leftoversRemoved) {
        m_leftoversRemoved = true;
        PartFileRecord::removeLeftovers();
    }
    QString part = finalPath + QStringLiteral(".part");
    // Tries ".part", then ".part2", ".part3" and so on. A name that exists, or one another process
    // created between the check and create (EEXIST), moves on to the next; any other failure
    // throws.
    for (int n = 2;; ++n) {
        if (!existsAt(part)) {
            if (m_record.create(part))
                break;
            if (errno != EEXIST)
                throwError(cannotWrite(finalPath, QString::fromLocal8Bit(std::strerror(errno))));
        }
        part = finalPath + QStringLiteral(".part%1").arg(n);
    }
    // The new empty file's modification time is kept so that neverWritten can tell an untouched
    // part file apart.
    struct stat st
    {};
    Staged staged{part, finalPath};
    if (::stat(QFile::encodeName(part).constData(), &st) == 0) {
        staged.madeSeconds = qint64(st.st_mtim.tv_sec);
        staged.madeNanoseconds = qint64(st.st_mtim.tv_nsec);
    }
    m_staged.append(staged);
    m_claimed.insert(finalPath.toCaseFolded());
    return part;
}

bool ExportOutput::neverWritten(const Staged &s)
{
    struct stat st
    {};
    // If lstat fails, the file is treated as written.
    return ::lstat(QFile::encodeName(s.part).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0
        && qint64(st.st_mtim.tv_sec) == s.madeSeconds && qint64(st.st_mtim.tv_nsec) == s.madeNanoseconds;
}

bool ExportOutput::copyNew(const QString &source, const QString &target)
{
    if (existsAt(target) || !QFile::copy(source, target))
        return false;
    m_copies.append(target);
    return true;
}

void ExportOutput::commit()
{
    while (!m_staged.isEmpty()) {
        // An entry leaves m_staged only after it is handled. If a rename throws, that entry and
        // the ones after it stay staged for discard.
        const Staged s = m_staged.first();
        if (!existsAt(s.part) || neverWritten(s)) {
            // Never written (an exporter that opens nothing): nothing to place.
            if (existsAt(s.part) && !QFile::remove(s.part))
                throwError(cannotWrite(s.final, QString::fromLocal8Bit(std::strerror(errno))));
            m_staged.removeFirst();
            continue;
        }
        // This is checked before the rename, so only files that were new go into m_committedNew
        // and discard never deletes a file that an older export left there.
        const bool replaces = existsAt(s.final);
        // rename replaces the older file in one step, never leaving the name
        // without a file.
        if (std::rename(QFile::encodeName(s.part).constData(), QFile::encodeName(s.final).constData()) != 0) {
            throwError(cannotWrite(s.final, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (!replaces)
            m_committedNew.append(s.final);
        m_staged.removeFirst();
    }
}

QString ExportOutput::cannotWrite(const QString &finalPath, const QString &reason)
{
    return tr("can not write %1. %2").arg(QDir::toNativeSeparators(finalPath), reason);
}

bool ExportOutput::discard()
{
    // Removal keeps going past failures and reports them once, at the end.
    bool ok = true;
    for (const Staged &s : std::as_const(m_staged)) {
        if (existsAt(s.part) && !QFile::remove(s.part))
            ok = false;
    }
    m_staged.clear();
    for (const QString &path : std::as_const(m_committedNew) + m_copies) {
        if (existsAt(path) && !QFile::remove(path))
            ok = false;
    }
    m_committedNew.clear();
    m_copies.clear();
    // Innermost first; each was made by this run, with everything in it.
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it) {
        if (!removeDirRecursively(*it))
            ok = false;
    }
    m_folders.clear();
    return ok;
}
