// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "AppFolders.h"
#include "AppHomeFixture.h"
#include "BackupGenerator.h"
#include "CaseName.h"
#include "DataSourceSelForm.h"
#include "DbInspect.h"
#include "DeviceStackFixture.h"
#include "DialogSteps.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOS5DbFixture.h"
#include "IOS5MessageDb.h"
#include "IOS6MessageDb.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "LoadItunesBackupDlg.h"
#include "MainWindowProbe.h"
#include "MessageBoxAnswerer.h"
#include "ModalDialogDriver.h"
#include "PrivateModes.h"
#include "SampleBackups.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "ThreadedSuite.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"

namespace
{

using Node = AbsTreeItemModel::_ItemNode;
using DialogSteps::chooseSource;
using DialogSteps::loadBackup;

// Where, below a phone's cache folder, the iOS 6 message database reads sms.db; addPhoneNode
// copies each phone's database there.
const char kSmsDb[] = "file-relay/var/mobile/Library/SMS/sms.db";
const QString kHelpHost = QStringLiteral("http://help.example.test");
// The notes shown as a Yes/No question before a transfer to a phone; Yes goes on and No ends it.
// The link's host is kHelpHost, which the fixture's ServiceUrlScope sets.
const QString kTips =
    QStringLiteral("Notes:<br/>\n"
                   "1) If your iPhone is protected with a passcode, please enter your passcode on iPhone first.<br/>\n"
                   "2) Please make sure you've turned off \"iCloud Backup\" on your iPhone.<br/>\n"
                   "3) \"Find My iPhone\" must be disabled before restoring. Check <a "
                   "href=\"http://help.example.test/guides/how-to-disable-find-my-iphone.html\">detail</a>.");
const QString kPadQuestion = QStringLiteral("You can transfer iMessage only to an iPad/iPod. Want to continue?");
const QString kOnlyIOS6 = QStringLiteral("Failed to recover. Only iOS 6 or above is supported.");
const QString kEncrypted =
    QStringLiteral("Failed to export SMS to iTunes backup because your current iTunes backup is encrypted.");
const QString kCloudWarning =
    QStringLiteral("Failed to transfer data to device. Please turn off iCloud backup on your iPhone to "
                   "try again.<br/><br/><img src=\":res/close_icloudbk.jpg\"/>");
const QString kEncryptWarning =
    QStringLiteral("Failed to transfer data to device. Your iTunes backup is encrypted. Please run iTunes on computer "
                   "and then uncheck \"Encrypt iPhone backup\" option to try again.<br/><br/><img "
                   "src=\":res/close_itunesbkenc.jpg\"/>");

// The success text; n counts the messages merged, e.g. recovered(4) after two conversations of two
// messages each.
QString recovered(int n)
{
    return QStringLiteral("Successfully recovered %1 SMS to iPhone.").arg(n);
}

// The sample database's conversation with +15550000001 (the other one is
// the group "Weekend").
Node *smsConversation(Node *database)
{
    // Returns the first child not named "Weekend", or null when the database holds nothing else.
    for (Node *n : database->children) {
        if (n->name != QLatin1String("Weekend"))
            return n;
    }
    return nullptr;
}

// Sorted so that the checks do not depend on the order of the rows in the table.
QStringList guidsOf(const QString &smsDb)
{
    QStringList guids = queryRows(smsDb, QStringLiteral("select guid from message"));
    guids.sort();
    return guids;
}

// Every file below a folder with a digest of its bytes.
QStringList folderDigest(const QString &root)
{
    // Each entry is "relative/path hexdigest", hidden files included, and the list is sorted; two
    // equal lists mean no file was added, removed or changed in between.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.append(QDir(root).relativeFilePath(path) + QLatin1Char(' ')
                   + QString::fromLatin1(fileDigest(path).toHex()));
    }
    out.sort();
    return out;
}

// The defaults describe an iOS 6 iPhone with one conversation, whose backups are neither kept in
// the cloud nor encrypted.
struct Phone
{
    QString id;
    QString productType = QStringLiteral("iPhone5,2");
    bool ios5 = false;
    bool cloudBackup = false;
    bool encryptedBackup = false;
    int conversations = 1;
    QString tag;    // of the guids of its messages; the id when empty
    QString hangAt; // the step of its backup service that is never answered
};

Phone phone(const QString &id)
{
    Phone p;
    p.id = id;
    return p;
}

class TransferToPhoneTest : public ::testing::Test
{
protected:
    // Every backup taken from a phone goes below volume, so a test can check that folder is still
    // empty when no device stage ran.
    void SetUp() override
    {
        // Device backups go to a folder of the test's own.
        ASSERT_TRUE(volume.isValid());
        AppHomeFixture::rememberTempBackupRoot(volume.path());
    }
    void TearDown() override
    {
        // A scripted dialog step or box answer still waiting here means the code under test never
        // showed that dialog or box.
        EXPECT_EQ(driver.pendingSteps(), 0) << "dialogs that never came";
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(',').toStdString();
        EXPECT_EQ(boxes.pendingAnswers(), 0) << "boxes that never came";
        // Ends the window in TearDown, before the fixture's destructor, so it is gone while the
        // fake phones and the receiver still exist.
        window.reset();
    }

