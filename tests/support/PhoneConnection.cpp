// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneConnection.h"

#include <cerrno>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include "MuxFrames.h"

namespace
{

gnutls_datum_t datum(const QByteArray &bytes)
{
    return gnutls_datum_t{reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData())),
                          unsigned(bytes.size())};
}

// The DER form of a PEM certificate; empty when it is none.
QByteArray derOf(const QByteArray &pem)
{
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0)
        return QByteArray();
    QByteArray der;
    const gnutls_datum_t text = datum(pem);
    gnutls_datum_t out{};
    if (gnutls_x509_crt_import(crt, &text, GNUTLS_X509_FMT_PEM) >= 0
        && gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &out) >= 0) {
        der = QByteArray(reinterpret_cast<const char *>(out.data), int(out.size));
        gnutls_free(out.data);
    }
    gnutls_x509_crt_deinit(crt);
    return der;
}

// Reads or writes records until the whole length has gone through.
template <class Bytes, class Step> bool whole(Bytes *data, size_t length, Step step)
{
    while (length > 0) {
        const ssize_t n = step(data, length);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace

struct PhoneConnection::Tls
{
    ~Tls()
    {
        if (session)
            gnutls_deinit(session);
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
    }

    // GnuTLS reads and writes through these, so that the fake's stop
    // descriptor ends a handshake or a read that waits on the client.
    static ssize_t pull(gnutls_transport_ptr_t self, void *data, size_t length)
    {
        auto *c = static_cast<PhoneConnection *>(self);
        const ssize_t n = MuxFrames::readSome(c->m_fd, c->m_stopFd, static_cast<char *>(data), length);
        if (n < 0)
            gnutls_transport_set_errno(c->m_tls->session, ECONNRESET);
        return n;
    }
    static ssize_t push(gnutls_transport_ptr_t self, const void *data, size_t length)
    {
        auto *c = static_cast<PhoneConnection *>(self);
        if (!MuxFrames::writeAll(c->m_fd, c->m_stopFd, static_cast<const char *>(data), length)) {
            gnutls_transport_set_errno(c->m_tls->session, EPIPE);
            return -1;
        }
        return ssize_t(length);
    }
    static int pullTimeout(gnutls_transport_ptr_t self, unsigned int ms)
    {
        auto *c = static_cast<PhoneConnection *>(self);
        return MuxFrames::waitReady(c->m_fd, c->m_stopFd, POLLIN, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : int(ms));
    }

    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
};

const char PhoneConnection::kIos5Tls[] = "NORMAL:-VERS-ALL:+VERS-TLS1.0:%DISABLE_SAFE_RENEGOTIATION";
const char PhoneConnection::kIos6Tls[] = "NORMAL:-VERS-ALL:+VERS-TLS1.0";

PhoneConnection::PhoneConnection(int fd, int stopFd)
    : m_fd(fd)
    , m_stopFd(stopFd)
{}

PhoneConnection::~PhoneConnection() = default;

bool PhoneConnection::readExactly(char *data, size_t length)
{
    if (!m_tls)
        return MuxFrames::readExactly(m_fd, m_stopFd, data, length);
    return whole(data, length, [this](char *at, size_t n) { return gnutls_record_recv(m_tls->session, at, n); });
}

bool PhoneConnection::writeAll(const char *data, size_t length)
{
    if (!m_tls)
        return MuxFrames::writeAll(m_fd, m_stopFd, data, length);
    return whole(data, length, [this](const char *at, size_t n) { return gnutls_record_send(m_tls->session, at, n); });
}

bool PhoneConnection::startTls(const QByteArray &certificate, const QByteArray &key, const char *priority,
                               const QList<QByteArray> &acceptedClients, QString *error)
{
    const auto failed = [&](const QString &why) {
        m_tls.reset();
        if (error)
            *error = why;
        return false;
    };
    m_tls = std::make_unique<Tls>();
    Tls &tls = *m_tls;
    const gnutls_datum_t cert = datum(certificate);
    const gnutls_datum_t privateKey = datum(key);
    int r = gnutls_certificate_allocate_credentials(&tls.credentials);
    if (r >= 0)
        r = gnutls_certificate_set_x509_key_mem(tls.credentials, &cert, &privateKey, GNUTLS_X509_FMT_PEM);
    if (r >= 0)
        r = gnutls_init(&tls.session, GNUTLS_SERVER);
    if (r >= 0)
        r = gnutls_priority_set_direct(tls.session, priority, nullptr);
    if (r >= 0)
        r = gnutls_credentials_set(tls.session, GNUTLS_CRD_CERTIFICATE, tls.credentials);
    if (r < 0)
        return failed(QString::fromUtf8(gnutls_strerror(r)));
    gnutls_certificate_server_set_request(tls.session, GNUTLS_CERT_REQUEST);
    gnutls_transport_set_ptr(tls.session, this);
    gnutls_transport_set_pull_function(tls.session, &Tls::pull);
    gnutls_transport_set_push_function(tls.session, &Tls::push);
    gnutls_transport_set_pull_timeout_function(tls.session, &Tls::pullTimeout);
    do {
        r = gnutls_handshake(tls.session);
    } while (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED);
    if (r < 0)
        return failed(QStringLiteral("handshake: %1").arg(QString::fromUtf8(gnutls_strerror(r))));

    // Only the computer the phone paired with gets a session.
    unsigned int count = 0;
    const gnutls_datum_t *peers = gnutls_certificate_get_peers(tls.session, &count);
    if (!peers || count == 0)
        return failed(QStringLiteral("the client gave no certificate"));
    const QByteArray presented(reinterpret_cast<const char *>(peers[0].data), int(peers[0].size));
    for (const QByteArray &accepted : acceptedClients) {
        if (!presented.isEmpty() && derOf(accepted) == presented)
            return true;
    }
    return failed(QStringLiteral("the client's certificate is not of the paired computer"));
}

bool PhoneConnection::endTls()
{
    if (!m_tls)
        return true;
    char byte;
    ssize_t n;
    do {
        n = gnutls_record_recv(m_tls->session, &byte, 1);
    } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
    m_tls.reset();
    return n == 0;
}

QString PhoneConnection::tlsDescription() const
{
    if (!m_tls)
        return QString();
    const char *version = gnutls_protocol_get_name(gnutls_protocol_get_version(m_tls->session));
    return QStringLiteral("%1, %2").arg(QString::fromUtf8(version ? version : "?"),
                                        gnutls_safe_renegotiation_status(m_tls->session)
                                            ? QStringLiteral("secure renegotiation")
                                            : QStringLiteral("no secure renegotiation"));
}
