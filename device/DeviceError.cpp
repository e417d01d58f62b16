// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceError.h"

#include "MobileDeviceCalls.h"

// what() returns the text's UTF-8 bytes; code stays 0 for failures that had none.
DeviceError::DeviceError(Kind kind, const QString &text, int code)
    : std::runtime_error(text.toUtf8().toStdString())
    , m_kind(kind)
    , m_code(code)
{}

DeviceError::Kind DeviceError::kindOfCode(int code, Kind otherwise)
{
    // Maps the library's codes to the phone's reasons; e.g. kDeviceGone gives Gone, and any code
    // not listed gives otherwise.
    switch (code) {
    case kDeviceGone:
        return Kind::Gone;
    case kLockdownPasscodeSet:
        return Kind::Locked;
    case kLockdownPairingDenied:
    case kLockdownTrustPending:
    case kLockdownHostUnknown:
    case kNotPaired:
        return Kind::NotTrusted;
    default:
        return otherwise;
    }
}

void throwProtocolError(const QString &text)
{
    throw DeviceError(DeviceError::Kind::Protocol, text);
}
