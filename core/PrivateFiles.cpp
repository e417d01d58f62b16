// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A mode ANDed with kOthersBits is zero only when group and others have no access at all.
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kOthersBits = 0077;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// A link to a folder counts: a user may have put the folder elsewhere.
bool isFolder(const QByteArray &path)
{
    struct stat st
    {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool makePrivateDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing folders, outermost last.
    QStringList missing;
    // QFileInfo::exists follows links, so a dangling link reads as missing; the isSymLink test
    // stops the walk there. For /a/b/c with only /a there, missing ends as /a/b, /a/b/c.
    for (QString at = absolute; !QFileInfo::exists(at) && !QFileInfo(at).isSymLink();) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        // The root is its own parent.
        if (parent == at)
            break;
        at = parent;
    }
    bool ok = true;
    for (const QString &folder : std::as_const(missing)) {
        const QByteArray native = nativePath(folder);
        // EEXIST is let through, as the folder may have appeared since the walk; any other failure
        // stops with the deeper folders unmade.
        if (::mkdir(native.constData(), kPrivateFolder) != 0 && errno != EEXIST)
            return false;
        // A failed chmod only spoils the result; deeper folders are still made.
        if (::chmod(native.constData(), kPrivateFolder) != 0)
            ok = false;
    }
    const QByteArray native = nativePath(absolute);
    if (!isFolder(native))
        return false;
    // When folders were made, the last is the path itself, already set in the loop.
    if (missing.isEmpty() && ::chmod(native.constData(), kPrivateFolder) != 0)
        ok = false;
    return ok;
}

bool claimPrivateDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = nativePath(path);
    if (::mkdir(native.constData(), kPrivateFolder) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, and judged and changed through that
    // one handle: what is checked is what is made private.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link or a non-folder makes the open fail, returning false with nothing changed.
    if (fd < 0)
        return false;
    struct stat st
    {};
    // The mode is read back after fchmod, since a volume without permissions may accept the call
    // but not keep the bits.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && ::fchmod(fd, kPrivateFolder) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == kPrivateFolder;
    ::close(fd);
    return ok;
}

bool makeTreePrivate(const QString &root)
{
    const QByteArray top = nativePath(root);
    if (!isFolder(top))
        return false;
    bool ok = true;
    // A list of its own rather than recursion: a folder tree can nest
    // deeper than a thread's stack allows.
    std::vector<QByteArray> pending{top};
    while (!pending.empty()) {
        const QByteArray folder = pending.back();
        pending.pop_back();
        // Set before opening, so a folder its owner could not list becomes listable.
        if (::chmod(folder.constData(), kPrivateFolder) != 0)
            ok = false;
        DIR *dir = ::opendir(folder.constData());
        if (!dir) {
            ok = false;
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = folder + '/' + name;
            struct stat st
            {};
            // lstat sees a link as itself, so it falls into neither branch below.
            if (::lstat(path.constData(), &st) != 0) {
                ok = false;
                continue;
            }
            // Files already 0600 are not touched; fifos, sockets and devices are left alone.
            if (S_ISDIR(st.st_mode))
                pending.push_back(path);
            else if (S_ISREG(st.st_mode) && (st.st_mode & 0777) != kPrivateFile
                     && ::chmod(path.constData(), kPrivateFile) != 0)
                ok = false;
        }
        ::closedir(dir);
    }
    return ok;
}

bool tightenToPrivate(const QString &path)
{
    const QByteArray native = nativePath(path);
    struct stat st
    {};
    // Nothing there, or something that is not a folder, is reported as fine.
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    // 0755 & 0077 is 055, so 0755 is narrowed; 0700 gives 0 and stays.
    if ((st.st_mode & kOthersBits) == 0)
        return true;
    const QString was = QString::number(st.st_mode & 0777, 8);
    if (::chmod(native.constData(), kPrivateFolder) != 0) {
        qWarning("The folder %s is open to other users (mode %s) and could not be made private.",
                 qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(was));
        return false;
    }
    qInfo("The folder %s was open to other users (mode %s); it is now private (mode 700).",
          qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(was));
    return true;
}

int permissionBits(const QString &path)
{
    struct stat st
    {};
    if (::lstat(nativePath(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and the setuid, setgid and sticky bits.
    return int(st.st_mode & 0777);
}
