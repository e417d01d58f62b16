// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLatin1String>
#include <QList>

#include <unistd.h>

bool isSafePathComponent(QStringView name, Backslash backslash)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.isNull())
            return false;
        if (c == QLatin1Char('\\') && backslash == Backslash::Separator)
            return false;
    }
    return true;
}

namespace
{

// The limit of the usual Linux file systems (NAME_MAX).
constexpr qsizetype kMaxEntryBytes = 255;

bool fitsBytes(QStringView name, qsizetype limit)
{
    // Each character takes at least one byte: a name far too long is known
    // without encoding it.
    return name.size() <= limit && QFile::encodeName(name.toString()).size() <= limit;
}

} // namespace

bool fitsFolderEntry(QStringView name)
{
    return fitsBytes(name, kMaxEntryBytes);
}

qsizetype folderEntryLimit(const QString &folder)
{
    // The folder may not be made yet: its nearest existing parent lies on
    // the same file system, or on the one it will be mounted beside.
    QString path = QDir(folder).absolutePath();
    while (!QFileInfo::exists(path) && !QDir(path).isRoot())
        path = QFileInfo(path).absolutePath();
    const long limit = ::pathconf(QFile::encodeName(path).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : kMaxEntryBytes;
}

bool fitsFolderEntry(QStringView name, const QString &folder)
{
    return fitsBytes(name, folderEntryLimit(folder));
}

bool isSafeRelativePath(QStringView path)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), start);
        const QStringView part = path.mid(start, slash < 0 ? path.size() - start : slash - start);
        if (!isSafePathComponent(part, Backslash::Character))
            return false;
        if (slash < 0)
            return true;
        start = slash + 1;
    }
}

bool isPhoneAttachmentPath(QStringView homePath)
{
    static const QLatin1String folder("Library/SMS/Attachments/");
    if (!homePath.startsWith(folder) || homePath.endsWith(QLatin1Char('/')) || homePath.contains(QChar(0)))
        return false;
    for (const QStringView part : homePath.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}
