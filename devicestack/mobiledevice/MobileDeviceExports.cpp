// SPDX-License-Identifier: GPL-3.0-or-later
// The functions of the device library, with the names and types the program
// resolves (device/MobileDeviceCalls.h), over the usbmux daemon and
// libimobiledevice. A handle is a UsbDevice of the registry; anything else is
// refused. See README.md for the result codes.

#include "DeviceRegistry.h"
#include "MobileDeviceCalls.h"
#include "PlistValues.h"
#include "UsbDevice.h"

#include "CoreFoundationExports.h"

#include <string>
#include <type_traits>

// Declared extern "C" with default visibility so the names stay unmangled and exported from the
// shared library even when the build hides symbols by default, since the program resolves them by
// name.
#define LARKSPAN_MD_EXPORT extern "C" __attribute__((visibility("default")))

// Each export is declared ahead of its definition so the static_asserts below can compare its type
// with the program's function-pointer types; the two unnamed unsigned arguments are accepted and
// ignored.
LARKSPAN_MD_EXPORT int AMDeviceNotificationSubscribe(DeviceNotificationCallback callback, unsigned int, unsigned int,
                                                     void *context, void **notification);
LARKSPAN_MD_EXPORT int AMDeviceConnect(void *device);
LARKSPAN_MD_EXPORT int AMDeviceIsPaired(void *device);
LARKSPAN_MD_EXPORT int AMDevicePair(void *device);
LARKSPAN_MD_EXPORT int AMDeviceValidatePairing(void *device);
LARKSPAN_MD_EXPORT int AMDeviceStartSession(void *device);
LARKSPAN_MD_EXPORT int AMDeviceStopSession(void *device);
LARKSPAN_MD_EXPORT int AMDeviceDisconnect(void *device);
LARKSPAN_MD_EXPORT int AMDeviceStartService(void *device, CFTypeRef serviceName, int *socket, void *unused);
LARKSPAN_MD_EXPORT CFTypeRef AMDeviceCopyValue(void *device, CFTypeRef domain, CFTypeRef key);
LARKSPAN_MD_EXPORT int AMDeviceSetValue(void *device, CFTypeRef domain, CFTypeRef key, CFTypeRef value);
LARKSPAN_MD_EXPORT CFTypeRef AMDeviceCopyDeviceIdentifier(void *device);

// The exported functions must have exactly the types the program calls them with.
static_assert(std::is_same_v<decltype(&AMDeviceNotificationSubscribe), AMDeviceNotificationSubscribeFn>);
static_assert(std::is_same_v<decltype(&AMDeviceConnect), AMDeviceFn>);
static_assert(std::is_same_v<decltype(&AMDeviceIsPaired), AMDeviceFn>);
static_assert(std::is_same_v<decltype(&AMDeviceStartService), AMDeviceStartServiceFn>);
static_assert(std::is_same_v<decltype(&AMDeviceCopyValue), AMDeviceCopyValueFn>);
static_assert(std::is_same_v<decltype(&AMDeviceSetValue), AMDeviceSetValueFn>);
static_assert(std::is_same_v<decltype(&AMDeviceCopyDeviceIdentifier), AMDeviceCopyDeviceIdentifierFn>);

namespace
{

// A null handle is refused without asking the registry, which answers null for any pointer that is
// none of its phones, so each export below turns a foreign handle into kBadArgument, null, or 0.
UsbDevice *deviceOf(void *handle)
{
    return handle ? DeviceRegistry::instance().device(handle) : nullptr;
}

// An optional string argument: false when it is given but is no string.
bool optionalText(CFTypeRef value, std::string &text, bool &given)
{
    // given records whether the argument was passed at all; an absent one succeeds and leaves text
    // as it was, a present one succeeds only as a string value, so a number for the key gives
    // false.
    given = value != nullptr;
    return !given || textOfValue(value, text);
}

} // namespace

