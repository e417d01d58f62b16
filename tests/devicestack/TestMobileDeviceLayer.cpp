// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSslSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CFType.h"
#include "DeviceStackFixture.h"
#include "Lockdown.h"
#include "MobileDeviceFramework.h"
#include "PairingRecord.h"
#include "PhoneConnection.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"
#include "ThrownText.h"
#include "device_notification_target.h"

namespace
{

// Forty-character identifier of the single phone in most tests; copy_values and
// copy_device_identifier are both expected to give exactly this value back.
const QString kUdid = QStringLiteral("3d5c0a7e9b1f24c68e0d7a3b5c9f1e2d4a6b8c0e");

// Kim's iPhone 5 of iOS 6.1.3 unless told otherwise.
QJsonObject phone(const QString &udid, const QString &version = QStringLiteral("6.1.3"),
                  const QString &build = QStringLiteral("10B329"))
{
    // The defaults give the 6.1.3 / 10B329 system; tests that need another system pass both
    // version and build, as the TLS test does with 5.1.1 / 9B206.
    return fakePhone(udid, version, build);
}

// Keeps order and length: one string per value, so expected lists line up index by index with the
// asked keys, and the unplugged test compares values the phone never sent as empty strings.
QStringList texts(const QList<CFType> &values)
{
    QStringList list;
    for (const CFType &v : values)
        list << v.stringValue();
    return list;
}

// The key order fixes the order of every expected list below, e.g. "262" is third because
// MobileSubscriberCountryCode is the third key.
const QStringList kArrivalKeys{QStringLiteral("UniqueDeviceID"), QStringLiteral("DeviceName"),
                               QStringLiteral("MobileSubscriberCountryCode"), QStringLiteral("ProductVersion"),
                               QStringLiteral("ProductType")};

// Starts the fake with the phones, loads the layer and waits for the phones
// to arrive; their handles in order.
class MobileDeviceLayerTest : public ::testing::Test
{
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function with a
    // value; a failed start still goes on to subscribe, and the caller's ASSERT_EQ on the handle
    // count then stops the test.
    QList<DeviceHandle> start(const QJsonArray &phones, int arrivals)
    {
        QString error;
        // The fake must be running before the stack is loaded and subscribed, or the arrivals
        // would have nowhere to come from.
        EXPECT_TRUE(fake.start(QJsonObject{{"devices", phones}}, &error)) << error.toStdString();
        EXPECT_TRUE(loadDeviceStack(&error)) << error.toStdString();
        // Handles come back in arrival order, which tests with several phones do not rely on: they
        // look each handle up by its identifier.
        return subscribeAndWait(receiver, arrivals);
    }

    // Lives as long as the test, so its daemon can still be detached, attached or stopped after
    // start().
    FakePhoneSetup fake;
    // Collects arrival and removal events in order; events().at(n).arrived tells them apart and
    // .device names the handle.
    DeviceReceiver receiver;
};

using Fn = int (*)(void *);
// Only for library functions that take one device ref and return an int status; the looked-up
// pointer is cast without a check that the name resolved.
Fn amd(const char *name)
{
    return reinterpret_cast<Fn>(amd_resolve(name));
}

// How Qt's TLS client (the program's HTTPS) ends a handshake with a server
// of TLS 1.2 without secure renegotiation, on 127.0.0.1: its error, or
// "encrypted".
QString qtHandshakeWithLegacyServer()
{
    // Binding to port zero on loopback lets the kernel pick a free port, which getsockname then
    // reads back into address for the client.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The read end goes to the server's PhoneConnection; writing one byte to the write end lets
    // the server stop waiting once the client has given up.
    int stop[2] = {-1, -1};
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || pipe2(stop, O_CLOEXEC) != 0)
        return QStringLiteral("no server");
    // Captures by reference, so the join below must happen before listener, stop and address go
    // out of scope.
    std::thread server([&] {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        PhoneConnection connection(fd, stop[0]);
        // The server uses the stored device certificate and key, and a priority string without TLS
        // 1.3 and with safe renegotiation disabled, so it plays a phone of the older system.
        connection.startTls(PairingRecord::deviceCertificate(), PairingRecord::devicePrivateKey(),
                            "NORMAL:-VERS-TLS1.3:%DISABLE_SAFE_RENEGOTIATION", {}, nullptr);
        close(fd);
    });
    QSslSocket client;
    // With verification off, the self-signed device certificate cannot end the handshake; only the
    // protocol refusal can.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), ntohs(address.sin_port));
    // Waits at most 30 s; the caller expects Qt's error text to mention unsafe legacy
    // renegotiation.
    const QString outcome = client.waitForEncrypted(30000) ? QStringLiteral("encrypted") : client.errorString();
    // Aborting first and then writing the stop byte frees the server if it is still in startTls,
    // so join cannot hang.
    client.abort();
    const char byte = 1;
    const ssize_t told = write(stop[1], &byte, 1);
    (void)told; // the server has ended already when the stop cannot be written
    server.join();
    // Closed only after the join, since the server thread still reads listener and stop[0].
    for (int fd : {listener, stop[0], stop[1]})
        close(fd);
    return outcome;
}

