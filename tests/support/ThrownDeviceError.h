// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

#include "DeviceError.h"

// A DeviceError's kind by name, so that a failed comparison says which.
inline QString kindName(DeviceError::Kind kind)
{
    switch (kind) {
    case DeviceError::Kind::Gone:
        return QStringLiteral("Gone");
    case DeviceError::Kind::Locked:
        return QStringLiteral("Locked");
    case DeviceError::Kind::NotTrusted:
        return QStringLiteral("NotTrusted");
    case DeviceError::Kind::SessionFailed:
        return QStringLiteral("SessionFailed");
    case DeviceError::Kind::ServiceRefused:
        return QStringLiteral("ServiceRefused");
    case DeviceError::Kind::Protocol:
        return QStringLiteral("Protocol");
    case DeviceError::Kind::NoFramework:
        return QStringLiteral("NoFramework");
    }
    return QStringLiteral("(unknown kind)");
}

// The kind of the DeviceError a call threw, by name; "(other error)" for
// any other exception and "(no error)" when it returned. text, when given,
// gets what it threw.
template <class F> QString thrownKind(F &&call, QString *text = nullptr)
{
    try {
        call();
    } catch (const DeviceError &e) {
        if (text)
            *text = QString::fromUtf8(e.what());
        return kindName(e.kind());
    } catch (const std::exception &e) {
        if (text)
            *text = QString::fromUtf8(e.what());
        return QStringLiteral("(other error)");
    }
    return QStringLiteral("(no error)");
}
