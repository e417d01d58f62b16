// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>

#include "LarkspanConfig.h"
#include "SqliteQtVersion.h"
#include "Startup.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // So that a desktop shows the windows under the program's menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(LARKSPAN_APP_ID));
    return runApplication(app, sqlite_qt_version());
}
