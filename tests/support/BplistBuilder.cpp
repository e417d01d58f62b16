// SPDX-License-Identifier: GPL-3.0-or-later
#include "BplistBuilder.h"

#include <cstring>

namespace
{

QByteArray bigEndian(quint64 value, int width)
{
    // Fills from the last byte backwards, so 0x0102 at width 4 gives 00 00 01 02; bytes above the
    // width are dropped.
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
    return out;
}

QByteArray bigEndianDouble(double value)
{
    quint64 bits = 0;
    // memcpy takes the IEEE bit pattern into an integer without breaking aliasing rules; bigEndian
    // then fixes the byte order.
    std::memcpy(&bits, &value, sizeof bits);
    return bigEndian(bits, 8);
}

} // namespace

BplistBuilder::BplistBuilder(int refSize, int offsetSize)
    : m_refSize(refSize)
    , m_offsetSize(offsetSize)
{}

QByteArray BplistBuilder::marker(quint8 type, quint64 count) const
{
    // A count below 15 fits in the marker's low nibble, so the ASCII string "abc" gets 0x53. From
    // 15 upwards the nibble is 0x0F and an 8-byte integer object follows, so 20 gives 5F 13 then
    // 00 00 00 00 00 00 00 14.
    if (count < 15)
        return QByteArray(1, char((type << 4) | count));
    return QByteArray(1, char((type << 4) | 0x0F)) + QByteArray(1, char(0x13)) + bigEndian(count, 8);
}

QByteArray BplistBuilder::ref(int id) const
{
    // Written at the width given to the constructor; an id too large for that width loses its high
    // bytes.
    return bigEndian(quint64(id), m_refSize);
}

int BplistBuilder::addRaw(const QByteArray &object)
{
    m_objects.append(object);
    // The id is the object's position in m_objects, the value nextId() returned just before.
    return int(m_objects.size()) - 1;
}

int BplistBuilder::addBool(bool value)
{
    return addRaw(QByteArray(1, value ? char(0x09) : char(0x08)));
}

int BplistBuilder::addInt(quint64 value)
{
    // Always the 8-byte form (0x13, an integer of 2^3 bytes), whatever the value.
    return addRaw(QByteArray(1, char(0x13)) + bigEndian(value, 8));
}

int BplistBuilder::addReal(double value)
{
    return addRaw(QByteArray(1, char(0x23)) + bigEndianDouble(value));
}

int BplistBuilder::addDate(double secsSince2001)
{
    return addRaw(QByteArray(1, char(0x33)) + bigEndianDouble(secsSince2001));
}

int BplistBuilder::addAscii(const QByteArray &text)
{
    // The text is written as given, with no check that it is ASCII.
    return addRaw(marker(0x5, quint64(text.size())) + text);
}

int BplistBuilder::addData(const QByteArray &bytes)
{
    return addRaw(marker(0x4, quint64(bytes.size())) + bytes);
}

int BplistBuilder::addArray(const QList<int> &refs)
{
    QByteArray object = marker(0xA, quint64(refs.size()));
    for (int r : refs)
        object += ref(r);
    return addRaw(object);
}

int BplistBuilder::addDict(const QList<int> &keys, const QList<int> &values)
{
    // The count is taken from keys alone, and every key ref is written before the first value ref.
    QByteArray object = marker(0xD, quint64(keys.size()));
    for (int k : keys)
        object += ref(k);
    for (int v : values)
        object += ref(v);
    return addRaw(object);
}

QByteArray BplistBuilder::build(int top) const
{
    // Objects start after the 8-byte "bplist00" header, so the offset table follows the last of
    // them.
    qint64 tableOffset = 8;
    for (const QByteArray &o : m_objects)
        tableOffset += o.size();
    return build(top, quint64(m_objects.size()), quint64(tableOffset));
}

QByteArray BplistBuilder::build(int top, quint64 objectCount, quint64 tableOffset) const
{
    QByteArray out("bplist00");
    QList<qint64> offsets;
    for (const QByteArray &o : m_objects) {
        // Each offset is taken before its object is appended, so it points at that object's
        // marker.
        offsets.append(out.size());
        out += o;
    }
    for (qint64 offset : offsets)
        out += bigEndian(quint64(offset), m_offsetSize);
    // The 32-byte trailer: six unused zero bytes, the offset and ref sizes, then the object count,
    // top id and table offset as 8-byte values.
    out += QByteArray(6, '\0');
    out += char(m_offsetSize);
    out += char(m_refSize);
    out += bigEndian(objectCount, 8);
    out += bigEndian(quint64(top), 8);
    out += bigEndian(tableOffset, 8);
    return out;
}
