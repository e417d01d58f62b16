// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up's change to Debian's usbmux daemon (scripts/setup-usbmuxd-tls.sh):
// what it installs and when it touches systemd, and what the daemon then
// does with a phone of iOS 5. The daemon itself needs root and a running
// systemd; its check of a plugged phone is run here instead, with Debian's
// libimobiledevice and OpenSSL, in a process of its own
// (probes/usbmuxd_preflight.c) against the fake phone, with the environment
// the installed drop-in gives the daemon and without it.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "CaseName.h"
#include "DeviceStackFixture.h"
#include "FileBytes.h"
#include "ThreadedSuite.h"

namespace
{

const QString kSetup = QStringLiteral(LARKSPAN_SOURCE_DIR "/scripts/setup-usbmuxd-tls.sh");
const QString kDropInSource = QStringLiteral(LARKSPAN_SOURCE_DIR "/devicestack/usbmuxd/larkspan-phone-tls.conf");
const QString kConfigSource = QStringLiteral(LARKSPAN_SOURCE_DIR "/devicestack/backuptool/phone-tls.cnf");
const QString kDropIn = QStringLiteral("/etc/systemd/system/usbmuxd.service.d/larkspan-phone-tls.conf");

struct Ran
{
    int exitCode = -1;
    QString out;
    QString err;
};

Ran runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished(-1);
        return Ran{-1, QString(), QStringLiteral("%1 did not end").arg(program)};
    }
    return Ran{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
               QString::fromLocal8Bit(process.readAllStandardOutput()),
               QString::fromLocal8Bit(process.readAllStandardError())};
}

// The environment a systemd drop-in gives its service: the assignments of
// its [Service] section's Environment= lines (blank-separated, each one
// bare or in double quotes, as systemd reads them).
QList<QPair<QString, QString>> environmentOf(const QByteArray &dropIn)
{
    QList<QPair<QString, QString>> assignments;
    QString section;
    static const QRegularExpression assignment(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    for (const QString &raw : QString::fromUtf8(dropIn).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            section = line;
        if (section != QLatin1String("[Service]") || !line.startsWith(QLatin1String("Environment=")))
            continue;
        auto it = assignment.globalMatch(line.mid(int(qstrlen("Environment="))));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString text = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
            const int equals = int(text.indexOf(QLatin1Char('=')));
            if (equals > 0)
                assignments.append({text.left(equals), text.mid(equals + 1)});
        }
    }
    return assignments;
}

