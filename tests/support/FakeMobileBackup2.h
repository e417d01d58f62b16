// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

#include <plist/plist.h>

#include "BackupGenerator.h"

class PhoneConnection;

// The phone's side of mobilebackup2 as libimobiledevice's idevicebackup2
// speaks with it: the DeviceLink version exchange, "Hello", then one
// "Backup" or "Restore" the phone carries out by DeviceLink messages to the
// computer, each answered by a DLMessageStatusResponse, and a closing
// DLMessageProcessMessage with the ErrorCode of the whole.
//
// A backup is always a full one in the layout of iOS 5 to 9: Manifest.plist,
// Manifest.mbdb and each file under the SHA-1 of "domain-path", made from
// the folders that hold the phone's backup domains (each record with its
// file's modification time), and Status.plist
// ("finished"). They go up into TARGET/Snapshot and are then moved into
// TARGET. A restore asks for SOURCE/Manifest.plist and Manifest.mbdb, then
// for every file the catalogue lists, checks each against its record's size
// and digest, and only then writes them into the domain folders with the
// times their records give (files of domains the phone does not hold are
// left out). iOS 5 names its file
// messages DLMessageMoveFiles and DLMessageRemoveFiles, later systems
// DLMessageMoveItems and DLMessageRemoveItems.
class FakeMobileBackup2
{
public:
    struct Phone
    {
        QString udid;
        int systemMajor = 6;
        // Each backup domain the phone holds and the folder holding it.
        QMap<QString, QString> domains;
        // What Manifest.plist says of the phone.
        BackupGenerator::Options manifest;
        // The ErrorCode a restore is refused with (0: none) and its text.
        int restoreRefusal = 0;
        QString refusalText;
    };
    // Told each thing the phone does or is asked ("Hello", "Backup",
    // "DLMessageUploadFiles 4", "ErrorCode 0"); false when the phone has
    // gone at that point.
    using Step = std::function<bool(const QString &)>;

    FakeMobileBackup2(PhoneConnection &connection, const Phone &phone, Step step);

    // Plays one session, until the computer disconnects or the phone goes.
    void serve();

private:
    bool send(plist_t message);
    plist_t receive();
    // The computer's DLMessageStatusResponse to the last message; false
    // unless it says 0.
    bool statusOk();
    bool deviceLink(const QString &name, plist_t message, const QString &stepText);
    bool versionExchange();
    bool finish(int errorCode, const QString &description);
    void backup(const QString &target);
    void restore(const QString &source);
    bool upload(const QString &target, const QString &folder, const QStringList &names);
    bool download(const QStringList &paths, QMap<QString, QByteArray> &files);
    QString fileMessage(const char *what) const;

    PhoneConnection &m_connection;
    const Phone m_phone;
    const Step m_step;
};
