// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppStyleSheet.h"

#include "StyleSheetCache.h"

QString appStyleSheet()
{
    // As a function-local static, the cache is built and the resource read on the first call only.
    static StyleSheetCache cache(QStringLiteral(":style.css"));
    return cache.styleSheet();
}
