// SPDX-License-Identifier: GPL-3.0-or-later
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "CFValues.h"
#include "DeviceStackFixture.h"
#include "Lockdown.h"
#include "MobileSync.h"
#include "ServicePeer.h"
#include "ServiceSocket.h"
#include "ThreadedSuite.h"
#include "ThrownText.h"

namespace
{

using Step = ServicePeer::Step;

// Renders a value as XML property list text, as the error texts below quote it after their first
// line.
QString xmlOf(const CFType &value)
{
    return QString::fromUtf8(CFType::toPropertyListData(value, kCFPropertyListFormatXml));
}

class MobileSyncTest : public ::testing::Test
{
protected:
    // Every test needs the device stack. The assertion stops the test with the loader's error text
    // when loading fails.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    }
};

LARKSPAN_THREADED_SUITE(MobileSyncTest);

TEST_F(MobileSyncTest, TheRecordDownloadAcknowledgesEveryBatch)
{
    // Records keyed by identifier. The empty dictionary c3 still counts as a batch and is kept as
    // a record.
    const CFType a = cfDict({{"1", cfDict({{"first name", cfStr("Kim")}})}});
    const CFType b = cfDict({{"2", cfDict({{"first name", cfStr("Lee")}})}});
    const CFType c3 = cfDict({});
    // A ProcessChanges batch for the contacts class with true as its fourth element. The peer
    // sends it, and the code under test must answer each one with an acknowledgement.
    const auto changes = [](const CFType &records) {
        return ServicePeer::send(
            cfArray({cfStr("SDMessageProcessChanges"), cfStr("com.apple.Contacts"), records, CFType::fromBool(true)}));
    };
    // The message that ends the download. Whatever batches came before it are the result.
    const Step ready = ServicePeer::send(cfNames({"SDMessageDeviceReadyToReceiveChanges"}));
    const QString ack = R"(["SDMessageAcknowledgeChangesFromDevice", "com.apple.Contacts"])";
    const QString getAll = R"(["SDMessageGetAllRecordsFromDevice", "com.apple.Contacts"])";
    // Each case gives the steps the peer plays, the text of each record that should come back in
    // order, and the messages the peer should receive.
    const struct
    {
        const char *name = nullptr;
        QList<Step> steps;
        QStringList records;
        QStringList sent;
    } cases[] = {
        {"ready at once", {ServicePeer::receive(), ready}, {}, {getAll}},
        {"three batches",
         {ServicePeer::receive(), changes(a), ServicePeer::receive(), changes(b), ServicePeer::receive(), changes(c3),
          ServicePeer::receive(), ready},
         {cfText(a), cfText(b), cfText(c3)},
         {getAll, ack, ack, ack}},
        {"a batch that is no dictionary is acknowledged but not kept",
         {ServicePeer::receive(), changes(cfNames({"x"})), ServicePeer::receive(), changes(a), ServicePeer::receive(),
          ready},
         {cfText(a)},
         {getAll, ack, ack}},
        {"a batch without records",
         {ServicePeer::receive(), ServicePeer::send(cfNames({"SDMessageProcessChanges", "com.apple.Contacts"})),
          ServicePeer::receive(), ready},
         {},
         {getAll, ack}},
    };
    // In "three batches", the peer receives getAll and then sends a. It receives an ack and sends
    // b, receives an ack and sends c3, receives an ack and sends ready. So three batches yield
    // three records and three acks after the request.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer(c.steps);
        QList<CFType> records;
        // thrownText runs the call and gives "(no error)" when nothing was thrown, and otherwise
        // the thrown text.
        EXPECT_EQ(thrownText([&] { records = mobiledevice_sync_get_all_records(peer.socket(), "com.apple.Contacts"); }),
                  "(no error)");
        QStringList texts;
        for (const CFType &r : records)
            texts << cfText(r);
        EXPECT_EQ(texts, c.records);
        EXPECT_EQ(peer.received(), c.sent);
        // Every outgoing message, acknowledgements included, goes out in the XML property list
        // format.
        EXPECT_EQ(peer.receivedFormats(), QStringList(c.sent.size(), "xml"));
    }
}