    // Opens the window (which then lists the local databases) and, when
    // phones are given, connects them: each gets a node with the messages
    // of its own sms.db, as an arrival would leave it. The window is built
    // before the framework loads so that it does not run arrivals itself.
    void start(const QList<Phone> &phones)
    {
        // Built before any phone is started, so the window lists the local databases but hears of
        // no phone by itself; phones are added only by addPhoneNode.
        window = std::make_unique<MainWindowProbe>();
        if (phones.isEmpty())
            return;
        QJsonArray devices;
        for (const Phone &p : phones) {
            // The folder that the phone's backup service serves as HomeDomain; phoneSmsDb looks
            // for sms.db in the same place, which is why restores show there.
            const QString home = p.id + QStringLiteral("-home");
            // Numbers other than the local database's, so that its
            // conversations stay apart from those merged.
            SampleBackups::writeIOS6SmsDb(phoneSmsDb(p.id), p.conversations,
                                          (p.tag.isEmpty() ? p.id : p.tag) + QLatin1Char('-'),
                                          QStringLiteral("+4915112345"));
            // An iOS 5 phone reports 5.1.1 and build 9B206; every other phone reports 6.1.3 and
            // build 10B329.
            QJsonObject json = fakePhone(p.id, p.ios5 ? QStringLiteral("5.1.1") : QStringLiteral("6.1.3"),
                                         p.ios5 ? QStringLiteral("9B206") : QStringLiteral("10B329"));
            setPhoneValue(json, "", "DeviceName", QStringLiteral("Phone ") + p.id);
            setPhoneValue(json, "", "ProductType", p.productType);
            setPhoneValue(json, "com.apple.mobile.backup", "CloudBackupEnabled", p.cloudBackup);
            setPhoneValue(json, "com.apple.mobile.backup", "WillEncrypt", p.encryptedBackup);
            // An empty hang_at, the default, lets the backup service answer every step.
            json.insert("hang_at", p.hangAt);
            setPhoneService(json, "com.apple.mobilebackup2",
                            QJsonObject{{"domains", QJsonObject{{"HomeDomain", home}}}});
            devices.append(json);
        }
        // The handles come back in the order of the devices, so once the counts match, phone i is
        // paired with handle i.
        const QList<DeviceHandle> handles = startFakePhones(fake, devices, receiver);
        ASSERT_EQ(handles.size(), phones.size());
        for (qsizetype i = 0; i < phones.size(); ++i)
            addPhoneNode(phones.at(i), handles.at(i));
    }

    // Builds the device record, caches its message database and adds the node to the main model
    // with its chats read and its sessions loaded. An iOS 5 phone gets a fixture database holding
    // one message, not its sms.db; an iOS 6 phone gets a copy of its own sms.db.
    void addPhoneNode(const Phone &p, DeviceHandle handle)
    {
        auto device = QSharedPointer<IOSDevice>::create();
        device->uniqueDeviceId = p.id;
        device->deviceName = QStringLiteral("Phone ") + p.id;
        // Passed on to the message database along with the cache folder.
        device->mobileSubscriberCountryCode = QStringLiteral("262");
        device->productVersion = p.ios5 ? QStringLiteral("5.1.1") : QStringLiteral("6.1.3");
        device->productType = p.productType;
        device->handle = handle;
        const QDir cacheDir(caches.filePath(p.id));
        QSharedPointer<AbsMessageDb> db;
        if (p.ios5) {
            IOS5DbFixture fx(cacheDir.absolutePath());
            fx.addGroup(1, 1, 1);
            fx.addMember(1, 1, QStringLiteral("+4915100000001"), QStringLiteral("de"));
            IOS5DbFixture::Sms sms;
            sms.rowid = 1;
            sms.groupId = 1;
            sms.address = QStringLiteral("+4915100000001");
            sms.text = QStringLiteral("Hallo");
            sms.date = 1357000000;
            fx.addSms(sms);
            db.reset(new IOS5MessageDb(cacheDir, device->mobileSubscriberCountryCode));
        } else {
            // The folders above the cached sms.db are made first, since the copy puts the file
            // into an existing folder.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(cacheDir.absoluteFilePath(kSmsDb)).absolutePath()));
            ASSERT_TRUE(QFile::copy(phoneSmsDb(p.id), cacheDir.absoluteFilePath(kSmsDb)));
            db.reset(new IOS6MessageDb(cacheDir, device->mobileSubscriberCountryCode, false));
        }
        _IOSDeviceItemNode *node = window->mainModel()->addDevice(db, device, device->deviceName);
        db->chats(node->dataSet);
        window->mainModel()->loadChatSessions(node);
    }

    // Looks through the device root's children by device id; children with no device are passed
    // over, and null means no phone with that id is listed.
    _IOSDeviceItemNode *phoneNode(const QString &id) const
    {
        for (Node *n : window->mainModel()->deviceRoot()->children) {
            auto *d = static_cast<_IOSDeviceItemNode *>(n);
            if (d->device && d->device->uniqueDeviceId == id)
                return d;
        }
        return nullptr;
    }
    _LocalDBItemNode *localDb(const QString &name) const { return window->findLocalDb(name); }

