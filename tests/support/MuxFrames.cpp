// SPDX-License-Identifier: GPL-3.0-or-later
#include "MuxFrames.h"

#include "PhoneConnection.h"

#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MuxFrames
{

namespace
{

// True only when waitReady reports 1. A time-out (0) and an error or stop (-1) both give false.
bool waitFor(int fd, int stopFd, short events, int timeoutMs = -1)
{
    return waitReady(fd, stopFd, events, timeoutMs) > 0;
}

uint32_t littleEndian(const unsigned char *p)
{
    // Assembles a 32-bit value least significant byte first, so the bytes 16, 0, 0, 0 give 16.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putLittleEndian(unsigned char *p, uint32_t v)
{
    // The inverse of littleEndian: v is stored least significant byte first.
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

plist_t parse(const QByteArray &body)
{
    // An empty body gives null without calling the parser.
    if (body.isEmpty())
        return nullptr;
    plist_t node = nullptr;
    // A body that does not parse leaves node null.
    plist_from_memory(body.constData(), uint32_t(body.size()), &node);
    return node;
}

} // namespace

bool readExactly(int fd, int stopFd, char *data, size_t length, int timeoutMs)
{
    // recv may return fewer bytes than asked for, so the loop waits and reads again until length
    // reaches 0.
    while (length > 0) {
        if (!waitFor(fd, stopFd, POLLIN, timeoutMs))
            return false;
        const ssize_t n = recv(fd, data, length, 0);
        // An interrupted recv is retried. A return of 0 means the peer closed, and that ends the
        // read with false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

int waitReady(int fd, int stopFd, short events, int timeoutMs)
{
    // The stop descriptor is watched for POLLIN alongside the socket. poll ignores a negative
    // descriptor, so -1 means no stop.
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int r = poll(fds, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // A readable stop descriptor wins, even when the socket became ready in the same poll.
        if (r < 0 || (fds[1].revents & POLLIN))
            return -1;
        // r == 0 means the time-out ran out with nothing ready.
        return r > 0 ? 1 : 0;
    }
}

ssize_t readSome(int fd, int stopFd, char *data, size_t length)
{
    for (;;) {
        if (!waitFor(fd, stopFd, POLLIN))
            return -1;
        const ssize_t n = recv(fd, data, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A 0 from recv passes through as the peer's close.
        return n < 0 ? -1 : n;
    }
}

bool writeAll(int fd, int stopFd, const char *data, size_t length, int timeoutMs)
{
    while (length > 0) {
        if (!waitFor(fd, stopFd, POLLOUT, timeoutMs))
            return false;
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

QByteArray toXml(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    // If plist_to_xml yields no buffer, the result is an empty array.
    const QByteArray bytes(xml, xml ? qsizetype(length) : 0);
    plist_to_xml_free(xml);
    return bytes;
}

plist_t readMuxMessage(int fd, int stopFd, uint32_t &tag)
{
    unsigned char header[16];
    if (!readExactly(fd, stopFd, reinterpret_cast<char *>(header), sizeof header))
        return nullptr;
    const uint32_t length = littleEndian(header);
    const uint32_t version = littleEndian(header + 4);
    const uint32_t type = littleEndian(header + 8);
    tag = littleEndian(header + 12);
    // The announced length counts the 16-byte header. It is checked against 16 first so the
    // subtraction cannot wrap, and the body is bounded by kMaxMessage before allocating. A length
    // of exactly 16 gives an empty body, which parse turns into null.
    if (length < sizeof header || length - sizeof header > kMaxMessage || version != kPlistVersion
        || type != kPlistMessage)
        return nullptr;
    QByteArray body(qsizetype(length - sizeof header), '\0');
    if (!readExactly(fd, stopFd, body.data(), size_t(body.size())))
        return nullptr;
    plist_t message = parse(body);
    // A well-formed property list that is not a dictionary is freed and refused.
    if (message && plist_get_node_type(message) != PLIST_DICT) {
        plist_free(message);
        return nullptr;
    }
    // The result is null for an empty or unparsable body, with tag already filled in from the
    // header.
    return message;
}

bool writeMuxMessage(int fd, int stopFd, plist_t message, uint32_t tag)
{
    const QByteArray body = toXml(message);
    unsigned char header[16];
    // The header's length covers itself plus the body, so a 300-byte body gives 316.
    putLittleEndian(header, uint32_t(sizeof header + size_t(body.size())));
    putLittleEndian(header + 4, kPlistVersion);
    putLittleEndian(header + 8, kPlistMessage);
    putLittleEndian(header + 12, tag);
    QByteArray frame(reinterpret_cast<const char *>(header), sizeof header);
    frame += body;
    return writeAll(fd, stopFd, frame.constData(), size_t(frame.size()));
}

namespace
{

bool writeBody(PhoneConnection &connection, const QByteArray &body)
{
    const uint32_t n = uint32_t(body.size());
    // The prefix is big-endian, most significant byte first, so 300 is written as the bytes 0, 0,
    // 1, 44.
    const unsigned char prefix[4] = {uchar(n >> 24), uchar(n >> 16), uchar(n >> 8), uchar(n)};
    QByteArray frame(reinterpret_cast<const char *>(prefix), sizeof prefix);
    frame += body;
    return connection.writeAll(frame.constData(), size_t(frame.size()));
}

} // namespace

plist_t readFramed(PhoneConnection &connection)
{
    unsigned char prefix[4];
    if (!connection.readExactly(reinterpret_cast<char *>(prefix), sizeof prefix))
        return nullptr;
    const uint32_t length =
        (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) | prefix[3];
    // Both a zero length and one above kMaxMessage are refused before anything is allocated.
    if (length == 0 || length > kMaxMessage)
        return nullptr;
    QByteArray body(qsizetype(length), '\0');
    if (!connection.readExactly(body.data(), length))
        return nullptr;
    // A body that does not parse gives null. Unlike readMuxMessage, any node type is accepted.
    return parse(body);
}

bool writeFramed(PhoneConnection &connection, plist_t message)
{
    return writeBody(connection, toXml(message));
}

bool writeBinaryFramed(PhoneConnection &connection, plist_t message)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(message, &bytes, &length);
    // As in toXml, a missing buffer becomes an empty body.
    const QByteArray body(bytes, bytes ? qsizetype(length) : 0);
    plist_to_bin_free(bytes);
    return writeBody(connection, body);
}

} // namespace MuxFrames
