// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>

#include <sys/types.h>

#include <plist/plist.h>

class PhoneConnection;

// The two framings the fake phone speaks, as the usbmux and lockdown
// protocols publish them, with every announced length bounded before
// anything is allocated:
//
//  - a usbmux message: a 16-byte little-endian header (whole length, protocol
//    version 1 for property lists, message type 8, tag) and an XML property
//    list;
//  - a lockdown or service message: a 4-byte big-endian length and a property
//    list.
//
// Reads and writes wait on the socket and on a stop descriptor (-1: none):
// each returns false as soon as the stop descriptor becomes readable, the
// peer closes, a wait outlasts its time or a frame breaks a bound. They are
// the one way the fakes read and write their sockets.
namespace MuxFrames
{

inline constexpr uint32_t kMaxMessage = 1024 * 1024;
inline constexpr uint32_t kPlistVersion = 1;
inline constexpr uint32_t kPlistMessage = 8;

// 1 once the socket is ready for the poll events, 0 when the time (-1: none)
// ran out first, -1 on an error or the stop. The fake has no time-outs of its
// own (its owner stops it); a TLS session asks for them.
int waitReady(int fd, int stopFd, short events, int timeoutMs);
// timeoutMs bounds each wait for the socket (-1: none).
bool readExactly(int fd, int stopFd, char *data, size_t length, int timeoutMs = -1);
bool writeAll(int fd, int stopFd, const char *data, size_t length, int timeoutMs = -1);
// What has arrived, at most length bytes, once something has: 0 when the
// peer closed, -1 on an error or the stop.
ssize_t readSome(int fd, int stopFd, char *data, size_t length);

// A usbmux message's property list (a dictionary) and its tag; null on a
// broken or refused frame.
plist_t readMuxMessage(int fd, int stopFd, uint32_t &tag);
bool writeMuxMessage(int fd, int stopFd, plist_t message, uint32_t tag);

// One length-prefixed property list, XML or binary; null on a broken frame
// or a body that does not parse.
plist_t readFramed(PhoneConnection &connection);
// As XML, as lockdown and most services write; binary as the DeviceLink
// services (mobilebackup2) do.
bool writeFramed(PhoneConnection &connection, plist_t message);
bool writeBinaryFramed(PhoneConnection &connection, plist_t message);

// The XML text of a node.
QByteArray toXml(plist_t node);

} // namespace MuxFrames
