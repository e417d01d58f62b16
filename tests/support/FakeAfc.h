// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class PhoneConnection;

// The phone's side of AFC (com.apple.afc) over a folder that stands for the
// phone's media partition, as libimobiledevice's afc client speaks it:
// 40-byte little-endian packet headers, the answer carrying the request's
// packet number. It plays what the backup tool asks of it: file
// information, open, read, write, close, the exclusive lock of the sync
// lock file, making a folder; any other operation is refused as not
// supported. A path that would leave the folder is refused as not found.
// Locks taken and let go and folders made are told to the step function
// ("lock /com.apple.itunes.lock_sync"); false from it ends the connection.
class FakeAfc
{
public:
    // Who holds which file's lock, shared by every AFC connection of a
    // phone: an exclusive lock held by another connection would block.
    struct Locks
    {
        std::mutex mutex;
        QHash<QString, const void *> holders;
    };

    using Step = std::function<bool(const QString &)>;

    FakeAfc(PhoneConnection &connection, const QString &root, Locks &locks, Step step);
    // Lets go of the connection's locks, as closing a file does.
    ~FakeAfc();
    FakeAfc(const FakeAfc &) = delete;
    FakeAfc &operator=(const FakeAfc &) = delete;

    // Answers requests until the client closes.
    void serve();

private:
    struct Open
    {
        QString path; // on the phone
        std::unique_ptr<QFile> file;
    };

    // The payload of the answer and its operation; false in stop when the
    // step function ended the connection.
    QByteArray answer(uint64_t operation, const QByteArray &parameters, const QByteArray &data, uint64_t &replyOp,
                      bool &stop);
    // The local file of a phone path; empty when it would leave the root.
    QString local(const QByteArray &phonePath) const;
    void unlockAll(const QString &path);

    PhoneConnection &m_connection;
    const QString m_root;
    Locks &m_locks;
    const Step m_step;
    std::map<uint64_t, Open> m_open;
    uint64_t m_nextHandle = 1;
};
