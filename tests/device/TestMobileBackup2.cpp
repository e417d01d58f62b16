// SPDX-License-Identifier: GPL-3.0-or-later
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

#include "CFValues.h"
#include "DeviceStackFixture.h"
#include "LogCapture.h"
#include "MobileBackup2.h"
#include "ServicePeer.h"
#include "ServiceSocket.h"
#include "ThreadedSuite.h"
#include "ThrownText.h"

namespace
{

using Step = ServicePeer::Step;

// Fixture for the tests that talk to a scripted peer; the device stack has to load first, or no
// backup call below could run.
class MobileBackup2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        // A fatal failure in SetUp skips the test body, and the loader's error text is shown with
        // the failure.
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    }
};

// Renders a value as XML property-list text; error texts that quote a received or sent message
// append it in this form, so expected errors are built the same way.
QString xmlOf(const CFType &value)
{
    return QString::fromUtf8(CFType::toPropertyListData(value, kCFPropertyListFormatXml));
}

// Wraps a payload in the two-element array the backup calls send and expect: the
// DLMessageProcessMessage tag first, the payload dictionary second.
CFType processMessage(const CFType &payload)
{
    return cfArray({cfStr("DLMessageProcessMessage"), payload});
}

// A peer step that sends one wrapped payload as the answer to whatever the code under test sent
// before.
Step reply(const CFType &payload)
{
    return ServicePeer::send(processMessage(payload), true);
}

// MessageName is set after the extra entries, so callers only give the other keys and every
// dictionary built here reads as a Response.
CFType response(std::initializer_list<std::pair<QString, CFType>> extra)
{
    CFType dict = cfDict(extra);
    dict.set(cfStr("MessageName"), cfStr("Response"));
    return dict;
}

LARKSPAN_THREADED_SUITE(MobileBackup2Test);

// Each case fixes the versions passed in, the count, the peer's answer, the Hello list expected on
// the wire, the version expected back and the expected error text.
TEST_F(MobileBackup2Test, TheVersionExchangeOffersTheVersionsAndReadsTheChoice)
{
    // A dictionary whose MessageName is not Response; the call rejects it and quotes the whole
    // wrapped message in XML.
    const CFType notResponse = cfDict({{"MessageName", cfStr("Hello")}});
    const struct
    {
        const char *name;
        std::vector<double> versions;
        int count;
        CFType answer;
        QString offered;
        double chosen;
        QString error;
    } cases[] = {
        {"two versions",
         {2.0, 2.1},
         2,
         response({{"ErrorCode", CFType::fromInt32(0)}, {"ProtocolVersion", CFType::fromFloat64(2.1)}}),
         "[2.0, 2.1]",
         2.1,
         "(no error)"},
        {"the count limits the offer",
         {2.0, 2.1, 3.0},
         1,
         response({{"ProtocolVersion", CFType::fromFloat64(2.0)}}),
         "[2.0]",
         2.0,
         "(no error)"},
        {"a count of 0", {2.0}, 0, response({}), "[]", 0.0, "(no error)"},
        {"a negative count", {2.0}, -3, response({}), "[]", 0.0, "(no error)"},
        {"a whole-numbered choice",
         {3.0},
         1,
         response({{"ProtocolVersion", CFType::fromInt32(3)}}),
         "[3.0]",
         3.0,
         "(no error)"},
        {"no common version",
         {2.0},
         1,
         response({{"ErrorCode", CFType::fromInt32(1)}}),
         "[2.0]",
         0,
         "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION"},
        {"another error",
         {2.0},
         1,
         response({{"ErrorCode", CFType::fromInt32(-5)}}),
         "[2.0]",
         0,
         "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK"},
        // Codes that are no 32-bit integer are not taken for success.
        {"a code beyond 32 bits",
         {2.0},
         1,
         response({{"ErrorCode", CFType::fromInt64(qint64(1) << 32)}}),
         "[2.0]",
         0,
         "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK"},
        {"a code in a string",
         {2.0},
         1,
         response({{"ErrorCode", cfStr("0")}}),
         "[2.0]",
         0,
         "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK"},
        {"a code that is a boolean",
         {2.0},
         1,
         response({{"ErrorCode", CFType::fromBool(false)}}),
         "[2.0]",
         0,
         "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK"},
        {"not a response",
         {2.0},
         1,
         notResponse,
         "[2.0]",
         0,
         "Did not receive a message(\"Message Name\" is \"Response\").\n" + xmlOf(processMessage(notResponse))},
    };
    // Every case gets its own peer, so what one case sends or leaves unread cannot reach the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer first takes the Hello, then sends the case's answer.
        ServicePeer peer({ServicePeer::receive(), reply(c.answer)});
        // Starts at -1 so a call that throws and never assigns cannot pass for a real choice; the
        // value is only checked when no error is expected.
        double chosen = -1;
        EXPECT_EQ(thrownText([&] {
                      // The count goes in as a signed byte: a count of 1 offers only 2.0 of {2.0,
                      // 2.1, 3.0}, and 0 or -3 offers an empty list that is still sent.
                      chosen = mobiledevice_backup2_version_exchange(peer.socket(), c.versions.data(), qint8(c.count));
                  }),
                  c.error);
        // A reply with no ProtocolVersion gives 0.0, as the cases with count 0 and -3 show; an
        // integer 3 comes back as 3.0.
        if (c.error == "(no error)") {
            EXPECT_DOUBLE_EQ(chosen, c.chosen);
        }
        // The Hello is sent in every case, errors included, and versions go out as reals, so a
        // whole 3.0 appears as "3.0".
        EXPECT_EQ(peer.received(),
                  QStringList(QStringLiteral(R"(["DLMessageProcessMessage", {"MessageName": "Hello", )"
                                             R"("SupportedProtocolVersions": %1}])")
                                  .arg(c.offered)));
    }
}

