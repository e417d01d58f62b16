// SPDX-License-Identifier: GPL-3.0-or-later
// The phones the fake phone program plays by name (tests/fakephone) are the
// phones they say they are, as the program's device layer meets them.

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

#include "DeviceStackFixture.h"
#include "FakePhoneCatalog.h"
#include "Lockdown.h"
#include "MobileDeviceFramework.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"

namespace
{

// Starts the fake with the named phones and waits for those plugged in.
QList<DeviceHandle> startNamed(FakePhoneSetup &fake, DeviceReceiver &receiver, const QStringList &phoneNames,
                               QList<FakePhoneCatalog::Phone> &phones, int arrivals)
{
    QJsonArray devices;
    for (const QString &phoneName : phoneNames) {
        phones.append(FakePhoneCatalog::make(fake, phoneName, int(phones.size()) + 1));
        devices.append(phones.last().entry);
    }
    QString error;
    EXPECT_TRUE(fake.start(QJsonObject{{"devices", devices}}, &error)) << error.toStdString();
    EXPECT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    return subscribeAndWait(receiver, arrivals);
}

// The handle of the phone with the identifier, among those that arrived,
// asked of the library alone: no session, which some phones refuse.
DeviceHandle handleOf(const QList<DeviceHandle> &handles, const QString &udid)
{
    const auto identifier = reinterpret_cast<CFTypeRef (*)(void *)>(amd_resolve("AMDeviceCopyDeviceIdentifier"));
    for (const DeviceHandle handle : handles) {
        if (CFType(identifier(handle.libraryRef()), true).stringValue() == udid)
            return handle;
    }
    return DeviceHandle();
}

class FakePhoneCatalogTest : public ::testing::Test
{
protected:
    FakePhoneSetup fake;
    DeviceReceiver receiver;
};

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(FakePhoneCatalogTest, kRunsTheFakePhone);

TEST_F(FakePhoneCatalogTest, EachKindArrivesWithItsSystemAndItsMessages)
{
    const struct
    {
        const char *phoneName;
        const char *version;
        bool log; // its sms.db comes with its write-ahead log
    } kinds[] = {{"ios5", "5.1.1", true},  {"ios6", "6.1.3", false}, {"ios7", "7.1.2", false},
                 {"ios8", "8.4.1", false}, {"ios9", "9.3.5", true},  {"ios10", "10.3.3", false}};
    QStringList phoneNames;
    for (const auto &k : kinds)
        phoneNames << QLatin1String(k.phoneName);
    QList<FakePhoneCatalog::Phone> phones;
    const QList<DeviceHandle> handles = startNamed(fake, receiver, phoneNames, phones, int(phoneNames.size()));
    ASSERT_EQ(handles.size(), phoneNames.size());

    for (qsizetype i = 0; i < phones.size(); ++i) {
        SCOPED_TRACE(kinds[i].phoneName);
        const DeviceHandle handle = handleOf(handles, phones.at(i).udid);
        ASSERT_FALSE(handle.isNull());
        const QList<CFType> values = mobiledevice_copy_values(
            handle, {QStringLiteral("ProductVersion"), QStringLiteral("DeviceName")}, QString());
        EXPECT_EQ(values.at(0).stringValue(), QLatin1String(kinds[i].version));
        EXPECT_EQ(values.at(1).stringValue(), QStringLiteral("Kim's iPhone, iOS ") + QLatin1String(kinds[i].version));
        EXPECT_TRUE(QFileInfo(fake.smsDbOf(phones.at(i).udid)).size() > 0);
        EXPECT_EQ(QFileInfo::exists(fake.smsDbOf(phones.at(i).udid) + QStringLiteral("-wal")), kinds[i].log);
        EXPECT_TRUE(phones.at(i).summary.contains(QLatin1String(kinds[i].version)));
    }
    // The same phone of the same place has the same identifier in every run.
    FakePhoneSetup again;
    EXPECT_EQ(FakePhoneCatalog::make(again, QStringLiteral("ios6"), 2).udid, phones.at(1).udid);
}

TEST_F(FakePhoneCatalogTest, SettingsChangeWhatThePhoneSaysAndHowItAnswers)
{
    QList<FakePhoneCatalog::Phone> phones;
    const QList<DeviceHandle> handles =
        startNamed(fake, receiver,
                   {QStringLiteral("ios9:cloud,encrypted,nomcc,name=Work phone"), QStringLiteral("ios6:locked"),
                    QStringLiteral("ios6:untrusted"), QStringLiteral("ios6:asking"), QStringLiteral("ios6:unplugged"),
                    QStringLiteral("ios6:leave=StartSession")},
                   phones, 5);
    ASSERT_EQ(handles.size(), 5);

    const DeviceHandle work = handleOf(handles, phones.at(0).udid);
    const QList<CFType> backup =
        mobiledevice_copy_values(work, {QStringLiteral("CloudBackupEnabled"), QStringLiteral("WillEncrypt")},
                                 QStringLiteral("com.apple.mobile.backup"));
    EXPECT_TRUE(backup.at(0).toBool(false));
    EXPECT_TRUE(backup.at(1).toBool(false));
    const QList<CFType> global = mobiledevice_copy_values(
        work, {QStringLiteral("MobileSubscriberCountryCode"), QStringLiteral("DeviceName")}, QString());
    EXPECT_TRUE(global.at(0).stringValue().isEmpty());
    EXPECT_EQ(global.at(1).stringValue(), QStringLiteral("Work phone"));
    EXPECT_TRUE(phones.at(0).summary.contains(QLatin1String("\"Work phone\"")));

    // The three that do not trust the computer yet, each for its reason,
    // and the one that leaves at its first session.
    const auto kindOf = [&](DeviceHandle handle) {
        return thrownKind([&] { mobiledevice_copy_values(handle, {QStringLiteral("DeviceName")}, QString()); })
            .toStdString();
    };
    QStringList kinds;
    for (const DeviceHandle handle : handles) {
        if (handle != work)
            kinds << QString::fromStdString(kindOf(handle));
    }
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{"Gone", "Locked", "NotTrusted", "NotTrusted"}));

    // The unplugged one arrives once plugged in (after the other one's
    // leaving is heard).
    ASSERT_TRUE(receiver.waitForEvents(6));
    fake.daemon().attach(phones.at(4).udid);
    ASSERT_TRUE(receiver.waitForEvents(7));
    EXPECT_TRUE(receiver.events().last().arrived);
    EXPECT_EQ(kindOf(receiver.events().last().device), "(no error)");
}

TEST(FakePhoneCatalogNames, AnUnknownKindOrSettingIsRefusedBySentence)
{
    FakePhoneSetup fake;
    for (const char *phoneName : {"ios4", "", "ios6:waterproof", "ios6:leave=", "ios6:name="}) {
        SCOPED_TRACE(phoneName);
        EXPECT_THROW(FakePhoneCatalog::make(fake, QLatin1String(phoneName), 1), std::invalid_argument);
    }
    EXPECT_FALSE(FakePhoneCatalog::help().filter(QStringLiteral("ios9")).isEmpty());
}

} // namespace
