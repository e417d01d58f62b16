// SPDX-License-Identifier: GPL-3.0-or-later
#include "NotificationProxy.h"

#include "CFType.h"
#include "DeviceError.h"
#include "Lockdown.h"
#include "ServiceSocket.h"

#include <QDebug>

namespace
{

// Used for every send and for the answer to Shutdown.
constexpr int kTimeoutMs = 60000;
// A relayed notification is small and comes whole.
constexpr int kRelayBodyTimeoutMs = 500;

// Every message is a dictionary whose Command names the request; the second form adds the
// notification's Name.
CFType command(const char *name)
{
    CFType message = CFType::makeDictionary();
    message.set(CFType::fromString(QStringLiteral("Command")), CFType::fromString(QLatin1String(name)));
    return message;
}

CFType command(const char *name, const QString &notification)
{
    CFType message = command(name);
    message.set(CFType::fromString(QStringLiteral("Name")), CFType::fromString(notification));
    return message;
}

QString commandOf(const CFType &message)
{
    return message.value(QStringLiteral("Command")).stringValue();
}

bool is(const QString &received, const char *name)
{
    // Case is ignored, so RelayNotification and relaynotification match alike.
    return received.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

void notification_proxy_start(DeviceHandle device, int *socketOut)
{
    // No DeviceLink handshake is run for this service.
    mobiledevice_start_service(device, kNotificationProxyService, socketOut);
}

void mobiledevice_notification_observe(int socket, const QString &name)
{
    // Relayed notifications come later, each through its own call to
    // mobiledevice_notification_get_throw.
    mobiledevice_sendmsg(socket, command("ObserveNotification", name), false, kTimeoutMs);
}

QString mobiledevice_notification_get_throw(int socket)
{
    // No request is given, so a failed read reports no sent message; the length header still waits
    // up to a minute, and only the body gets the short limit.
    const CFType reply = mobiledevice_recmsg(socket, CFType(), kRelayBodyTimeoutMs);
    const QString received = commandOf(reply);
    if (is(received, "RelayNotification")) {
        const QString name = reply.value(QStringLiteral("Name")).stringValue();
        qDebug().noquote() << QStringLiteral("mobiledevice_notification_get_throw, got notification %1.").arg(name);
        return name;
    }
    // ProxyDeath gets its own error text so it can be told apart from an unknown command.
    if (is(received, "ProxyDeath"))
        throwProtocolError(QStringLiteral("ERROR: NotificationProxy died!"));
    throwProtocolError(QStringLiteral("unknown NotificationProxy command '%1' received!").arg(received));
}

void mobiledevice_notification_post(int socket, const QString &name)
{
    qDebug().noquote() << QStringLiteral("mobiledevice_notification_post, notification:%1").arg(name);
    mobiledevice_sendmsg(socket, command("PostNotification", name), false, kTimeoutMs);
    // The post itself gets no answer; the answer to Shutdown is awaited instead, and the socket
    // stays open for the caller to close.
    const CFType shutdown = command("Shutdown");
    mobiledevice_sendmsg(socket, shutdown, false, kTimeoutMs);
    const QString answer = commandOf(mobiledevice_recmsg(socket, shutdown, kTimeoutMs));
    if (!is(answer, "ProxyDeath"))
        qDebug().noquote() << QStringLiteral("mobiledevice_notification_post, unexpected answer: %1").arg(answer);
}
