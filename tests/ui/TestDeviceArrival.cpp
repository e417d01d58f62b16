// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "AbsIOSMessageDb.h"
#include "AppFolders.h"
#include "AppHomeFixture.h"
#include "BackupGenerator.h"
#include "DeviceStackFixture.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOS5DbFixture.h"
#include "IOS6MessageDb.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "MessageBoxAnswerer.h"
#include "MobileDeviceFramework.h"
#include "ModalWatcher.h"
#include "MyTreeView.h"
#include "OpenMainWindow.h"
#include "SampleBackups.h"
#include "Sqlite3DB.h"
#include "TempBackupRoot.h"
#include "ThreadedSuite.h"
#include "ToolStandIn.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"

namespace
{

using Node = AbsTreeItemModel::_ItemNode;

// The exact text of the information box that every arrival in these tests shows before reading the
// phone. passcodeNotes counts boxes with this text to know how many arrivals have started, and
// inspectors compare a box's text with it so they act only while that note is open.
const QString kPasscodeNote =
    QStringLiteral("<p><b>Notes:</b> If your iPhone is protected with a passcode, please enter "
                   "your passcode on iPhone first.</p>");
// The information box expected once for each phone whose country code is empty or not usable.
// AnUnknownCountryIsAskedFor counts it and expects two, one for each asking phone.
const QString kCountryNote =
    QStringLiteral("Failed to load country code from your phone. Please click \"OK\" button to "
                   "select a country code manually.");

// An iOS 5 sms.db (in a message source folder) with one conversation per
// number.
void writeIOS5Db(const QString &sourceFolder, const QStringList &numbers)
{
    // Every group, member and message is added between begin() and commit(). Group and member ids
    // both equal g, counted from 1, so group g holds numbers[g - 1].
    IOS5DbFixture fx(sourceFolder);
    fx.begin();
    // Message rowids start at 10 and go up by one for each number. With two numbers the messages
    // get rowids 10 and 11. addGroup is given the rowid before the increment, which is the rowid
    // of the group's own message.
    qint64 rowid = 10;
    for (int g = 1; g <= numbers.size(); ++g) {
        fx.addGroup(g, g, rowid);
        fx.addMember(g, g, numbers.at(g - 1), QStringLiteral("de"));
        IOS5DbFixture::Sms sms;
        sms.rowid = rowid++;
        sms.address = numbers.at(g - 1);
        // The dates are 1357000001, 1357000002 and so on: distinct and rising in group order.
        sms.date = 1357000000 + g;
        sms.text = QStringLiteral("Hallo %1").arg(g);
        sms.groupId = g;
        fx.addSms(sms);
    }
    fx.commit();
}

struct PhoneSetup
{
    QString id;
    QString lockdownId; // the id the device gives, when not the fake's
    // The default version is one that TheSystemVersionChoosesTheWay expects to go through
    // file_relay, so a phone built by phone() alone is read that way.
    QString version = QStringLiteral("6.1.3");
    QString mcc = QStringLiteral("262");
    bool session = true;   // false: lockdown refuses its sessions
    QJsonObject fileRelay; // replaces the service's settings when not empty
    // Written as CloudBackupEnabled in the backup domain. Only ABackupThatICloudKeepsIsNotTaken
    // sets it, on a 9.3 phone that would otherwise take the backup route.
    bool cloudBackup = false;
    QString leaveAt; // the phone is unplugged at this request of its lockdown
};

// Every field except the id keeps its default.
PhoneSetup phone(const QString &id)
{
    PhoneSetup d;
    d.id = id;
    return d;
}

// Runs the real window against the fake phone stack. Each test describes its phones, calls
// start(), then waits on the tree's nodes, the boxes shown and the fake's journal of requests.
class DeviceArrivalTest : public ::testing::Test
{
protected:
    // Any box that a test has not scripted is closed with Ok, so a box the test did not expect
    // still closes and the run goes on.
    void SetUp() override
    {
        // Device backups go to a folder of the test's own.
        ASSERT_TRUE(volume.isValid());
        // Registers the volume as the backup root; ALaterPhoneArrivesThroughADeviceBackup looks
        // for the backup under this path.
        AppHomeFixture::rememberTempBackupRoot(volume.path());
        boxes.setDefaultAnswer(QMessageBox::Ok);
    }
    // The window is destroyed here, before any other member of the fixture is destroyed.
    void TearDown() override { window.reset(); }

    // Where a device's file_relay service and its backup take the device's
    // files from.
    QString relayFolder(const QString &id) const { return fake.path(id + QStringLiteral("-relay")); }
    // The HomeDomain source that deviceJson gives mobilebackup2, so the backup route takes its
    // files from here.
    QString homeFolder(const QString &id) const { return fake.path(id + QStringLiteral("-home")); }
    QString relaySmsDb(const QString &id) const
    {
        // The same path the phone would have, placed under the relay folder. Tests compare the
        // cached copy at file-relay/var/mobile/Library/SMS/sms.db with this file.
        return relayFolder(id) + QStringLiteral("/var/mobile/Library/SMS/sms.db");
    }
    // The path relative to HomeDomain, which is how the backup route holds the same database.
    QString homeSmsDb(const QString &id) const { return homeFolder(id) + QStringLiteral("/Library/SMS/sms.db"); }
    // The same iOS 6 database on both ways.
    void giveIOS6Db(const QString &id, int conversations) const
    {
        // The database is written once and then copied, so both routes yield the same bytes. Tests
        // that compare the cache with either source rely on this.
        SampleBackups::writeIOS6SmsDb(relaySmsDb(id), conversations);
        // QFile::copy does not create missing folders and fails when the target already exists, so
        // the parent is made first.
        QDir().mkpath(QFileInfo(homeSmsDb(id)).absolutePath());
        ASSERT_TRUE(QFile::copy(relaySmsDb(id), homeSmsDb(id)));
    }

