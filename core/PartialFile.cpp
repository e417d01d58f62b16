// SPDX-License-Identifier: GPL-3.0-or-later
#include "PartialFile.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Errors.h"

PartialFile::PartialFile(const QString &target)
    : m_target(target)
{
    // The part file sits beside the target, so the rename in commit stays on one file system.
    QTemporaryFile part(target + QStringLiteral(".XXXXXX"));
    // Kept on disk when part goes out of scope; only its name is used from here on.
    part.setAutoRemove(false);
    if (!part.open())
        throwCannotCreate(target, part.errorString());
    m_path = part.fileName();
}

PartialFile::~PartialFile()
{
    if (m_committed)
        return;
    QFile::remove(m_path);
    // Also removes the side files SQLite may have left for a database opened at that path.
    QFile::remove(m_path + QStringLiteral("-journal"));
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));
}

void PartialFile::commit()
{
    // rename(2) replaces an existing target atomically, which QFile::rename
    // refuses to do.
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0)
        throwCannotCreate(m_target, QString::fromLocal8Bit(std::strerror(errno)));
    // Set only after a successful rename, so a failed commit still lets the destructor remove the
    // part file.
    m_committed = true;
}
