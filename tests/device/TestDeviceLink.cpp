// SPDX-License-Identifier: GPL-3.0-or-later
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "CFValues.h"
#include "DeviceLink.h"
#include "DeviceStackFixture.h"
#include "LogCapture.h"
#include "ServicePeer.h"
#include "ThreadedSuite.h"
#include "ThrownText.h"

namespace
{

using Step = ServicePeer::Step;

// Fixture for every test below: it loads the device stack before each test. A fatal assertion in
// SetUp skips the test body and reports the loader's own error text.
class DeviceLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    }
};

// Renders a CF value as XML property list text. The expected error and log messages below end with
// the offending message in this form.
QString xmlOf(const CFType &value)
{
    return QString::fromUtf8(CFType::toPropertyListData(value, kCFPropertyListFormatXml));
}

// Text form of the single reply the handshake sends, as peer.received() reports it.
const QString kVersionsOk = QStringLiteral(R"(["DLMessageVersionExchange", "DLVersionsOk"])");

LARKSPAN_THREADED_SUITE(DeviceLinkTest);

// Each case scripts what the device sends and when it reads. The case then checks three things:
// the text thrown by dl_version_exchange ("(no error)" when nothing was thrown), every message the
// device received, and that each of those messages went out as XML. The table expects the
// following. An exact DLMessageDeviceReady first needs no answer. Any other first message, even an
// empty body, gets kVersionsOk, after which only an exact DLMessageDeviceReady array ends the
// handshake. Any other reply throws, with that reply's XML appended.
TEST_F(DeviceLinkTest, TheHandshakeAnswersAnyFirstMessageUntilTheDeviceIsReady)
{
    const CFType ready = cfNames({"DLMessageDeviceReady"});
    const CFType notReady = cfNames({"DLMessageDeviceNotReady"});
    const CFType answer = cfNames({"DLMessageVersionExchange", "DLVersionsOk"});
    // Traced example, "a hostile length": the 4-byte big-endian prefix announces 4294967295 bytes.
    // That is above the 134217728-byte (128 MiB) limit, so the message is refused before any body
    // is read and nothing is answered.
    const struct
    {
        const char *name;
        QList<Step> steps;
        QStringList sent; // what the device receives
        QString error;
    } cases[] = {
        {"ready at once", {ServicePeer::send(ready)}, {}, "(no error)"},
        {"version exchange",
         {ServicePeer::send(cfArray({cfStr("DLMessageVersionExchange"), CFType::fromInt64(300), CFType::fromInt64(0)}),
                            true),
          ServicePeer::receive(), ServicePeer::send(ready)},
         {kVersionsOk},
         "(no error)"},
        // The device's versions are not looked at, nor is the first name.
        {"any other first message",
         {ServicePeer::send(cfDict({{"Hello", cfStr("there")}})), ServicePeer::receive(),
          ServicePeer::send(ready, true)},
         {kVersionsOk},
         "(no error)"},
        {"an empty first body",
         {ServicePeer::sendRaw(beLength(0)), ServicePeer::receive(), ServicePeer::send(ready)},
         {kVersionsOk},
         "(no error)"},
        {"ready spelled otherwise",
         {ServicePeer::send(cfNames({"dlmessagedeviceready"})), ServicePeer::receive(),
          ServicePeer::send(cfNames({"DLMessageDeviceReady"}))},
         {kVersionsOk},
         "(no error)"},
        {"not ready after the exchange",
         {ServicePeer::send(cfNames({"DLMessageVersionExchange"})), ServicePeer::receive(),
          ServicePeer::send(notReady)},
         {kVersionsOk},
         "invalid feedback after send DLMessageVersionExchange.\n" + xmlOf(notReady)},
        {"a reply that is no array",
         {ServicePeer::send(cfNames({"DLMessageVersionExchange"})), ServicePeer::receive(),
          ServicePeer::send(cfDict({{"DLMessageDeviceReady", cfStr("1")}}))},
         {kVersionsOk},
         "invalid feedback after send DLMessageVersionExchange.\n"
             + xmlOf(cfDict({{"DLMessageDeviceReady", cfStr("1")}}))},
        {"an empty reply",
         {ServicePeer::send(notReady), ServicePeer::receive(), ServicePeer::sendRaw(beLength(0))},
         {kVersionsOk},
         "invalid feedback after send DLMessageVersionExchange.\n"},
        {"nothing at all", {}, {}, "mobiledevice_recmsg(msg-length) error, received length: 0."},
        {"a cut-off first message",
         {ServicePeer::sendRaw(beLength(100) + "<?xml")},
         {},
         "mobiledevice_recmsg(msg) error, received length: 5."},
        {"a hostile length",
         {ServicePeer::sendRaw(beLength(0xFFFFFFFFu))},
         {},
         "mobiledevice_recmsg(msg) error, announced length 4294967295 exceeds 134217728."},
        // A failed reply names the answer it was waiting for.
        {"no reply",
         {ServicePeer::send(notReady), ServicePeer::receive()},
         {kVersionsOk},
         "mobiledevice_recmsg(msg-length) error, received length: 0.\n" + xmlOf(answer)},
    };
    // A fresh peer per case, so that unused steps of one case cannot feed the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer(c.steps);
        EXPECT_EQ(thrownText([&] { dl_version_exchange(peer.socket()); }), c.error);
        EXPECT_EQ(peer.received(), c.sent);
        // One "xml" entry per message the device received. For cases where nothing was sent, this
        // is an empty list.
        EXPECT_EQ(peer.receivedFormats(), QStringList(c.sent.size(), QStringLiteral("xml")));
    }
}

