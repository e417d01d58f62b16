// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileTimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

qint64 fileModifiedTime(const QString &path)
{
    struct stat st
    {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Only whole seconds; the nanoseconds are dropped.
    return qint64(st.st_mtim.tv_sec);
}

bool setFileTimes(const QString &path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Flags of 0 follow a symbolic link at the path, and a relative path is taken from the current
    // folder.
    return !path.isEmpty() && ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