TEST_F(MobileSyncTest, ARecordDownloadEndsOnlyOnReadiness)
{
    // The request as sent with an empty data class. Stream errors append the XML of this request,
    // while bad answers append the XML of the answer itself.
    const CFType request = cfNames({"SDMessageGetAllRecordsFromDevice", ""});
    // A well-formed array whose name is neither a batch nor readiness. It must end the download
    // with an error instead of being skipped.
    const CFType other = cfNames({"SDMessageCancelSession", "", "because"});
    // The peer sends one answer, or one batch followed by a closed stream. Each case's expected
    // error shows which message the check concerns.
    const struct
    {
        const char *name;
        QList<Step> steps;
        QString error;
    } cases[] = {
        {"another name",
         {ServicePeer::receive(), ServicePeer::send(other)},
         "invalid feedback after send SDMessageGetAllRecordsFromDevice.\n" + xmlOf(other)},
        {"readiness in other letters",
         {ServicePeer::receive(), ServicePeer::send(cfNames({"sdmessagedevicereadytoreceivechanges"}))},
         "invalid feedback after send SDMessageGetAllRecordsFromDevice.\n"
             + xmlOf(cfNames({"sdmessagedevicereadytoreceivechanges"}))},
        {"no array",
         {ServicePeer::receive(), ServicePeer::send(cfDict({}))},
         "invalid feedback after send SDMessageGetAllRecordsFromDevice.\n" + xmlOf(cfDict({}))},
        {"closed after a batch",
         {ServicePeer::receive(),
          ServicePeer::send(cfArray({cfStr("SDMessageProcessChanges"), cfStr(""), cfDict({{"1", cfStr("x")}})})),
          ServicePeer::receive()},
         "mobiledevice_recmsg(msg-length) error, received length: 0.\n" + xmlOf(request)},
        {"a hostile length",
         {ServicePeer::receive(), ServicePeer::sendRaw(beLength(0x7FFFFFFF))},
         "mobiledevice_recmsg(msg) error, announced length 2147483647 exceeds 134217728.\n" + xmlOf(request)},
    };
    // The last two cases show that a closed stream and an announced length above the limit are
    // both reported before any body is read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer(c.steps);
        // An empty data class is sent as an empty string.
        EXPECT_EQ(thrownText([&] { mobiledevice_sync_get_all_records(peer.socket(), ""); }), c.error);
        // The request is the first message the peer receives, whichever way the download then
        // fails.
        EXPECT_EQ(peer.received().value(0), R"(["SDMessageGetAllRecordsFromDevice", ""])");
    }
}