// With a null version list the call throws before writing; the status response sent next is the
// only thing the peer receives, so nothing was left on the stream.
TEST_F(MobileBackup2Test, AVersionExchangeWithoutVersionsToOfferSendsNothing)
{
    ServicePeer peer({ServicePeer::receive()});
    EXPECT_EQ(thrownText([&] { mobiledevice_backup2_version_exchange(peer.socket(), nullptr, 2); }),
              "mobiledevice_backup2_version_exchange: no versions given.");
    EXPECT_NO_THROW(mobiledevice_backup2_send_status_response(peer.socket(), 0, "first", CFType()));
    // An empty status string and a null dictionary both go out as the placeholder string.
    EXPECT_EQ(peer.received(), QStringList(R"(["DLMessageStatusResponse", 0, "first", "___EmptyParameterString___"])"));
}

// The peer takes the Hello and closes; the read of the length sees 0 bytes, and the error quotes
// the Hello that was sent.
TEST_F(MobileBackup2Test, AFailedReplyToHelloNamesTheHello)
{
    ServicePeer peer({ServicePeer::receive()});
    const double version = 2.0;
    const QString error = thrownText([&] { mobiledevice_backup2_version_exchange(peer.socket(), &version, 1); });
    CFType hello =
        cfDict({{"SupportedProtocolVersions", cfArray({CFType::fromFloat64(2.0)})}, {"MessageName", cfStr("Hello")}});
    EXPECT_EQ(error, "mobiledevice_recmsg(msg-length) error, received length: 0.\n" + xmlOf(processMessage(hello)));
}

