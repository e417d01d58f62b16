// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLink.h"

#include "DeviceError.h"
#include "Errors.h"
#include "ServiceSocket.h"

#include <QDebug>

namespace
{

// One minute for every send and receive in this exchange, the handshake included.
constexpr int kTimeoutMs = 60000;

// The message as XML text, used only in failure texts and debug output.
QString xmlOf(const CFType &value)
{
    return QString::fromUtf8(CFType::toPropertyListData(value, kCFPropertyListFormatXml));
}

// Element 0 of a message; empty for anything that is not an array or has no
// element 0, so that such a message fails every name check.
QString nameOf(const CFType &message)
{
    return message.item(0).stringValue();
}

} // namespace

// Reads the device's first message. If it is already DLMessageDeviceReady nothing is sent;
// otherwise the agreement is sent and the next message must be DLMessageDeviceReady.
void dl_version_exchange(int socket)
{
    const CFType first = mobiledevice_recmsg(socket, CFType(), kTimeoutMs);
    if (nameOf(first) == QLatin1String("DLMessageDeviceReady"))
        return;

    // The device's version numbers are not compared: any first message is
    // answered with our agreement.
    CFType answer = CFType::makeArray();
    answer.append(CFType::fromString(QStringLiteral("DLMessageVersionExchange")));
    answer.append(CFType::fromString(QStringLiteral("DLVersionsOk")));
    // Passes false, where the process and disconnect messages pass true to be sent in binary form.
    mobiledevice_sendmsg(socket, answer, false, kTimeoutMs);

    // The answer is passed as the request, so a failure can name what the device was replying to.
    const CFType reply = mobiledevice_recmsg(socket, answer, kTimeoutMs);
    if (nameOf(reply) != QLatin1String("DLMessageDeviceReady"))
        throwProtocolError(
            QStringLiteral("invalid feedback after send DLMessageVersionExchange.\n%1").arg(xmlOf(reply)));
}

CFType dl_send_process_message(int socket, const CFType &dictionary)
{
    // Without its payload the message would reach the device one element
    // short.
    if (!dictionary.isDictionary())
        throwError(QStringLiteral("dl_send_process_message: the message to send is not a dictionary."));
    CFType message = CFType::makeArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageProcessMessage")));
    message.append(dictionary);
    mobiledevice_sendmsg(socket, message, true, kTimeoutMs);
    // The deep copy gives the caller a record that is independent of message and dictionary.
    return CFType::deepCopy(message);
}

void dl_send_disconnect(int socket, const QString &reason)
{
    CFType message = CFType::makeArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageDisconnect")));
    // An empty reason would leave the second element empty, so the placeholder string is sent in
    // its place.
    message.append(CFType::fromString(reason.isEmpty() ? QString::fromLatin1(kDLEmptyParameter) : reason));
    mobiledevice_sendmsg(socket, message, true, kTimeoutMs);
}

void mobiledevice_link_sc_recv_dlmessaeg(int socket, CFType *message, QString *name, CFType request)
{
    const CFType received = mobiledevice_recmsg(socket, request, kTimeoutMs);
    const QString receivedName = nameOf(received);
    // Only the prefix is checked, in any letter case: "dlmessageping" passes just as
    // "DLMessageProcessMessage" does. A message that is not an array gives an empty name and fails
    // here.
    if (!receivedName.startsWith(QLatin1String("DL"), Qt::CaseInsensitive)) {
        qDebug().noquote()
            << QStringLiteral("mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n%1").arg(xmlOf(received));
        throwProtocolError(QStringLiteral("Did not receive a DL* message as expected."));
    }
    // Both outputs are optional, and neither is written until the check has passed.
    if (message)
        *message = received;
    if (name)
        *name = receivedName;
}

CFType mobiledevice_link_sc_recv_process_message(int socket, CFType request, CFType *whole)
{
    CFType received;
    QString name;
    mobiledevice_link_sc_recv_dlmessaeg(socket, &received, &name, request);
    if (name != QLatin1String("DLMessageProcessMessage")) {
        qDebug().noquote()
            << QStringLiteral("mobiledevice_link_sc_recv_process_message recv invalid msg:\n%1").arg(xmlOf(received));
        throwProtocolError(QStringLiteral("Did not receive DLMessageProcessMessage as expected."));
    }
    if (whole)
        *whole = received;
    // Element 1 is the payload; a message with no element 1 gives an empty value.
    return CFType::deepCopy(received.item(1));
}