// A folder standing for a machine's root, which the set-up installs into,
// and a systemctl first on PATH that notes its arguments, one call a line,
// and ends with the code given.
class SetupRoot
{
public:
    SetupRoot()
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir().mkpath(root());
        QDir().mkpath(bin());
        systemctlEnds(0);
    }

    QString root() const { return m_dir.filePath(QStringLiteral("root")); }
    QString bin() const { return m_dir.filePath(QStringLiteral("bin")); }
    // A file of the machine, by its absolute path there.
    QString file(const QString &absolute) const { return root() + absolute; }

    void systemdRuns() const { QDir().mkpath(file(QStringLiteral("/run/systemd/system"))); }
    void systemctlEnds(int code) const
    {
        const QString path = QDir(bin()).filePath(QStringLiteral("systemctl"));
        writeWholeFile(path,
                       "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(calls()) + "'\nexit "
                           + QByteArray::number(code) + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    Ran setUp() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LARKSPAN_SETUP_ROOT"), root());
        environment.insert(QStringLiteral("PATH"),
                           bin() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        return runProcess(QStringLiteral("/bin/sh"), {kSetup}, environment);
    }

    // The calls of systemctl since the last look.
    QStringList takeSystemctlCalls() const
    {
        QFile f(calls());
        if (!f.exists())
            return {};
        const QStringList lines =
            QString::fromUtf8(readWholeFile(calls())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        f.remove();
        return lines;
    }

    // Where the installed drop-in says the daemon's OpenSSL configuration
    // is, in this root.
    QString installedConfig() const
    {
        for (const auto &[name, value] : environmentOf(readWholeFile(file(kDropIn)))) {
            if (name == QLatin1String("OPENSSL_CONF"))
                return file(value);
        }
        return QString();
    }

private:
    QString calls() const { return m_dir.filePath(QStringLiteral("systemctl.calls")); }

    QTemporaryDir m_dir;
};

const QStringList kReloadAndRestart{QStringLiteral("daemon-reload"), QStringLiteral("try-restart usbmuxd.service")};
const QStringList kRestart{QStringLiteral("try-restart usbmuxd.service")};

QDateTime modified(const QString &path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

} // namespace

TEST(UsbmuxdSetup, TheDropInNamesAnOpenSslConfigurationUnderEtcAndNothingElse)
{
    const QList<QPair<QString, QString>> environment = environmentOf(readWholeFile(kDropInSource));
    ASSERT_EQ(environment.size(), 1);
    EXPECT_EQ(environment.first().first, QStringLiteral("OPENSSL_CONF"));
    EXPECT_TRUE(environment.first().second.startsWith(QLatin1String("/etc/ssl/")))
        << environment.first().second.toStdString();
}

TEST(UsbmuxdSetup, WithoutSystemdTheFilesAreInstalledOnceAndNothingIsRestarted)
{
    SetupRoot machine;
    const Ran first = machine.setUp();
    ASSERT_EQ(first.exitCode, 0) << (first.out + first.err).toStdString();
    EXPECT_EQ(readWholeFile(machine.file(kDropIn)), readWholeFile(kDropInSource));
    const QString config = machine.installedConfig();
    ASSERT_FALSE(config.isEmpty());
    EXPECT_EQ(readWholeFile(config), readWholeFile(kConfigSource));
    for (const QString &path : {machine.file(kDropIn), config}) {
        struct stat status = {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        EXPECT_EQ(status.st_mode & 07777, 0644u) << path.toStdString();
    }
    EXPECT_EQ(machine.takeSystemctlCalls(), QStringList());

    // Run again, it writes nothing: the files keep the time they were last
    // written (set long ago here).
    const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QString &path : {machine.file(kDropIn), config}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const Ran second = machine.setUp();
    EXPECT_EQ(second.exitCode, 0) << (second.out + second.err).toStdString();
    EXPECT_EQ(second.out + second.err, QString());
    EXPECT_EQ(modified(machine.file(kDropIn)), longAgo);
    EXPECT_EQ(modified(config), longAgo);
    EXPECT_EQ(machine.takeSystemctlCalls(), QStringList());
}

TEST(UsbmuxdSetup, UnderSystemdANewDropInIsReadAndTheDaemonRestartsOnlyWhenAFileChanged)
{
    SetupRoot machine;
    machine.systemdRuns();
    // Each step changes the machine, runs the set-up and sees systemctl's
    // calls.
    const struct
    {
        const char *step = nullptr;
        const char *changed = nullptr; // an installed file made to differ first, or null
        QStringList calls;
    } steps[] = {
        {"first set-up", nullptr, kReloadAndRestart},      {"again, nothing changed", nullptr, {}},
        {"the configuration differs", "config", kRestart}, {"the drop-in differs", "drop-in", kReloadAndRestart},
        {"again, nothing changed", nullptr, {}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        if (s.changed)
            writeWholeFile(QLatin1String(s.changed) == QLatin1String("config") ? machine.installedConfig()
                                                                               : machine.file(kDropIn),
                           "# an older one\n");
        const Ran ran = machine.setUp();
        EXPECT_EQ(ran.exitCode, 0) << (ran.out + ran.err).toStdString();
        EXPECT_EQ(machine.takeSystemctlCalls(), s.calls);
    }
    EXPECT_EQ(readWholeFile(machine.file(kDropIn)), readWholeFile(kDropInSource));
    EXPECT_EQ(readWholeFile(machine.installedConfig()), readWholeFile(kConfigSource));
}

TEST(UsbmuxdSetup, ASystemctlThatFailsIsToldAndTheSetUpStillSucceeds)
{
    SetupRoot machine;
    machine.systemdRuns();
    machine.systemctlEnds(1);
    const Ran ran = machine.setUp();
    EXPECT_EQ(ran.exitCode, 0) << (ran.out + ran.err).toStdString();
    EXPECT_TRUE(ran.err.contains(QLatin1String("warning: usbmuxd could not be restarted"))) << ran.err.toStdString();
    EXPECT_EQ(machine.takeSystemctlCalls(), kReloadAndRestart);
    EXPECT_EQ(readWholeFile(machine.file(kDropIn)), readWholeFile(kDropInSource));
}

namespace
{

struct PreflightCase
{
    const char *name;
    const char *version;
    const char *build;
    bool paired;
    bool droppedIn; // the daemon runs with the drop-in's environment
    // The steps the check takes, as the probe prints them, and its end.
    QStringList steps;
    bool announced;
};

void PrintTo(const PreflightCase &c, std::ostream *os)
{
    *os << c.name;
}

const QString kPhone = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f9011223344");

const QStringList kStoredSessionWorks{QStringLiteral("StartSession 0")};
const QStringList kPairedAfresh{QStringLiteral("no stored pairing record"), QStringLiteral("Pair 0"),
                                QStringLiteral("StartSession 0"), QStringLiteral("ValidatePair 0")};

const PreflightCase kPreflightCases[] = {
    {"IOS5PairedWithTheDropIn", "5.1.1", "9B206", true, true, kStoredSessionWorks, true},
    {"IOS5UnpairedWithTheDropIn", "5.1.1", "9B206", false, true, kPairedAfresh, true},
    // The stored record's session fails in TLS: the daemon takes the record
    // for a bad one, removes it, pairs again, and the new session fails too.
    {"IOS5PairedWithoutIt",
     "5.1.1",
     "9B206",
     true,
     false,
     {QStringLiteral("StartSession -5"), QStringLiteral("stored pairing record removed 0"),
      QStringLiteral("no stored pairing record"), QStringLiteral("Pair 0"), QStringLiteral("StartSession -5")},
     false},
    {"IOS5UnpairedWithoutIt",
     "5.1.1",
     "9B206",
     false,
     false,
     {QStringLiteral("no stored pairing record"), QStringLiteral("Pair 0"), QStringLiteral("StartSession -5")},
     false},
    // From iOS 6 on, phones speak the secure renegotiation: the drop-in
    // changes nothing for them.
    {"IOS6PairedWithTheDropIn", "6.1.3", "10B329", true, true, kStoredSessionWorks, true},
    {"IOS6UnpairedWithTheDropIn", "6.1.3", "10B329", false, true, kPairedAfresh, true},
    {"IOS6PairedWithoutIt", "6.1.3", "10B329", true, false, kStoredSessionWorks, true},
    {"IOS6UnpairedWithoutIt", "6.1.3", "10B329", false, false, kPairedAfresh, true},
};

class UsbmuxdPreflightTest : public ::testing::TestWithParam<PreflightCase>
{};

} // namespace

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(UsbmuxdPreflightTest, kRunsTheFakePhone);

TEST_P(UsbmuxdPreflightTest, APhoneIsAnnouncedOnlyWhenItsSessionCanBeHad)
{
    const PreflightCase &c = GetParam();
    SetupRoot machine;
    const Ran setUp = machine.setUp();
    ASSERT_EQ(setUp.exitCode, 0) << (setUp.out + setUp.err).toStdString();

    FakePhoneSetup fake;
    QJsonObject phone = fakePhone(kPhone, QLatin1String(c.version), QLatin1String(c.build));
    phone.insert("paired", c.paired);
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{phone}}}, &error)) << error.toStdString();

    // The daemon's environment: the system's, with what the installed
    // drop-in adds (its file paths are the machine's, here under its root).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("OPENSSL_CONF"));
    if (c.droppedIn) {
        const auto added = environmentOf(readWholeFile(machine.file(kDropIn)));
        ASSERT_FALSE(added.isEmpty());
        for (const auto &[name, value] : added)
            environment.insert(name, value.startsWith(QLatin1Char('/')) ? machine.file(value) : value);
    }
    const Ran ran = runProcess(QStringLiteral(LARKSPAN_PROBE_DIR "/usbmuxd_preflight"), {kPhone}, environment);
    const QString said = (ran.out + ran.err).trimmed();
    EXPECT_EQ(ran.exitCode, c.announced ? 0 : 1) << said.toStdString();
    const QStringList lines = ran.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << said.toStdString();
    EXPECT_EQ(lines.last(), c.announced ? QStringLiteral("announced") : QStringLiteral("not announced"));
    static const QRegularExpression step(
        QStringLiteral("^(StartSession|Pair|ValidatePair|no stored|stored pairing record removed)"));
    EXPECT_EQ(lines.filter(step), c.steps) << said.toStdString();
    // The daemon holds a pairing afterwards (a new one where it removed
    // the stored one).
    EXPECT_TRUE(fake.daemon().holdsPairRecord(kPhone));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbmuxdPreflightTest, ::testing::ValuesIn(kPreflightCases), CaseName());
