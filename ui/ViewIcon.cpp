// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewIcon.h"

#include <QHash>

// Both a picture and a failed read are cached, so each path is read from disk at most once per
// process.
QImage viewIcon(const QString &path)
{
    static QHash<QString, QImage> cache;
    auto it = cache.constFind(path);
    if (it == cache.constEnd()) {
        QImage image(path);
        if (!image.isNull())
            image = image.scaledToWidth(kViewIconWidth, Qt::FastTransformation);
        it = cache.insert(path, image);
    }
    return it.value();
}