// Unlike the handshake, both process messages and disconnects go out in binary. An empty
// disconnect reason is replaced by the placeholder string "___EmptyParameterString___".
TEST_F(DeviceLinkTest, ProcessMessagesAndDisconnectsGoOutInBinary)
{
    // Three receive steps, one for each message sent below, in order.
    ServicePeer peer({ServicePeer::receive(), ServicePeer::receive(), ServicePeer::receive()});
    const CFType payload = cfDict({{"MessageName", cfStr("Hello")}, {"Count", CFType::fromInt32(3)}});
    const CFType sent = dl_send_process_message(peer.socket(), payload);
    dl_send_disconnect(peer.socket(), QString());
    dl_send_disconnect(peer.socket(), QStringLiteral("All done, thanks"));

    const QString expected = QStringLiteral(R"(["DLMessageProcessMessage", {"Count": 3, "MessageName": "Hello"}])");
    EXPECT_EQ(peer.received(),
              QStringList({expected, R"(["DLMessageDisconnect", "___EmptyParameterString___"])",
                           R"(["DLMessageDisconnect", "All done, thanks"])"}));
    EXPECT_EQ(peer.receivedFormats(), QStringList({"binary", "binary", "binary"}));
    // The copy returned is what went out, and independent of the payload.
    EXPECT_EQ(cfText(sent), expected);
    // Differing refs show that the dictionary inside the returned message is a separate object
    // from the caller's payload, not the same one held twice.
    EXPECT_NE(sent.item(1).ref(), payload.ref());
}

// A null value, a string and an array are each rejected before anything is written to the socket.
TEST_F(DeviceLinkTest, AProcessMessageWithoutADictionaryIsNotSent)
{
    // A single receive step: it is taken by the disconnect, so a process message that leaked
    // through would displace it from received().
    ServicePeer peer({ServicePeer::receive()});
    for (const CFType &payload : {CFType(), cfStr("Hello"), cfNames({"Hello"})}) {
        EXPECT_EQ(thrownText([&] { dl_send_process_message(peer.socket(), payload); }),
                  "dl_send_process_message: the message to send is not a dictionary.");
    }
    dl_send_disconnect(peer.socket(), QStringLiteral("x"));
    // The first message the device saw is the disconnect.
    EXPECT_EQ(peer.received(), QStringList({R"(["DLMessageDisconnect", "x"])"}));
}

// Expected outcome for one received message under the two receive functions. The case table shows
// two different checks. The DL check accepts any array whose first item is a string starting with
// "DL", in either case, as the lower-case name shows. The process check needs exactly
// "DLMessageProcessMessage".
struct ReceiveCase
{
    const char *name;
    CFType message;
    bool dlName;      // passes the "DL" check
    bool processName; // passes the exact check
};