// Each case gives the request name, target, source and options passed to the send, and the payload
// expected on the wire.
TEST_F(MobileBackup2Test, RequestsAreLaidOutByName)
{
    const CFType withPassword = cfDict({{"Password", cfStr("s3cret")}, {"Keep", CFType::fromBool(true)}});
    const CFType withState = cfDict({{"CloudBackupState", CFType::fromBool(true)}});
    const struct
    {
        const char *name;
        QString request;
        QString target;
        QString source;
        CFType options;
        QString sent; // the payload
    } cases[] = {
        {"target and source", "Backup", "T", "S", CFType(),
         R"({"MessageName": "Backup", "SourceIdentifier": "S", "TargetIdentifier": "T"})"},
        {"no source", "Backup", "T", "", CFType(), R"({"MessageName": "Backup", "TargetIdentifier": "T"})"},
        {"an empty target is still sent", "Restore", "", "", CFType(),
         R"({"MessageName": "Restore", "TargetIdentifier": ""})"},
        {"a password stays inside the options of a backup", "Backup", "T", "", withPassword,
         R"({"MessageName": "Backup", "Options": {"Keep": true, "Password": "s3cret"}, "TargetIdentifier": "T"})"},
        {"a password of an unback goes to the top too", "Unback", "T", "", withPassword,
         R"({"MessageName": "Unback", "Options": {"Keep": true, "Password": "s3cret"}, "Password": "s3cret", "TargetIdentifier": "T"})"},
        {"an unback without a password", "Unback", "T", "", withState,
         R"({"MessageName": "Unback", "Options": {"CloudBackupState": true}, "TargetIdentifier": "T"})"},
        {"the cloud state of its own request goes to the top", "EnableCloudBackup", "T", "T", withState,
         R"({"CloudBackupState": true, "MessageName": "EnableCloudBackup", "Options": {"CloudBackupState": true}, "SourceIdentifier": "T", "TargetIdentifier": "T"})"},
        {"a cloud state elsewhere stays inside", "Backup", "T", "", withState,
         R"({"MessageName": "Backup", "Options": {"CloudBackupState": true}, "TargetIdentifier": "T"})"},
        {"names are compared exactly", "unback", "T", "", withPassword,
         R"({"MessageName": "unback", "Options": {"Keep": true, "Password": "s3cret"}, "TargetIdentifier": "T"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer({ServicePeer::receive()});
        // The call returns the whole message it sent, which is compared with what the peer got.
        const CFType sent = mobiledevice_backup2_send_request(peer.socket(), c.request, c.target, c.source, c.options);
        const QString expected = QStringLiteral(R"(["DLMessageProcessMessage", %1])").arg(c.sent);
        EXPECT_EQ(peer.received(), QStringList(expected));
        // Requests travel as binary property lists.
        EXPECT_EQ(peer.receivedFormats(), QStringList("binary"));
        EXPECT_EQ(cfText(sent), expected);
    }
}

// The copy shares its object with dict, so its text shows that the MessageName is written into the
// caller's own dictionary rather than into a new one.
TEST_F(MobileBackup2Test, TheMessageNameStaysInTheCallersDictionary)
{
    ServicePeer peer({ServicePeer::receive()});
    CFType dict = cfDict({{"Files", cfNames({"a"})}});
    const CFType copy = dict;
    mobiledevice_backup2_send_message(peer.socket(), "Upload", dict);
    EXPECT_EQ(cfText(copy), R"({"Files": ["a"], "MessageName": "Upload"})");
    EXPECT_EQ(peer.received(),
              QStringList(R"(["DLMessageProcessMessage", {"Files": ["a"], "MessageName": "Upload"}])"));
}

// On success the call sets the code, stores the whole message and returns the payload; any
// rejected message leaves both outputs as they were.
TEST_F(MobileBackup2Test, ResponsesAreCheckedBeforeAnythingIsWritten)
{
    const struct
    {
        const char *name;
        CFType message;
        int code;
        QString error;
    } cases[] = {
        {"success", processMessage(response({{"ErrorCode", CFType::fromInt32(0)}})), 0, "(no error)"},
        {"no code", processMessage(response({})), 0, "(no error)"},
        {"a code", processMessage(response({{"ErrorCode", CFType::fromInt32(104)}})), 104, "(no error)"},
        {"a negative code", processMessage(response({{"ErrorCode", CFType::fromInt32(-2)}})), -2, "(no error)"},
        {"an unreadable code", processMessage(response({{"ErrorCode", CFType::fromFloat64(0.5)}})), -1, "(no error)"},
        {"another name", processMessage(cfDict({{"MessageName", cfStr("response")}})), 0,
         "Did not receive a message(\"Message Name\" is \"Response\").\n"
             + xmlOf(processMessage(cfDict({{"MessageName", cfStr("response")}})))},
        {"no payload", cfNames({"DLMessageProcessMessage"}), 0,
         "Did not receive a message(\"Message Name\" is \"Response\").\n"
             + xmlOf(cfNames({"DLMessageProcessMessage"}))},
        {"a payload that is no dictionary", cfNames({"DLMessageProcessMessage", "Response"}), 0,
         "Did not receive a message(\"Message Name\" is \"Response\").\n"
             + xmlOf(cfNames({"DLMessageProcessMessage", "Response"}))},
        {"not a process message", cfArray({cfStr("DLMessageStatusResponse"), response({})}), 0,
         "Did not receive DLMessageProcessMessage as expected."},
    };
    // Each case's message is sent by the peer before the call reads it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer({ServicePeer::send(c.message, true)});
        // 777 is a marker no case expects on success, so an error that still wrote the code would
        // be caught.
        int code = 777;
        const CFType untouched = cfStr("untouched");
        // whole starts as the same object as untouched, so comparing refs afterwards shows whether
        // the call replaced it.
        CFType whole = untouched;
        CFType got;
        EXPECT_EQ(thrownText([&] { got = mobiledevice_backup2_recv_response(peer.socket(), &code, CFType(), &whole); }),
                  c.error);
        if (c.error == "(no error)") {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(cfText(whole), cfText(c.message));
            // The returned value is the second element of the message, the payload dictionary.
            EXPECT_EQ(cfText(got), cfText(c.message.item(1)));
        } else {
            EXPECT_EQ(code, 777);
            // Identity, not equal text, is checked: a failed call must not have assigned whole at
            // all.
            EXPECT_EQ(whole.ref(), untouched.ref());
        }
    }
}

