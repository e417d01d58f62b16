// SPDX-License-Identifier: GPL-3.0-or-later
// The road of a connected phone through the shipped device support, from the
// fake daemon at the wire to the main window's tree.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "CpioArchive.h"
#include "DeviceStackFixture.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "MessageBoxAnswerer.h"
#include "OpenMainWindow.h"
#include "RealIOS5Files.h"
#include "SampleBackups.h"
#include "ThreadedSuite.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_RootDeviceItemNode.h"

namespace
{

const QString kUdid = QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a098765432");

// Fixture for a phone's road to the window. Every message box is answered with Ok so none blocks
// the event loop. TearDown closes the window before the fake phone and the box answerer are
// destroyed.
class FakePhoneRoadTest : public ::testing::Test
{
protected:
    void SetUp() override { boxes.setDefaultAnswer(QMessageBox::Ok); }
    void TearDown() override { window.reset(); }

    // Only children of type _IOSDeviceItemNode::Type are kept, so the cast is made only after the
    // type check; device-root children of any other type are skipped.
    QList<_IOSDeviceItemNode *> deviceNodes() const
    {
        QList<_IOSDeviceItemNode *> nodes;
        for (AbsTreeItemModel::_ItemNode *n : window->mainModel()->deviceRoot()->children) {
            if (n->type == _IOSDeviceItemNode::Type)
                nodes.append(static_cast<_IOSDeviceItemNode *>(n));
        }
        return nodes;
    }
    // Texts of the shown boxes with the given icon. The tests use it to put every Critical box
    // into a failure message and to check that none appeared.
    QStringList boxTexts(int icon) const
    {
        QStringList texts;
        for (const MessageBoxAnswerer::Shown &s : boxes.shown()) {
            if (s.icon == icon)
                texts.append(s.text);
        }
        return texts;
    }

    EnglishTexts english;
    MessageBoxAnswerer boxes;
    FakePhoneSetup fake;
    std::unique_ptr<OpenMainWindow> window;
};

} // namespace

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(FakePhoneRoadTest, kRunsTheFakePhone);

TEST_F(FakePhoneRoadTest, APluggedPhoneShowsItsConversationsAndGoesWhenUnplugged)
{
    // Three conversations; the phone's node is later expected to have exactly three children.
    const QByteArray db = SampleBackups::ios6SmsDb(3);
    // The archive a phone's file_relay sends for "UserDatabases": gzip'd cpio
    // with the folders before what they hold.
    fake.writeFile(QStringLiteral("relay.cpio.gz"),
                   CpioArchive::write({CpioArchive::folder("./var"), CpioArchive::folder("./var/mobile"),
                                       CpioArchive::folder("./var/mobile/Library"),
                                       CpioArchive::folder("./var/mobile/Library/SMS"),
                                       CpioArchive::file("./var/mobile/Library/SMS/sms.db", db)},
                                      true));
    // Values under the empty domain are the phone's global values. The file_relay service answers
    // a request for "UserDatabases" with the archive written above.
    const QJsonObject phone{
        {"udid", kUdid},
        {"values",
         QJsonObject{{"",
                      QJsonObject{{"UniqueDeviceID", kUdid},
                                  {"DeviceName", "Kim's iPhone"},
                                  {"MobileSubscriberCountryCode", "262"},
                                  {"ProductVersion", "6.1.3"},
                                  {"ProductType", "iPhone5,2"}}}}},
        {"services",
         QJsonObject{{"com.apple.mobile.file_relay",
                      QJsonObject{{"sources", QJsonObject{{"UserDatabases", "relay.cpio.gz"}}}}}}},
    };
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{phone}}}, &error)) << error.toStdString();
    ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    // The window opens only after the fake daemon runs and the device stack has loaded.
    window = std::make_unique<OpenMainWindow>();

    // Waits up to 30 s for the phone's node; on timeout the failure shows any error boxes, which
    // usually say why it never arrived.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !deviceNodes().isEmpty(); }, 30000))
        << boxTexts(QMessageBox::Critical).join(QLatin1Char('\n')).toStdString();
    _IOSDeviceItemNode *node = deviceNodes().first();
    EXPECT_EQ(node->name, QStringLiteral("Kim's iPhone"));
    EXPECT_EQ(node->device->uniqueDeviceId, kUdid);
    EXPECT_EQ(node->device->productVersion, QStringLiteral("6.1.3"));
    ASSERT_EQ(node->children.size(), 3);
    for (const AbsTreeItemModel::_ItemNode *child : node->children)
        EXPECT_EQ(child->type, _ChatSessionItemNode::Type);
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
    // The messages came through the phone's own service, unchanged.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("file_relay %1 UserDatabases").arg(kUdid)));
    // The relayed sms.db, unpacked under the device's cache directory at its path inside the
    // archive, must equal the bytes the fake sent.
    EXPECT_EQ(readWholeFile(IOSDevice(*node->device)
                                .cacheDir()
                                .absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"))),
              db);
    // The window makes the phone's node current on its own. Waiting for that first keeps it from
    // replacing the conversation chosen next.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return window->currentNode() == node; }, 5000));
    window->makeCurrent(node->children.first());
    // The first conversation of the sample database holds two messages.
    EXPECT_EQ(window->smsModel()->messages().size(), 2);

    // Unplugging must remove the node and empty the message view that showed its conversation.
    fake.daemon().detach(kUdid);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return deviceNodes().isEmpty(); }, 30000));
    EXPECT_TRUE(window->smsModel()->messages().isEmpty());
}

