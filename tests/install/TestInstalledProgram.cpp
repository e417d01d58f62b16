// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a distribution installs it: installed into a staging folder
// (DESTDIR, prefix /usr) and started from there, it finds the device support
// installed with it, by the path from its own folder, and sees a phone.

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DeviceStackFixture.h"
#include "MobileDeviceFramework.h"
#include "ThreadedSuite.h"

namespace
{

const QString kUdid = QStringLiteral("5e4d3c2b1a0918273645f5e4d3c2b1a098765432");
constexpr int kStartDeadlineMs = 120000;

// The program's own log files (in its data folder, under this test's HOME).
QString programLogs()
{
    QString text;
    QDirIterator logs(QDir::homePath(), {QStringLiteral("log-*.txt")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (log.open(QIODevice::ReadOnly))
            text += QFile::decodeName(log.readAll());
    }
    return text;
}

} // namespace

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(InstalledProgramTest, kRunsTheFakePhone);

TEST(InstalledProgramTest, StartedFromTheInstallItLoadsItsDeviceSupportAndSeesAPhone)
{
    QTemporaryDir stage;
    ASSERT_TRUE(stage.isValid());
    QProcess install;
    QProcessEnvironment installEnvironment = QProcessEnvironment::systemEnvironment();
    installEnvironment.insert(QStringLiteral("DESTDIR"), stage.path());
    install.setProcessEnvironment(installEnvironment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(LARKSPAN_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(LARKSPAN_BINARY_DIR), QStringLiteral("--prefix"),
                   QStringLiteral("/usr")});
    ASSERT_TRUE(install.waitForFinished(kStartDeadlineMs));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    const QString bindir = QStringLiteral(LARKSPAN_INSTALL_BINDIR);
    const QString program =
        stage.path() + (QDir::isAbsolutePath(bindir) ? bindir : QStringLiteral("/usr/") + bindir) + "/larkspan";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString() << " (is the whole tree built?)";

    FakePhoneSetup fake;
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{fakePhone(kUdid, "6.1.3", "10B329")}}}, &error))
        << error.toStdString();

    // Nothing points the program anywhere: it finds its parts itself. Its web
    // service is a port nobody listens on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1String(kMobileDeviceDirVariable));
    environment.remove(QLatin1String(kApplicationSupportDirVariable));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LARKSPAN_SERVICE_URL"), QStringLiteral("http://127.0.0.1:1"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setWorkingDirectory(stage.path());
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(kStartDeadlineMs)) << app.errorString().toStdString();

    // The phone's arrival reaches it through the device library, and its log
    // says so; then it waits on the user (to unlock the phone), and is ended.
    const QRegularExpression arrived(QStringLiteral("^\\(D \\d\\d:\\d\\d:\\d\\d\\) device 0x[0-9a-f]+ arrived$"),
                                     QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(kStartDeadlineMs);
    bool ended = false;
    while (!programLogs().contains(arrived) && !deadline.hasExpired() && !ended)
        ended = app.waitForFinished(100);
    if (!ended) {
        app.kill();
        app.waitForFinished(-1);
    }
    const QString log = programLogs();
    EXPECT_TRUE(log.contains(arrived)) << (ended ? "the program ended by itself" : "the program saw no phone")
                                       << "\nits output:\n"
                                       << app.readAll().toStdString() << "\nits log:\n"
                                       << log.toStdString() << "\nthe phone's journal:\n"
                                       << fake.journal().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("Failed to load"))) << log.toStdString();
    // It listened to the daemon for phones.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("mux Listen")));
}