// Every case runs twice, each time on a fresh peer: once through
// mobiledevice_link_sc_recv_dlmessaeg and once through mobiledevice_link_sc_recv_process_message.
// On rejection, the outputs must keep their sentinel values, and exactly one log line with the
// message's XML must appear.
TEST_F(DeviceLinkTest, ReceivedNamesAreChecked)
{
    const CFType payload = cfDict({{"MessageName", cfStr("Response")}, {"ErrorCode", CFType::fromInt32(0)}});
    const ReceiveCase cases[] = {
        {"process message", cfArray({cfStr("DLMessageProcessMessage"), payload}), true, true},
        {"another DL message", cfArray({cfStr("DLMessagePing"), cfStr("hi")}), true, false},
        {"DL in small letters", cfArray({cfStr("dlmessageprocessmessage"), payload}), true, false},
        {"a name of another service", cfNames({"SDMessageProcessChanges"}), false, false},
        {"a name that is not a string", cfArray({CFType::fromInt32(7), payload}), false, false},
        {"an empty array", cfArray({}), false, false},
        {"a dictionary", cfDict({{"DLMessageProcessMessage", payload}}), false, false},
        {"a string", cfStr("DLMessageProcessMessage"), false, false},
        {"an empty body", CFType(), false, false},
    };
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A null CFType cannot be sent as a property list, so the empty-body case is sent as a
        // bare zero length prefix.
        const Step send = c.message.ref() ? ServicePeer::send(c.message, true) : ServicePeer::sendRaw(beLength(0));
        const QString xml = xmlOf(c.message);

        {
            ServicePeer peer({send});
            LogCapture log;
            const CFType untouched = cfStr("untouched");
            CFType message = untouched;
            QString name = QStringLiteral("untouched");
            // An empty CFType as the last argument gives no request to name in receive errors.
            const QString error =
                thrownText([&] { mobiledevice_link_sc_recv_dlmessaeg(peer.socket(), &message, &name, CFType()); });
            if (c.dlName) {
                EXPECT_EQ(error, "(no error)");
                EXPECT_EQ(cfText(message), cfText(c.message));
                EXPECT_EQ(name, c.message.item(0).stringValue());
                EXPECT_TRUE(log.lines().isEmpty());
            } else {
                EXPECT_EQ(error, "Did not receive a DL* message as expected.");
                // Comparing refs with the sentinel proves the output was not assigned at all,
                // rather than assigned an equal value.
                EXPECT_EQ(message.ref(), untouched.ref());
                EXPECT_EQ(name, "untouched");
                EXPECT_EQ(log.lines(), QStringList("mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n" + xml));
            }
        }
        {
            ServicePeer peer({send});
            LogCapture log;
            const CFType untouched = cfStr("untouched");
            CFType whole = untouched;
            CFType got;
            const QString error =
                thrownText([&] { got = mobiledevice_link_sc_recv_process_message(peer.socket(), CFType(), &whole); });
            if (c.processName) {
                EXPECT_EQ(error, "(no error)");
                EXPECT_EQ(cfText(whole), cfText(c.message));
                EXPECT_EQ(cfText(got), cfText(payload));
            } else {
                // The process receive applies the DL check first. A non-DL message therefore fails
                // with the DL error and the DL function's log line, while a DL message with
                // another name fails with the process error.
                EXPECT_EQ(error,
                          c.dlName ? "Did not receive DLMessageProcessMessage as expected."
                                   : "Did not receive a DL* message as expected.");
                EXPECT_EQ(whole.ref(), untouched.ref());
                EXPECT_EQ(log.lines(),
                          QStringList((c.dlName ? "mobiledevice_link_sc_recv_process_message recv invalid msg:\n"
                                                : "mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n")
                                      + xml));
            }
        }
    }
}

// A one-item array has no payload: the returned value is null, yet the whole message is still
// stored.
TEST_F(DeviceLinkTest, AProcessMessageWithoutPayloadGivesAnEmptyValue)
{
    ServicePeer peer({ServicePeer::send(cfNames({"DLMessageProcessMessage"}))});
    CFType whole;
    const CFType got = mobiledevice_link_sc_recv_process_message(peer.socket(), CFType(), &whole);
    EXPECT_EQ(got.ref(), nullptr);
    EXPECT_EQ(cfText(whole), R"(["DLMessageProcessMessage"])");
}

// The payload is taken inside a scope where the whole message is destroyed. The payload must
// therefore hold its own reference to survive.
TEST_F(DeviceLinkTest, ThePayloadOutlivesTheMessageItCameIn)
{
    ServicePeer peer(
        {ServicePeer::send(cfArray({cfStr("DLMessageProcessMessage"),
                                    cfDict({{"Files", cfNames({"a", "b"})}, {"Size", CFType::fromInt64(1)}})}),
                           true)});
    CFType payload;
    {
        CFType whole;
        payload = mobiledevice_link_sc_recv_process_message(peer.socket(), CFType(), &whole);
    }
    // Only the copy is left; it reads whole under the address sanitizer.
    EXPECT_EQ(cfText(payload), R"({"Files": ["a", "b"], "Size": 1})");
}

// When a receive itself fails, both functions append the XML of the request they were waiting on
// to the error. The two cases are a closed peer, where the length prefix reads 0 bytes, and a body
// announced as 50 bytes of which only 20 arrive. Null output pointers are passed, since nothing is
// expected to be stored.
TEST_F(DeviceLinkTest, AFailedReceiveNamesTheRequest)
{
    const CFType request = cfArray({cfStr("DLMessageProcessMessage"), cfDict({{"MessageName", cfStr("Hello")}})});
    const struct
    {
        const char *name;
        QList<Step> steps;
        QString error;
    } cases[] = {
        {"closed", {}, "mobiledevice_recmsg(msg-length) error, received length: 0.\n" + xmlOf(request)},
        {"cut off",
         {ServicePeer::sendRaw(beLength(50) + QByteArray(20, 'x'))},
         "mobiledevice_recmsg(msg) error, received length: 20.\n" + xmlOf(request)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each function gets its own peer, because a peer's steps are used up by the first
            // reader.
            ServicePeer peer(c.steps);
            EXPECT_EQ(thrownText([&] { mobiledevice_link_sc_recv_process_message(peer.socket(), request, nullptr); }),
                      c.error);
        }
        {
            ServicePeer peer(c.steps);
            EXPECT_EQ(
                thrownText([&] { mobiledevice_link_sc_recv_dlmessaeg(peer.socket(), nullptr, nullptr, request); }),
                c.error);
        }
    }
}

} // namespace