// The handle's phone, asked of the library alone (no session).
QString identifierOf(DeviceHandle handle)
{
    // Reads the identifier without a lockdown session, so it works even for phones set up to
    // refuse every session or pairing.
    return CFType(reinterpret_cast<CFTypeRef (*)(void *)>(amd_resolve("AMDeviceCopyDeviceIdentifier"))(
                      handle.libraryRef()),
                  true)
        .stringValue();
}

} // namespace

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(MobileDeviceLayer, kRunsTheFakePhone);

// One phone, its arrival values, then its removal: waitForEvents counts all events so far, so 2
// means the arrival plus the removal.
TEST(MobileDeviceLayer, APhoneArrivesGivesItsValuesAndLeaves)
{
    FakePhoneSetup fake;
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{phone(kUdid)}}}, &error)) << error.toStdString();
    ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();

    DeviceReceiver receiver;
    const QList<DeviceHandle> handles = subscribeAndWait(receiver, 1);
    ASSERT_EQ(handles.size(), 1);

    const QList<CFType> values = mobiledevice_copy_values(handles.first(), kArrivalKeys, QString());
    EXPECT_EQ(texts(values),
              (QStringList{kUdid, QStringLiteral("Kim's iPhone"), QStringLiteral("262"), QStringLiteral("6.1.3"),
                           QStringLiteral("iPhone5,2")}));
    EXPECT_EQ(mobiledevice_copy_device_identifier(handles.first()), kUdid);

    // Unplugging at the daemon must reach the receiver as a removal of the very same handle.
    fake.daemon().detach(kUdid);
    ASSERT_TRUE(receiver.waitForEvents(2));
    EXPECT_FALSE(receiver.events().at(1).arrived);
    EXPECT_EQ(receiver.events().at(1).device, handles.first());
}

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(MobileDeviceLayerTest, kRunsTheFakePhone);

TEST_F(MobileDeviceLayerTest, SessionsAreTlsWithOrWithoutSecureRenegotiationAsThePhonesSystemSpeaks)
{
    // iOS 5 speaks TLS 1.0 without the secure renegotiation of RFC 5746,
    // which OpenSSL 3 refuses by default; later systems speak it.
    const struct
    {
        const char *udid;
        const char *version;
        const char *build;
        // The text the fake journals for this phone's TLS session, checked below as "tls <udid>
        // <session>".
        const char *session;
    } cases[] = {
        {"a1b2c3d4e5f60718293a4b5c6d7e8f9011223344", "5.1.1", "9B206", "TLS1.0, no secure renegotiation"},
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c", "6.1.3", "10B329", "TLS1.0, secure renegotiation"},
    };
    QJsonArray phones;
    for (const auto &c : cases)
        phones.append(phone(QLatin1String(c.udid), QLatin1String(c.version), QLatin1String(c.build)));
    // Both phones arrive in whatever order the daemon reports them; each is matched to its case by
    // identifier.
    const QList<DeviceHandle> handles = start(phones, int(std::size(cases)));
    ASSERT_EQ(handles.size(), int(std::size(cases)));
    for (DeviceHandle handle : handles) {
        const QString udid = identifierOf(handle);
        const auto *c = std::find_if(std::begin(cases), std::end(cases),
                                     [&](const auto &candidate) { return udid == QLatin1String(candidate.udid); });
        // Stops before c, which find_if set to the end iterator for an unknown identifier, is
        // dereferenced.
        ASSERT_NE(c, std::end(cases)) << udid.toStdString();
        SCOPED_TRACE(c->version);
        QStringList values;
        const QString failure =
            thrownText([&] { values = texts(mobiledevice_copy_values(handle, kArrivalKeys, QString())); });
        EXPECT_EQ(failure.toStdString(), "(no error)");
        // The whole joined line is compared because the product type itself holds a comma and
        // would not split cleanly.
        EXPECT_EQ(values.join(QLatin1Char(',')).toStdString(),
                  udid.toStdString() + ",Kim's iPhone,262," + c->version + ",iPhone5,2");
        EXPECT_TRUE(fake.journal().contains(QStringLiteral("tls %1 %2").arg(udid, QLatin1String(c->session))))
            << fake.journal().join(QLatin1Char('\n')).toStdString();
    }

    // The program's own TLS client, in the same process, still refuses such
    // a server: only the phones' sessions allow it.
    const QString qt = qtHandshakeWithLegacyServer();
    EXPECT_TRUE(qt.contains(QLatin1String("unsafe legacy renegotiation"))) << qt.toStdString();
}

