// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceStackFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <list>
#include <stdexcept>

#include "FileBytes.h"
#include "MobileDeviceFramework.h"
#include "device_notification_target.h"

// The folder is fixed when the tests are built, through LARKSPAN_TEST_DEVICE_DIR.
QString deviceStackDir()
{
    return QStringLiteral(LARKSPAN_TEST_DEVICE_DIR);
}

bool loadDeviceStack(QString *error)
{
    // Both variables are set before mobiledevice_load_frameworks runs, and both point at the same
    // shipped folder.
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(deviceStackDir()));
    qputenv(kApplicationSupportDirVariable, QFile::encodeName(deviceStackDir()));
    QString message;
    const bool loaded = mobiledevice_load_frameworks(message);
    // The loader's message is handed out whether the load succeeded or not.
    if (error)
        *error = message;
    return loaded;
}

// The object has three parts: the udid, "values" keyed by lockdown domain ("" for the global one),
// and "services" with each service's settings. The home path is relative to the fake's folder,
// while file_relay's UserDatabases source is the udid folder itself.
QJsonObject fakePhone(const QString &udid, const QString &version, const QString &build)
{
    const QString home = udid + QStringLiteral("/var/mobile");
    return QJsonObject{
        {"udid", udid},
        {"values",
         QJsonObject{{"",
                      QJsonObject{{"UniqueDeviceID", udid},
                                  {"DeviceName", "Kim's iPhone"},
                                  {"MobileSubscriberCountryCode", "262"},
                                  {"ProductVersion", version},
                                  {"BuildVersion", build},
                                  {"ProductType", "iPhone5,2"},
                                  {"SerialNumber", "F2LJ8K1MDTWF"}}},
                     {"com.apple.disk_usage",
                      QJsonObject{{"TotalDataCapacity", 13798932480.0}, {"AmountDataAvailable", 9163718656.0}}},
                     {"com.apple.mobile.backup", QJsonObject{{"CloudBackupEnabled", false}, {"WillEncrypt", false}}}}},
        {"services",
         QJsonObject{{"com.apple.mobile.file_relay", QJsonObject{{"sources", QJsonObject{{"UserDatabases", udid}}}}},
                     {"com.apple.mobilebackup2", QJsonObject{{"domains", QJsonObject{{"HomeDomain", home}}}}},
                     {"com.apple.afc", QJsonObject{}},
                     {"com.apple.mobile.notification_proxy", QJsonObject{}},
                     {"com.apple.mobile.diagnostics_relay", QJsonObject{}}}},
    };
}

// QJsonObject is a value type, so each level is copied out, changed and written back in turn. A
// missing "values" or domain starts as an empty object.
void setPhoneValue(QJsonObject &phone, const QString &domain, const QString &key, const QJsonValue &value)
{
    QJsonObject values = phone.value(QLatin1String("values")).toObject();
    QJsonObject inDomain = values.value(domain).toObject();
    inDomain.insert(key, value);
    values.insert(domain, inDomain);
    phone.insert(QLatin1String("values"), values);
}

// A service of the same name is replaced whole, not merged.
void setPhoneService(QJsonObject &phone, const QString &name, const QJsonObject &service)
{
    QJsonObject services = phone.value(QLatin1String("services")).toObject();
    services.insert(name, service);
    phone.insert(QLatin1String("services"), services);
}

// A temporary folder that could not be made stops the setup at once, before any file is written
// into it.
FakePhoneSetup::FakePhoneSetup()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no folder for the fake phone");
}

QString FakePhoneSetup::path(const QString &relative) const
{
    // An empty relative path gives the folder itself.
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
}

void FakePhoneSetup::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString target = path(relative);
    // Creating the parent first lets callers write nested paths such as "<udid>/var/mobile/..." in
    // one call.
    QDir().mkpath(QFileInfo(target).absolutePath());
    writeWholeFile(target, bytes);
}