    // The sms.db on a phone, which its restores replace.
    QString phoneSmsDb(const QString &id) const { return fake.path(id + QStringLiteral("-home/Library/SMS/sms.db")); }
    // The backups and restores the phones saw ("mobilebackup2 <id> Backup"),
    // and the restores they finished.
    QStringList toolRuns() const
    {
        // Matches whole lines such as "mobilebackup2 dst Backup", where \S+ is the phone's id;
        // other journal lines are left out.
        return fake.journal().filter(QRegularExpression(QStringLiteral("^mobilebackup2 \\S+ (Backup|Restore)$")));
    }
    QStringList restoresDone() const
    {
        // Lines of a restore the fake phone finished, whatever follows "restored ".
        return fake.journal().filter(QRegularExpression(QStringLiteral("^mobilebackup2 \\S+ restored ")));
    }

    QStringList boxTexts() const { return boxes.texts(); }

    EnglishTexts english;
    ServiceUrlScope url{kHelpHost};
    QTemporaryDir volume;
    QTemporaryDir caches;
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    MessageBoxAnswerer boxes;
    ModalDialogDriver driver;
    std::unique_ptr<MainWindowProbe> window;
};

// --- to another phone ----------------------------------------------------------------

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(TransferToPhoneTest, kWaitsUnseen);

// The source has two conversations, four messages in all, which join the target's own two;
// recovered(4) counts only those brought in.
TEST_F(TransferToPhoneTest, APhonesMessagesReachAnotherPhoneThroughItsRestoredBackup)
{
    Phone source = phone(QStringLiteral("src"));
    source.conversations = 2;
    start({source, phone(QStringLiteral("dst"))});
    window->makeCurrent(phoneNode(QStringLiteral("src")));

    QStringList offered;
    driver.then<DataSourceSelForm>(chooseSource(&offered, QStringLiteral("Phone dst")));
    // Answers are used in order: Yes to the notes, then Ok to the success box.
    boxes.click(QMessageBox::Yes).click(QMessageBox::Ok);
    window->invoke("miI2IAll");

    EXPECT_EQ(offered, QStringList{"Phone dst"});
    EXPECT_EQ(boxTexts(), (QStringList{kTips, recovered(4)}));
    ASSERT_EQ(boxes.shown().size(), 2);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.shown()[1].icon, QMessageBox::Information);
    // The target was backed up and that backup, merged, restored to it.
    const QStringList runs = toolRuns();
    ASSERT_EQ(runs.size(), 2) << runs.join('\n').toStdString();
    EXPECT_EQ(runs[0], QStringLiteral("mobilebackup2 dst Backup"));
    EXPECT_EQ(runs[1], QStringLiteral("mobilebackup2 dst Restore"));
    EXPECT_EQ(guidsOf(phoneSmsDb(QStringLiteral("dst"))),
              (QStringList{"dst-1-in", "dst-1-out", "src-1-in", "src-1-out", "src-2-in", "src-2-out"}));
    // The source phone is not written to; nothing is reloaded.
    EXPECT_TRUE(toolRuns().filter(QStringLiteral("mobilebackup2 src")).isEmpty());
    // The device list still holds the same two phones after the transfer.
    EXPECT_EQ(window->mainModel()->deviceRoot()->children.size(), 2);
    // What is left of the phone on the computer, its whole backup merged and
    // the messages taken from it, is the user's alone.
    EXPECT_EQ(notPrivateEntries(QDir(volume.path()).filePath(QStringLiteral("__quenmarvile_iosbk_temp"))), "");
    EXPECT_EQ(notPrivateEntries(appDataDir().filePath(QStringLiteral("itunes_cache"))), "");
}

// Both phones carry the tag "same", so their sms.db files hold the same guids, "same-1-in" and
// "same-1-out"; the success box still counts those two.
TEST_F(TransferToPhoneTest, MessagesThePhoneHasAlreadyLeaveItsBackupAsItWasAndItIsNotRestored)
{
    // Two phones with the same messages.
    Phone source = phone(QStringLiteral("src"));
    source.tag = QStringLiteral("same");
    Phone target = phone(QStringLiteral("dst"));
    target.tag = QStringLiteral("same");
    start({source, target});
    window->makeCurrent(phoneNode(QStringLiteral("src")));

    driver.then<DataSourceSelForm>(chooseSource(nullptr, QStringLiteral("Phone dst")));
    boxes.click(QMessageBox::Yes).click(QMessageBox::Ok);
    window->invoke("miI2IAll");

    EXPECT_EQ(boxTexts(), (QStringList{kTips, recovered(2)}));
    // Backed up, found to hold every message, and left alone.
    const QStringList runs = toolRuns();
    ASSERT_EQ(runs.size(), 1) << runs.join('\n').toStdString();
    EXPECT_EQ(runs[0], QStringLiteral("mobilebackup2 dst Backup"));
    EXPECT_TRUE(restoresDone().isEmpty());
    const QString backupFolder = QDir(volume.path()).filePath(QStringLiteral("__quenmarvile_iosbk_temp/dst"));
    // A file whose name has a '-' in it would be one replaced in the backup and kept beside it;
    // none may be there.
    EXPECT_EQ(QDir(backupFolder).entryList({QStringLiteral("*-*")}, QDir::Files), QStringList())
        << "no file was replaced and kept";
}

