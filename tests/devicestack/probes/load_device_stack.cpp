// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the device support as the program does at start, through its own
// loader (device/MobileDeviceFramework.h), from the folders the environment
// names (LARKSPAN_MOBILE_DEVICE_DIR, LARKSPAN_APPLICATION_SUPPORT_DIR), and
// ends. What the libraries log while they load goes to standard error, as
// Qt writes it; "loaded" or the loader's error goes to standard output.
// Exit code 0 when both libraries loaded, else 1.

#include <QCoreApplication>
#include <QString>

#include <cstdio>

#include "MobileDeviceFramework.h"

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString error;
    if (!mobiledevice_load_frameworks(error)) {
        std::printf("%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("loaded\n");
    return 0;
}
