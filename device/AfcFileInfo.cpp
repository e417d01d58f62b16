// SPDX-License-Identifier: GPL-3.0-or-later
#include "AfcFileInfo.h"

AfcFileInfo::AfcFileInfo(const QString &path)
    : path(path)
{}

bool AfcFileInfo::exists() const
{
    // A default-built info, with no ifmt, counts as missing.
    return !ifmt.isEmpty();
}

bool AfcFileInfo::isFile() const
{
    // Case is ignored, so "s_ifreg" matches too.
    return ifmt.compare(QLatin1String("S_IFREG"), Qt::CaseInsensitive) == 0;
}

bool AfcFileInfo::isDir() const
{
    return ifmt.compare(QLatin1String("S_IFDIR"), Qt::CaseInsensitive) == 0;
}
