// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

QMap<QString, QByteArray> folderSnapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    const QDir root(folder);
    // Hidden and System bring in dotfiles, broken links and special files. NoDotAndDotDot keeps
    // "." and ".." out. Without FollowSymlinks, a link to a folder is listed but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = root.relativeFilePath(path);
        // Links are tested before isDir, which follows links and would record a link to a folder
        // as a folder.
        if (info.isSymLink()) {
            entries.insert(rel, "-> " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            entries.insert(rel + QLatin1Char('/'), QByteArray());
        } else {
            QFile f(path);
            // A file that cannot be opened still gets an entry, a marker in place of its bytes.
            entries.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
    }
    return entries;
}

QString snapshotDifference(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    QStringList lines;
    // Taking the union of both key sets judges each name once, whichever side it is on.
    QSet<QString> names;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        names.insert(it.key());
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        names.insert(it.key());
    QStringList sorted(names.cbegin(), names.cend());
    // QSet order is arbitrary, so sorting keeps failure messages stable.
    sorted.sort();
    for (const QString &name : std::as_const(sorted)) {
        // Before {a, b:x} and after {b:y, c} give "removed a", "changed b", "added c". Equal
        // snapshots give an empty string.
        if (!before.contains(name))
            lines.append(QStringLiteral("added ") + name);
        else if (!after.contains(name))
            lines.append(QStringLiteral("removed ") + name);
        else if (before.value(name) != after.value(name))
            lines.append(QStringLiteral("changed ") + name);
    }
    return lines.join(QLatin1Char('\n'));
}
