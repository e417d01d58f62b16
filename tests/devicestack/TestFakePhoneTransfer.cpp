// SPDX-License-Identifier: GPL-3.0-or-later
// "Transfer to iPhone" from the main window through the shipped device
// support and libimobiledevice's own tools, against the fake phone: the
// phone's backup, the message cache, the merge, the restore the phone
// receives and its restart.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AppHomeFixture.h"
#include "CaseName.h"
#include "DataSourceSelForm.h"
#include "DbInspect.h"
#include "DeviceStackFixture.h"
#include "DialogSteps.h"
#include "EnglishTexts.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "MainWindowProbe.h"
#include "MessageBoxAnswerer.h"
#include "ModalDialogDriver.h"
#include "PhoneDbTables.h"
#include "SampleBackups.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "ThreadedSuite.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"

namespace
{

using DialogSteps::chooseSource;

const QString kUdid = QStringLiteral("5e4d3c2b1a0f9e8d7c6b5a49382716f5e4d3c2b1");
const QString kName = QStringLiteral("Kim's iPhone");

QString recovered(int n)
{
    return QStringLiteral("Successfully recovered %1 SMS to iPhone.").arg(n);
}

// The phone's own sms.db (iOS 6 layout). Its numbers are not the local
// database's, so that its conversations stay apart from those merged.
void writeIOS6PhoneDb(const QString &path)
{
    SampleBackups::writeIOS6SmsDb(path, 2, QStringLiteral("kim-"), QStringLiteral("+4917612345"));
}

// A phone of a system, with its own sms.db.
struct PhoneKind
{
    const char *name;
    const char *version;
    const char *build;
    std::function<void(const QString &)> writeDb;
    int conversations; // its own
    // What the local database "Archive" gives it: the group's event has a
    // place only in a database of item types (iOS 7 on).
    QStringList merged;
};

const PhoneKind kIOS6{"IOS6", "6.1.3", "10B329", writeIOS6PhoneDb, 2, {"MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5"}};
// A real iOS 9 phone's schema with its triggers; it keeps the guid of a
// message it deleted in deleted_messages.
const PhoneKind kIOS9{
    "IOS9",  "9.3.5",
    "13G36", [](const QString &path) { SampleBackups::writePhoneSmsDb(path, IOS9SmsDbFixture::IOS9); },
    1,       {"MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5", "MSG-6"}};

void PrintTo(const PhoneKind &k, std::ostream *os)
{
    *os << k.name;
}

class FakePhoneTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(volume.isValid());
        AppHomeFixture::rememberTempBackupRoot(volume.path());
        boxes.setDefaultAnswer(QMessageBox::Ok);
        SampleLocalDb::write(QStringLiteral("Archive"));
    }
    void TearDown() override
    {
        EXPECT_EQ(driver.pendingSteps(), 0) << "dialogs that never came";
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(',').toStdString();
        window.reset();
    }

    // Plays the phone (changed as given), opens the window and waits for
    // the phone to arrive.
    void start(const PhoneKind &kind, const std::function<void(QJsonObject &)> &change = {})
    {
        kind.writeDb(fake.smsDbOf(kUdid));
        // Last written long before the test, as a phone's file mostly is.
        QFile db(fake.smsDbOf(kUdid));
        ASSERT_TRUE(db.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            db.setFileTime(QDateTime(QDate(2016, 5, 1), QTime(9, 30), Qt::UTC), QFileDevice::FileModificationTime));
        db.close();
        QJsonObject phone = fakePhone(kUdid, QLatin1String(kind.version), QLatin1String(kind.build));
        if (change)
            change(phone);
        QString error;
        ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{phone}}}, &error)) << error.toStdString();
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
        window = std::make_unique<MainWindowProbe>();
        // The window makes the phone's node current once it is listed.
        ASSERT_TRUE(
            QTest::qWaitFor([&]() { return phoneNode() != nullptr && window->currentNode() == phoneNode(); }, 60000))
            << boxTexts() << fake.journal().join(QLatin1Char('\n')).toStdString();
        ownBefore = PhoneDbTables::messagesByGuid(fake.smsDbOf(kUdid));
        unownedBefore = PhoneDbTables::unownedRows(fake.smsDbOf(kUdid));
        dbBefore = fileDigest(fake.smsDbOf(kUdid));
        shownBefore = boxes.shown().size();
        journalBefore = fake.journal().size();
    }

    _IOSDeviceItemNode *phoneNode() const
    {
        for (AbsTreeItemModel::_ItemNode *n : window->mainModel()->deviceRoot()->children) {
            auto *d = static_cast<_IOSDeviceItemNode *>(n);
            if (n->type == _IOSDeviceItemNode::Type && d->device && d->device->uniqueDeviceId == kUdid)
                return d;
        }
        return nullptr;
    }

    // Transfers the local database "Archive" to the phone, answering the
    // notes with Yes.
    void transfer()
    {
        window->makeCurrent(window->findLocalDb(QStringLiteral("Archive")));
        driver.then<DataSourceSelForm>(chooseSource(&offered, kName));
        boxes.click(QMessageBox::Yes);
        window->invoke("miDb2IAll");
    }

    // The boxes the transfer showed (not the arrival's), as "icon: text".
    QStringList transferBoxes() const
    {
        QStringList texts;
        for (qsizetype i = shownBefore; i < boxes.shown().size(); ++i)
            texts.append(QStringLiteral("%1: %2").arg(boxes.shown()[i].icon).arg(boxes.shown()[i].text));
        return texts;
    }
    std::string boxTexts() const { return transferBoxes().join(QLatin1Char('\n')).toStdString(); }
    // The transfer's journal lines of one of the phone's services.
    QStringList journalOf(const QString &service) const
    {
        return fake.journal()
            .mid(journalBefore)
            .filter(QRegularExpression(QStringLiteral("^%1 %2 ").arg(service, kUdid)));
    }

    EnglishTexts english;
    ServiceUrlScope url{QStringLiteral("http://help.example.test")};
    QTemporaryDir volume;
    MessageBoxAnswerer boxes;
    ModalDialogDriver driver;
    FakePhoneSetup fake;
    std::unique_ptr<MainWindowProbe> window;
    QMap<QString, QString> ownBefore;
    QStringList unownedBefore;
    QByteArray dbBefore;
    qsizetype journalBefore = 0;
    QStringList offered;
    qsizetype shownBefore = 0;
};

} // namespace

