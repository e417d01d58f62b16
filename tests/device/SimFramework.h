// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "DeviceStackFixture.h"

class QThread;

// The simulated device framework (devicesim): both libraries and the backup
// tool lie in one folder of the build tree.
QString simFrameworkDir();

// Points both install folders at the simulated framework and loads it; true
// when both libraries loaded, otherwise false with the loader's message.
bool loadSimFramework(QString *error = nullptr);

// A scenario for the simulated devices in a folder of its own, named by the
// environment together with a journal of the library's calls. The library
// reads the scenario once, at its first call, so write() comes first.
class SimScenarioFile
{
public:
    SimScenarioFile();

    QString path(const QString &relative = QString()) const;
    // Writes bytes to a file inside the folder, creating its parent folders.
    void writeFile(const QString &relative, const QByteArray &bytes) const;
    void write(const QJsonObject &scenario) const;

    QStringList journal() const;
    // The journal lines of one device, without the device's name:
    // "AMDeviceConnect", "AMDeviceCopyValue - DeviceName", ...
    QStringList journalOf(const QString &deviceId) const;

private:
    QTemporaryDir m_dir;
};