// A missing status or dictionary is replaced by the placeholder string, but an empty dictionary
// counts as given and is sent as {}.
TEST_F(MobileBackup2Test, StatusResponsesUseThePlaceholderForWhatIsMissing)
{
    const struct
    {
        const char *name;
        int code;
        QString status;
        CFType dictionary;
        QString sent;
    } cases[] = {
        {"nothing", 0, "", CFType(),
         R"(["DLMessageStatusResponse", 0, "___EmptyParameterString___", "___EmptyParameterString___"])"},
        {"a status", -6, "Multi status", CFType(),
         R"(["DLMessageStatusResponse", -6, "Multi status", "___EmptyParameterString___"])"},
        {"a dictionary", 0, "", cfDict({{"a.txt", cfDict({{"DLFileErrorCode", CFType::fromInt32(-6)}})}}),
         R"(["DLMessageStatusResponse", 0, "___EmptyParameterString___", {"a.txt": {"DLFileErrorCode": -6}}])"},
        {"an empty dictionary is one", 2147483647, "x", cfDict({}),
         R"(["DLMessageStatusResponse", 2147483647, "x", {}])"},
    };
    // Each case runs on a fresh peer; the call's return value must match the wire text exactly,
    // binary format included.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer({ServicePeer::receive()});
        const CFType sent = mobiledevice_backup2_send_status_response(peer.socket(), c.code, c.status, c.dictionary);
        EXPECT_EQ(peer.received(), QStringList(c.sent));
        EXPECT_EQ(peer.receivedFormats(), QStringList("binary"));
        EXPECT_EQ(cfText(sent), c.sent);
    }
}