bool FakePhoneSetup::start(const QJsonObject &scenario, QString *error)
{
    // The daemon is built on the scenario file's path, so the file must exist first. Calling start
    // again destroys the previous daemon and makes a new one.
    writeFile(QStringLiteral("scenario.json"), QJsonDocument(scenario).toJson());
    m_daemon = std::make_unique<FakeUsbmuxd>(path(QStringLiteral("scenario.json")));
    return m_daemon->start(error);
}

QStringList FakePhoneSetup::lockdownOf(const QString &udid) const
{
    // The prefix ends in a space, so "phone" does not match the lines of "phone2".
    const QString prefix = QStringLiteral("lockdown %1 ").arg(udid);
    QStringList lines;
    for (const QString &line : journal()) {
        if (line.startsWith(prefix))
            lines << line.mid(prefix.size());
    }
    return lines;
}

QString FakePhoneSetup::smsDbOf(const QString &udid) const
{
    return path(udid + QStringLiteral("/var/mobile/Library/SMS/sms.db"));
}

void FakePhoneSetup::writeHomeFile(const QString &udid, const QString &relative, const QByteArray &bytes) const
{
    writeFile(udid + QStringLiteral("/var/mobile/") + relative, bytes);
}

bool DeviceReceiver::waitForEvents(int n, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Delivers queued events for up to 20 ms, sleeps 5 ms, and repeats until n events of either
    // kind have arrived or the deadline passes. The count is checked again after the loop.
    while (m_events.size() < n && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return m_events.size() >= n;
}

// Records the handle together with the thread the slot ran on.
void DeviceReceiver::iosDeviceConnected(DeviceHandle device)
{
    m_events.append(Event{true, device, QThread::currentThread()});
}

void DeviceReceiver::iosDeviceDisconnected(DeviceHandle device)
{
    m_events.append(Event{false, device, QThread::currentThread()});
}

// The list is never freed, and std::list keeps each element's address fixed as others are added. A
// target handed to the library earlier therefore stays valid.
QList<DeviceHandle> subscribeAndWait(DeviceReceiver &receiver, int n)
{
    // The library keeps every target it was given and may call it at any
    // time: none is changed or freed.
    static auto *targets = new std::list<device_notification_target>();
    targets->emplace_back(&receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    QList<DeviceHandle> handles;
    // EXPECT, not ASSERT, lets the function still return whatever handles arrived. Disconnection
    // events are left out of the result.
    EXPECT_EQ(mobiledevice_subscribe(&targets->back()), 0);
    EXPECT_TRUE(receiver.waitForEvents(n)) << "only " << receiver.events().size() << " of " << n << " events";
    for (const DeviceReceiver::Event &e : receiver.events()) {
        if (e.arrived)
            handles << e.device;
    }
    return handles;
}

QList<DeviceHandle> startFakePhones(FakePhoneSetup &fake, const QJsonArray &phones, DeviceReceiver &receiver)
{
    QString error;
    // If the fake fails to start, loadDeviceStack is skipped and the fake's reason stays in error.
    if (!fake.start(QJsonObject{{QStringLiteral("devices"), phones}}, &error) || !loadDeviceStack(&error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    // Waits for one event per phone.
    return subscribeAndWait(receiver, int(phones.size()));
}

DeviceHandle startPhoneWithSmsDb(FakePhoneSetup &fake, DeviceReceiver &receiver, const QByteArray &smsDb)
{
    // The udid "phone" names both the home folder and the scenario's device. The sms.db is written
    // there before the fake starts.
    const QString udid = QStringLiteral("phone");
    fake.writeHomeFile(udid, QStringLiteral("Library/SMS/sms.db"), smsDb);
    const QList<DeviceHandle> arrived =
        startFakePhones(fake, QJsonArray{fakePhone(udid, QStringLiteral("8.1"), QStringLiteral("12B411"))}, receiver);
    // Any count other than one, including an empty list from a failed start, gives a null handle.
    return arrived.size() == 1 ? arrived.first() : DeviceHandle();
}
