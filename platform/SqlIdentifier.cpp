// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqlIdentifier.h"

QString quotedIdentifier(const QString &name)
{
    // Example: a"b becomes "a""b" once the outer quotes are added.
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}