// Changes go out as one ProcessChanges message: the class, the changes, false, then the actions. A
// missing changes or actions value is sent as the placeholder string, in its own slot. The
// device's remap answer comes back as its third element, or as a null value when that element is
// absent.
TEST_F(MobileSyncTest, ChangesGoOutWithEveryParameterInItsPlace)
{
    const CFType changes = cfDict({{"new-1", cfDict({{"first name", cfStr("Kim")}})}});
    const CFType actions = cfDict({{"SyncDeviceLinkEntityNamesKey", cfNames({"com.apple.contacts.Contact"})}});
    const CFType remap = cfDict({{"new-1", cfStr("17")}});
    const CFType wrong = cfNames({"SDMessageAcknowledgeChangesFromDevice", "Contacts"});
    const struct
    {
        const char *name;
        CFType changes;
        CFType actions;
        CFType answer;
        QString sent;
        QString returned;
        QString error;
    } cases[] = {
        {"remapped", changes, actions, cfArray({cfStr("SDMessageRemapRecordIdentifiers"), cfStr("Contacts"), remap}),
         R"(["SDMessageProcessChanges", "Contacts", {"new-1": {"first name": "Kim"}}, false, {"SyncDeviceLinkEntityNamesKey": ["com.apple.contacts.Contact"]}])",
         cfText(remap), "(no error)"},
        {"no remapping", changes, actions, cfNames({"SDMessageRemapRecordIdentifiers", "Contacts"}),
         R"(["SDMessageProcessChanges", "Contacts", {"new-1": {"first name": "Kim"}}, false, {"SyncDeviceLinkEntityNamesKey": ["com.apple.contacts.Contact"]}])",
         "null", "(no error)"},
        {"no changes", CFType(), actions,
         cfArray({cfStr("SDMessageRemapRecordIdentifiers"), cfStr("Contacts"), cfDict({})}),
         R"(["SDMessageProcessChanges", "Contacts", "___EmptyParameterString___", false, {"SyncDeviceLinkEntityNamesKey": ["com.apple.contacts.Contact"]}])",
         "{}", "(no error)"},
        {"no actions", changes, CFType(),
         cfArray({cfStr("SDMessageRemapRecordIdentifiers"), cfStr("Contacts"), cfDict({})}),
         R"(["SDMessageProcessChanges", "Contacts", {"new-1": {"first name": "Kim"}}, false, "___EmptyParameterString___"])",
         "{}", "(no error)"},
        {"another answer", changes, actions, wrong,
         R"(["SDMessageProcessChanges", "Contacts", {"new-1": {"first name": "Kim"}}, false, {"SyncDeviceLinkEntityNamesKey": ["com.apple.contacts.Contact"]}])",
         "", "invalid feedback after send SDMessageProcessChanges.\n" + xmlOf(wrong)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One request and one answer per case. The answer is sent only after the request has been
        // received.
        ServicePeer peer({ServicePeer::receive(), ServicePeer::send(c.answer, true)});
        CFType returned;
        EXPECT_EQ(thrownText([&] {
                      returned = mobiledevice_sync_process_changes(peer.socket(), c.changes, "Contacts", c.actions);
                  }),
                  c.error);
        // The sent text is the same in every case, so a wrong answer fails only after the whole
        // message has gone out.
        EXPECT_EQ(peer.received(), QStringList(c.sent));
        EXPECT_EQ(peer.receivedFormats(), QStringList("xml"));
        // On an error the returned value is left as it was, so it is compared only in the cases
        // that succeed.
        if (c.error == "(no error)") {
            EXPECT_EQ(cfText(returned), c.returned);
        }
    }
}

// Clearing sends the class and the placeholder string, then expects exactly the will-clear answer.
// A refusal fails with the refusal's XML. A zero-length answer fails with nothing after the
// newline.
TEST_F(MobileSyncTest, ClearingNeedsTheDevicesConsent)
{
    const CFType wrong = cfNames({"SDMessageRefuseToClear"});
    const struct
    {
        const char *name;
        QList<Step> answer;
        QString error;
    } cases[] = {
        {"consent", {ServicePeer::send(cfNames({"SDMessageDeviceWillClearAllRecords", "Calendars"}))}, "(no error)"},
        {"refusal",
         {ServicePeer::send(wrong)},
         "invalid feedback after send SDMessageClearAllRecordsOnDevice.\n" + xmlOf(wrong)},
        {"an empty answer",
         {ServicePeer::sendRaw(beLength(0))},
         "invalid feedback after send SDMessageClearAllRecordsOnDevice.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first lets the peer take the request, then plays that case's answer.
        QList<Step> steps{ServicePeer::receive()};
        steps += c.answer;
        ServicePeer peer(steps);
        EXPECT_EQ(thrownText([&] { mobiledevice_sync_clear_all_records(peer.socket(), "Calendars"); }), c.error);
        EXPECT_EQ(peer.received(),
                  QStringList(R"(["SDMessageClearAllRecordsOnDevice", "Calendars", "___EmptyParameterString___"])"));
    }
}

// Finishing reads one answer and ignores its content, even a three-byte body that does not parse
// as a property list. Only a stream that ends before any answer fails, and its error quotes the
// request's XML.
TEST_F(MobileSyncTest, FinishingTakesAnyOneAnswer)
{
    const CFType request = cfNames({"SDMessageFinishSessionOnDevice", "Notes"});
    const struct
    {
        const char *name;
        QList<Step> answer;
        QString error;
    } cases[] = {
        {"the usual", {ServicePeer::send(cfNames({"DLMessageDisconnect", "All done"}))}, "(no error)"},
        {"anything", {ServicePeer::send(cfDict({{"Whatever", CFType::fromInt32(1)}}))}, "(no error)"},
        {"a body that does not parse", {ServicePeer::sendRaw(beLength(3) + "abc")}, "(no error)"},
        {"nothing", {}, "mobiledevice_recmsg(msg-length) error, received length: 0.\n" + xmlOf(request)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Step> steps{ServicePeer::receive()};
        steps += c.answer;
        ServicePeer peer(steps);
        EXPECT_EQ(thrownText([&] { mobiledevice_sync_finish(peer.socket(), "Notes"); }), c.error);
        // The request carries only the message name and the class.
        EXPECT_EQ(peer.received(), QStringList(cfText(request)));
    }
}

// The service played end to end: the fake phone joins the
// started service to a peer of the test.
class MobileSyncDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both fake phones route the sync service to the same socket file, so the peer below
        // serves whichever phone started the service.
        const QJsonObject peerService{{"peer", "sync.sock"}};
        const QList<DeviceHandle> devices = startFakePhones(
            fake,
            QJsonArray{QJsonObject{{"udid", "phone"}, {"services", QJsonObject{{kMobileSyncService, peerService}}}},
                       QJsonObject{{"udid", "refusing"},
                                   {"refuse",
                                    QJsonObject{{"StartService", "PasswordProtected"}, {"SetValue", "SetProhibited"}}},
                                   {"services", QJsonObject{{kMobileSyncService, peerService}}}}},
            receiver);
        // The handles come back in the order of the JSON array, so index 0 is "phone" and index 1
        // is "refusing".
        ASSERT_EQ(devices.size(), 2);
        phone = devices[0];
        refusing = devices[1];
    }

    // fake provides the socket paths and each phone's record of lockdown requests.
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    DeviceHandle phone;
    DeviceHandle refusing;
};

LARKSPAN_THREADED_SUITE(MobileSyncDeviceTest);

TEST_F(MobileSyncDeviceTest, ASessionStartsAfterTheHandshake)
{
    // The device's acceptance, echoing the class and the device anchor.
    const CFType computer = cfNames({"SDMessageSyncDataClassWithComputer", "com.apple.Contacts", "device-anchor"});
    const CFType refused = cfNames({"SDMessageRefuseToSyncDataClassWithComputer", "com.apple.Contacts", "busy"});
    const QString versionsOk = R"(["DLMessageVersionExchange", "DLVersionsOk"])";
    // The session request: the class, both anchors, and the number 106 last.
    const QString syncWithDevice =
        R"(["SDMessageSyncDataClassWithDevice", "com.apple.Contacts", "device-anchor", "computer-anchor", 106])";
    const QString ping = R"(["DLMessagePing", "Preparing to get changes for device"])";
    const struct
    {
        const char *name;
        bool ping;
        QList<Step> answers;
        QStringList sent;
        QString error;
    } cases[] = {
        {"with a ping",
         true,
         {ServicePeer::receive(), ServicePeer::send(computer), ServicePeer::receive()},
         {versionsOk, syncWithDevice, ping},
         "(no error)"},
        // Nothing more is sent: the receive after the session's answer sees the
        // end of the stream when the test closes its socket.
        {"without a ping",
         false,
         {ServicePeer::receive(), ServicePeer::send(computer), ServicePeer::receive()},
         {versionsOk, syncWithDevice},
         "(no error)"},
        {"refused",
         true,
         {ServicePeer::receive(), ServicePeer::send(refused)},
         {versionsOk, syncWithDevice},
         "invalid feedback after send SDMessageSyncDataClassWithDevice.\n" + xmlOf(refused)},
        {"a handshake that fails",
         true,
         {ServicePeer::send(cfNames({"DLMessageDeviceNotReady"}))},
         {versionsOk},
         "invalid feedback after send DLMessageVersionExchange.\n" + xmlOf(cfNames({"DLMessageDeviceNotReady"}))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Step> steps{ServicePeer::send(cfArray(
                              {cfStr("DLMessageVersionExchange"), CFType::fromInt64(300), CFType::fromInt64(0)})),
                          ServicePeer::receive()};
        // Cases with more than one answer get to the session request, so the device reports
        // readiness first. The failing handshake's single answer takes the place of that
        // readiness.
        if (c.answers.size() > 1)
            steps << ServicePeer::send(cfNames({"DLMessageDeviceReady"}));
        steps += c.answers;
        // The peer listens on the path the fake phone joins the started service to.
        ServicePeer peer(fake.path("sync.sock"), steps);
        int socket = -1;
        EXPECT_EQ(thrownText([&] {
                      mobiledevice_sync_start(
                          phone, mobiledevice_sync_anchors("com.apple.Contacts", "device-anchor", "computer-anchor"),
                          &socket, c.ping);
                  }),
                  c.error);
        // The socket is the caller's also after a failure.
        ASSERT_GE(socket, 0);
        EXPECT_EQ(mobiledevice_closesocket(socket), 0);
        EXPECT_EQ(peer.received(), c.sent);
    }
    // Each of the four cases starts the service once, failures included.
    EXPECT_EQ(fake.lockdownOf("phone").filter("StartService"),
              QStringList(4, QStringLiteral("StartService com.apple.mobilesync")));
}

TEST_F(MobileSyncDeviceTest, AServiceThatDoesNotStartIsTheLockdownFailure)
{
    int socket = -1;
    const QString error = thrownText(
        [&] { mobiledevice_sync_start(refusing, mobiledevice_sync_anchors("a", "b", "c"), &socket, false); });
    // The lockdown refusal surfaces as the code from the service start, at the end of the thrown
    // text.
    EXPECT_TRUE(error.endsWith("Error code: AMDeviceStartService(com.apple.mobilesync)=-17")) << error.toStdString();
}

TEST_F(MobileSyncDeviceTest, TetheredSyncIsALockdownValue)
{
    // Each value is written and then read back through lockdown, so the check covers the stored
    // dictionary and not just the return code.
    for (const bool disable : {true, false}) {
        SCOPED_TRACE(disable);
        EXPECT_EQ(mobiledevice_sync_set_tethered(phone, "com.apple.Contacts", disable), 0);
        const QList<CFType> values =
            mobiledevice_copy_values(phone, {"com.apple.Contacts"}, QString::fromLatin1(kTetheredSyncDomain));
        ASSERT_EQ(values.size(), 1);
        // The data class is the key, and the stored value is a dictionary holding only
        // DisableTethered.
        EXPECT_EQ(cfText(values[0]), QStringLiteral(R"({"DisableTethered": %1})").arg(disable ? "true" : "false"));
    }
    // A refused write is reported by its code only.
    EXPECT_EQ(mobiledevice_sync_set_tethered(refusing, "com.apple.Contacts", true), -14);
}

} // namespace
