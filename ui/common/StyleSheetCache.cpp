// SPDX-License-Identifier: GPL-3.0-or-later
#include "StyleSheetCache.h"

#include <QFile>

StyleSheetCache::StyleSheetCache(const QString &path)
    : m_path(path)
{}

QString StyleSheetCache::styleSheet()
{
    // An empty cache also comes from a file that opened but held nothing, so such a file is read
    // again on every call.
    if (m_cache.isEmpty()) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            // Bytes from the first NUL on are dropped; Latin-1 maps each byte to one character.
            const qsizetype nul = bytes.indexOf('\0');
            if (nul >= 0)
                bytes.truncate(nul);
            m_cache = QString::fromLatin1(bytes);
            ++m_reads;
        }
    }
    return m_cache;
}