// The first export merges the five messages of the database; the second finds them all present,
// reports five again, and must leave every file of the backup unchanged.
TEST_F(TransferToPhoneTest, MessagesAnITunesBackupHasAlreadyLeaveItAsItWas)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    const QString folder =
        SampleBackups::writeItunesBackup(QStringLiteral("b1"), SampleBackups::smsDbFiles(SampleBackups::ios6SmsDb(1)));
    start({});
    window->makeCurrent(localDb(QStringLiteral("Archive")));
    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    boxes.click(QMessageBox::Ok);
    window->invoke("miExport2iTunesAll");
    ASSERT_EQ(boxTexts(), QStringList{recovered(5)});
    const QStringList merged = folderDigest(folder);

    // The same messages again: they are all there.
    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    boxes.click(QMessageBox::Ok);
    window->invoke("miExport2iTunesAll");
    EXPECT_EQ(boxTexts(), (QStringList{recovered(5), recovered(5)}));
    EXPECT_EQ(folderDigest(folder), merged);
}

// Tells the window that a phone has left as the stage dialog of the given
// number (1 for the first) comes up: queued, as the device framework's
// notices come, so that the window hears it inside that dialog's loop.
class LeavesAtStage : public QObject
{
public:
    // Watches every event of the application until it is destroyed, which removes the filter
    // again.
    LeavesAtStage(QObject *window, DeviceHandle device, int stage)
        : m_window(window)
        , m_device(device)
        , m_stage(stage)
    {
        qApp->installEventFilter(this);
    }
    ~LeavesAtStage() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // m_shown starts at 0 and is raised before the comparison, so stage 1 fires at the first
        // ProgressForm shown and stage 0 never fires. The call is queued so the slot runs once the
        // dialog's own loop takes events, not while the widget is being shown.
        if (event->type() == QEvent::Show && watched->inherits("ProgressForm") && ++m_shown == m_stage)
            QMetaObject::invokeMethod(m_window, "iosDeviceDisconnected", Qt::QueuedConnection,
                                      Q_ARG(DeviceHandle, m_device));
        // Returns false so the show event still reaches the dialog.
        return false;
    }

private:
    QObject *m_window;
    DeviceHandle m_device;
    int m_stage;
    int m_shown = 0;
};

struct LeavingCase
{
    const char *name;
    int stage;          // the stage during which the phone leaves; 0: while the notes are read
    const char *hangAt; // the phone's backup service stops answering here, so that the
                        // stage cannot end before the phone has left
};

void PrintTo(const LeavingCase &c, std::ostream *os)
{
    *os << c.name;
}

class TransferLeavingTest : public TransferToPhoneTest, public ::testing::WithParamInterface<LeavingCase>
{};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(TransferLeavingTest, kWaitsUnseen);