class FakePhoneTransferKindTest : public FakePhoneTransferTest, public ::testing::WithParamInterface<PhoneKind>
{};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(FakePhoneTransferKindTest, kRunsTheFakePhone);

TEST_P(FakePhoneTransferKindTest, MessagesReachThePhoneThroughItsBackupRestoreAndRestart)
{
    const PhoneKind &kind = GetParam();
    start(kind);
    transfer();

    EXPECT_EQ(offered, QStringList{kName});
    ASSERT_FALSE(transferBoxes().isEmpty());
    EXPECT_EQ(transferBoxes().last(),
              QStringLiteral("%1: %2").arg(QMessageBox::Information).arg(recovered(int(kind.merged.size()))))
        << boxTexts();
    // The phone's sms.db holds its own messages as they were and the merged
    // ones; every table the merge does not own (iOS 9's deleted_messages
    // among them) is as it was.
    const QString db = fake.smsDbOf(kUdid);
    const QMap<QString, QString> after = PhoneDbTables::messagesByGuid(db);
    for (auto it = ownBefore.begin(); it != ownBefore.end(); ++it)
        EXPECT_EQ(after.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    QStringList guids = after.keys();
    guids.sort();
    QStringList expected = ownBefore.keys() + kind.merged;
    expected.sort();
    EXPECT_EQ(guids, expected);
    EXPECT_EQ(PhoneDbTables::unownedRows(db), unownedBefore);
    // Backed up and restored under the sync lock, then asked to restart.
    const QString lock = QStringLiteral("afc %1 lock /com.apple.itunes.lock_sync").arg(kUdid);
    const QString unlock = QStringLiteral("afc %1 unlock /com.apple.itunes.lock_sync").arg(kUdid);
    EXPECT_EQ(journalOf(QStringLiteral("afc")),
              (QStringList{lock, unlock, lock, QStringLiteral("afc %1 mkdir /iTunesRestore").arg(kUdid), unlock}));
    const QStringList backup = journalOf(QStringLiteral("mobilebackup2"));
    EXPECT_TRUE(backup.contains(QStringLiteral("mobilebackup2 %1 Backup").arg(kUdid)))
        << backup.join('\n').toStdString();
    EXPECT_TRUE(backup.contains(QStringLiteral("mobilebackup2 %1 restored 1 files").arg(kUdid)))
        << backup.join('\n').toStdString();
    EXPECT_EQ(journalOf(QStringLiteral("diagnostics_relay")),
              (QStringList{QStringLiteral("diagnostics_relay %1 Restart").arg(kUdid),
                           QStringLiteral("diagnostics_relay %1 Goodbye").arg(kUdid)}));

    // The phone restarts: it leaves and comes back showing the merged
    // conversations (the sample's two) beside its own.
    fake.daemon().detach(kUdid);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return phoneNode() == nullptr; }, 30000));
    fake.daemon().attach(kUdid);
    ASSERT_TRUE(QTest::qWaitFor([&]() { return phoneNode() != nullptr; }, 60000)) << boxTexts();
    EXPECT_EQ(phoneNode()->children.size(), kind.conversations + 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, FakePhoneTransferKindTest, ::testing::Values(kIOS6, kIOS9), CaseName());