    // Builds the fake's JSON entry for one phone. Values given under the domain "" are the
    // lockdown values that the first test sees read with GetValue.
    static QJsonObject deviceJson(const PhoneSetup &d)
    {
        // With no file_relay settings, UserDatabases defaults to "<id>-relay", the folder
        // relayFolder points to. A custom object replaces this whole, so it must name its own
        // sources, as the five and denied phones do.
        QJsonObject relay = d.fileRelay;
        if (relay.isEmpty())
            relay = QJsonObject{{"sources", QJsonObject{{"UserDatabases", d.id + QStringLiteral("-relay")}}}};
        // ProductType is not set here; the first test's expected value comes from what fakePhone
        // gives.
        QJsonObject json = fakePhone(d.id, d.version, QStringLiteral("10B329"));
        // Only the id the phone reports changes. Its source folders and the fake's own name for it
        // stay d.id.
        setPhoneValue(json, "", "UniqueDeviceID", d.lockdownId.isEmpty() ? d.id : d.lockdownId);
        setPhoneValue(json, "", "DeviceName", QStringLiteral("Phone ") + d.id);
        setPhoneValue(json, "", "MobileSubscriberCountryCode", d.mcc);
        setPhoneValue(json, "com.apple.mobile.backup", "CloudBackupEnabled", d.cloudBackup);
        setPhoneService(json, "com.apple.mobile.file_relay", relay);
        setPhoneService(json, "com.apple.mobilebackup2",
                        QJsonObject{{"domains", QJsonObject{{"HomeDomain", d.id + QStringLiteral("-home")}}}});
        // "refuse" makes lockdown turn down the phone's sessions; the nosession phone in
        // FailuresAreShownAndAddNoNode uses it.
        json.insert("session", d.session ? "accept" : "refuse");
        // Added only when set, so by default the phone stays plugged in.
        if (!d.leaveAt.isEmpty())
            json.insert("leave_at", d.leaveAt);
        return json;
    }

    // Starts the fake with the devices (plugged in unless told otherwise),
    // loads the shipped device support and opens the window, which
    // subscribes to the devices' arrivals.
    void start(const QList<PhoneSetup> &devices)
    {
        // Phones keep the order of the list, which is the order in which the tests expect them to
        // arrive and be loaded.
        QJsonArray list;
        for (const PhoneSetup &d : devices)
            list.append(deviceJson(d));
        QString error;
        // The fake runs before the device support is loaded, so the phones are already there when
        // the window subscribes.
        ASSERT_TRUE(fake.start(QJsonObject{{"devices", list}}, &error)) << error.toStdString();
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
        // The window has to exist before the listener subscribes.
        // APhoneThatLeavesOnTheWayGetsNoNode relies on the window hearing each notice first.
        window = std::make_unique<OpenMainWindow>();
        // Hears the phones after the window, which subscribed first.
        subscribeAndWait(listener, 0);
    }
    // From here on a backup is made by a stand-in for the tool that runs
    // until it is stopped.
    void backUpUntilStopped() { standIn.use({{}, {}, 0, 0, -1}); }

    // Keeps only children of _IOSDeviceItemNode::Type, in tree order, and skips nodes of other
    // types. deviceNames keeps this order, which TheSystemVersionChoosesTheWay compares with the
    // order of its cases.
    QList<_IOSDeviceItemNode *> deviceNodes() const
    {
        QList<_IOSDeviceItemNode *> nodes;
        for (Node *n : window->mainModel()->deviceRoot()->children) {
            if (n->type == _IOSDeviceItemNode::Type)
                nodes.append(static_cast<_IOSDeviceItemNode *>(n));
        }
        return nodes;
    }
    QStringList deviceNames() const
    {
        QStringList names;
        for (const _IOSDeviceItemNode *n : deviceNodes())
            names.append(n->name);
        return names;
    }
    // Matches on the id the phone reported, which is lockdownId when one is set. Nodes with no
    // device are skipped. It returns nullptr until the node exists, so tests poll it to know when
    // an arrival has finished.
    _IOSDeviceItemNode *nodeOf(const QString &id) const
    {
        for (_IOSDeviceItemNode *n : deviceNodes()) {
            if (n->device && n->device->uniqueDeviceId == id)
                return n;
        }
        return nullptr;
    }
    // Texts of the boxes shown so far, of one icon.
    QStringList boxTexts(int icon) const
    {
        QStringList texts;
        for (const MessageBoxAnswerer::Shown &s : boxes.shown()) {
            if (s.icon == icon)
                texts.append(s.text);
        }
        return texts;
    }
    // Tests use this as the number of arrivals that have begun their road.
    int passcodeNotes() const { return int(boxTexts(QMessageBox::Information).count(kPasscodeNote)); }
    bool usedFileRelay(const QString &id) const
    {
        // True when the fake's journal has the file_relay request for UserDatabases for this id.
        return fake.journal().contains(QStringLiteral("file_relay %1 UserDatabases").arg(id));
    }
    // The shipped tool's backup reached the phone, or the stand-in was run
    // for it.
    bool usedBackupTool(const QString &id) const
    {
        return fake.journal().contains(QStringLiteral("mobilebackup2 %1 Backup").arg(id))
            || !standIn.calls()
                    .filter(QRegularExpression(QStringLiteral("^-u %1 --backup ").arg(QRegularExpression::escape(id))))
                    .isEmpty();
    }
    // Waits until every arrival of the fake's phones has run its road: as many
    // passcode notes as arrivals, and no dialog or box left open.
    bool waitForRoads(int arrivals, int timeoutMs = 60000)
    {
        // Both conditions are needed. The count of notes is already reached while the last road
        // may still have a box or dialog open. Returns false on timeout, so callers wrap it in
        // ASSERT_TRUE.
        return QTest::qWaitFor([&]() { return passcodeNotes() >= arrivals && !QApplication::activeModalWidget(); },
                               timeoutMs);
    }