TEST_F(FakePhoneRoadTest, PhonesOfIOS51AndIOS61GiveTheirMessagesOverTlsSessions)
{
    // The iOS 5.1 phone holds a real iOS 5.1 phone's sms.db and its log
    // (tests/support/real-ios5: two live conversations); the iOS 6.1 phone
    // three conversations of the iOS 6 layout.
    LARKSPAN_SKIP_WITHOUT_REAL_IOS5();
    // Identifier of the iOS 5.1 phone. The iOS 6.1 phone reuses kUdid, so journal lines of the two
    // phones can be told apart.
    const QString five = QStringLiteral("c0ffee00d15ea5e0a1b2c3d4e5f6a7b8c9d0e1f2");
    const QString six = kUdid;
    const QDir real(RealIOS5Files::keptFolder());
    for (const char *name : {"sms.db", "sms.db-wal"}) {
        fake.writeHomeFile(five, QStringLiteral("Library/SMS/") + QLatin1String(name),
                           readWholeFile(real.filePath(QLatin1String(name))));
    }
    fake.writeHomeFile(six, QStringLiteral("Library/SMS/sms.db"), SampleBackups::ios6SmsDb(3));
    // Each phone is given its identifier, version and build; the iOS 5.1 phone needs its TLS
    // session for both values and messages.
    const QJsonArray phones{fakePhone(five, QStringLiteral("5.1"), QStringLiteral("9B176")),
                            fakePhone(six, QStringLiteral("6.1.3"), QStringLiteral("10B329"))};
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", phones}}, &error)) << error.toStdString();
    ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    window = std::make_unique<OpenMainWindow>();

    // Two phones over TLS may take longer, hence the 60 s wait.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return deviceNodes().size() == 2; }, 60000))
        << boxTexts(QMessageBox::Critical).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty())
        << boxTexts(QMessageBox::Critical).join(QLatin1Char('\n')).toStdString();
    // The session text is how the fake journals a completed TLS handshake: the iOS 5.1 phone's
    // session has no secure renegotiation, and the iOS 6.1 phone's has it.
    const struct
    {
        QString udid;
        const char *version;
        int conversations;
        const char *session;
    } cases[] = {
        {five, "5.1", 2, "TLS1.0, no secure renegotiation"},
        {six, "6.1.3", 3, "TLS1.0, secure renegotiation"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        // Node of this case's phone, found by identifier; it stays null if the phone never
        // arrived, and the ASSERT_NE below then ends the test.
        _IOSDeviceItemNode *node = nullptr;
        for (_IOSDeviceItemNode *n : deviceNodes()) {
            if (n->device->uniqueDeviceId == c.udid)
                node = n;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->device->productVersion, QLatin1String(c.version));
        EXPECT_EQ(node->children.size(), c.conversations);
        // Its values and its messages came through its own sessions.
        const QStringList journal = fake.journal();
        // The journal must show this phone's handshake with the expected protocol and
        // renegotiation, and its database relay.
        EXPECT_TRUE(journal.contains(QStringLiteral("tls %1 %2").arg(c.udid, QLatin1String(c.session))));
        EXPECT_TRUE(journal.contains(QStringLiteral("file_relay %1 UserDatabases").arg(c.udid)));
        // No failed handshake may be journaled for this phone, even one followed by a successful
        // retry.
        EXPECT_TRUE(journal.filter(QStringLiteral("tls %1 failed").arg(c.udid)).isEmpty());
    }
}
