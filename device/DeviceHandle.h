// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QtGlobal>

// A connected phone as the device library names it: the library hands one
// over when the phone arrives and takes it back in every request about that
// phone. The program keeps it, compares it and hands it back; it never looks
// behind it. A default one stands for no phone (a stored device's record).
class DeviceHandle
{
public:
    constexpr DeviceHandle() = default;
    // What the library handed over: made only where the library's
    // notification arrives (and by the stand-ins of tests).
    constexpr explicit DeviceHandle(void *libraryRef)
        : m_ref(libraryRef)
    {}

    // What the library is given back in a request.
    constexpr void *libraryRef() const { return m_ref; }
    constexpr bool isNull() const { return m_ref == nullptr; }

    friend constexpr bool operator==(DeviceHandle a, DeviceHandle b) { return a.m_ref == b.m_ref; }
    friend constexpr bool operator!=(DeviceHandle a, DeviceHandle b) { return a.m_ref != b.m_ref; }
    friend size_t qHash(DeviceHandle handle, size_t seed = 0) { return qHash(quintptr(handle.m_ref), seed); }

private:
    void *m_ref = nullptr;
};

// Arrivals and removals cross from the library's thread to the window's in
// queued calls, which copy their arguments by type: the type is registered
// (registerDeviceHandleType) before the first one is made.
Q_DECLARE_METATYPE(DeviceHandle)

// Registers the type for queued calls; any number of times, from any thread.
void registerDeviceHandleType();