    EnglishTexts english;
    // The backup root given in SetUp; it is removed with the fixture.
    QTemporaryDir volume;
    FakePhoneSetup fake;
    DeviceReceiver listener;
    BackupToolStandIn standIn;
    MessageBoxAnswerer boxes;
    std::unique_ptr<OpenMainWindow> window;
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(DeviceArrivalTest, kWaitsUnseen);

TEST_F(DeviceArrivalTest, AnIOS6PhoneArrivesWithItsConversationsAndLeaves)
{
    // Three conversations, so the node should end up with three chat children.
    giveIOS6Db(QStringLiteral("six"), 3);
    // A value of -1 would mean the note was never inspected; the test requires 0.
    int copiedBeforeNote = -1;
    // The inspector runs while the box is open and records how many GetValue requests lockdown had
    // received by then.
    boxes.setInspector([&](QMessageBox &box) {
        if (box.text() == kPasscodeNote)
            copiedBeforeNote = int(fake.lockdownOf(QStringLiteral("six")).filter(QStringLiteral("GetValue")).size());
    });
    start({phone(QStringLiteral("six"))});

    // The node appears only once the whole road is done, so reaching it means every later
    // expectation sees the finished state.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("six")) != nullptr; }, 11000));
    _IOSDeviceItemNode *node = nodeOf(QStringLiteral("six"));
    // The user is asked for the passcode before anything is read.
    EXPECT_EQ(copiedBeforeNote, 0);
    // The passcode note is the only box: no country question and no error.
    EXPECT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(node->name, QStringLiteral("Phone six"));
    EXPECT_EQ(node->device->deviceName, QStringLiteral("Phone six"));
    EXPECT_EQ(node->device->mobileSubscriberCountryCode, QStringLiteral("262"));
    EXPECT_EQ(node->device->productVersion, QStringLiteral("6.1.3"));
    EXPECT_EQ(node->device->productType, QStringLiteral("iPhone5,2"));
    EXPECT_FALSE(node->device->handle.isNull());
    EXPECT_EQ(node->children.size(), 3);
    for (const Node *child : node->children)
        EXPECT_EQ(child->type, _ChatSessionItemNode::Type);
    EXPECT_TRUE(usedFileRelay(QStringLiteral("six")));
    EXPECT_FALSE(usedBackupTool(QStringLiteral("six")));
    // The cache keeps the phone's path under file-relay, byte for byte the same as the relay's
    // source.
    EXPECT_EQ(readWholeFile(IOSDevice(*node->device)
                                .cacheDir()
                                .absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"))),
              readWholeFile(relaySmsDb(QStringLiteral("six"))));

    // The five values are read one after the other in the first session, in
    // this order: no session ends or starts between them.
    const QStringList lockdown = fake.lockdownOf(QStringLiteral("six"));
    // indexOf gives -1 when StartSession is missing, making first 0 and failing the ASSERT.
    // Otherwise first is the request just after StartSession, and mid(first, 6) takes the five
    // GetValue requests and the StopSession.
    const qsizetype first = lockdown.indexOf(QStringLiteral("StartSession")) + 1;
    ASSERT_GT(first, 0) << lockdown.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lockdown.mid(first, 6),
              (QStringList{QStringLiteral("GetValue - UniqueDeviceID"), QStringLiteral("GetValue - DeviceName"),
                           QStringLiteral("GetValue - MobileSubscriberCountryCode"),
                           QStringLiteral("GetValue - ProductVersion"), QStringLiteral("GetValue - ProductType"),
                           QStringLiteral("StopSession")}))
        << lockdown.join(QLatin1Char('\n')).toStdString();

    // The node becomes current and its conversation shows; when the phone
    // goes, so do its node and what the list showed of it.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return window->currentNode() == node; }, 5000));
    // The test expects two messages for the first conversation of the sample database.
    window->makeCurrent(node->children.first());
    EXPECT_EQ(window->smsModel()->messages().size(), 2);
    // Unplugging should remove the node and empty the message list, since the list showed one of
    // that node's conversations.
    fake.daemon().detach(QStringLiteral("six"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return deviceNodes().isEmpty(); }, 20000));
    EXPECT_TRUE(window->smsModel()->messages().isEmpty());
}

TEST_F(DeviceArrivalTest, TheSystemVersionChoosesTheWay)
{
    // Each version and whether it is read through file_relay. Phones from 5.0 through 7.x, and
    // versions that are empty or not a number, use file_relay. 4.x and 8.x through 9.x go through
    // a device backup.
    const struct
    {
        const char *id;
        const char *version;
        bool fileRelay;
    } cases[] = {
        {"four", "4.3.5", false}, {"five", "5.0", true},  {"seven", "7.1.2", true}, {"eight", "8.1", false},
        {"none", "", true},       {"beta", "beta", true}, {"nine", "9.3.5", false},
    };
    QList<PhoneSetup> devices;
    for (const auto &c : cases) {
        PhoneSetup d = phone(QString::fromUtf8(c.id));
        d.version = QString::fromUtf8(c.version);
        devices.append(d);
        // One conversation per phone, checked below as exactly one child.
        giveIOS6Db(d.id, 1);
    }
    // All arrive at once; they are loaded one after the other, in order.
    start(devices);
    // The long timeout covers seven phones loaded one after the other.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return deviceNodes().size() == int(std::size(cases)); }, 120000))
        << deviceNames().join(QLatin1Char(',')).toStdString();
    QStringList expectedNames;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromUtf8(c.id);
        expectedNames << QStringLiteral("Phone ") + id;
        EXPECT_EQ(usedFileRelay(id), c.fileRelay);
        // Each phone uses exactly one of the two routes.
        EXPECT_EQ(usedBackupTool(id), !c.fileRelay);
        ASSERT_NE(nodeOf(id), nullptr);
        EXPECT_EQ(nodeOf(id)->children.size(), 1);
    }
    // Tree order equals case order, which shows the arrivals were loaded in order.
    EXPECT_EQ(deviceNames(), expectedNames);
    EXPECT_EQ(passcodeNotes(), int(std::size(cases)));
    // None of these versions, including empty or "beta", causes an error.
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
}

