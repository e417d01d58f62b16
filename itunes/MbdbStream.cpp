// SPDX-License-Identifier: GPL-3.0-or-later
#include "MbdbStream.h"

#include <QDir>
#include <QFileDevice>
#include <QObject>
#include <QtEndian>

#include <stdexcept>

namespace
{

// Names a file device by its native path for error messages; any other device is called "stream".
QString deviceName(const QIODevice &device)
{
    if (const auto *file = qobject_cast<const QFileDevice *>(&device))
        return QDir::toNativeSeparators(file->fileName());
    return QStringLiteral("stream");
}

[[noreturn]] void throwShortRead(const QIODevice &device, qint64 got)
{
    // A negative count is a device error, reported with the device's own message; any other count
    // is an early end of data.
    if (got < 0)
        throw std::runtime_error(device.errorString().toStdString());
    throw std::runtime_error(QObject::tr("Unexpected end of data in %1.").arg(deviceName(device)).toStdString());
}

void readExactly(QIODevice &device, char *out, qint64 size)
{
    const qint64 got = device.read(out, size);
    // A partial read is refused too, so every caller either gets all its bytes or an exception.
    if (got != size)
        throwShortRead(device, got);
}

void writeExactly(QIODevice &device, const char *data, qint64 size)
{
    const qint64 put = device.write(data, size);
    if (put == size)
        return;
    // As in reading, a failed write throws with the device's message and a short one with a
    // message of its own.
    if (put < 0)
        throw std::runtime_error(device.errorString().toStdString());
    throw std::runtime_error(QObject::tr("Cannot write to %1.").arg(deviceName(device)).toStdString());
}

template <typename T> T readBe(QIODevice &device)
{
    uchar bytes[sizeof(T)];
    readExactly(device, reinterpret_cast<char *>(bytes), sizeof(T));
    // The most significant byte comes first: the bytes 00 01 read as 1 for a quint16.
    return qFromBigEndian<T>(bytes);
}

template <typename T> void writeBe(QIODevice &device, T value)
{
    uchar bytes[sizeof(T)];
    qToBigEndian<T>(value, bytes);
    writeExactly(device, reinterpret_cast<const char *>(bytes), sizeof(T));
}

} // namespace

quint8 readUInt8(QIODevice &device)
{
    return readBe<quint8>(device);
}

quint16 readBeUInt16(QIODevice &device)
{
    return readBe<quint16>(device);
}

quint32 readBeUInt32(QIODevice &device)
{
    return readBe<quint32>(device);
}

quint64 readBeUInt64(QIODevice &device)
{
    return readBe<quint64>(device);
}

MbdbString readMbdbString(QIODevice &device)
{
    MbdbString s;
    s.length = readBeUInt16(device);
    // Neither an empty (0) nor a none (0xFFFF) string has bytes after its length, so data stays
    // empty for both.
    if (s.length == 0 || s.length == MbdbString::None)
        return s;
    // On a random-access device, a length past the bytes left throws before the buffer is sized; a
    // sequential device is checked only by the read itself.
    if (!device.isSequential()) {
        const qint64 left = device.size() - device.pos();
        if (left < s.length)
            throwShortRead(device, left);
    }
    s.data.resize(s.length);
    readExactly(device, s.data.data(), s.length);
    return s;
}

void writeUInt8(QIODevice &device, quint8 value)
{
    writeBe<quint8>(device, value);
}

void writeBeUInt16(QIODevice &device, quint16 value)
{
    writeBe<quint16>(device, value);
}

void writeBeUInt32(QIODevice &device, quint32 value)
{
    writeBe<quint32>(device, value);
}

void writeBeUInt64(QIODevice &device, quint64 value)
{
    writeBe<quint64>(device, value);
}

void writeMbdbString(QIODevice &device, const MbdbString &string)
{
    const bool hasBytes = string.length != 0 && string.length != MbdbString::None;
    // Length 3 needs exactly 3 bytes, while 0 or 0xFFFF needs none; a mismatch throws before the
    // length is written, so nothing partial reaches the device.
    if (string.data.size() != (hasBytes ? string.length : 0))
        throw std::runtime_error(QObject::tr("A Manifest.mbdb string of length %1 holds %2 bytes.")
                                     .arg(string.length)
                                     .arg(string.data.size())
                                     .toStdString());
    writeBeUInt16(device, string.length);
    if (hasBytes)
        writeExactly(device, string.data.constData(), string.length);
}
