// SPDX-License-Identifier: GPL-3.0-or-later
#include "Lockdown.h"

#include "DeviceError.h"
#include "MobileDeviceCalls.h"
#include "MobileDeviceFramework.h"

#include <QCoreApplication>

namespace
{

// A function the library lacks (or a library that is not loaded) is an
// error, never a call through a null pointer.
template <typename Fn> Fn amd(const char *name)
{
    // The values passed to the library are made by CoreFoundation, so both
    // libraries must be there.
    if (!mobiledevice_frameworks_loaded())
        throw DeviceError(DeviceError::Kind::NoFramework,
                          QCoreApplication::translate("QObject", "The device framework is not loaded."));
    // Resolves the name on every call; a null result is reported by name instead of being called.
    const auto fn = reinterpret_cast<Fn>(amd_resolve(name));
    if (!fn)
        throw DeviceError(DeviceError::Kind::NoFramework,
                          QCoreApplication::translate("QObject", "The device framework has no function %1.")
                              .arg(QLatin1String(name)));
    return fn;
}

// The hint followed by the call and its code, such as "Error code: AMDeviceConnect(-5)".
QString sessionMessage(const char *call, int code)
{
    const QString hint = QCoreApplication::translate(
        "QObject",
        "Please restart your iPhone and computer to try again. If a prompt message pops out on your iPhone, "
        "please click \"Trust\".");
    return QStringLiteral("%1<br/><br/>Error code: %2")
        .arg(hint, QStringLiteral("%1(%2)").arg(QLatin1String(call)).arg(code));
}

// Ends with "Error code: AMDeviceStartService(<service>)=<code>"; the hint is already HTML, with
// its arrows escaped.
QString serviceMessage(const char *serviceName, int code)
{
    const QString hint = QCoreApplication::translate(
        "QObject",
        "Please turn off Wifi Sync on iTunes to try again.<br/>To do this:  Launch iTunes -&gt; Connect your "
        "device -&gt; Go Summary -&gt; Options -&gt; Uncheck Sync with this device over Wi-Fi.<br/><br/>");
    return hint
        + QStringLiteral("Error code: AMDeviceStartService(%1)=%2").arg(QString::fromUtf8(serviceName)).arg(code);
}

// Opens a session for the lifetime of the object and closes it again
// however the work inside ends.
class Session
{
public:
    // A failed connect throws from the constructor, so the destructor never runs for it.
    // mobiledevice_connect has already disconnected in that case.
    explicit Session(DeviceHandle device)
        : m_device(device)
    {
        QString error;
        // The code chooses the error kind, with SessionFailed as the fallback; the connect's own
        // text and code are kept.
        if (const int code = mobiledevice_connect(device, error))
            throw DeviceError(DeviceError::kindOfCode(code, DeviceError::Kind::SessionFailed), error, code);
    }
    // Runs on every exit from the enclosing scope, exceptions included.
    ~Session() { mobiledevice_disconnect(m_device); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

private:
    DeviceHandle m_device;
};

} // namespace

int mobiledevice_connect(DeviceHandle device, QString &error)
{
    try {
        // All six functions are resolved before any is called, so a missing one fails before the
        // device is touched. That failure comes back as -1 with its text.
        const auto connect = amd<AMDeviceFn>("AMDeviceConnect");
        const auto isPaired = amd<AMDeviceFn>("AMDeviceIsPaired");
        const auto pair = amd<AMDeviceFn>("AMDevicePair");
        const auto validate = amd<AMDeviceFn>("AMDeviceValidatePairing");
        const auto start = amd<AMDeviceFn>("AMDeviceStartSession");
        const auto disconnect = amd<AMDeviceFn>("AMDeviceDisconnect");
        void *ref = device.libraryRef();

        // Any nonzero code is a failure; nothing needs undoing when the connect itself fails.
        if (const int code = connect(ref)) {
            error = sessionMessage("AMDeviceConnect", code);
            return code;
        }
        // Once connected, every failure disconnects again: a connection left
        // open would stay with the device for the rest of the process.
        if (!isPaired(ref)) {
            // Pairing is tried only for an unpaired device; a paired one goes straight to
            // validation.
            if (const int code = pair(ref)) {
                disconnect(ref);
                error = sessionMessage("AMDevicePair", code);
                return code;
            }
        }
        if (const int code = validate(ref)) {
            disconnect(ref);
            error = sessionMessage("AMDeviceValidatePairing", code);
            return code;
        }
        if (const int code = start(ref)) {
            disconnect(ref);
            error = sessionMessage("AMDeviceStartSession", code);
            return code;
        }
        return 0;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        return -1;
    }
}

void mobiledevice_disconnect(DeviceHandle device)
{
    void *ref = device.libraryRef();
    // amd_resolve is used directly, so a missing function is skipped rather than reported while
    // closing.
    if (const auto stop = reinterpret_cast<AMDeviceFn>(amd_resolve("AMDeviceStopSession")))
        stop(ref);
    if (const auto disconnect = reinterpret_cast<AMDeviceFn>(amd_resolve("AMDeviceDisconnect")))
        disconnect(ref);
}

void mobiledevice_start_service(DeviceHandle device, const char *serviceName, int *socketOut)
{
    // Resolved before the session is opened, so a missing function fails without connecting.
    const auto start = amd<AMDeviceStartServiceFn>("AMDeviceStartService");
    int code = 0;
    {
        // The session lives only for this block. It is closed before the code is checked, so the
        // thrown error leaves no session open.
        const Session session(device);
        const CFType name = CFType::fromString(QString::fromUtf8(serviceName));
        code = start(device.libraryRef(), name.ref(), socketOut, nullptr);
    }
    if (code != 0)
        throw DeviceError(DeviceError::kindOfCode(code, DeviceError::Kind::ServiceRefused),
                          serviceMessage(serviceName, code), code);
}

QList<CFType> mobiledevice_copy_values(DeviceHandle device, const QStringList &keys, const QString &domain)
{
    const auto copy = amd<AMDeviceCopyValueFn>("AMDeviceCopyValue");
    QList<CFType> values;
    const Session session(device);
    // An empty domain or key becomes a null reference, which the library reads as the global
    // domain or the whole domain.
    const CFType domainName = domain.isEmpty() ? CFType() : CFType::fromString(domain);
    for (const QString &key : keys) {
        const CFType keyName = key.isEmpty() ? CFType() : CFType::fromString(key);
        // The value is stored at the position of its key; a missing value stays in the list as an
        // empty CFType.
        values.append(CFType(copy(device.libraryRef(), domainName.ref(), keyName.ref()), true));
    }
    return values;
}

int mobiledevice_set_value(DeviceHandle device, const QString &domain, const QString &key, const CFType &value)
{
    const auto set = amd<AMDeviceSetValueFn>("AMDeviceSetValue");
    const Session session(device);
    const CFType domainName = CFType::fromString(domain);
    const CFType keyName = CFType::fromString(key);
    // A nonzero result is returned, not thrown; a failed session still throws.
    return set(device.libraryRef(), domainName.ref(), keyName.ref(), value.ref());
}

QString mobiledevice_copy_device_identifier(DeviceHandle device)
{
    const auto copy = amd<AMDeviceCopyDeviceIdentifierFn>("AMDeviceCopyDeviceIdentifier");
    const Session session(device);
    // The identifier is copied into a QString while the owning CFType still holds the reference.
    return CFType(copy(device.libraryRef()), true).stringValue();
}