TEST_F(DeviceArrivalTest, APhoneOnIOS10OrLaterIsRefusedBeforeAnyBackup)
{
    const struct
    {
        const char *id;
        const char *version;
    } refused[] = {
        {"ten", "10.3.3"},
        // Too large a number to hold is a system newer than any, not 0.
        {"huge", "9999999999.1"},
    };
    QList<PhoneSetup> devices;
    for (const auto &c : refused) {
        giveIOS6Db(QString::fromUtf8(c.id), 1);
        PhoneSetup d = phone(QString::fromUtf8(c.id));
        d.version = QString::fromUtf8(c.version);
        devices.append(d);
    }
    // A phone after the refused ones shows the queue carries on past a refusal.
    giveIOS6Db(QStringLiteral("after"), 1);
    devices.append(phone(QStringLiteral("after")));
    start(devices);
    // The "after" phone is loaded last, so once its node exists both refusals have already been
    // shown.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("after")) != nullptr; }, 60000));

    // The error names the phone's system before anything is backed up.
    const QStringList errors = boxTexts(QMessageBox::Critical);
    // One critical error for each refused phone, in arrival order.
    ASSERT_EQ(errors.size(), int(std::size(refused))) << errors.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < int(std::size(refused)); ++i) {
        SCOPED_TRACE(refused[i].id);
        // For example "iOS 10.3.3" for the first case and "iOS 9999999999.1" for the second.
        EXPECT_TRUE(errors[i].contains(QStringLiteral("iOS %1").arg(QLatin1String(refused[i].version))))
            << errors[i].toStdString();
        EXPECT_FALSE(usedBackupTool(QString::fromUtf8(refused[i].id)));
        EXPECT_FALSE(usedFileRelay(QString::fromUtf8(refused[i].id)));
    }
    // The refused phones get no node.
    EXPECT_EQ(deviceNames(), QStringList{QStringLiteral("Phone after")});
}

TEST_F(DeviceArrivalTest, AnUnknownCountryIsAskedFor)
{
    // Only this iOS 5 phone reads its database from the folder writeIOS5Db fills; it holds one
    // number, so one conversation.
    writeIOS5Db(fake.path(QStringLiteral("five-src")), {QStringLiteral("+4915112345678")});
    giveIOS6Db(QStringLiteral("unknown"), 2);
    giveIOS6Db(QStringLiteral("known"), 1);
    PhoneSetup five = phone(QStringLiteral("five"));
    five.version = QStringLiteral("5.1.1");
    // An empty code leads to the country note and the picker.
    five.mcc = QString();
    // Points the relay at a folder inside the one writeIOS5Db filled, in place of the default
    // "<id>-relay".
    five.fileRelay = QJsonObject{{"sources", QJsonObject{{"UserDatabases", "five-src/file-relay"}}}};
    PhoneSetup unknown = phone(QStringLiteral("unknown"));
    // A non-empty code that is asked for as well: the picker is expected to run twice, for five
    // and for unknown.
    unknown.mcc = QStringLiteral("001");
    PhoneSetup known = phone(QStringLiteral("known"));

    // Keywords are taken in the order in which phones ask. five gets the first and unknown the
    // second, which is why their codes are expected to be 262 and 208.
    QStringList countries{QStringLiteral("germany"), QStringLiteral("france")};
    ModalWatcher picker("CountrySelForm", [&](QWidget *dialog) {
        // Types the keyword into the filter, picks the first row of what remains, then confirms
        // with OK.
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("txtKW")), countries.takeFirst());
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("ltCountries"));
        ASSERT_GE(list->count(), 1);
        list->setCurrentRow(0);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    // Per asking phone: the passcode note, the country note, and the
    // country dialog's confirmation.
    boxes.click(QMessageBox::Ok).click(QMessageBox::Ok).click(QMessageBox::Yes);
    // The same three answers are queued once for each asking phone. The known phone's only box,
    // its passcode note, falls to the default Ok.
    boxes.click(QMessageBox::Ok).click(QMessageBox::Ok).click(QMessageBox::Yes);
    start({five, unknown, known});
    ASSERT_TRUE(QTest::qWaitFor([&]() { return deviceNodes().size() == 3; }, 60000));

    EXPECT_EQ(picker.handled(), 2);
    EXPECT_EQ(boxTexts(QMessageBox::Information).count(kCountryNote), 2);
    // five's code comes from the first pick and equals the code known reports itself.
    EXPECT_EQ(nodeOf(QStringLiteral("five"))->device->mobileSubscriberCountryCode, QStringLiteral("262"));
    EXPECT_EQ(nodeOf(QStringLiteral("unknown"))->device->mobileSubscriberCountryCode, QStringLiteral("208"));
    EXPECT_EQ(nodeOf(QStringLiteral("known"))->device->mobileSubscriberCountryCode, QStringLiteral("262"));
    // The iOS 5 database is read with its own reader.
    auto *db = dynamic_cast<AbsIOSMessageDb *>(nodeOf(QStringLiteral("five"))->db.data());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->iosVersion(), 5);
    EXPECT_EQ(nodeOf(QStringLiteral("five"))->children.size(), 1);
    // The iOS 6 phone's database reports version 6, unlike the iOS 5 one.
    EXPECT_EQ(dynamic_cast<AbsIOSMessageDb *>(nodeOf(QStringLiteral("known"))->db.data())->iosVersion(), 6);
}

TEST_F(DeviceArrivalTest, ALaterPhoneArrivesThroughADeviceBackup)
{
    giveIOS6Db(QStringLiteral("eight"), 2);
    PhoneSetup eight = phone(QStringLiteral("eight"));
    // 8.1 falls in the range that goes through a device backup.
    eight.version = QStringLiteral("8.1");
    start({eight});
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("eight")) != nullptr; }, 60000));

    EXPECT_TRUE(usedBackupTool(QStringLiteral("eight")));
    EXPECT_FALSE(usedFileRelay(QStringLiteral("eight")));
    EXPECT_EQ(nodeOf(QStringLiteral("eight"))->children.size(), 2);
    const QDir cache = IOSDevice(*nodeOf(QStringLiteral("eight"))->device).cacheDir();
    // The database from the backup lands at the same cache path as one taken through file_relay,
    // holding the HomeDomain copy.
    EXPECT_EQ(readWholeFile(cache.absoluteFilePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"))),
              readWholeFile(homeSmsDb(QStringLiteral("eight"))));
    // The device backup stays in the temporary root for the next time.
    EXPECT_TRUE(QFileInfo(volume.path() + QStringLiteral("/") + QLatin1String(kTempBackupFolderName)
                          + QStringLiteral("/eight/Manifest.mbdb"))
                    .isFile());
}

