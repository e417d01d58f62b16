// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "DeviceHandle.h"
#include "FakeUsbmuxd.h"

class QThread;

// A device folder that holds the shipped device support (devicestack/) of
// the build tree whole: its two libraries and its backup tool.
QString deviceStackDir();

// Points both install folders at the shipped device support and loads it
// through the program's loader; true when both libraries loaded.
bool loadDeviceStack(QString *error = nullptr);

// A phone of the given system as the fake plays it: the values a real one
// gives (named "Kim's iPhone", an iPhone 5 of Germany's network, its disk
// usage and backup settings) and every service of its arrival, backup,
// restore and restart. Its files lie in the fake's folder under its
// identifier: its home (HomeDomain, /var/mobile) in "<udid>/var/mobile",
// which file_relay sends as "UserDatabases" and mobilebackup2 backs up and
// restores into.
QJsonObject fakePhone(const QString &udid, const QString &version, const QString &build);
// Sets one lockdown value of such a phone (domain "" the global one), and
// one of its services.
void setPhoneValue(QJsonObject &phone, const QString &domain, const QString &key, const QJsonValue &value);
void setPhoneService(QJsonObject &phone, const QString &name, const QJsonObject &service);

// A fake phone daemon playing a scenario written into a folder of its own.
class FakePhoneSetup
{
public:
    FakePhoneSetup();

    QString path(const QString &relative = QString()) const;
    // Writes bytes to a file in the folder, creating its parent folders.
    void writeFile(const QString &relative, const QByteArray &bytes) const;

    // Writes the scenario and starts the daemon on it; false with the reason.
    bool start(const QJsonObject &scenario, QString *error = nullptr);
    FakeUsbmuxd &daemon() { return *m_daemon; }
    QStringList journal() const { return m_daemon ? m_daemon->journal() : QStringList(); }
    // The journal lines of one phone's lockdown, without the prefix and the
    // identifier: "GetValue - ProductVersion", "StartSession", ...
    QStringList lockdownOf(const QString &udid) const;
    // The sms.db in the home of a phone made by fakePhone(), and a file
    // written into that home ("Library/SMS/sms.db").
    QString smsDbOf(const QString &udid) const;
    void writeHomeFile(const QString &udid, const QString &relative, const QByteArray &bytes) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeUsbmuxd> m_daemon;
};

// Stands in for the main window as the receiver of device notifications.
class DeviceReceiver : public QObject
{
    Q_OBJECT
public:
    struct Event
    {
        bool arrived = false;
        DeviceHandle device;
        QThread *thread = nullptr;
    };

    const QList<Event> &events() const { return m_events; }
    // Delivers queued calls until n events have arrived or the time is up.
    bool waitForEvents(int n, int timeoutMs = 10000);

public slots:
    void iosDeviceConnected(DeviceHandle device);
    void iosDeviceDisconnected(DeviceHandle device);

private:
    QList<Event> m_events;
};

// Subscribes the receiver (through a target that lives for the process) and
// waits for n arrivals; the handles in the order the devices arrived.
QList<DeviceHandle> subscribeAndWait(DeviceReceiver &receiver, int n);

// Starts the fake with the phones (each plugged in), loads the shipped
// device support and waits for every phone to arrive at the receiver; the
// handles in order, fewer when something failed (which is reported).
QList<DeviceHandle> startFakePhones(FakePhoneSetup &fake, const QJsonArray &phones, DeviceReceiver &receiver);
// The same for one phone made by fakePhone(), "phone" of iOS 8.1, whose home
// holds the sms.db; its handle, or a null one.
DeviceHandle startPhoneWithSmsDb(FakePhoneSetup &fake, DeviceReceiver &receiver, const QByteArray &smsDb);
