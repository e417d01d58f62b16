// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileBytes.h"

#include <QFile>

#include <stdexcept>

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened throws, so a missing fixture is never taken for an empty one.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate drops any older, longer content, and a short write also throws: for example, 10 of
    // 20 bytes taken under a file size limit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void patchFile(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile file(path);
    // ReadWrite keeps the bytes before and after the patched range, where Truncate would lose
    // them.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot patch " + path.toStdString());
}
