// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpCaptureServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace
{

// Requests larger than this are a fault of the client under test.
constexpr qsizetype kMaxRequest = 1 << 20;

} // namespace

HttpCaptureServer::HttpCaptureServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, &HttpCaptureServer::onNewConnection);
}

HttpCaptureServer::~HttpCaptureServer() = default;

QUrl HttpCaptureServer::baseUrl() const
{
    // The loopback address matches the LocalHost listen.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

quint16 HttpCaptureServer::port() const
{
    return m_server->serverPort();
}

// Every request parsed after this call gets this status and body.
void HttpCaptureServer::setResponse(int status, const QByteArray &body)
{
    m_status = status;
    m_body = body;
}

// Spins the event loop in 10 ms slices so that sockets deliver data on this thread. It counts
// every request captured since construction, not only new ones.
bool HttpCaptureServer::waitForRequests(int n, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_requests.size() < n) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void HttpCaptureServer::onNewConnection()
{
    // One signal can stand for several connections, so all pending ones are taken.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // The entry gathers the bytes received so far. Its removal on disconnect makes later
        // readyRead calls return early.
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpCaptureServer::onReadyRead(QTcpSocket *socket)
{
    if (!m_pending.contains(socket))
        return;
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    // An oversized request is dropped without an answer.
    if (buffer.size() > kMaxRequest) {
        socket->abort();
        return;
    }
    // The headers are not complete yet, so it waits for more data.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Lines split on '\n'. Trimming removes each trailing '\r'.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = QString::fromLatin1(first.value(0));
    request.target = QString::fromLatin1(first.value(1));
    request.version = QString::fromLatin1(first.value(2));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are lowercased, so the "content-length" lookup matches any spelling.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    bool ok = false;
    // With no Content-Length, the body is taken as zero bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong(&ok);
    if (!ok || length < 0 || length > kMaxRequest) {
        socket->abort();
        return;
    }
    // The body is still short. With headerEnd 100 and length 10, 114 bytes are needed.
    if (buffer.size() - (headerEnd + 4) < length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    m_requests.append(request);

    // The reason phrase is always "Status", whatever the code.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\n";
    response += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n" + m_body;
    socket->write(response);
    // Each connection carries one request. The disconnect then clears its pending entry.
    socket->disconnectFromHost();
}
