// SPDX-License-Identifier: GPL-3.0-or-later
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <unistd.h>

#include "DeviceStackFixture.h"
#include "Lockdown.h"
#include "MobileDeviceFramework.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"

namespace
{

// Errors from a failed session are this hint, two line breaks and "Error code: " with the failing
// call and its code.
const QString kHint =
    QStringLiteral("Please restart your iPhone and computer to try again. If a prompt message pops out on "
                   "your iPhone, please click \"Trust\".");
// Errors from a failed service start use this hint, with "Error code: " after it and no extra line
// break.
const QString kWifiHint =
    QStringLiteral("Please turn off Wifi Sync on iTunes to try again.<br/>To do this:  Launch iTunes "
                   "-&gt; Connect your device -&gt; Go Summary -&gt; Options -&gt; Uncheck Sync with "
                   "this device over Wi-Fi.<br/><br/>");
const char kFileRelay[] = "com.apple.mobile.file_relay";

// The devices in the order they arrive.
enum Device {
    Ok,
    Unpaired,
    ConnectFails,
    PairFails,
    ValidateFails,
    SessionFails,
    ServiceFails,
    SetValueFails,
    DeviceCount
};
const char *const kIds[DeviceCount] = {"ok",
                                       "unpaired",
                                       "connect-fails",
                                       "pair-fails",
                                       "validate-fails",
                                       "session-fails",
                                       "service-fails",
                                       "setvalue-fails"};

QJsonObject globalValues()
{
    // The device name holds a curly apostrophe and angle brackets, so the test also checks that
    // they come back unchanged.
    return QJsonObject{{"UniqueDeviceID", "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c"},
                       {"DeviceName", "Kim’s <iPhone>"},
                       {"MobileSubscriberCountryCode", "262"},
                       {"ProductVersion", "6.1.3"},
                       {"ProductType", "iPhone5,2"}};
}

// A phone of the fake; its failure is the answer of a real one at the wire.
QJsonObject device(Device which, const QJsonObject &failure = {}, bool paired = true)
{
    // The disk usage domain gives the whole-domain read something to return; the capacity is
    // written as a JSON double and read back as a 64-bit integer.
    QJsonObject phone{
        {"udid", kIds[which]},
        {"paired", paired},
        {"values",
         QJsonObject{{"", globalValues()},
                     {"com.apple.disk_usage",
                      QJsonObject{{"TotalDataCapacity", 32212254720.0}, {"AmountDataAvailable", 1024}}}}},
        {"services", QJsonObject{{kFileRelay, QJsonObject{{"sources", QJsonObject{{"UserDatabases", "relay"}}}}}}},
    };
    // Keys of the failure overwrite the phone's own keys of the same name.
    for (auto it = failure.begin(); it != failure.end(); ++it)
        phone.insert(it.key(), it.value());
    return phone;
}

QJsonObject refusing(const char *request, const char *error)
{
    // The fake then answers that one request with the given error.
    return QJsonObject{{"refuse", QJsonObject{{request, error}}}};
}

class LockdownTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Eight phones: a working one, one not yet paired, and one failing at each step of a
        // session or request.
        const QList<DeviceHandle> handles =
            startFakePhones(fake,
                            QJsonArray{
                                device(Ok),
                                device(Unpaired, {}, false),
                                device(ConnectFails, {{"lockdown", "refuse"}}),
                                device(PairFails, {{"pair", "denied"}}, false),
                                device(ValidateFails, refusing("ValidatePair", "InvalidHostID")),
                                device(SessionFails, {{"session", "refuse"}}),
                                device(ServiceFails, refusing("StartService", "PasswordProtected")),
                                device(SetValueFails, refusing("SetValue", "SetProhibited")),
                            },
                            receiver);
        ASSERT_EQ(handles.size(), DeviceCount);
        for (int i = 0; i < DeviceCount; ++i)
            this->handles[i] = handles.at(i);
    }

    // What the phone saw since the last look: each connection to its
    // lockdown service ("Connect"; a closed one is seen as the next one) and
    // each request on it.
    QStringList calls(Device which)
    {
        const QString udid = QLatin1String(kIds[which]);
        const QString connect = QStringLiteral("mux Connect %1 62078").arg(udid);
        const QString request = QStringLiteral("lockdown %1 ").arg(udid);
        QStringList all;
        for (const QString &line : fake.journal()) {
            if (line == connect)
                all << QStringLiteral("Connect");
            else if (line.startsWith(request))
                all << line.mid(request.size());
        }
        // Only lines after those already returned are new: if the first call found six, seen
        // becomes 6 and the next call starts at the seventh.
        const QStringList fresh = all.mid(seen[which]);
        seen[which] = int(all.size());
        return fresh;
    }

    FakePhoneSetup fake;
    DeviceReceiver receiver;
    DeviceHandle handles[DeviceCount];
    int seen[DeviceCount] = {};
};

