// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The calling interface of the device library as this program uses it. The
// library is never linked: each function is looked up by name when it is
// called (amd_resolve). A device is an opaque handle that the library hands
// to the notification callback; this program never looks inside it
// (DeviceHandle). Error codes are int, 0 meaning success.

#include "CoreFoundationCalls.h"

// Result codes that say why a phone refused. The refusals of the phone's
// lockdown service come through as that protocol numbers them; the
// library's own lie below them, so that the two never meet
// (devicestack/README.md lists them for the user).
inline constexpr int kLockdownPasscodeSet = -17;   // the phone is locked with a passcode
inline constexpr int kLockdownPairingDenied = -18; // its user did not trust this computer
inline constexpr int kLockdownTrustPending = -19;  // it still shows its trust question
inline constexpr int kLockdownHostUnknown = -21;   // it does not know this computer's pairing
inline constexpr int kDeviceGone = -1001;          // the phone left, or the daemon no longer lists it
inline constexpr int kNoDaemon = -1002;            // the usbmux daemon does not answer
inline constexpr int kNotConnected = -1003;        // a call that needs AMDeviceConnect first
inline constexpr int kNoSession = -1004;           // a call that needs AMDeviceStartSession first
inline constexpr int kServiceNeedsSsl = -1005;     // the service asks for SSL, which the program cannot speak
inline constexpr int kBadArgument = -1006;         // an unknown handle, a null or unreadable value
inline constexpr int kServiceUnreachable = -1007;  // the service's port could not be connected
inline constexpr int kNotPaired = -1008;           // no pairing record for the phone at the daemon

extern "C" {

// What the notification callback receives: the device first, then what
// happened to it. The library may keep more after these two members.
struct DeviceNotificationInfo
{
    void *device;
    unsigned int message;
};

inline constexpr unsigned int kDeviceArrived = 1;
inline constexpr unsigned int kDeviceLeft = 2;

typedef void (*DeviceNotificationCallback)(const DeviceNotificationInfo *info, void *context);

typedef int (*AMDeviceNotificationSubscribeFn)(DeviceNotificationCallback callback, unsigned int unused1,
                                               unsigned int unused2, void *context, void **notification);
// AMDeviceConnect, AMDeviceIsPaired, AMDevicePair, AMDeviceValidatePairing,
// AMDeviceStartSession, AMDeviceStopSession, AMDeviceDisconnect.
typedef int (*AMDeviceFn)(void *device);
typedef int (*AMDeviceStartServiceFn)(void *device, CFTypeRef serviceName, int *socket, void *unused);
// Returns a value the caller owns, or null.
typedef CFTypeRef (*AMDeviceCopyValueFn)(void *device, CFTypeRef domain, CFTypeRef key);
typedef int (*AMDeviceSetValueFn)(void *device, CFTypeRef domain, CFTypeRef key, CFTypeRef value);
// Returns a string the caller owns.
typedef CFTypeRef (*AMDeviceCopyDeviceIdentifierFn)(void *device);

} // extern "C"
