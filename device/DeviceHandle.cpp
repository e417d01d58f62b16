// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceHandle.h"

// Registers DeviceHandle for queued calls; repeating the registration does no harm.
void registerDeviceHandleType()
{
    qRegisterMetaType<DeviceHandle>("DeviceHandle");
}
