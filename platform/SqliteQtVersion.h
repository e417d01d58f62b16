// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Interface version of the SQLite wrapper; the program runs only against 5.
int sqlite_qt_version();