TEST_F(DeviceArrivalTest, ABackupThatICloudKeepsIsNotTaken)
{
    giveIOS6Db(QStringLiteral("cloudy"), 1);
    PhoneSetup cloudy = phone(QStringLiteral("cloudy"));
    // 9.3 would take the backup route, which cloudBackup then blocks.
    cloudy.version = QStringLiteral("9.3");
    cloudy.cloudBackup = true;
    start({cloudy});
    // The road has ended once its passcode note is counted and no modal is open.
    ASSERT_TRUE(waitForRoads(1));
    // A short wait after the last box closes, so that a node added late would still be caught by
    // the next check.
    QTest::qWait(200);

    EXPECT_TRUE(deviceNodes().isEmpty());
    EXPECT_FALSE(usedBackupTool(QStringLiteral("cloudy")));
    // The window says which setting to change, with its picture.
    const QStringList warnings = boxTexts(QMessageBox::Warning);
    ASSERT_EQ(warnings.size(), 1);
    // The text carries an img tag, so it only shows as a picture when the box uses rich text; the
    // format is checked next.
    EXPECT_EQ(warnings.first(),
              QStringLiteral("Failed to transfer data to device. Please turn off iCloud backup on your iPhone to "
                             "try again.<br/><br/><img src=\":res/close_icloudbk.jpg\"/>"));
    // The first warning box shown; the ASSERT before it guarantees there is one.
    const auto shown = std::find_if(boxes.shown().begin(), boxes.shown().end(),
                                    [](const MessageBoxAnswerer::Shown &s) { return s.icon == QMessageBox::Warning; });
    ASSERT_NE(shown, boxes.shown().end());
    EXPECT_EQ(shown->textFormat, Qt::RichText);
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
}

TEST_F(DeviceArrivalTest, AnEncryptedBackupAsksForItsPassword)
{
    // A backup tool that hands over prepared encrypted backups.
    QTemporaryDir prepared;
    QTemporaryDir toolDir;
    QTemporaryDir dbDir;
    const QString dbPath = dbDir.filePath(QStringLiteral("sms.db"));
    SampleBackups::writeIOS6SmsDb(dbPath, 2);
    const QByteArray db = readWholeFile(dbPath);
    // Both phones get the same two-conversation database inside an encrypted 8.1 backup.
    for (const char *id : {"locked", "unlocked"}) {
        BackupGenerator::Options options;
        options.encrypted = true;
        options.uniqueId = QString::fromUtf8(id);
        options.productVersion = QStringLiteral("8.1");
        BackupGenerator::write(
            prepared.filePath(QString::fromUtf8(id)),
            {BackupGenerator::folder(QStringLiteral("HomeDomain"), QStringLiteral("Library")),
             BackupGenerator::folder(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS")),
             BackupGenerator::file(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), db)},
            options);
    }
    // A shell script in place of the backup tool. It reads --root and -u, skips every other
    // argument, and replaces <root>/<id> with the prepared backup for that id.
    const QString tool = toolDir.filePath(QStringLiteral("AppleMobileBackup"));
    {
        QFile script(tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nroot=\"\"; id=\"\"\n"
                     "while [ $# -gt 0 ]; do case \"$1\" in --root) root=\"$2\"; shift;; -u) id=\"$2\"; shift;; esac; "
                     "shift; done\n"
                     "mkdir -p \"$root\" && rm -rf \"$root/$id\" && cp -R \""
                     + QFile::encodeName(prepared.path()) + "/$id\" \"$root/$id\"\n");
    }
    // The owner must be able to run it, or the script cannot act as the tool.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    PhoneSetup locked = phone(QStringLiteral("locked"));
    locked.version = QStringLiteral("8.1");
    PhoneSetup unlocked = phone(QStringLiteral("unlocked"));
    unlocked.version = QStringLiteral("8.1");
    // Counts passcode dialogs. Phones arrive in order, so the first dialog belongs to locked and
    // is cancelled, and the second belongs to unlocked and is answered.
    int asked = 0;
    ModalWatcher passcode("PasscodeDlg", [&](QWidget *dialog) {
        // The first one is given up, the second one answered.
        if (asked++ == 0) {
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
        } else {
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("txtPasscode")), QStringLiteral("secret"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        }
    });
    // qputenv is called after start() on purpose, as the next comment says.
    start({locked, unlocked});
    // The libraries are loaded; from now on the tool is looked for here.
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(toolDir.path()));

    // unlocked arrives second, so by the time its node exists locked's road is over.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("unlocked")) != nullptr; }, 60000));
    EXPECT_EQ(passcode.handled(), 2);
    // Cancelling the password leaves no node and no box: both checks below expect no error and no
    // warning.
    EXPECT_EQ(nodeOf(QStringLiteral("locked")), nullptr);
    EXPECT_EQ(nodeOf(QStringLiteral("unlocked"))->children.size(), 2);
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
    EXPECT_TRUE(boxTexts(QMessageBox::Warning).isEmpty());
}