TEST_P(TransferLeavingTest, APhoneThatLeavesEndsTheTransferWithAnErrorNamingIt)
{
    const LeavingCase &c = GetParam();
    Phone target = phone(QStringLiteral("dst"));
    target.hangAt = QString::fromUtf8(c.hangAt);
    start({phone(QStringLiteral("src")), target});
    // The handle is taken before the transfer, because the phone's node is gone once the
    // disconnect is heard.
    const DeviceHandle handle = phoneNode(QStringLiteral("dst"))->device->handle;
    window->makeCurrent(phoneNode(QStringLiteral("src")));
    driver.then<DataSourceSelForm>(chooseSource(nullptr, QStringLiteral("Phone dst")));
    boxes.click(QMessageBox::Yes).click(QMessageBox::Ok);
    // For stage 0 the disconnect is called while the notes box is open, before answering it with
    // Yes; LeavesAtStage for stage 0 never fires, so it adds nothing.
    if (c.stage == 0) {
        boxes.setInspector([&](QMessageBox &box) {
            if (box.text() == kTips)
                QMetaObject::invokeMethod(window.get(), "iosDeviceDisconnected", Q_ARG(DeviceHandle, handle));
        });
    }
    LeavesAtStage leaves(window.get(), handle, c.stage);

    window->invoke("miI2IAll");

    // No success, and the phone named in the one error.
    ASSERT_EQ(boxes.shown().size(), 2) << boxTexts().join('\n').toStdString();
    // The notes were shown and answered before the phone left, in every case.
    EXPECT_EQ(boxes.shown()[0].text, kTips);
    EXPECT_EQ(boxes.shown()[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.shown()[1].text.contains(
        QStringLiteral("\"Phone dst\" was disconnected, so the transfer to it was not finished.")))
        << boxes.shown()[1].text.toStdString();
    // The tool may or may not have begun the stage that was left; no later
    // one began.
    const QStringList runs = toolRuns();
    if (c.stage == 0) {
        EXPECT_TRUE(runs.isEmpty()) << runs.join('\n').toStdString();
    }
    if (c.stage < 4) {
        EXPECT_TRUE(runs.filter(QStringLiteral("--restore")).isEmpty()) << runs.join('\n').toStdString();
    }
    EXPECT_TRUE(restoresDone().isEmpty()) << restoresDone().join('\n').toStdString();
    // The phone that left has no node any more.
    EXPECT_EQ(phoneNode(QStringLiteral("dst")), nullptr);
}

// Stages: 1 backup, 2 message cache, 3 merge, 4 restore. For the backup and the restore the fake
// tool hangs at that step, so the stage cannot end before the disconnect arrives.
INSTANTIATE_TEST_SUITE_P(Cases, TransferLeavingTest,
                         ::testing::Values(LeavingCase{"WhileTheNotesAreRead", 0, ""},
                                           LeavingCase{"DuringTheBackup", 1, "mobilebackup2 dst Backup"},
                                           LeavingCase{"DuringTheMessageCache", 2, ""},
                                           LeavingCase{"DuringTheMerge", 3, ""},
                                           LeavingCase{"DuringTheRestore", 4, "mobilebackup2 dst Restore"}),
                         CaseName());

// The "Archive" conversation holds MSG-1 to MSG-3; they are restored to phone two beside its own
// two messages.
TEST_F(TransferToPhoneTest, FromADatabaseEveryPhoneIsOfferedAndOneConversationGoes)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    start({phone(QStringLiteral("one")), phone(QStringLiteral("two"))});
    _LocalDBItemNode *archive = localDb(QStringLiteral("Archive"));
    ASSERT_NE(archive, nullptr);
    window->makeCurrent(archive);
    Node *chat = smsConversation(archive);
    ASSERT_NE(chat, nullptr);
    window->makeCurrent(chat);
    ASSERT_EQ(window->smsModel()->messages().size(), 3);

    QStringList offered;
    driver.then<DataSourceSelForm>(chooseSource(&offered, QStringLiteral("Phone two")));
    boxes.click(QMessageBox::Yes).click(QMessageBox::Ok);
    window->invoke("miDb2I");

    EXPECT_EQ(offered, (QStringList{"Phone one", "Phone two"}));
    EXPECT_EQ(boxTexts(), (QStringList{kTips, recovered(3)}));
    const QStringList restored = guidsOf(phoneSmsDb(QStringLiteral("two")));
    EXPECT_EQ(restored, (QStringList{"MSG-1", "MSG-2", "MSG-3", "two-1-in", "two-1-out"}));
}

struct TargetsCase
{
    const char *name;
    int phones;    // "p1".."pN"; the first is the one current
    bool fromChat; // a conversation of p1 is current, else p1 itself
    QStringList offered;
};

void PrintTo(const TargetsCase &c, std::ostream *os)
{
    *os << c.name;
}

class TransferTargetsTest : public TransferToPhoneTest, public ::testing::WithParamInterface<TargetsCase>
{};

LARKSPAN_THREADED_SUITE(TransferTargetsTest);

// The chooser is closed without a choice, so nothing runs; offered starts as "not asked", so a
// chooser that never came would show in the check.
TEST_P(TransferTargetsTest, EveryOtherPhoneIsOfferedAndClosingTheChoiceEndsIt)
{
    const TargetsCase &c = GetParam();
    QList<Phone> phones;
    for (int i = 1; i <= c.phones; ++i)
        phones.append(phone(QStringLiteral("p%1").arg(i)));
    start(phones);
    _IOSDeviceItemNode *first = phoneNode(QStringLiteral("p1"));
    // From a conversation the first child of p1 is current, and the chat slot is used; otherwise
    // p1 itself and the whole-device slot.
    window->makeCurrent(c.fromChat ? first->children.first() : static_cast<Node *>(first));

    QStringList offered{"not asked"};
    driver.then<DataSourceSelForm>(chooseSource(&offered, QString()));
    window->invoke(c.fromChat ? "miI2IChat" : "miI2IAll");

    EXPECT_EQ(offered, c.offered);
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_TRUE(toolRuns().isEmpty());
}

// With one phone only, the chooser still comes but offers no phone.
INSTANTIATE_TEST_SUITE_P(Cases, TransferTargetsTest,
                         ::testing::Values(TargetsCase{"OnePhoneOnly", 1, false, {}},
                                           TargetsCase{"FromAPhone", 3, false, {"Phone p2", "Phone p3"}},
                                           TargetsCase{"FromItsConversation", 3, true, {"Phone p2", "Phone p3"}}),
                         CaseName());

