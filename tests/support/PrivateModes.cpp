// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateModes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include "PrivateFiles.h"

// The root is checked as "." and every entry below it, hidden and system ones included, is checked
// under its relative path. Links are passed over before their mode is read.
std::string notPrivateEntries(const QString &root)
{
    QStringList out;
    const auto check = [&](const QString &path, const QString &name) {
        const QFileInfo info(path);
        if (info.isSymLink())
            return;
        // A file of mode 0644 is listed as "644 notes.txt".
        const int want = info.isDir() ? 0700 : 0600;
        const int mode = permissionBits(path);
        if (mode != want)
            out << QString::number(mode, 8) + QLatin1Char(' ') + name;
    };
    check(root, QStringLiteral("."));
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        check(path, QDir(root).relativeFilePath(path));
    }
    // Sorting makes the text independent of the order in which the iterator walks the folders.
    out.sort();
    return out.join(QLatin1Char('\n')).toStdString();
}