struct FailureCase
{
    const char *name;
    std::function<void(QJsonObject &)> change;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class FakePhoneTransferFailureTest : public FakePhoneTransferTest, public ::testing::WithParamInterface<FailureCase>
{};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(FakePhoneTransferFailureTest, kRunsTheFakePhone);

TEST_P(FakePhoneTransferFailureTest, ARestoreThatDoesNotHappenEndsInAnErrorNamingThePhone)
{
    start(kIOS6, GetParam().change);
    transfer();

    const QStringList shown = transferBoxes();
    EXPECT_TRUE(shown.filter(recovered(5)).isEmpty()) << boxTexts();
    const QStringList errors = shown.filter(QRegularExpression(QStringLiteral("^%1: ").arg(QMessageBox::Critical)));
    ASSERT_FALSE(errors.isEmpty()) << boxTexts();
    EXPECT_TRUE(errors.last().contains(kName) || errors.last().contains(kUdid)) << boxTexts();
    // The phone keeps its database as it was and is not restarted.
    EXPECT_EQ(fileDigest(fake.smsDbOf(kUdid)), dbBefore);
    EXPECT_TRUE(journalOf(QStringLiteral("diagnostics_relay")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakePhoneTransferFailureTest,
    ::testing::Values(FailureCase{"ThePhoneRefusesTheRestore",
                                  [](QJsonObject &phone) {
                                      QJsonObject services = phone.value("services").toObject();
                                      QJsonObject backup = services.value("com.apple.mobilebackup2").toObject();
                                      backup.insert(
                                          "refuse_restore",
                                          QJsonObject{{"ErrorCode", 205},
                                                      {"ErrorDescription", "The restore cannot be done now"}});
                                      services.insert("com.apple.mobilebackup2", backup);
                                      phone.insert("services", services);
                                  }},
                      FailureCase{"ThePhoneIsUnpluggedDuringTheRestore",
                                  [](QJsonObject &phone) {
                                      // Once it has the backup's catalogue, before its files.
                                      phone.insert("leave_at", "mobilebackup2 " + kUdid + " DLMessageDownloadFiles 1");
                                  }}),
    CaseName());

struct UnrestartedCase
{
    const char *name;
    std::function<void(QJsonObject &)> change;
    QStringList restartAsked; // the phone's diagnostics_relay journal
};

void PrintTo(const UnrestartedCase &c, std::ostream *os)
{
    *os << c.name;
}

class FakePhoneTransferUnrestartedTest : public FakePhoneTransferTest,
                                         public ::testing::WithParamInterface<UnrestartedCase>
{};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(FakePhoneTransferUnrestartedTest, kRunsTheFakePhone);

TEST_P(FakePhoneTransferUnrestartedTest, ARestoreWithoutTheRestartEndsTellingToRestartThePhoneByHand)
{
    start(kIOS6, GetParam().change);
    transfer();

    // The messages are on the phone; it shows them once restarted, which
    // the last box tells the user to do, and nothing says it is done.
    const QStringList shown = transferBoxes();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(),
              QStringLiteral("%1: %2")
                  .arg(QMessageBox::Warning)
                  .arg(QStringLiteral("5 SMS were written to \"Kim's iPhone\", but it could not be "
                                      "restarted, and it shows them only once it has restarted. Please "
                                      "restart it by hand: hold its power button until it offers to "
                                      "power off, slide to power off, then turn it on again.")))
        << boxTexts();
    EXPECT_TRUE(shown.filter(recovered(5)).isEmpty()) << boxTexts();
    QStringList guids = PhoneDbTables::messagesByGuid(fake.smsDbOf(kUdid)).keys();
    for (const QString &guid : kIOS6.merged)
        EXPECT_TRUE(guids.contains(guid)) << guid.toStdString();
    EXPECT_TRUE(journalOf(QStringLiteral("mobilebackup2"))
                    .contains(QStringLiteral("mobilebackup2 %1 restored 1 files").arg(kUdid)));
    QStringList asked;
    for (const QString &line : GetParam().restartAsked)
        asked << QStringLiteral("diagnostics_relay %1 %2").arg(kUdid, line);
    EXPECT_EQ(journalOf(QStringLiteral("diagnostics_relay")), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakePhoneTransferUnrestartedTest,
    ::testing::Values(
        UnrestartedCase{
            "ThePhoneRefusesToRestart",
            [](QJsonObject &phone) {
                QJsonObject services = phone.value("services").toObject();
                services.insert("com.apple.mobile.diagnostics_relay", QJsonObject{{"refuse_restart", true}});
                phone.insert("services", services);
            },
            {"Restart", "Goodbye"}},
        // The restart cannot be asked for at all.
        UnrestartedCase{"ThePhoneHasNoDiagnosticsService",
                        [](QJsonObject &phone) {
                            QJsonObject services = phone.value("services").toObject();
                            services.remove("com.apple.mobile.diagnostics_relay");
                            phone.insert("services", services);
                        },
                        {}}),
    CaseName());