TEST_F(TransferToPhoneTest, StoredDevicesAreNeverOffered)
{
    // A folder of stored messages is listed as a device, but there is no
    // phone to back up or restore behind it.
    AppHomeFixture::addStoredDevice(QStringLiteral("Shelf"), 1);
    SampleLocalDb::write(QStringLiteral("Archive"));
    start({phone(QStringLiteral("p1")), phone(QStringLiteral("p2"))});
    // Three devices: the stored "Shelf" and the two phones.
    ASSERT_EQ(window->deviceCount(), 3);

    const struct
    {
        const char *name = nullptr;
        Node *current = nullptr;
        QStringList offered;
    } cases[] = {
        {"from a phone", phoneNode(QStringLiteral("p1")), {"Phone p2"}},
        {"from a local database", localDb(QStringLiteral("Archive")), {"Phone p1", "Phone p2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.current, nullptr);
        window->makeCurrent(c.current);
        QStringList offered{"not asked"};
        driver.then<DataSourceSelForm>(chooseSource(&offered, QString()));
        // A local database is sent with its own slot; a phone with the phone-to-phone one.
        window->invoke(c.current->type == _LocalDBItemNode::Type ? "miDb2IAll" : "miI2IAll");
        EXPECT_EQ(offered, c.offered);
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
    EXPECT_TRUE(toolRuns().isEmpty());
}

// --- refusals before any worker runs --------------------------------------------------

struct RefusalCase
{
    const char *name;
    Phone target;
    QList<QMessageBox::StandardButton> answers;
    QStringList texts; // the boxes shown, in order; "*" for any text
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

// The target of the refusal cases is always "dst", with the given product type, system and backup
// settings.
Phone target(const char *productType, bool ios5 = false, bool cloud = false, bool encrypted = false)
{
    Phone p = phone(QStringLiteral("dst"));
    p.productType = QLatin1String(productType);
    p.ios5 = ios5;
    p.cloudBackup = cloud;
    p.encryptedBackup = encrypted;
    return p;
}

class TransferRefusalTest : public TransferToPhoneTest, public ::testing::WithParamInterface<RefusalCase>
{};

LARKSPAN_THREADED_SUITE(TransferRefusalTest);

TEST_P(TransferRefusalTest, EndsBeforeTheTargetIsBackedUp)
{
    const RefusalCase &c = GetParam();
    start({phone(QStringLiteral("src")), c.target});
    window->makeCurrent(phoneNode(QStringLiteral("src")));
    driver.then<DataSourceSelForm>(chooseSource(nullptr, QStringLiteral("Phone dst")));
    // Each answer is queued in order, one per box the case expects.
    for (QMessageBox::StandardButton b : c.answers)
        boxes.click(b);

    window->invoke("miI2I");

    const QStringList texts = boxTexts();
    ASSERT_EQ(texts.size(), c.texts.size()) << texts.join('\n').toStdString();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // "*" matches any text; it is only counted.
        if (c.texts.at(i) != QLatin1String("*")) {
            EXPECT_EQ(texts.at(i), c.texts.at(i));
        }
    }
    EXPECT_TRUE(toolRuns().isEmpty()) << toolRuns().join('\n').toStdString();
    // The backup folder stays empty: the target was never backed up.
    EXPECT_TRUE(QDir(volume.path()).isEmpty());
}

// When both cloud and encryption are on, only the cloud warning comes. An iPad is first asked
// about; "IPHONE5,2" in capitals counts as an iPhone and goes straight to the notes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferRefusalTest,
    ::testing::Values(RefusalCase{"AnIOS5Target", target("iPhone4,1", true), {QMessageBox::Ok}, {kOnlyIOS6}},
                      RefusalCase{"ITunesKeepsItsBackupsInTheCloud",
                                  target("iPhone5,2", false, true),
                                  {QMessageBox::Ok},
                                  {kCloudWarning}},
                      RefusalCase{"ThePhoneEncryptsItsBackups",
                                  target("iPhone5,2", false, false, true),
                                  {QMessageBox::Ok},
                                  {kEncryptWarning}},
                      RefusalCase{"OnlyTheCloudIsNamedWhenBothAreOn",
                                  target("iPhone5,2", false, true, true),
                                  {QMessageBox::Ok},
                                  {kCloudWarning}},
                      RefusalCase{"AnIPadDeclined", target("iPad3,4"), {QMessageBox::No}, {kPadQuestion}},
                      RefusalCase{"AnIPadAcceptedThenTheNotesDeclined",
                                  target("iPad3,4"),
                                  {QMessageBox::Yes, QMessageBox::No},
                                  {kPadQuestion, kTips}},
                      RefusalCase{"AnyLetterCaseOfIPhoneIsAPhone", target("IPHONE5,2"), {QMessageBox::No}, {kTips}}),
    CaseName());

// --- into an iTunes backup ----------------------------------------------------------

TEST_F(TransferToPhoneTest, ADatabasesMessagesGoIntoAPlainITunesBackup)
{
    // The backup brings its own "1-in" and "1-out"; the database adds MSG-1 to MSG-5, five of its
    // six.
    SampleLocalDb::write(QStringLiteral("Archive"));
    const QString folder =
        SampleBackups::writeItunesBackup(QStringLiteral("b1"), SampleBackups::smsDbFiles(SampleBackups::ios6SmsDb(1)));
    start({});
    window->makeCurrent(localDb(QStringLiteral("Archive")));

    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    boxes.click(QMessageBox::Ok);
    ASSERT_TRUE(window->triggerTreeContextEntry(QStringLiteral("Export SMS to iTunes Backup")));

    // The group's event (MSG-6) has no place in a database without item
    // types.
    EXPECT_EQ(boxTexts(), QStringList{recovered(5)});
    EXPECT_EQ(guidsOf(SampleBackups::storedSmsDb(folder)),
              (QStringList{"1-in", "1-out", "MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5"}));
    // No device stage ran.
    EXPECT_TRUE(QDir(volume.path()).isEmpty());
}

// An encrypted backup gets a warning and is left unchanged; then the backup dialog is rejected,
// which shows no box and writes nothing.
TEST_F(TransferToPhoneTest, AnEncryptedOrUnchosenBackupIsLeftAsItWas)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    BackupGenerator::Options options;
    options.encrypted = true;
    const QString folder = SampleBackups::writeItunesBackup(
        QStringLiteral("enc"), SampleBackups::smsDbFiles(SampleBackups::ios6SmsDb(1)), options);
    const QStringList before = folderDigest(folder);
    start({});
    window->makeCurrent(localDb(QStringLiteral("Archive")));

    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    boxes.click(QMessageBox::Ok);
    window->invoke("miExport2iTunes");
    EXPECT_EQ(boxTexts(), QStringList{kEncrypted});
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Warning);

    driver.thenReject<LoadItunesBackupDlg>();
    window->invoke("miExport2iTunesAll");
    EXPECT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(folderDigest(folder), before);
}