TEST_F(DeviceArrivalTest, FailuresAreShownAndAddNoNode)
{
    giveIOS6Db(QStringLiteral("denied"), 1);
    QDir().mkpath(QFileInfo(relaySmsDb(QStringLiteral("damaged"))).absolutePath());
    {
        QFile damaged(relaySmsDb(QStringLiteral("damaged")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        // 17 bytes repeated 100 times make 1700 bytes of text with no database in them.
        damaged.write(QByteArray("no database here\n").repeated(100));
    }
    // The five tables of the iOS 6 schema, but none of their columns.
    QDir().mkpath(QFileInfo(relaySmsDb(QStringLiteral("bare"))).absolutePath());
    {
        // Each table has only the column x, so the schema's tables exist but its queries find no
        // columns.
        Sqlite3DB bare;
        bare.openThrow(relaySmsDb(QStringLiteral("bare")), Sqlite3DB::ReadWriteCreate);
        QString error;
        ASSERT_EQ(bare.exec(QStringLiteral("create table chat(x); create table handle(x); create table "
                                           "chat_handle_join(x); create table message(x); create table "
                                           "chat_message_join(x);"),
                            error),
                  0)
            << error.toStdString();
    }
    giveIOS6Db(QStringLiteral("ok"), 1);

    // A device that calls itself "..": nothing may be written above ios_cache.
    PhoneSetup dots = phone(QStringLiteral("dots"));
    dots.lockdownId = QStringLiteral("..");
    // One whose identifier is longer than any folder's name can be.
    PhoneSetup longId = phone(QStringLiteral("long"));
    // 1 << 20 gives an id of 1048576 characters.
    longId.lockdownId = QString(1 << 20, QLatin1Char('a'));
    PhoneSetup noSession = phone(QStringLiteral("nosession"));
    noSession.session = false;
    PhoneSetup denied = phone(QStringLiteral("denied"));
    // Replaces the whole relay setting: the same source, plus an answer whose Status is Denied.
    denied.fileRelay = QJsonObject{{"sources", QJsonObject{{"UserDatabases", "denied-relay"}}},
                                   {"answer", QJsonObject{{"Status", "Denied"}}}};
    PhoneSetup damaged = phone(QStringLiteral("damaged"));
    PhoneSetup bare = phone(QStringLiteral("bare"));
    PhoneSetup ok = phone(QStringLiteral("ok"));
    // Errors come in this order: dots, long, nosession, denied, damaged, bare. ok has none.
    start({dots, longId, noSession, denied, damaged, bare, ok});
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("ok")) != nullptr; }, 60000));

    QStringList errors = boxTexts(QMessageBox::Critical);
    // Six errors: every phone here but ok.
    ASSERT_EQ(errors.size(), 6) << errors.join(QStringLiteral("\n")).left(2000).toStdString();
    EXPECT_TRUE(errors[0].contains(QLatin1String("cannot name a cache folder"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].contains(QLatin1String("cannot name a cache folder"))) << errors[1].left(2000).toStdString();
    // The message stays under 1000 characters even though the id is 1048576 long.
    EXPECT_LT(errors[1].size(), 1000);
    // With long's error removed, errors[1] is nosession's, [2] denied's, [3] damaged's and [4]
    // bare's.
    errors.removeAt(1);
    EXPECT_TRUE(errors[1].contains(QLatin1String("Please restart your iPhone and computer")))
        << errors[1].toStdString();
    EXPECT_TRUE(errors[2].contains(QLatin1String("Denied"))) << errors[2].toStdString();
    EXPECT_FALSE(errors[3].contains(QLatin1String("line:404"))) << errors[3].toStdString();
    // Only bare's error carries ", line:404"; damaged's does not.
    EXPECT_TRUE(errors[4].contains(QLatin1String(", line:404"))) << errors[4].toStdString();
    EXPECT_FALSE(usedFileRelay(QStringLiteral("dots")));
    EXPECT_FALSE(usedFileRelay(QStringLiteral("long")));
    // Looked up by the id the phone reported, the one that was too long for a folder.
    EXPECT_FALSE(usedBackupTool(longId.lockdownId));
    // No file-relay folder appears directly in the app data folder, where a cache named ".." would
    // have put one.
    EXPECT_FALSE(QFileInfo::exists(appDataDir().absoluteFilePath(QStringLiteral("file-relay"))));
    // Only the database whose conversations could not be read keeps its
    // node, empty.
    EXPECT_EQ(deviceNames(), (QStringList{QStringLiteral("Phone bare"), QStringLiteral("Phone ok")}));
    EXPECT_TRUE(nodeOf(QStringLiteral("bare"))->children.isEmpty());
    EXPECT_EQ(nodeOf(QStringLiteral("ok"))->children.size(), 1);
}

