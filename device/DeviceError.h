// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// A request to a phone that failed, and why, so that a caller can act on the
// reason: a phone that left is no error to show. what() is the UTF-8 text
// the user is shown, as with every error of the program; callers that only
// show it catch std::exception as before.
class DeviceError : public std::runtime_error
{
public:
    enum class Kind {
        Gone,           // the phone left (unplugged, or the daemon no longer lists it)
        Locked,         // it is locked with a passcode
        NotTrusted,     // it does not trust this computer: the pairing was refused,
                        // its trust question is unanswered, or it forgot the pairing
        SessionFailed,  // no lockdown session, for another reason
        ServiceRefused, // a service would not start, or refused what it was asked
        Protocol,       // a service's answer broke off or was not what its protocol says
        NoFramework,    // the device framework is not loaded, or lacks a function
    };

    DeviceError(Kind kind, const QString &text, int code = 0);

    Kind kind() const { return m_kind; }
    // The device library's result code of the call that failed; 0 when the
    // failure had none.
    int code() const { return m_code; }

    // The kind of a library call's failure code: the phone's reasons where
    // the code names one, else otherwise.
    static Kind kindOfCode(int code, Kind otherwise);

private:
    Kind m_kind;
    int m_code;
};

// A service's conversation that broke: a DeviceError of kind Protocol.
[[noreturn]] void throwProtocolError(const QString &text);
