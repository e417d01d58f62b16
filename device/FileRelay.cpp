// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileRelay.h"

#include "CFType.h"
#include "DeviceError.h"
#include "Lockdown.h"
#include "ServiceSocket.h"

namespace
{

// One minute to send the request.
constexpr int kSendTimeoutMs = 60000;
// The device gathers and packs everything before it answers.
constexpr int kAnswerTimeoutMs = 3600000;

} // namespace

void file_relay_start(DeviceHandle device, int *socketOut)
{
    mobiledevice_start_service(device, kFileRelayService, socketOut);
}

void file_relay_request(int socket, const QStringList &sources)
{
    // The request is one dictionary, {"Sources": [names...]}; an empty list sends an empty array.
    CFType request = CFType::makeDictionary();
    CFType names = CFType::makeArray();
    for (const QString &source : sources)
        names.append(CFType::fromString(source));
    request.set(CFType::fromString(QStringLiteral("Sources")), names);

    mobiledevice_sendmsg(socket, request, false, kSendTimeoutMs);
    // Waits up to an hour (3600000 ms) for the answer, because the device answers only after the
    // archive is packed.
    const CFType answer = mobiledevice_recmsg(socket, request, kAnswerTimeoutMs);
    const QString status = answer.value(QStringLiteral("Status")).stringValue();
    // "Acknowledged" passes in any letter case; a missing Status reads as empty and fails.
    if (status.compare(QLatin1String("Acknowledged"), Qt::CaseInsensitive) != 0) {
        const QString xml = QString::fromUtf8(CFType::toPropertyListData(answer, kCFPropertyListFormatXml));
        throwProtocolError(QStringLiteral("invalid feedback.\n%1").arg(xml));
    }
}