// A phone's iOS 5 sms.db, as its backup stores it.
QByteArray ios5SmsDb(const QString &scratch)
{
    {
        // In its own scope so the fixture ends before the file is read back.
        IOS5DbFixture fx(scratch);
        fx.addGroup(1, 1, 1);
        fx.addMember(1, 1, QStringLiteral("+4915100000001"), QStringLiteral("de"));
        IOS5DbFixture::Sms sms;
        sms.rowid = 1;
        sms.groupId = 1;
        sms.address = QStringLiteral("+4915100000001");
        sms.text = QStringLiteral("Hallo");
        sms.date = 1357000000;
        fx.addSms(sms);
    }
    return readWholeFile(IOS5DbFixture::smsDbPath(scratch));
}

// A backup that states 5.1.1 is refused before anything is cached. One that states no system is
// refused only after its sms.db has been cached in a folder under itunes_cache named by the hex
// MD5 of the backup's absolute path.
TEST_F(TransferToPhoneTest, AnIOS5BackupIsRefusedAsAnIOS5PhoneIs)
{
    // The backup says which system it was made of; one that does not say is
    // known by its sms.db, once that is cached.
    const struct
    {
        const char *name;
        const char *version;
        bool cached;
    } cases[] = {
        {"made of iOS 5", "5.1.1", false},
        {"of no stated system", "", true},
    };
    SampleLocalDb::write(QStringLiteral("Archive"));
    QTemporaryDir scratch;
    const QByteArray sms = ios5SmsDb(scratch.path());
    ASSERT_FALSE(sms.isEmpty());
    start({});
    window->makeCurrent(localDb(QStringLiteral("Archive")));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BackupGenerator::Options options;
        options.productVersion = QLatin1String(c.version);
        // Each case writes a backup of its own, "five1" then "five2".
        const QString folder = SampleBackups::writeItunesBackup(QStringLiteral("five%1").arg(++n),
                                                                SampleBackups::smsDbFiles(sms), options);
        const QStringList before = folderDigest(folder);
        // The count before each case, so each case expects exactly one new box.
        const qsizetype shown = boxes.shown().size();

        driver.then<LoadItunesBackupDlg>(loadBackup(folder));
        boxes.click(QMessageBox::Ok);
        window->invoke("miExport2iTunesAll");

        ASSERT_EQ(boxes.shown().size(), shown + 1);
        EXPECT_EQ(boxes.shown().last().text.toStdString(), kOnlyIOS6.toStdString());
        EXPECT_EQ(boxes.shown().last().icon, QMessageBox::Warning);
        EXPECT_EQ(folderDigest(folder), before);
        const QString cache = appDataDir().filePath(
            QStringLiteral("itunes_cache/")
            + QString::fromLatin1(
                QCryptographicHash::hash(QDir(folder).absolutePath().toUtf8(), QCryptographicHash::Md5).toHex()));
        EXPECT_EQ(QFileInfo::exists(cache), c.cached);
    }
}

struct FamilyCase
{
    const char *name;
    const char *slot;
    bool conversation; // the conversation with +15550000001 is current, else the database
    QList<int> rows;   // rows selected in the list
    int merged;
};

