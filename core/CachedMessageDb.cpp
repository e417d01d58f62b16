// SPDX-License-Identifier: GPL-3.0-or-later
#include "CachedMessageDb.h"

#include "IOS5MessageDb.h"
#include "IOS6MessageDb.h"

// Relative: joined to the cache folder with absoluteFilePath.
const char kCachedSmsDbPath[] = "file-relay/var/mobile/Library/SMS/sms.db";

QSharedPointer<AbsMessageDb> openCachedMessageDb(const QDir &cacheDir, const QString &country)
{
    // Only a layout reported as 5 picks the iOS 5 reader; every other value goes to the iOS 6 one.
    if (AbsIOSMessageDb::dbVersion(cacheDir.absoluteFilePath(QLatin1String(kCachedSmsDbPath))) == 5)
        return QSharedPointer<AbsMessageDb>(new IOS5MessageDb(cacheDir, country));
    return QSharedPointer<AbsMessageDb>(new IOS6MessageDb(cacheDir, country, false));
}