// A session as the phone sees it: a connection, the validation of the
// pairing (after a look at the system, which from 7 on needs none), the
// session; and its end.
const QStringList kConnect = {QStringLiteral("Connect")};
// ProductVersion is read first to choose how to validate; these phones run 6.1.3, so ValidatePair
// follows.
const QStringList kValidate = {QStringLiteral("GetValue - ProductVersion"), QStringLiteral("ValidatePair")};
// A session as seen on the wire before any request: the connection, the validation and
// StartSession.
const QStringList kOpen = kConnect + kValidate + QStringList{QStringLiteral("StartSession")};
// Every session that opened is closed with StopSession after its requests.
const QStringList kClose = {QStringLiteral("StopSession")};
// A pairing: the phone's key and address, then the request.
const QStringList kPair = {QStringLiteral("GetValue - DevicePublicKey"), QStringLiteral("GetValue - WiFiAddress"),
                           QStringLiteral("Pair")};

LARKSPAN_THREADED_SUITE(LockdownTest);

TEST_F(LockdownTest, ValuesAreReadInOneSessionInKeyOrder)
{
    const QStringList keys = {QStringLiteral("UniqueDeviceID"), QStringLiteral("DeviceName"),
                              QStringLiteral("MobileSubscriberCountryCode"), QStringLiteral("ProductVersion"),
                              QStringLiteral("ProductType")};
    // A null domain QString stands for the global domain, where these keys live.
    const QList<CFType> values = mobiledevice_copy_values(handles[Ok], keys, QString());
    ASSERT_EQ(values.size(), keys.size());
    QStringList texts;
    for (const CFType &v : values)
        texts << v.stringValue();
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c"), QStringLiteral("Kim’s <iPhone>"),
                           QStringLiteral("262"), QStringLiteral("6.1.3"), QStringLiteral("iPhone5,2")}));

    // All values come from one session: one opening, a GetValue for each key in the order asked
    // and one closing.
    QStringList expected = kOpen;
    for (const QString &key : keys)
        expected << QStringLiteral("GetValue - ") + key;
    expected << kClose;
    EXPECT_EQ(calls(Ok), expected);
}

TEST_F(LockdownTest, AnEmptyKeyReadsTheWholeDomain)
{
    const QString domain = QStringLiteral("com.apple.disk_usage");
    // A null key reads the whole domain, which the journal shows as "-"; a key the phone lacks
    // gives a value with a null ref.
    const QList<CFType> values = mobiledevice_copy_values(
        handles[Ok], {QString(), QStringLiteral("TotalDataCapacity"), QStringLiteral("Missing")}, domain);
    ASSERT_EQ(values.size(), 3);
    ASSERT_TRUE(values[0].isDictionary());
    EXPECT_EQ(values[0].dictionaryCount(), 2);
    EXPECT_EQ(values[0].value(QStringLiteral("AmountDataAvailable")).toLongLong(), 1024);
    EXPECT_EQ(values[1].toLongLong(), 32212254720LL);
    EXPECT_EQ(values[2].ref(), nullptr);
    const QString copy = QStringLiteral("GetValue ") + domain;
    const QStringList reads = {copy + QStringLiteral(" -"), copy + QStringLiteral(" TotalDataCapacity"),
                               copy + QStringLiteral(" Missing")};
    EXPECT_EQ(calls(Ok), kOpen + reads + kClose);

    // A domain the device does not have gives empty values, not an error.
    const QList<CFType> none = mobiledevice_copy_values(handles[Ok], {QString()}, QStringLiteral("com.example.none"));
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].ref(), nullptr);
    // No keys give no values.
    EXPECT_TRUE(mobiledevice_copy_values(handles[Ok], {}, QString()).isEmpty());
}