int AMDeviceNotificationSubscribe(DeviceNotificationCallback callback, unsigned int, unsigned int, void *context,
                                  void **notification)
{
    // The callback and the place for the handle are required; context may be null and is handed
    // back to the callback untouched.
    if (!callback || !notification)
        return kBadArgument;
    const int result = DeviceRegistry::instance().subscribe(callback, context);
    // The handle is written only on success; the address of a static is non-null and the same for
    // every subscriber.
    if (result == 0) {
        // The subscription lasts for the process; the handle names nothing.
        static int subscription = 0;
        *notification = &subscription;
    }
    return result;
}

int AMDeviceConnect(void *device)
{
    UsbDevice *d = deviceOf(device);
    return d ? d->connect() : kBadArgument;
}

int AMDeviceIsPaired(void *device)
{
    UsbDevice *d = deviceOf(device);
    // Only 1 or 0 come back, so an unknown handle reads as not paired rather than as an error
    // code.
    return d && d->isPaired() ? 1 : 0;
}

int AMDevicePair(void *device)
{
    UsbDevice *d = deviceOf(device);
    return d ? d->pair() : kBadArgument;
}

int AMDeviceValidatePairing(void *device)
{
    UsbDevice *d = deviceOf(device);
    return d ? d->validatePairing() : kBadArgument;
}

int AMDeviceStartSession(void *device)
{
    UsbDevice *d = deviceOf(device);
    return d ? d->startSession() : kBadArgument;
}

int AMDeviceStopSession(void *device)
{
    UsbDevice *d = deviceOf(device);
    return d ? d->stopSession() : kBadArgument;
}

int AMDeviceDisconnect(void *device)
{
    UsbDevice *d = deviceOf(device);
    return d ? d->disconnect() : kBadArgument;
}

int AMDeviceStartService(void *device, CFTypeRef serviceName, int *socketOut, void *)
{
    UsbDevice *d = deviceOf(device);
    std::string name;
    // The name must be a non-empty string; the socket is written only by startService when it
    // succeeds.
    if (!d || !socketOut || !textOfValue(serviceName, name) || name.empty())
        return kBadArgument;
    return d->startService(name, socketOut);
}

CFTypeRef AMDeviceCopyValue(void *device, CFTypeRef domain, CFTypeRef key)
{
    UsbDevice *d = deviceOf(device);
    std::string domainName, keyName;
    bool hasDomain = false, hasKey = false;
    // A domain or key given as something other than a string fails with null, as an unknown handle
    // does; one not given goes on as null.
    if (!d || !optionalText(domain, domainName, hasDomain) || !optionalText(key, keyName, hasKey))
        return nullptr;
    // An empty domain is the global one, as no domain is.
    return d->copyValue(hasDomain && !domainName.empty() ? domainName.c_str() : nullptr,
                        hasKey ? keyName.c_str() : nullptr);
}

int AMDeviceSetValue(void *device, CFTypeRef domain, CFTypeRef key, CFTypeRef value)
{
    UsbDevice *d = deviceOf(device);
    std::string domainName, keyName;
    bool hasDomain = false, hasKey = false;
    // Unlike domain and key, the value is required.
    if (!d || !value || !optionalText(domain, domainName, hasDomain) || !optionalText(key, keyName, hasKey))
        return kBadArgument;
    // An empty domain goes on as null as in AMDeviceCopyValue, while an empty key string still
    // goes on as "".
    return d->setValue(hasDomain && !domainName.empty() ? domainName.c_str() : nullptr,
                       hasKey ? keyName.c_str() : nullptr, value);
}

CFTypeRef AMDeviceCopyDeviceIdentifier(void *device)
{
    UsbDevice *d = deviceOf(device);
    if (!d)
        return nullptr;
    // The reference stays valid after the call because a UsbDevice lives as long as the process.
    const std::string &id = d->udid();
    // The result is a new string value the caller owns, built from the identifier's UTF-8 bytes.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t *>(id.data()), CFIndex(id.size()),
                                   kCFEncodingUtf8, false);
}