// Each phone is set up to fail at one step; the test checks both the error text's ending and the
// kind thrownKind sorts it into.
TEST_F(MobileDeviceLayerTest, EachRefusalIsNamedByTheCallAndItsCodeAndToldApartByItsKind)
{
    // One phone per way a session or a service start is refused, or breaks
    // off because the phone is unplugged right then.
    struct Case
    {
        const char *udid;
        QJsonObject settings;
        const char *service;
        const char *expected;
        const char *kind;
    };
    // udid doubles as the case's name; service, when set, makes the request a service start
    // instead of a value read.
    const Case cases[] = {
        {"session-refused", QJsonObject{{"session", "refuse"}}, nullptr, "Error code: AMDeviceStartSession(-21)",
         "NotTrusted"},
        {"trust-pending", QJsonObject{{"paired", false}, {"pair", "pending"}}, nullptr, "Error code: AMDevicePair(-19)",
         "NotTrusted"},
        {"trust-denied", QJsonObject{{"paired", false}, {"pair", "denied"}}, nullptr, "Error code: AMDevicePair(-18)",
         "NotTrusted"},
        {"passcode-set", QJsonObject{{"paired", false}, {"pair", "passcode"}}, nullptr, "Error code: AMDevicePair(-17)",
         "Locked"},
        {"no-service", QJsonObject{{"services", QJsonObject{}}}, "com.apple.mobile.file_relay",
         "Error code: AMDeviceStartService(com.apple.mobile.file_relay)=-27", "ServiceRefused"},
        {"service-refused",
         QJsonObject{
             {"services", QJsonObject{{"com.apple.mobile.file_relay", QJsonObject{{"refuse", "ServiceProhibited"}}}}}},
         "com.apple.mobile.file_relay", "Error code: AMDeviceStartService(com.apple.mobile.file_relay)=-34",
         "ServiceRefused"},
        {"ssl-asked",
         QJsonObject{{"services", QJsonObject{{"com.apple.mobile.file_relay", QJsonObject{{"ssl", true}}}}}},
         "com.apple.mobile.file_relay", "Error code: AMDeviceStartService(com.apple.mobile.file_relay)=-1005",
         "ServiceRefused"},
        // Unplugged in the middle of a request: whatever the request saw of
        // the broken connection, the phone is gone.
        {"gone-validating", QJsonObject{{"leave_at", "ValidatePair"}}, nullptr,
         "Error code: AMDeviceValidatePairing(-1001)", "Gone"},
        {"gone-starting", QJsonObject{{"leave_at", "StartSession"}}, nullptr, "Error code: AMDeviceStartSession(-1001)",
         "Gone"},
        {"gone-pairing", QJsonObject{{"paired", false}, {"leave_at", " Pair"}}, nullptr,
         "Error code: AMDevicePair(-1001)", "Gone"},
        {"gone-servicing", QJsonObject{{"leave_at", "StartService com.apple.mobile.file_relay"}},
         "com.apple.mobile.file_relay", "Error code: AMDeviceStartService(com.apple.mobile.file_relay)=-1001", "Gone"},
    };
    QJsonArray phones;
    for (const Case &c : cases) {
        QJsonObject p = phone(QString::fromLatin1(c.udid));
        // Settings are inserted over the fakePhone defaults, so a key such as "paired" replaces
        // the default one.
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it)
            p.insert(it.key(), it.value());
        phones.append(p);
    }
    const QList<DeviceHandle> handles = start(phones, int(std::size(cases)));
    ASSERT_EQ(handles.size(), int(std::size(cases)));
    for (DeviceHandle handle : handles) {
        const QString udid = identifierOf(handle);
        const Case *c = nullptr;
        // The identifiers are distinct, so at most one case matches; none leaves c null and the
        // next ASSERT stops.
        for (const Case &candidate : cases) {
            if (udid == QLatin1String(candidate.udid))
                c = &candidate;
        }
        ASSERT_NE(c, nullptr) << udid.toStdString();
        SCOPED_TRACE(c->udid);
        const auto request = [&] {
            if (c->service) {
                int socket = -1;
                // The socket is not looked at: only what the call throws is checked.
                mobiledevice_start_service(handle, c->service, &socket);
            } else {
                mobiledevice_copy_values(handle, kArrivalKeys, QString());
            }
        };
        QString text;
        EXPECT_EQ(thrownKind(request, &text).toStdString(), c->kind);
        // Only the ending of the message is fixed, from "Error code:" on.
        EXPECT_TRUE(text.endsWith(QLatin1String(c->expected))) << text.toStdString();
    }
    // A refused pairing leaves no record behind.
    EXPECT_FALSE(fake.daemon().holdsPairRecord(QStringLiteral("trust-denied")));
}

