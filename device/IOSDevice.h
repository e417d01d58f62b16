// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QList>
#include <QString>

#include "DeviceHandle.h"

// One connected device: what lockdown said about it when it arrived, the
// device library's handle for it and the folder that keeps the data copied
// from it. A plain value: copies are independent (the texts are shared until
// one side changes).
class IOSDevice
{
public:
    IOSDevice() = default;
    IOSDevice(const IOSDevice &) = default;
    IOSDevice(IOSDevice &&) = default;
    IOSDevice &operator=(const IOSDevice &) = default;
    IOSDevice &operator=(IOSDevice &&) = default;
    virtual ~IOSDevice() = default;

    // <application-data folder>/ios_cache/<uniqueDeviceId>, created with its
    // missing parents, for the user alone (0700), when absent. A folder that cannot be created is still
    // returned; the caller's file operations fail on it later. Throws
    // std::runtime_error when uniqueDeviceId cannot name a single folder inside
    // ios_cache (empty, ".", "..", holding a path separator or NUL, or longer
    // than a folder's name can be).
    QDir cacheDir() const;

    // The numbers of productVersion in order ("6.1.3" gives 6, 1, 3); empty
    // when there is none. A number too large for an int counts as the
    // largest one, a version newer than any known.
    QList<int> versionNumbers() const;

    // A backup setting of the device that keeps data from moving through a
    // device backup.
    enum class BackupBlock {
        None,
        CloudBackupOn,  // iCloud backup is on
        BackupEncrypted // the device encrypts its backups
    };

    // Which backup setting keeps data from moving through a device backup:
    // iCloud backup on (when checkCloud), else backup encryption on (when
    // checkEncrypt); only the first setting found on is named. None when
    // neither is on, and for a device whose backup settings cannot be read.
    // Asks the device; shows nothing (backupBlockWarning is the caller's to
    // show).
    BackupBlock checkBackupSettings(bool checkCloud, bool checkEncrypt) const;

    // The warning that tells the user which setting to change, with a
    // picture of it, as rich text; empty for None.
    static QString backupBlockWarning(BackupBlock block);

    // Throws std::runtime_error naming the system version when the device's
    // backups cannot be read here: from iOS 10 on a backup lists its files in
    // Manifest.db, not Manifest.mbdb. Asked before any device backup is taken.
    void checkBackupReadable() const;

    QString deviceName;                  // lockdown "DeviceName"
    QString uniqueDeviceId;              // lockdown "UniqueDeviceID"
    QString mobileSubscriberCountryCode; // lockdown "MobileSubscriberCountryCode", may be empty
    QString productVersion;              // lockdown "ProductVersion", such as "6.1.3"
    QString productType;                 // lockdown "ProductType"
    DeviceHandle handle;                 // the device library's handle; null when none
};
