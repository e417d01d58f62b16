// SPDX-License-Identifier: GPL-3.0-or-later
#include "HouseArrest.h"

#include "CFType.h"
#include "DeviceError.h"
#include "ServiceSocket.h"

namespace
{

// One minute for the request and one minute for its answer.
constexpr int kTimeoutMs = 60000;

} // namespace

void house_arrest_vend_container(int socket, const QString &bundleId)
{
    // The request is {"Command": "VendContainer", "Identifier": bundleId}; an empty bundleId is
    // sent unchanged.
    CFType request = CFType::makeDictionary();
    request.set(CFType::fromString(QStringLiteral("Command")), CFType::fromString(QStringLiteral("VendContainer")));
    request.set(CFType::fromString(QStringLiteral("Identifier")), CFType::fromString(bundleId));
    mobiledevice_sendmsg(socket, request, false, kTimeoutMs);
    // An Error key with any value counts as a refusal. On success nothing more is read, and the
    // socket is left for the file protocol.
    const CFType reply = mobiledevice_recmsg(socket, request, kTimeoutMs);
    // An answer that is no dictionary (or none that parses) vends nothing
    // either.
    if (!reply.isDictionary() || reply.value(QStringLiteral("Error")).ref())
        throw DeviceError(DeviceError::Kind::ServiceRefused, QStringLiteral("can not find %1.").arg(bundleId));
}