TEST_F(MobileDeviceLayerTest, AnUnpairedPhoneThatTrustsTheComputerIsPairedOnce)
{
    QJsonObject p = phone(kUdid);
    p.insert("paired", false);
    const QList<DeviceHandle> handles = start(QJsonArray{p}, 1);
    ASSERT_EQ(handles.size(), 1);
    const DeviceHandle handle = handles.first();

    // Before the pairing, a session cannot be validated.
    EXPECT_EQ(amd("AMDeviceIsPaired")(handle.libraryRef()), 0);
    EXPECT_EQ(amd("AMDeviceConnect")(handle.libraryRef()), 0);
    EXPECT_EQ(amd("AMDeviceValidatePairing")(handle.libraryRef()), -1008);
    EXPECT_EQ(amd("AMDeviceStartSession")(handle.libraryRef()), -1008);
    EXPECT_EQ(amd("AMDeviceDisconnect")(handle.libraryRef()), 0);

    // The layer's first read pairs the phone; the second read must reuse that pairing, which the
    // count of one Pair request in the phone's lockdown log proves.
    EXPECT_EQ(texts(mobiledevice_copy_values(handle, {QStringLiteral("DeviceName")}, QString())),
              QStringList{QStringLiteral("Kim's iPhone")});
    EXPECT_TRUE(fake.daemon().holdsPairRecord(kUdid));
    EXPECT_NE(amd("AMDeviceIsPaired")(handle.libraryRef()), 0);
    EXPECT_EQ(texts(mobiledevice_copy_values(handle, {QStringLiteral("ProductType")}, QString())),
              QStringList{QStringLiteral("iPhone5,2")});
    EXPECT_EQ(fake.lockdownOf(kUdid).count(QStringLiteral("Pair")), 1);
}

TEST_F(MobileDeviceLayerTest, DomainsMissingValuesAndWrittenValues)
{
    const QList<DeviceHandle> handles = start(QJsonArray{phone(kUdid)}, 1);
    ASSERT_EQ(handles.size(), 1);
    // An empty key returns the whole domain as a dictionary; an unknown key gives a null value,
    // not an error, so three keys give three values.
    const QList<CFType> usage = mobiledevice_copy_values(
        handles.first(), {QString(), QStringLiteral("TotalDataCapacity"), QStringLiteral("NoSuchKey")},
        QStringLiteral("com.apple.disk_usage"));
    ASSERT_EQ(usage.size(), 3);
    ASSERT_TRUE(usage[0].isDictionary());
    // The 0 passed in is only the fallback when the value is not a number.
    EXPECT_EQ(usage[0].value(QStringLiteral("AmountDataAvailable")).toLongLong(0), 9163718656LL);
    EXPECT_EQ(usage[1].toLongLong(0), 13798932480LL);
    EXPECT_EQ(usage[2].ref(), nullptr);
    // A domain the phone does not have is no failure either.
    EXPECT_EQ(mobiledevice_copy_values(handles.first(), {QString()}, QStringLiteral("com.apple.none")).first().ref(),
              nullptr);

    // Zero means written; both writes are then read back from their own domains.
    EXPECT_EQ(mobiledevice_set_value(handles.first(), QStringLiteral("com.apple.mobile.backup"),
                                     QStringLiteral("WillEncrypt"), CFType::fromBool(true)),
              0);
    EXPECT_EQ(mobiledevice_set_value(handles.first(), QString(), QStringLiteral("DeviceName"),
                                     CFType::fromString(QStringLiteral("Kim's old iPhone"))),
              0);
    EXPECT_EQ(texts(mobiledevice_copy_values(handles.first(), {QStringLiteral("DeviceName")}, QString())),
              QStringList{QStringLiteral("Kim's old iPhone")});
    EXPECT_EQ(mobiledevice_copy_values(handles.first(), {QStringLiteral("WillEncrypt")},
                                       QStringLiteral("com.apple.mobile.backup"))
                  .first()
                  .toBool(false),
              true);
}

