// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindowProbe.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

MainWindowProbe::MainWindowProbe() = default;

void MainWindowProbe::invoke(const char *slot)
{
    // The slot is looked up by name and, with a direct connection, runs at once on the calling
    // thread; a name with no matching slot makes invokeMethod return false, which is ignored here.
    QMetaObject::invokeMethod(this, slot, Qt::DirectConnection);
}

bool MainWindowProbe::triggerFileMenuEntry(const QString &text)
{
    const QList<QAction *> menus = menuBar()->actions();
    for (QAction *menuAction : menus) {
        // Only menu bar entries that open a menu titled exactly "File" are searched.
        if (!menuAction->menu() || menuAction->text() != QLatin1String("File"))
            continue;
        const QList<QAction *> entries = menuAction->menu()->actions();
        for (QAction *entry : entries) {
            // A matching entry that is disabled is passed over, giving false just as when no entry
            // has the text.
            if (entry->text() == text && entry->isEnabled()) {
                entry->trigger();
                return true;
            }
        }
    }
    return false;
}

bool MainWindowProbe::triggerContextEntry(const char *slot, const QString &text)
{
    bool triggered = false;
    // The callback captures triggered by reference and is set only while the slot runs, so it acts
    // only on menus handed to onMenu during that call.
    onMenu = [&triggered, text](QMenu &menu) {
        const QList<QAction *> entries = menu.actions();
        for (QAction *entry : entries) {
            if (entry->text() == text && entry->isEnabled()) {
                triggered = true;
                entry->trigger();
                return;
            }
        }
    };
    invoke(slot);
    // Cleared before returning, since the callback refers to triggered, a local that ends with
    // this call.
    onMenu = nullptr;
    return triggered;
}

bool MainWindowProbe::triggerTreeContextEntry(const QString &text)
{
    return triggerContextEntry("onMainTreeContextMenu", text);
}

bool MainWindowProbe::triggerListContextEntry(const QString &text)
{
    return triggerContextEntry("onSMSContextMenu", text);
}
