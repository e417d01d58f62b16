// SPDX-License-Identifier: GPL-3.0-or-later
#include "MbdbString.h"

#include <QObject>

#include <stdexcept>

QString MbdbString::toString() const
{
    if (length == 0 || length == None)
        return QString();
    // Bytes from the first zero byte on are dropped, so a zero inside the data ends the text.
    const qsizetype end = data.indexOf('\0');
    return QString::fromUtf8(data.constData(), end < 0 ? data.size() : end);
}

void MbdbString::setData(const QByteArray &bytes)
{
    // A count of 0xFFFF would be stored as None, so it is refused.
    if (bytes.size() > MaxLength)
        throw std::runtime_error(
            QObject::tr("A Manifest.mbdb string cannot hold more than %1 bytes.").arg(MaxLength).toStdString());
    length = quint16(bytes.size());
    data = bytes;
}
