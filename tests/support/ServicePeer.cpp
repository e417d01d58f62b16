// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServicePeer.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "CFValues.h"
#include "MuxFrames.h"

namespace
{

// Plays a scripted device side of a socket conversation on a background thread. The constructors
// open either a socket pair or a listening Unix socket, then start the thread, which runs play
// over the steps in order. The static builders only fill Step values; send frames its message when
// the step is built, not when it is played. The thread writes the results and the error, and they
// are read only after finish joins it, which every accessor calls first. kWaitMs, ten seconds,
// bounds each wait on the client.
constexpr int kWaitMs = 10000;
// More than any test sends; a larger announced packet is a failed step.
constexpr quint64 kMaxPacket = 64u * 1024 * 1024;

// Retries when a signal interrupts poll. Returns true only when an event arrived before the
// time-out, and false on a time-out or any other poll error.
bool waitFor(int fd, short events, int timeoutMs = kWaitMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

} // namespace

QByteArray beLength(quint32 n)
{
    // Most significant byte first: 300 gives 00 00 01 2C.
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(length, 4);
}

ServicePeer::Step ServicePeer::receive()
{
    return Step{Step::Receive, {}, 0};
}

ServicePeer::Step ServicePeer::send(const CFType &message, bool binary)
{
    const QByteArray body =
        CFType::toPropertyListData(message, binary ? kCFPropertyListFormatBinary : kCFPropertyListFormatXml);
    // The prefix counts only the body, not its own four bytes.
    return Step{Step::Send, beLength(quint32(body.size())) + body, 0};
}

ServicePeer::Step ServicePeer::sendRaw(const QByteArray &bytes)
{
    return Step{Step::Send, bytes, 0};
}

ServicePeer::Step ServicePeer::receiveRaw(int length)
{
    return Step{Step::ReceiveRaw, {}, length};
}

ServicePeer::Step ServicePeer::receivePacket()
{
    return Step{Step::ReceivePacket, {}, 0};
}

ServicePeer::Step ServicePeer::pause(int ms)
{
    return Step{Step::Pause, {}, ms};
}

ServicePeer::ServicePeer(const QList<Step> &steps)
    : m_steps(steps)
{
    int ends[2];
    // SOCK_CLOEXEC keeps both ends out of processes the test starts. On failure m_error is set and
    // no thread starts, so every accessor returns at once with that error.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        m_error = QStringLiteral("no socket pair");
        return;
    }
    m_clientEnd = ends[0];
    m_peerEnd = ends[1];
    // The thread starts last, after both ends are stored, because play uses m_peerEnd.
    m_thread = std::thread([this] { play(); });
}

ServicePeer::ServicePeer(const QString &listenPath, const QList<Step> &steps)
    : m_steps(steps)
    , m_listenPath(listenPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(listenPath);
    // The path must leave room for the terminating zero in the zero-initialised sun_path, hence >=
    // rather than >.
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        m_error = QStringLiteral("socket path too long");
        return;
    }
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(m_listener, 1) != 0) {
        m_error = QStringLiteral("cannot listen at %1").arg(listenPath);
        return;
    }
    m_thread = std::thread([this] {
        // Polling the listener first means a client that never connects ends the thread with an
        // error after kWaitMs, instead of leaving accept blocked forever.
        if (!waitFor(m_listener, POLLIN)) {
            m_error = QStringLiteral("no connection");
            return;
        }
        m_peerEnd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_peerEnd < 0) {
            m_error = QStringLiteral("accept failed");
            return;
        }
        play();
    });
}

ServicePeer::~ServicePeer()
{
    // Joining first ensures play has shut and closed the peer end before the client end and the
    // listener are closed and the socket file is removed.
    finish();
    if (m_clientEnd >= 0)
        ::close(m_clientEnd);
    if (m_listener >= 0) {
        ::close(m_listener);
        QFile::remove(m_listenPath);
    }
}

void ServicePeer::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Like the other readers, this joins the thread first, so the list is never read while play may
// still append to it.
QStringList ServicePeer::received()
{
    finish();
    return m_received;
}

QStringList ServicePeer::receivedFormats()
{
    finish();
    return m_formats;
}

QList<QByteArray> ServicePeer::receivedRaw()
{
    finish();
    return m_receivedRaw;
}

QString ServicePeer::error()
{
    finish();
    return m_error;
}

bool ServicePeer::readExactly(char *buffer, int length)
{
    return MuxFrames::readExactly(m_peerEnd, -1, buffer, size_t(length), kWaitMs);
}

