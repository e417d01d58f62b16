// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <plist/plist.h>

class PhoneConnection;

// A fake phone at the wire: a small usbmux daemon of its own, written from
// the published usbmux and lockdown protocols, that libusbmuxd and
// libimobiledevice talk to as to the real one. It listens on a socket in a
// private folder and points USBMUXD_SOCKET_ADDRESS ("UNIX:<path>") there.
//
// It plays the phones of a scenario file (JSON; file and folder names in it
// are taken from the scenario file's folder):
//
//   {"devices": [{
//      "udid": "…",                       the device identifier
//      "attached": true,                  plugged in when the fake starts
//      "paired": true,                    the phone trusts a computer whose
//                                         pairing record the daemon holds
//      "pair": "accept",                  the answer to a pairing request: accept,
//                                         pending (trust question still open),
//                                         denied (the user said no), passcode
//      "lockdown": "accept",              or "refuse": a connection to the lockdown
//                                         port is refused, as while the phone starts
//      "session": "accept",               or "refuse": StartSession answers InvalidHostID
//      "refuse": {"SetValue": "SetProhibited"},
//                                         lockdown answers every request of
//                                         that type with that error
//      "values": {"": {"DeviceName": …}, "com.apple.disk_usage": {…}},
//                                         lockdown domains, "" the global one;
//                                         {"$data": base64} makes data
//      "services": {"com.apple.mobile.file_relay":
//                     {"sources": {"UserDatabases": "relay.cpio"},
//                                         an archive file, or a folder sent
//                                         as the phone sends its files
//                      "answer": {…}},    replaces the acknowledgement
//                   "com.apple.mobilebackup2":
//                     {"domains": {"HomeDomain": "home"},
//                      "refuse_restore": {"ErrorCode": 211, "ErrorDescription": "…"}},
//                   "com.apple.afc": {},
//                   "com.apple.mobile.notification_proxy": {},
//                   "com.apple.mobile.diagnostics_relay": {"refuse_restart": true},
//                                         (a restart answered with Failure)
//                   "com.apple.x": {"refuse": "InvalidService"},
//                   "com.apple.z": {"peer": "z.sock"},
//                                         the started service's connection is
//                                         joined to whoever listens at that
//                                         Unix socket (a test playing the
//                                         phone's side, see ServicePeer)
//                   "com.apple.y": {"ssl": true}},
//      "leave_at": "GetValue - ProductVersion"
//                                         the phone is unplugged when a journal
//                                         line of it ends so, before it answers
//      "hang_at": "Restore"
//                                         a service of the phone stops answering
//                                         when a journal line of it ends so, and
//                                         answers nothing more until the fake stops
//   }]}
//
// Lockdown sessions are TLS 1.0 on the lockdown connection, as on a real
// phone: the phone's certificate from the pairing, a client that must show
// the paired computer's certificate, and from iOS 6 on (by ProductVersion)
// the secure renegotiation of RFC 5746, which iOS 5 does not speak.
// Services run on connections of their own, without TLS. A file_relay reads
// one request, answers it, sends the named source's file as the archive and
// closes; mobilebackup2 is FakeMobileBackup2 over the "domains" folders (a
// restore writes into them); AFC is FakeAfc over a media folder of the
// phone's own; notification_proxy takes notifications; diagnostics_relay
// acknowledges a restart, which is journalled and left to the test to
// carry out (detach, attach). A phone that is unplugged drops every
// connection to it. Every request is written to the journal. stop() (or
// the destructor) ends every connection and joins every thread of the fake.
class FakeUsbmuxd
{
public:
    explicit FakeUsbmuxd(const QString &scenarioPath);
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd &) = delete;
    FakeUsbmuxd &operator=(const FakeUsbmuxd &) = delete;

    // Listens and sets USBMUXD_SOCKET_ADDRESS; false with the reason when
    // the scenario cannot be read or the socket made.
    bool start(QString *error = nullptr);
    void stop();

    void attach(const QString &udid);
    void detach(const QString &udid);

    // "mux ListDevices", "lockdown <udid> GetValue <domain|-> <key|->",
    // "lockdown <udid> StartService <name>", "tls <udid> TLS1.0, secure
    // renegotiation", "file_relay <udid> <sources>", "mobilebackup2 <udid>
    // Backup", "afc <udid> lock <path>", "notification_proxy <udid> <name>",
    // "diagnostics_relay <udid> Restart", ...
    QStringList journal() const;
    // Whether the daemon holds a pairing record for the phone.
    bool holdsPairRecord(const QString &udid) const;
    QString socketPath() const;
    // The folder standing for a phone's media partition, which AFC serves.
    QString mediaFolder(const QString &udid) const;

    // A phone's public key as a phone gives it as DevicePublicKey, for
    // pairing.
    static QByteArray devicePublicKey();

private:
    struct Phone;
    struct Connection;

    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    void serveLockdown(PhoneConnection &connection, Phone &phone);
    void serveService(PhoneConnection &connection, Phone &phone, const QString &name);
    void serveFileRelay(PhoneConnection &connection, Phone &phone, const QJsonObject &service);
    void serveNotificationProxy(PhoneConnection &connection, Phone &phone);
    void serveDiagnosticsRelay(PhoneConnection &connection, Phone &phone, const QJsonObject &service);
    plist_t lockdownAnswer(Phone &phone, plist_t request, const QString &type, bool &leave, QString &session);
    // Journals a line of the phone's; false when the phone leaves at it (it
    // is then unplugged).
    bool note(Phone &phone, const QString &line);
    void notifyListeners(const Phone &phone, bool attached);
    Phone *phoneById(int deviceId);
    Phone *phoneByUdid(const QString &udid);
    void log(const QString &line);

    QString m_scenarioPath;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<Phone>> m_phones;
    mutable std::mutex m_mutex; // phones' state, connections, journal
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
    QStringList m_journal;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    bool m_started = false;
    int m_nextPort = 49152;
};