TEST_F(MobileDeviceLayerTest, APhoneUnpluggedInTheMiddleOfAReadIsGone)
{
    QJsonObject p = phone(kUdid);
    // The phone leaves during the read of the third key, so the first two values arrive and the
    // last three come back null.
    p.insert("leave_at", "GetValue - MobileSubscriberCountryCode");
    const QList<DeviceHandle> handles = start(QJsonArray{p}, 1);
    ASSERT_EQ(handles.size(), 1);

    // The values asked after the phone went are empty, and its removal is told.
    EXPECT_EQ(texts(mobiledevice_copy_values(handles.first(), kArrivalKeys, QString())),
              (QStringList{kUdid, QStringLiteral("Kim's iPhone"), QString(), QString(), QString()}));
    ASSERT_TRUE(receiver.waitForEvents(2));
    EXPECT_FALSE(receiver.events().at(1).arrived);
    EXPECT_EQ(receiver.events().at(1).device, handles.first());
    // Whatever is asked of it next fails with the code of a phone that left.
    const QString text = thrownText([&] { mobiledevice_copy_values(handles.first(), kArrivalKeys, QString()); });
    EXPECT_TRUE(text.endsWith(QLatin1String("Error code: AMDeviceConnect(-1001)"))) << text.toStdString();
    // A phone plugged in again comes back under its old handle.
    fake.daemon().attach(kUdid);
    ASSERT_TRUE(receiver.waitForEvents(3));
    EXPECT_TRUE(receiver.events().at(2).arrived);
    EXPECT_EQ(receiver.events().at(2).device, handles.first());
}

TEST_F(MobileDeviceLayerTest, WithoutADaemonNothingArrivesAndNothingFails)
{
    // Nobody listens where the daemon's socket is said to be.
    qputenv("USBMUXD_SOCKET_ADDRESS",
            QFile::encodeName(QStringLiteral("UNIX:") + fake.path(QStringLiteral("no-daemon"))));
    QString error;
    ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    // Static so the address handed to mobiledevice_subscribe stays valid after the test returns.
    static device_notification_target target;
    target = device_notification_target(&receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    EXPECT_EQ(mobiledevice_subscribe(&target), 0);
    // Subscribing succeeds with no daemon, and 1500 ms pass without a single event.
    EXPECT_FALSE(receiver.waitForEvents(1, 1500));
    // Handles that are not the library's are refused, not followed.
    int local = 0;
    // A pointer to a local int is not a library device: Connect answers -1006 and IsPaired 0
    // rather than using it.
    EXPECT_EQ(amd("AMDeviceConnect")(&local), -1006);
    EXPECT_EQ(amd("AMDeviceIsPaired")(&local), 0);
}

TEST_F(MobileDeviceLayerTest, ADaemonThatStopsLeavesThePhoneUnreachable)
{
    const QList<DeviceHandle> handles = start(QJsonArray{phone(kUdid)}, 1);
    ASSERT_EQ(handles.size(), 1);
    fake.daemon().stop();
    // Either connect code is accepted once the daemon has stopped.
    const QString text = thrownText([&] { mobiledevice_copy_values(handles.first(), kArrivalKeys, QString()); });
    EXPECT_TRUE(text.endsWith(QLatin1String("Error code: AMDeviceConnect(-1001)"))
                || text.endsWith(QLatin1String("Error code: AMDeviceConnect(-1002)")))
        << text.toStdString();
}