void PrintTo(const FamilyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExportFamilyTest : public TransferToPhoneTest, public ::testing::WithParamInterface<FamilyCase>
{};

LARKSPAN_THREADED_SUITE(ExportFamilyTest);

// The backup's stored database holds its own two messages plus those merged, hence 2 + c.merged.
TEST_P(ExportFamilyTest, TakesTheSelectedRowsElseTheConversationElseTheDatabase)
{
    const FamilyCase &c = GetParam();
    SampleLocalDb::write(QStringLiteral("Archive"));
    const QString folder =
        SampleBackups::writeItunesBackup(QStringLiteral("b1"), SampleBackups::smsDbFiles(SampleBackups::ios6SmsDb(1)));
    start({});
    _LocalDBItemNode *archive = localDb(QStringLiteral("Archive"));
    window->makeCurrent(archive);
    if (c.conversation) {
        window->makeCurrent(smsConversation(archive));
        ASSERT_EQ(window->smsModel()->messages().size(), 3);
    }
    window->selectRows(c.rows);

    driver.then<LoadItunesBackupDlg>(loadBackup(folder));
    boxes.click(QMessageBox::Ok);
    window->invoke(c.slot);

    EXPECT_EQ(boxTexts(), QStringList{recovered(c.merged)});
    EXPECT_EQ(guidsOf(SampleBackups::storedSmsDb(folder)).size(), 2 + c.merged);
}

// Selected rows 0 and 2 give two messages; with no selection the conversation on show gives three
// and the database five. The conversation slot takes all three of the conversation, though one row
// is selected.
INSTANTIATE_TEST_SUITE_P(Cases, ExportFamilyTest,
                         ::testing::Values(FamilyCase{"TwoRowsSelected", "miExport2iTunes", true, {0, 2}, 2},
                                           FamilyCase{"TheConversationOnShow", "miExport2iTunes", true, {}, 3},
                                           FamilyCase{"TheWholeDatabase", "miExport2iTunes", false, {}, 5},
                                           FamilyCase{"TheConversationSlotAlone", "miExport2iTunesChat", true, {0}, 3}),
                         CaseName());

// An empty folder in the local databases is listed as a database without messages.
TEST_F(TransferToPhoneTest, TheWholeNodeCommandsDoNothingWithoutMessages)
{
    ASSERT_TRUE(QDir().mkpath(localDatabasesDir().filePath(QStringLiteral("Empty"))));
    start({phone(QStringLiteral("p1"))});
    window->makeCurrent(localDb(QStringLiteral("Empty")));
    ASSERT_TRUE(window->messagesOfCurrentNode().isEmpty());

    for (const char *slot : {"miExport2iTunesAll", "miDb2IAll", "miI2IAll"})
        window->invoke(slot);
    // No dialog came up (the driver tells at the end) and no box.
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// For each list entry the selection is emptied first; each entry must then give one information
// box and leave phones, backup and database as they were.
TEST_F(TransferToPhoneTest, AnEmptySelectionIsToldAndChangesNothing)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    const QString folder =
        SampleBackups::writeItunesBackup(QStringLiteral("b1"), SampleBackups::smsDbFiles(SampleBackups::ios6SmsDb(1)));
    const QStringList backupBefore = folderDigest(folder);
    start({phone(QStringLiteral("p1")), phone(QStringLiteral("p2"))});
    const QByteArray archiveBefore = fileDigest(SampleLocalDb::smsDbPath(QStringLiteral("Archive")));

    const struct
    {
        const char *entry;
        Node *current;
    } cases[] = {
        {"Transfer Selected SMS to other iPhone", phoneNode(QStringLiteral("p1"))},
        {"Transfer Selected SMS to iPhone", localDb(QStringLiteral("Archive"))},
        {"Export Selected SMS to iTunes Backup", localDb(QStringLiteral("Archive"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_NE(c.current, nullptr);
        window->makeCurrent(c.current);
        ASSERT_FALSE(window->smsModel()->messages().isEmpty());
        window->selectRows({});
        const qsizetype before = boxes.shown().size();
        boxes.click(QMessageBox::Ok);
        // No target is asked for: the driver has no step for one.
        ASSERT_TRUE(window->triggerListContextEntry(QLatin1String(c.entry)));
        ASSERT_EQ(boxes.shown().size(), before + 1);
        EXPECT_EQ(boxes.shown().last().icon, QMessageBox::Information);
        EXPECT_EQ(boxes.shown().last().text, QStringLiteral("Can't find any SMS."));
    }
    EXPECT_TRUE(toolRuns().isEmpty());
    EXPECT_TRUE(QDir(volume.path()).isEmpty());
    EXPECT_EQ(folderDigest(folder), backupBefore);
    EXPECT_EQ(fileDigest(SampleLocalDb::smsDbPath(QStringLiteral("Archive"))), archiveBefore);
}

// With a database current, only the database-to-phone action is enabled; its File menu entry opens
// the chooser with the one phone.
TEST_F(TransferToPhoneTest, TheFileMenuAndTheToolBarReachTheRoad)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    start({phone(QStringLiteral("p1"))});
    window->makeCurrent(localDb(QStringLiteral("Archive")));
    EXPECT_TRUE(window->db2iAction()->isEnabled());
    EXPECT_FALSE(window->i2iAction()->isEnabled());

    QStringList offered;
    driver.then<DataSourceSelForm>(chooseSource(&offered, QString()));
    ASSERT_TRUE(window->triggerFileMenuEntry(QStringLiteral("Transfer SMS from Database to iPhone")));
    EXPECT_EQ(offered, QStringList{"Phone p1"});
}

} // namespace