// A full backup adds Options with ForceFullBackup true; an incremental one sends no Options at
// all, and both name the udid as source and target.
TEST_F(MobileBackup2Test, BackupRequestsAreFullOrIncremental)
{
    const struct
    {
        bool full;
        QString sent;
        QString log;
    } cases[] = {
        {true,
         R"(["DLMessageProcessMessage", {"MessageName": "Backup", "Options": {"ForceFullBackup": true}, "SourceIdentifier": "udid", "TargetIdentifier": "udid"}])",
         "Requesting backup from device, Full backup mode"},
        {false,
         R"(["DLMessageProcessMessage", {"MessageName": "Backup", "SourceIdentifier": "udid", "TargetIdentifier": "udid"}])",
         "Requesting backup from device, Incremental backup mode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.full);
        ServicePeer peer({ServicePeer::receive()});
        // Collects the log lines written while the request is made, so each case checks the one
        // mode line it logs.
        LogCapture log;
        mobiledevice_backup2_request_backup(peer.socket(), "udid", c.full);
        EXPECT_EQ(peer.received(), QStringList(c.sent));
        EXPECT_EQ(log.lines(), QStringList(c.log));
    }
}

// Enabling or disabling sends one EnableCloudBackup request and then needs a Response whose code
// is 0 or missing; any other code is reported in the error.
TEST_F(MobileBackup2Test, TheCloudBackupSwitchNeedsASuccessfulResponse)
{
    const struct
    {
        const char *name;
        bool enable;
        QList<Step> answer;
        QString error;
    } cases[] = {
        {"on", true, {reply(response({{"ErrorCode", CFType::fromInt32(0)}}))}, "(no error)"},
        {"off without a code", false, {reply(response({}))}, "(no error)"},
        {"refused",
         true,
         {reply(response({{"ErrorCode", CFType::fromInt32(-13)}}))},
         "Set EnableCloudBackup error code: -13"},
        {"an unreadable code",
         false,
         {reply(response({{"ErrorCode", cfStr("ok")}}))},
         "Set EnableCloudBackup error code: -1"},
        {"no answer", true, {}, "mobiledevice_recmsg(msg-length) error, received length: 0."},
        {"cut off",
         true,
         {ServicePeer::sendRaw(beLength(60) + "bplist00")},
         "mobiledevice_recmsg(msg) error, received length: 8."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The receive step comes first so the request is taken before the answer is sent.
        QList<Step> steps{ServicePeer::receive()};
        steps += c.answer;
        ServicePeer peer(steps);
        LogCapture log;
        EXPECT_EQ(thrownText([&] { mobiledevice_backup2_set_cloud_backup(peer.socket(), "udid", c.enable); }), c.error);
        const QString state = c.enable ? "true" : "false";
        // CloudBackupState appears both at the top and inside Options, as the request layout gives
        // EnableCloudBackup, and the source and target are both the udid.
        EXPECT_EQ(peer.received(),
                  QStringList(QStringLiteral(R"(["DLMessageProcessMessage", {"CloudBackupState": %1, )"
                                             R"("MessageName": "EnableCloudBackup", "Options": )"
                                             R"({"CloudBackupState": %1}, "SourceIdentifier": "udid", )"
                                             R"("TargetIdentifier": "udid"}])")
                                  .arg(state)));
        // The setting is logged as 1 or 0 before the answer is read, so every case has the line,
        // failures included.
        EXPECT_EQ(log.lines(), QStringList(QStringLiteral("Set EnableCloudBackup: %1").arg(c.enable ? 1 : 0)));
    }
}

// Any message whose tag is a DL name is returned whole with its name; a message with another tag
// makes the call throw.
TEST_F(MobileBackup2Test, AnyDeviceLinkMessageCanBeReceived)
{
    const CFType upload = cfArray({cfStr("DLMessageUploadFiles"), cfNames({"a"}), CFType::fromInt64(4)});
    // The second message's tag has no DL prefix, so the second call fails.
    ServicePeer peer({ServicePeer::send(upload, true), ServicePeer::send(cfNames({"SDMessageX"}))});
    CFType message;
    QString name;
    mobiledevice_backup2_recv_message(peer.socket(), &message, &name);
    EXPECT_EQ(name, "DLMessageUploadFiles");
    EXPECT_EQ(cfText(message), R"(["DLMessageUploadFiles", ["a"], 4])");
    EXPECT_EQ(thrownText([&] { mobiledevice_backup2_recv_message(peer.socket(), &message, &name); }),
              "Did not receive a DL* message as expected.");
    // A failed receive leaves the name from the earlier call in place.
    EXPECT_EQ(name, "DLMessageUploadFiles");
}

LARKSPAN_THREADED_SUITE(MobileBackup2DeviceTest);

// One fake phone offers the backup service on a local socket; each case scripts how the service
// answers when it is started.
TEST(MobileBackup2DeviceTest, TheServiceStartsWithTheHandshake)
{
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    const QList<DeviceHandle> devices =
        startFakePhones(fake,
                        QJsonArray{QJsonObject{
                            {"udid", "phone"},
                            {"services", QJsonObject{{kMobileBackup2Service, QJsonObject{{"peer", "mb2.sock"}}}}},
                        }},
                        receiver);
    // Stops here if the fake phone did not appear, since the cases below use devices[0].
    ASSERT_EQ(devices.size(), 1);

    const struct
    {
        const char *name;
        QList<Step> steps;
        QString error;
    } cases[] = {
        {"ready", {ServicePeer::send(cfNames({"DLMessageDeviceReady"}))}, "(no error)"},
        {"exchanged",
         {ServicePeer::send(cfNames({"DLMessageVersionExchange"})), ServicePeer::receive(),
          ServicePeer::send(cfNames({"DLMessageDeviceReady"}))},
         "(no error)"},
        {"gone before ready", {}, "mobiledevice_recmsg(msg-length) error, received length: 0."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case binds a new peer at the same socket path, so the service is started anew for
        // every case.
        ServicePeer peer(fake.path("mb2.sock"), c.steps);
        int socket = -1;
        EXPECT_EQ(thrownText([&] { mobiledevice_backup2_start(devices[0], &socket); }), c.error);
        // The socket is handed out even when the handshake fails, so the caller must close it in
        // every case.
        ASSERT_GE(socket, 0);
        EXPECT_EQ(mobiledevice_closesocket(socket), 0);
    }
    // One StartService request reaches lockdown for each of the three cases.
    EXPECT_EQ(fake.lockdownOf("phone").filter("StartService"),
              QStringList(3, QStringLiteral("StartService com.apple.mobilebackup2")));
}

} // namespace
