// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFramework.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "MobileDeviceFramework.h"
#include "device_notification_target.h"

#include <list>

QString simFrameworkDir()
{
    // LARKSPAN_SIM_DIR is supplied when the tests are built.
    return QStringLiteral(LARKSPAN_SIM_DIR);
}

bool loadSimFramework(QString *error)
{
    // Both variables must point at the simulated framework before mobiledevice_load_frameworks
    // runs, so that the loader looks there.
    qputenv(kMobileDeviceDirVariable, QFile::encodeName(simFrameworkDir()));
    qputenv(kApplicationSupportDirVariable, QFile::encodeName(simFrameworkDir()));
    QString message;
    const bool loaded = mobiledevice_load_frameworks(message);
    // The error pointer is optional. The message is passed back whether or not loading succeeded.
    if (error)
        *error = message;
    return loaded;
}

SimScenarioFile::SimScenarioFile()
{
    EXPECT_TRUE(m_dir.isValid());
}

QString SimScenarioFile::path(const QString &relative) const
{
    // An empty relative name gives the scenario folder itself.
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
}

void SimScenarioFile::writeFile(const QString &relative, const QByteArray &bytes) const
{
    const QString target = path(relative);
    // Parent folders are made first, so nested relative names can be written.
    QDir().mkpath(QFileInfo(target).absolutePath());
    writeWholeFile(target, bytes);
}

void SimScenarioFile::write(const QJsonObject &scenario) const
{
    writeFile(QStringLiteral("scenario.json"), QJsonDocument(scenario).toJson());
    // The environment is process-wide, so the last scenario written wins. The journal path is only
    // named here; journal() returns an empty list until something writes that file.
    qputenv("LARKSPAN_DEVICE_SCENARIO", QFile::encodeName(path(QStringLiteral("scenario.json"))));
    qputenv("LARKSPAN_DEVICE_JOURNAL", QFile::encodeName(path(QStringLiteral("journal.txt"))));
}

QStringList SimScenarioFile::journal() const
{
    QFile f(path(QStringLiteral("journal.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList SimScenarioFile::journalOf(const QString &deviceId) const
{
    // The result keeps lines whose second word is the device id, with that word removed. For
    // example, with id X, "attach X ok" becomes "attach ok". Lines of fewer than two words are
    // skipped.
    QStringList lines;
    for (const QString &line : journal()) {
        QStringList words = line.split(QLatin1Char(' '));
        if (words.size() >= 2 && words.at(1) == deviceId) {
            words.removeAt(1);
            lines << words.join(QLatin1Char(' '));
        }
    }
    return lines;
}