TEST_F(LockdownTest, OnlyADeviceNotYetPairedIsPaired)
{
    QString error;
    ASSERT_EQ(mobiledevice_connect(handles[Unpaired], error), 0) << error.toStdString();
    mobiledevice_disconnect(handles[Unpaired]);
    // Pairing comes after the connection and before the validation, with its two reads first.
    EXPECT_EQ(calls(Unpaired), kConnect + kPair + kValidate + QStringList{QStringLiteral("StartSession")} + kClose);
    // Paired now: the next session goes straight to the validation.
    ASSERT_EQ(mobiledevice_connect(handles[Unpaired], error), 0);
    mobiledevice_disconnect(handles[Unpaired]);
    // The second session has the same steps as that of a phone paired from the start.
    EXPECT_EQ(calls(Unpaired), kOpen + kClose);
}

TEST_F(LockdownTest, SessionFailuresNameTheCallAndCode)
{
    // Each case's expected error code, its call name, the journal lines of one failed attempt and
    // the kind of error thrown.
    const struct
    {
        Device device{};
        const char *callText = nullptr;
        int code = 0;
        QStringList calls; // what the device sees of one failed attempt
        const char *kind = nullptr;
    } cases[] = {
        // A phone whose lockdown cannot be reached is reported as gone.
        {ConnectFails, "AMDeviceConnect(-1001)", -1001, kConnect, "Gone"},
        // A connection that was made is closed again, whichever step fails:
        // the next attempt connects anew.
        {PairFails, "AMDevicePair(-18)", -18, kConnect + kPair, "NotTrusted"},
        {ValidateFails, "AMDeviceValidatePairing(-21)", -21, kConnect + kValidate, "NotTrusted"},
        {SessionFails, "AMDeviceStartSession(-21)", -21, kOpen, "NotTrusted"},
    };
    // Each operation opens its own session, so each fails like connect with the same text and
    // leaves the same journal lines for one attempt.
    const struct
    {
        const char *name;
        std::function<void(DeviceHandle)> run;
    } operations[] = {
        {"copy values", [](DeviceHandle d) { mobiledevice_copy_values(d, {QStringLiteral("DeviceName")}, QString()); }},
        {"set value",
         [](DeviceHandle d) { mobiledevice_set_value(d, QString(), QStringLiteral("k"), CFType::fromInt32(1)); }},
        {"start service",
         [](DeviceHandle d) {
             int socket = -1;
             mobiledevice_start_service(d, kFileRelay, &socket);
         }},
        {"device identifier", [](DeviceHandle d) { mobiledevice_copy_device_identifier(d); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kIds[c.device]);
        // The message names the call and its code in parentheses, for example "AMDevicePair(-18)".
        const QString expected = kHint + QStringLiteral("<br/><br/>Error code: ") + QLatin1String(c.callText);

        QString error;
        EXPECT_EQ(mobiledevice_connect(handles[c.device], error), c.code);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(calls(c.device), c.calls);

        for (const auto &op : operations) {
            SCOPED_TRACE(op.name);
            QString text;
            EXPECT_EQ(thrownKind([&] { op.run(handles[c.device]); }, &text).toStdString(), c.kind);
            EXPECT_EQ(text, expected);
            EXPECT_EQ(calls(c.device), c.calls);
        }
    }
}

TEST_F(LockdownTest, AServiceStartsInASessionOfItsOwn)
{
    int socket = -1;
    // The service is started in its own session, which is closed again while the service socket
    // stays open.
    mobiledevice_start_service(handles[Ok], kFileRelay, &socket);
    EXPECT_GE(socket, 0);
    EXPECT_EQ(calls(Ok), kOpen + QStringList{QStringLiteral("StartService ") + QLatin1String(kFileRelay)} + kClose);
    // The socket is a plain descriptor, so ::close releases it.
    EXPECT_EQ(::close(socket), 0);
}

TEST_F(LockdownTest, AFailedServiceStartClosesTheSessionFirst)
{
    // Each case gives a lockdown code, the kind it maps to, and a message naming the service and
    // the code after "=".
    const struct
    {
        Device device;
        const char *service;
        int code;
        const char *kind;
    } cases[] = {
        // A locked phone refuses the service for its passcode, which is said
        // apart from a service it lacks (lockdown's InvalidService).
        {ServiceFails, kFileRelay, -17, "Locked"},
        {Ok, "com.example.unknown", -27, "ServiceRefused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        int socket = -1;
        QString text;
        EXPECT_EQ(
            thrownKind([&] { mobiledevice_start_service(handles[c.device], c.service, &socket); }, &text).toStdString(),
            c.kind);
        EXPECT_EQ(
            text,
            kWifiHint
                + QStringLiteral("Error code: AMDeviceStartService(%1)=%2").arg(QLatin1String(c.service)).arg(c.code));
        // Even when the start fails, StopSession still follows, as in a successful start.
        EXPECT_EQ(calls(c.device),
                  kOpen + QStringList{QStringLiteral("StartService ") + QLatin1String(c.service)} + kClose);
    }
}

TEST_F(LockdownTest, ASetValueIsReadBackAndAFailedOneOnlyReturnsItsCode)
{
    const QString domain = QStringLiteral("com.apple.mobile.backup");
    EXPECT_EQ(mobiledevice_set_value(handles[Ok], domain, QStringLiteral("WillEncrypt"), CFType::fromBool(true)), 0);
    const QList<CFType> back = mobiledevice_copy_values(handles[Ok], {QStringLiteral("WillEncrypt")}, domain);
    ASSERT_EQ(back.size(), 1);
    EXPECT_TRUE(back[0].isBool());
    EXPECT_TRUE(back[0].toBool(false));
    const QStringList set = {QStringLiteral("SetValue ") + domain + QStringLiteral(" WillEncrypt")};
    // Only the first six lines are compared, exactly the SetValue session (connection, two
    // validation steps, StartSession, SetValue, StopSession); the read-back session after it is
    // not.
    EXPECT_EQ(calls(Ok).mid(0, 6), kOpen + set + kClose);

    // A refused SetValue throws nothing and only returns the device's code.
    EXPECT_EQ(
        mobiledevice_set_value(handles[SetValueFails], domain, QStringLiteral("WillEncrypt"), CFType::fromBool(true)),
        -14);
    EXPECT_EQ(calls(SetValueFails),
              kOpen + QStringList{QStringLiteral("SetValue ") + domain + QStringLiteral(" WillEncrypt")} + kClose);
}

TEST_F(LockdownTest, TheDeviceIdentifierIsReadInASession)
{
    // The phone's id is returned, though the journal shows no GetValue for it.
    EXPECT_EQ(mobiledevice_copy_device_identifier(handles[Ok]), QStringLiteral("ok"));
    // The identifier is the daemon's; the session is opened all the same.
    EXPECT_EQ(calls(Ok), kOpen + kClose);
}

TEST(LockdownWithoutFrameworkTest, EveryRequestFailsWithAClearMessage)
{
    // This suite runs without the device stack loaded, unlike the fixture tests above.
    ASSERT_FALSE(mobiledevice_frameworks_loaded());
    const QString expected = QStringLiteral("The device framework is not loaded.");
    QString error;
    // connect reports the missing framework by returning -1 and filling in the text; the other
    // requests throw the same text as NoFramework.
    EXPECT_EQ(mobiledevice_connect(DeviceHandle(), error), -1);
    EXPECT_EQ(error, expected);
    QString text;
    EXPECT_EQ(
        thrownKind([] { mobiledevice_copy_values(DeviceHandle(), {QStringLiteral("DeviceName")}, QString()); }, &text),
        QStringLiteral("NoFramework"));
    EXPECT_EQ(text, expected);
    mobiledevice_disconnect(DeviceHandle()); // nothing to call, nothing happens
}

} // namespace
