// SPDX-License-Identifier: GPL-3.0-or-later
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "CFValues.h"
#include "DeviceStackFixture.h"
#include "HouseArrest.h"
#include "ServicePeer.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"

namespace
{

using Step = ServicePeer::Step;

LARKSPAN_THREADED_SUITE(HouseArrestTest);

TEST(HouseArrestTest, TheContainerIsVendedUnlessTheDeviceSaysError)
{
    QString loadError;
    // The stack must load before any request; the load error is printed if it does not.
    ASSERT_TRUE(loadDeviceStack(&loadError)) << loadError.toStdString();
    // The request that every case expects the peer to receive; its XML form is quoted in the error
    // when no answer comes.
    const CFType request = cfDict({{"Command", cfStr("VendContainer")}, {"Identifier", cfStr("com.example.notes")}});
    const QString requestXml = QString::fromUtf8(CFType::toPropertyListData(request, kCFPropertyListFormatXml));
    // Any dictionary answer without an Error key counts as vended, even an empty one; an Error key
    // of any value, an answer that is no dictionary and a zero-length answer are the device's
    // refusal; no answer at all is a protocol error.
    const struct
    {
        const char *name;
        QList<Step> answer;
        QString error;
        const char *kind; // the refusal is the device's, a broken answer the protocol's
    } cases[] = {
        {"complete", {ServicePeer::send(cfDict({{"Status", cfStr("Complete")}}))}, "(no error)", "(no error)"},
        {"an empty dictionary", {ServicePeer::send(cfDict({}), true)}, "(no error)", "(no error)"},
        {"an error",
         {ServicePeer::send(cfDict({{"Error", cfStr("ApplicationLookupFailed")}}))},
         "can not find com.example.notes.",
         "ServiceRefused"},
        {"an error of any value",
         {ServicePeer::send(cfDict({{"Error", CFType::fromBool(false)}}))},
         "can not find com.example.notes.",
         "ServiceRefused"},
        // Nothing that could be read says the container was vended.
        {"an answer that is no dictionary",
         {ServicePeer::send(cfNames({"Complete"}))},
         "can not find com.example.notes.",
         "ServiceRefused"},
        {"an empty answer", {ServicePeer::sendRaw(beLength(0))}, "can not find com.example.notes.", "ServiceRefused"},
        {"no answer", {}, "mobiledevice_recmsg(msg-length) error, received length: 0.\n" + requestXml, "Protocol"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each peer first receives one request and then plays the case's answer steps; the checks
        // below expect exactly one request, sent as XML.
        QList<Step> steps{ServicePeer::receive()};
        steps += c.answer;
        ServicePeer peer(steps);
        QString error = QStringLiteral("(no error)");
        EXPECT_EQ(
            thrownKind([&] { house_arrest_vend_container(peer.socket(), "com.example.notes"); }, &error).toStdString(),
            c.kind);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(peer.received(), QStringList(cfText(request)));
        EXPECT_EQ(peer.receivedFormats(), QStringList("xml"));
    }
}

} // namespace