bool ServicePeer::writeAll(const QByteArray &bytes)
{
    return MuxFrames::writeAll(m_peerEnd, -1, bytes.constData(), size_t(bytes.size()), kWaitMs);
}

void ServicePeer::play()
{
    // The loop stops after the first failed step because m_error is then non-empty. The message
    // names that step's index, for example "step 2 failed".
    for (int i = 0; i < m_steps.size() && m_error.isEmpty(); ++i) {
        const Step &step = m_steps.at(i);
        const QString failed = QStringLiteral("step %1 failed").arg(i);
        switch (step.kind) {
        case Step::Receive: {
            unsigned char length[4];
            if (!readExactly(reinterpret_cast<char *>(length), 4)) {
                m_error = failed;
                break;
            }
            const quint32 n = qFromBigEndian<quint32>(length);
            // The buffer is capped at kMaxPacket before the check, so an announced length near 4
            // GiB never allocates more than 64 MiB. The oversized length then fails the step
            // without reading.
            QByteArray body(qsizetype(qMin<quint64>(n, kMaxPacket)), '\0');
            if (n > kMaxPacket || !readExactly(body.data(), int(body.size()))) {
                m_error = failed;
                break;
            }
            m_received << cfText(CFType::fromPropertyListData(body));
            // The form is judged from the first bytes of the body: the XML declaration or the
            // binary property-list magic. Anything else is "other".
            m_formats << (body.startsWith("<?xml")          ? QStringLiteral("xml")
                              : body.startsWith("bplist00") ? QStringLiteral("binary")
                                                            : QStringLiteral("other"));
            break;
        }
        case Step::Send:
            if (!writeAll(step.bytes))
                m_error = failed;
            break;
        case Step::ReceiveRaw: {
            QByteArray bytes(step.count, '\0');
            if (!readExactly(bytes.data(), step.count))
                m_error = failed;
            else
                m_receivedRaw << bytes;
            break;
        }
        case Step::ReceivePacket: {
            QByteArray packet(40, '\0');
            if (!readExactly(packet.data(), 40)) {
                m_error = failed;
                break;
            }
            // Bytes 8 to 15 hold the whole packet length, little-endian. It must cover at least
            // the 40-byte header and stay within kMaxPacket before the packet is grown to that
            // size.
            const quint64 entire = qFromLittleEndian<quint64>(packet.constData() + 8);
            if (entire < 40 || entire > kMaxPacket) {
                m_error = failed;
                break;
            }
            packet.resize(qsizetype(entire));
            // Only the part after the header is still to be read; an entire length of 56 reads 16
            // more bytes.
            if (!readExactly(packet.data() + 40, int(entire - 40)))
                m_error = failed;
            else
                m_receivedRaw << packet;
            break;
        }
        case Step::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
            break;
        }
    }
    ::shutdown(m_peerEnd, SHUT_RDWR);
    ::close(m_peerEnd);
    // Marked closed after the shutdown and close, so no later code reuses the old descriptor
    // number.
    m_peerEnd = -1;
}

QByteArray le64(quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 8);
}

QByteArray afcPacket(quint64 operation, const QByteArray &parameters, const QByteArray &data, quint64 packetNumber)
{
    // thisLength covers the header and the parameters, and the entire length adds the data: 8
    // parameter bytes and 100 data bytes give 48 and 148.
    const quint64 thisLength = 40 + quint64(parameters.size());
    return QByteArray("CFA6LPAA") + le64(thisLength + quint64(data.size())) + le64(thisLength) + le64(packetNumber)
        + le64(operation) + parameters + data;
}

AfcPacketFields afcFields(const QByteArray &packet)
{
    AfcPacketFields f;
    // A packet shorter than a header leaves every field at its zero default.
    if (packet.size() < 40)
        return f;
    f.magic = packet.left(8);
    f.entireLength = qFromLittleEndian<quint64>(packet.constData() + 8);
    f.thisLength = qFromLittleEndian<quint64>(packet.constData() + 16);
    f.packetNumber = qFromLittleEndian<quint64>(packet.constData() + 24);
    f.operation = qFromLittleEndian<quint64>(packet.constData() + 32);
    // thisLength is clamped between 40 and the packet size, so a stored value that is too small or
    // too large cannot move mid before the header or past the end. For example, thisLength 1000 in
    // a 60-byte packet gives 20 parameter bytes and empty data.
    const qsizetype parameterLength = qsizetype(qBound<quint64>(40, f.thisLength, quint64(packet.size())) - 40);
    f.parameters = packet.mid(40, parameterLength);
    f.data = packet.mid(40 + parameterLength);
    return f;
}
