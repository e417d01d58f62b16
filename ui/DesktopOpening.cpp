// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopOpening.h"

#include <QDir>
#include <QObject>

#include "HtmlEscape.h"
#include "MessageBoxes.h"
#include "ShellUtils.h"

namespace
{

void tellNotOpened(const QString &address)
{
    // The address is escaped so that any markup characters in it show as text in the box.
    showError(QObject::tr("Could not open %1.").arg(htmlEscape(address)));
}

} // namespace

bool openPageOrTell(const QString &url)
{
    // An empty address opens nothing and shows no box.
    if (url.isEmpty())
        return false;
    if (shellOpen(url))
        return true;
    tellNotOpened(url);
    return false;
}

bool openFolderOrTell(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (openFolderInExplorer(path))
        return true;
    // The path is shown with the platform's own separators, e.g. backslashes on Windows.
    tellNotOpened(QDir::toNativeSeparators(path));
    return false;
}