TEST_F(DeviceArrivalTest, ACancelledBackupEndsTheRoadQuietly)
{
    giveIOS6Db(QStringLiteral("slow"), 1);
    giveIOS6Db(QStringLiteral("after"), 1);
    PhoneSetup slow = phone(QStringLiteral("slow"));
    slow.version = QStringLiteral("8.1");
    PhoneSetup after = phone(QStringLiteral("after"));
    // The first stage dialog is cancelled, once the backup tool runs for the
    // first phone: on a busy machine it may start only after a while.
    ModalWatcher canceller("ProgressForm", [this](QWidget *dialog) {
        // A static inside the lambda is shared by every call of it, so only the first dialog is
        // ever handled.
        static bool cancelled = false;
        if (cancelled)
            return;
        cancelled = true;
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("btnCancel"));
        // The timer is a child of the button, so it goes away with the dialog.
        auto *poll = new QTimer(cancel);
        QObject::connect(poll, &QTimer::timeout, cancel, [this, poll, cancel]() {
            if (!usedBackupTool(QStringLiteral("slow")))
                return;
            poll->stop();
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
        poll->start(50);
    });
    start({slow, after});
    backUpUntilStopped();
    // The road ends without a box, and the next phone is loaded.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("after")) != nullptr; }, 60000));
    EXPECT_EQ(deviceNames(), QStringList{QStringLiteral("Phone after")});
    EXPECT_TRUE(usedBackupTool(QStringLiteral("slow")));
    // Stopped, not run to its end.
    EXPECT_FALSE(standIn.calls().contains(QStringLiteral("finished")));
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
}

TEST_F(DeviceArrivalTest, APhoneThatLeavesOnTheWayGetsNoNode)
{
    giveIOS6Db(QStringLiteral("fleeting"), 1);
    // The phone is unplugged while its passcode note is open, which closes
    // once the window has heard it leave: its notice comes before the
    // listener's.
    boxes.setInspector([&](QMessageBox &box) {
        if (box.text() != kPasscodeNote)
            return;
        fake.daemon().detach(QStringLiteral("fleeting"));
        // The EXPECT ends only the inspector on timeout; the test goes on.
        EXPECT_TRUE(QTest::qWaitFor(
            [&]() {
                const QList<DeviceReceiver::Event> &heard = listener.events();
                return std::any_of(heard.begin(), heard.end(), [](const auto &e) { return !e.arrived; });
            },
            20000));
    });
    start({phone(QStringLiteral("fleeting"))});
    ASSERT_TRUE(waitForRoads(1));
    EXPECT_TRUE(deviceNodes().isEmpty());
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
    // The road stopped before the relay was asked.
    EXPECT_FALSE(usedFileRelay(QStringLiteral("fleeting")));
}

TEST_F(DeviceArrivalTest, APhoneThatLeavesWhileTheWindowAsksItGetsNoNodeAndNoError)
{
    // Unplugged while the window waits for the phone's first session, before
    // the window can hear it leave: the failure itself says the phone is
    // gone.
    giveIOS6Db(QStringLiteral("fleeting"), 1);
    giveIOS6Db(QStringLiteral("after"), 1);
    PhoneSetup fleeting = phone(QStringLiteral("fleeting"));
    // The fake unplugs the phone when its lockdown gets StartSession.
    fleeting.leaveAt = QStringLiteral("StartSession");
    start({fleeting, phone(QStringLiteral("after"))});
    ASSERT_TRUE(QTest::qWaitFor([&]() { return nodeOf(QStringLiteral("after")) != nullptr; }, 60000));
    // Both roads have finished and their boxes are closed.
    ASSERT_TRUE(waitForRoads(2));
    // The phone reached StartSession, so it was unplugged at that request and not before.
    EXPECT_TRUE(fake.lockdownOf(QStringLiteral("fleeting")).contains(QStringLiteral("StartSession")));
    EXPECT_EQ(deviceNames(), QStringList{QStringLiteral("Phone after")});
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty()) << boxTexts(QMessageBox::Critical).join('\n').toStdString();
    EXPECT_FALSE(usedFileRelay(QStringLiteral("fleeting")));
}

TEST_F(DeviceArrivalTest, APhoneThatLeavesDuringItsBackupEndsItAtOnceAndQuietly)
{
    giveIOS6Db(QStringLiteral("gone"), 1);
    PhoneSetup gone = phone(QStringLiteral("gone"));
    gone.version = QStringLiteral("8.1");
    // Unplugged while its backup runs, which would not end by itself: the
    // backup stage starts as soon as the passcode note is answered.
    bool backupRunning = false;
    ModalWatcher watcher("ProgressForm", [&](QWidget *dialog) {
        backupRunning = true;
        // Parented to the dialog, so the timer goes when the dialog closes.
        auto *poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [this, poll]() {
            if (!usedBackupTool(QStringLiteral("gone")))
                return;
            poll->stop();
            fake.daemon().detach(QStringLiteral("gone"));
        });
        poll->start(50);
    });
    // Timed from before start(), so the limit below covers the whole road.
    QElapsedTimer clock;
    clock.start();
    start({gone});
    backUpUntilStopped();
    ASSERT_TRUE(waitForRoads(1));
    // Waits for the progress dialog to have opened and closed, not just for the road.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return backupRunning && !QApplication::activeModalWidget(); }, 20000));
    // The stage ended when the phone went, not waiting for the tool.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(deviceNodes().isEmpty());
    EXPECT_TRUE(boxTexts(QMessageBox::Critical).isEmpty());
    EXPECT_TRUE(usedBackupTool(QStringLiteral("gone")));
}

// Removal and unmounting, on nodes put into the tree directly.
class DeviceRemovalTest : public ::testing::Test
{
public:
    // Adds a node straight to the tree, backed by a stored device folder. The folder's absolute
    // path serves as the device id, and the handle decides which disconnects remove it. Returns
    // the node with its chats loaded.
    _IOSDeviceItemNode *addDevice(const QString &name, DeviceHandle handle, int conversations = 1)
    {
        const QDir folder = AppHomeFixture::addStoredDevice(name, conversations);
        auto device = QSharedPointer<IOSDevice>::create();
        device->deviceName = name;
        device->uniqueDeviceId = folder.absolutePath();
        device->handle = handle;
        // The raw database is handed to the QSharedPointer built in the addDevice call.
        auto *db = new IOS6MessageDb(folder, QString(), true);
        _IOSDeviceItemNode *node = window.mainModel()->addDevice(QSharedPointer<AbsMessageDb>(db), device, name);
        // chats() fills the node's dataSet, so it has to come after addDevice returns the node and
        // before loadChatSessions builds the children.
        db->chats(node->dataSet);
        window.mainModel()->loadChatSessions(node);
        return node;
    }
    QStringList names() const
    {
        QStringList list;
        for (const Node *n : window.mainModel()->deviceRoot()->children)
            list << n->name;
        return list;
    }
    // Calls the window's slot by name. invokeMethod returns false when no such invokable exists,
    // and the ASSERT catches that.
    void disconnect(DeviceHandle handle)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(&window, "iosDeviceDisconnected", Q_ARG(DeviceHandle, handle)));
    }
    void unmount() { ASSERT_TRUE(QMetaObject::invokeMethod(&window, "miUnmoutDevice")); }

    // These ints only provide three distinct addresses from which h1, h2 and h3 are built.
    int phones[3] = {};
    const DeviceHandle h1{&phones[0]}, h2{&phones[1]}, h3{&phones[2]};
    // Declared last, so it is built after the handles it is given.
    OpenMainWindow window;
};

LARKSPAN_THREADED_SUITE(DeviceRemovalTest);

