// SPDX-License-Identifier: GPL-3.0-or-later
#include "AfcPacketHeader.h"

#include <QtEndian>

#include <cstring>

QByteArray AfcPacketHeader::toBytes() const
{
    QByteArray bytes(kSize, '\0');
    char *p = bytes.data();
    // At most 8 magic bytes are copied; a shorter magic leaves the rest zero.
    std::memcpy(p, magic.constData(), size_t(qMin<qsizetype>(magic.size(), 8)));
    // The four 64-bit fields at offsets 8, 16, 24 and 32 end exactly at kSize, 40.
    qToLittleEndian(entireLength, p + 8);
    qToLittleEndian(thisLength, p + 16);
    qToLittleEndian(packetNumber, p + 24);
    qToLittleEndian(operation, p + 32);
    return bytes;
}

AfcPacketHeader AfcPacketHeader::fromBytes(const char *bytes)
{
    // The caller must supply kSize readable bytes; neither the length nor the magic is checked
    // here.
    AfcPacketHeader h;
    h.magic = QByteArray(bytes, 8);
    h.entireLength = qFromLittleEndian<quint64>(bytes + 8);
    h.thisLength = qFromLittleEndian<quint64>(bytes + 16);
    h.packetNumber = qFromLittleEndian<quint64>(bytes + 24);
    h.operation = qFromLittleEndian<quint64>(bytes + 32);
    return h;
}
