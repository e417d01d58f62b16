// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellOpener.h"

#include <QDesktopServices>

#include <atomic>

namespace
{

// Adds nothing: it only makes the protected constructor reachable, so the base openUrl serves.
class DesktopOpener : public ShellOpener
{};

const ShellOpener &desktopOpener()
{
    static const DesktopOpener opener;
    return opener;
}

// Null while the desktop's opener is in use.
std::atomic<const ShellOpener *> replacement{nullptr};

} // namespace

bool ShellOpener::open(const QUrl &url)
{
    // Loaded once, so the opener tested for null is the one used.
    const ShellOpener *opener = replacement.load();
    return (opener ? *opener : desktopOpener()).openUrl(url);
}

bool ShellOpener::openUrl(const QUrl &url) const
{
    return QDesktopServices::openUrl(url);
}

void ShellOpener::setInstance(const ShellOpener *opener)
{
    replacement.store(opener);
}
