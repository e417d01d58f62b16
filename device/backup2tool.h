// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QObject>
#include <QString>

#include <atomic>

#include "DeviceHandle.h"

// What backup2tool::run is asked to do.
struct backup2tool_param
{
    int op = 0; // 0 backup, 1 restore
};

// Runs the device backup tool as a child process for one backup or restore,
// estimates its progress from the data in use on the device, lets it be
// cancelled and turns its failures into exceptions. run() is called on a
// worker thread; cancel() may come from any thread.
class backup2tool : public QObject
{
    Q_OBJECT
public:
    backup2tool(DeviceHandle device, const QString &deviceId, const QDir &backupFolder, QObject *parent = nullptr);

    // Returns when the tool has finished or was cancelled; throws
    // std::runtime_error when it could not be started or failed: it died
    // (the error is one line naming the signal), its output names an error
    // or it ended with an exit code other than 0 (the error holds what it
    // reported, its standard error when it wrote there, without blank
    // lines), except a restore's kRestoredNotRestarted. The log gets all it
    // wrote. A cancel returns normally.
    void run(const backup2tool_param &request);
    double progress() const;
    // True when the last run was a restore that the tool finished but
    // whose restart of the device it could not have: the device shows what
    // was restored only once it is restarted by hand.
    bool restartPending() const;

    // The tool's exit code after such a restore (devicestack/README.md).
    static constexpr int kRestoredNotRestarted = 3;

    // <device tool folder>/AppleMobileBackup: in the folder
    // LARKSPAN_MOBILE_DEVICE_DIR names, else in the program's helper folder
    // (deviceToolDir, MobileDeviceFramework.h).
    static QString toolPath();
    // Seconds the tool is expected to take for the data in use on the device.
    static qint64 estimateSeconds(qint64 totalDataCapacity, qint64 amountDataAvailable);
    // 0 to 99 after elapsed seconds of an estimate.
    static double progressAfter(qint64 elapsedSeconds, qint64 estimate);

public slots:
    void cancel();

signals:
    void update(double pg, QString status1, QString status2);

private:
    qint64 readEstimate() const;

    DeviceHandle m_device;
    QString m_deviceId;
    QDir m_backupFolder;
    std::atomic<double> m_progress{0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_restartPending{false};
};

// Bytes free to this user on the folder's volume; all bits set when unknown.
quint64 diskFreeBytes(const QDir &folder);
