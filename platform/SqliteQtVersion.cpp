// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteQtVersion.h"

int sqlite_qt_version()
{
    // The value is fixed at 5, the one interface version the program runs against.
    return 5;
}
