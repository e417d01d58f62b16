// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>
#include <QThread>

#include <functional>

class IOSDevice;

// Copies a connected device's user databases to the computer through its
// file_relay service: the archive the device streams is kept as
// "file-relay.cpio" in the device's cache folder while it arrives, then
// unpacked into "file-relay/" beside it, so that the folder reads like any
// other message source. The archive file is removed once everything in it
// has been unpacked.
//
// Runs under a progress dialog (any object with its slots, reached through
// ProgressForm's posting functions): it ends it with success, with an error,
// or not at all when the user cancelled. After an error or a cancel, what was
// received and unpacked so far stays on disk; the next load overwrites it.
//
// Only folders and regular files are unpacked; symbolic links and special
// files are skipped. Every name of a file stored under several names (a hard
// link) is unpacked as a file of its own with the file's data. An entry whose
// name would lead outside "file-relay/", or an archive that ends in the
// middle of an entry, is an error.
//
// Unpacking is bounded (UnpackLimits): an archive that would unpack past a
// bound is an error, and "file-relay/" is removed, so that nothing of it
// passes for the device's databases.
//
// The device record is only read and must outlive the thread.
class IOSLoadFileRelayThread : public QThread
{
    Q_OBJECT

public:
    IOSLoadFileRelayThread(IOSDevice *device, QObject *form, QObject *parent = nullptr);
    ~IOSLoadFileRelayThread() override;

    // The name of an archive entry as it is unpacked: without a leading "./"
    // and without the characters : * ? " < > |, cleaned of "." steps and
    // doubled slashes; empty for the output folder itself. Throws
    // std::runtime_error for a name that is absolute or steps up a folder.
    static QString entryTargetName(const QString &entryName);

    // How far unpacking may go. Each entry's size, and the running total of
    // what is written, are held against these before anything is written.
    struct UnpackLimits
    {
        // Bytes in all, whatever the archive: a phone of iOS 5 to 7 held at
        // most 64 GB, and its user databases (messages, contacts, calendars,
        // notes, call history) are a small part of it; a message database of
        // years stays below a gigabyte, since the pictures and videos sent
        // with messages are files of their own, not in these databases.
        qint64 maxTotal = qint64(4) << 30;
        // Bytes unpacked per byte of the archive as received. gzip makes a
        // database a half to a tenth of its size; pages emptied by deleted
        // messages shrink to almost nothing, so a small archive may unpack
        // to far more than that, hence the floor below. A stream built to
        // fill the disk unpacks to a thousand times its size and more.
        qint64 maxExpansion = 200;
        // What an archive may unpack to whatever its size.
        qint64 expansionFloor = qint64(64) << 20;
        // Bytes that must stay free on the disk of the output folder: the
        // databases are opened and copied into a local database next, and
        // the rest of the system needs room too.
        qint64 freeSpaceMargin = qint64(256) << 20;
        // Bytes free for the user on the disk of the folder; below 0 when it
        // cannot be told, and then only the bounds above apply.
        std::function<qint64(const QString &folder)> freeSpace = freeSpaceOf;
    };
    static qint64 freeSpaceOf(const QString &folder);
    // The program keeps the defaults; a test narrows them to show a bound
    // without writing gigabytes.
    void setUnpackLimits(const UnpackLimits &limits);

protected:
    void run() override;

private:
    void receiveArchive(int socket, const QString &archivePath, char *buffer, int bufferSize);
    void unpackArchive(const QString &archivePath, const QDir &outputDir, char *buffer, int bufferSize);

    IOSDevice *device;
    QObject *form;
    UnpackLimits limits;
};