TEST_F(DeviceRemovalTest, OnlyTheFirstNodeOfTheHandleGoes)
{
    const struct
    {
        const char *name = nullptr;
        DeviceHandle handle;
        QStringList left;
    } cases[] = {
        {"a handle listed twice", h1, {"b", "c", "stored"}},
        {"a handle nobody has", h3, {"a", "b", "c", "stored"}},
        {"no handle", DeviceHandle(), {"a", "b", "c", "stored"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty device root, so cases do not affect each other.
        window.mainModel()->removeChildren(window.mainModel()->deviceRoot());
        addDevice(QStringLiteral("a"), h1);
        addDevice(QStringLiteral("b"), h2);
        addDevice(QStringLiteral("c"), h1);
        addDevice(QStringLiteral("stored"), DeviceHandle());
        disconnect(c.handle);
        EXPECT_EQ(names(), c.left);
    }
}

TEST_F(DeviceRemovalTest, TheListLetsGoOfARemovedPhonesMessages)
{
    // a's two conversations are never shown; the node is only there to be removed.
    _IOSDeviceItemNode *a = addDevice(QStringLiteral("a"), h1, 2);
    _IOSDeviceItemNode *b = addDevice(QStringLiteral("b"), h2, 2);
    window.makeCurrent(b->children.first());
    ASSERT_EQ(window.smsModel()->messages().size(), 2);
    // Another phone going leaves the list as it is.
    disconnect(h1);
    EXPECT_EQ(window.smsModel()->messages().size(), 2);
    Q_UNUSED(a);
    // b owned the shown conversation, so the list empties.
    disconnect(h2);
    EXPECT_TRUE(window.smsModel()->messages().isEmpty());
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(DeviceRemovalTest, UnmountingForgetsTheCurrentDeviceOnly)
{
    const struct
    {
        const char *name;
        std::function<Node *(DeviceRemovalTest &)> current;
        QStringList left;
    } cases[] = {
        {"a phone",
         [](DeviceRemovalTest &t) { return t.window.mainModel()->deviceRoot()->children.at(0); },
         {"s1", "s2"}},
        {"the second stored device",
         [](DeviceRemovalTest &t) { return t.window.mainModel()->deviceRoot()->children.at(2); },
         {"a", "s1"}},
        {"a conversation of a phone",
         [](DeviceRemovalTest &t) { return t.window.mainModel()->deviceRoot()->children.at(0)->children.at(0); },
         {"a", "s1", "s2"}},
        {"the device root", [](DeviceRemovalTest &t) { return t.window.mainModel()->deviceRoot(); }, {"a", "s1", "s2"}},
        {"nothing current", [](DeviceRemovalTest &) { return nullptr; }, {"a", "s1", "s2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window.mainModel()->removeChildren(window.mainModel()->deviceRoot());
        addDevice(QStringLiteral("a"), h1);
        addDevice(QStringLiteral("s1"), DeviceHandle());
        addDevice(QStringLiteral("s2"), DeviceHandle());
        Node *current = c.current(*this);
        if (current)
            window.makeCurrent(current);
        else
            window.sourceTree()->setCurrentIndex(QModelIndex());
        unmount();
        EXPECT_EQ(names(), c.left);
    }
}

// The six data actions as the window shows them, and as the rule gives them
// for the tree the window holds.
QList<bool> shownActions(const OpenMainWindow &w)
{
    return {w.backupAction()->isEnabled(), w.i2iAction()->isEnabled(),   w.db2iAction()->isEnabled(),
            w.exportAction()->isEnabled(), w.printAction()->isEnabled(), w.deleteAction()->isEnabled()};
}

QList<bool> ruleActions(const OpenMainWindow &w, const Node *current)
{
    // A conversation counts as its parent. Only a device node or a local database node gives a
    // type; anything else, including null, gives 0. For example, a phone's conversation yields
    // _IOSDeviceItemNode::Type.
    const Node *source = current && current->type == _ChatSessionItemNode::Type ? current->parent : current;
    const int type = source && (source->type == _IOSDeviceItemNode::Type || source->type == _LocalDBItemNode::Type)
        ? source->type
        : 0;
    // The rule also depends on how many devices the window holds.
    const MainWindow::DataActions a = MainWindow::dataActionsFor(type, w.deviceCount());
    return {a.backup, a.i2i, a.db2i, a.exportFile, a.print, a.del};
}

TEST_F(DeviceRemovalTest, TheActionsFollowTheTreeLeftByARemoval)
{
    const struct
    {
        const char *name;
        bool unplug; // else "Disconnect Device" on the current phone
        bool currentGoes;
    } cases[] = {
        {"the current phone unplugged", true, true},
        {"the current phone disconnected", false, true},
        {"another phone unplugged", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        window.mainModel()->removeChildren(window.mainModel()->deviceRoot());
        // Two phones: a holds h1, which both ways of removal remove.
        _IOSDeviceItemNode *a = addDevice(QStringLiteral("a"), h1);
        _IOSDeviceItemNode *b = addDevice(QStringLiteral("b"), h2);
        window.makeCurrent(c.currentGoes ? a : b);
        // With two phones, i2i starts out enabled.
        ASSERT_TRUE(window.i2iAction()->isEnabled());

        if (!c.unplug) {
            // The menu hook triggers every entry named "Disconnect Device" when the context menu
            // is built; it is cleared afterwards so later cases do not use it.
            window.onMenu = [](QMenu &menu) {
                for (QAction *entry : menu.actions()) {
                    if (entry->text() == QLatin1String("Disconnect Device"))
                        entry->trigger();
                }
            };
            window.onMainTreeContextMenu();
            window.onMenu = nullptr;
        } else {
            disconnect(h1);
        }

        // In every case a goes; in the third b was current and stays.
        ASSERT_EQ(names(), QStringList{"b"});
        EXPECT_EQ(window.deviceCount(), 1);
        // With one device left i2i is off, whichever node is current.
        EXPECT_FALSE(window.i2iAction()->isEnabled());
        // Whatever node is now current, the shown actions match the rule.
        EXPECT_EQ(shownActions(window), ruleActions(window, window.currentNode()));
    }
}

} // namespace
