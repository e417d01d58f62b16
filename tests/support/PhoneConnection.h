// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <memory>

// One connection to a port of the fake phone, seen from the phone: the
// socket the usbmux daemon hands over once a client connected, read and
// written as it stands or, after startTls(), through the TLS server session
// a phone's lockdown turns its connection into. Every wait also watches the
// fake's stop descriptor: reads and writes return false as soon as it
// becomes readable, the peer closes or the session breaks.
class PhoneConnection
{
public:
    PhoneConnection(int fd, int stopFd);
    ~PhoneConnection();
    PhoneConnection(const PhoneConnection &) = delete;
    PhoneConnection &operator=(const PhoneConnection &) = delete;

    int fd() const { return m_fd; }
    int stopFd() const { return m_stopFd; }

    bool readExactly(char *data, size_t length);
    bool writeAll(const char *data, size_t length);

    // How phones speak TLS (GnuTLS priorities): TLS 1.0, from iOS 6 on with
    // the secure renegotiation of RFC 5746, before it without.
    static const char kIos5Tls[];
    static const char kIos6Tls[];

    // The server's side of a TLS handshake with the phone's certificate and
    // key (PEM), spoken as the priority says. The client must present one
    // of the accepted certificates (PEM): those of the computer the phone
    // paired with. False with the reason when the handshake fails or the
    // client is not that computer.
    bool startTls(const QByteArray &certificate, const QByteArray &key, const char *priority,
                  const QList<QByteArray> &acceptedClients, QString *error);
    // Ends the session as a client stopping it does: its close_notify is
    // read, none is sent, and the connection goes on as it stands.
    bool endTls();
    bool isTls() const { return m_tls != nullptr; }
    // "TLS1.0, secure renegotiation" or "TLS1.0, no secure renegotiation".
    QString tlsDescription() const;

private:
    struct Tls;

    const int m_fd;
    const int m_stopFd;
    std::unique_ptr<Tls> m_tls;
};
