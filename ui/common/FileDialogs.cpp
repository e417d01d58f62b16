// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileDialogs.h"

namespace
{

SaveFileNameRunner &saveRunnerSlot()
{
    // The runner stays empty until a test installs one; askSaveFileName then opens the Qt dialog
    // itself.
    static SaveFileNameRunner runner;
    return runner;
}

} // namespace

SaveFileNameRunner setSaveFileNameRunner(SaveFileNameRunner runner)
{
    // The slot is moved from and overwritten on the next line, and the old runner goes back to the
    // caller, who may reinstall it.
    SaveFileNameRunner previous = std::move(saveRunnerSlot());
    saveRunnerSlot() = std::move(runner);
    return previous;
}

QString askSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        QString *selectedFilter, QFileDialog::Options options)
{
    // A copy, so that a runner may replace itself while it runs.
    const SaveFileNameRunner runner = saveRunnerSlot();
    if (runner)
        return runner(parent, caption, dir, filter, selectedFilter, options);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter, options);
}
