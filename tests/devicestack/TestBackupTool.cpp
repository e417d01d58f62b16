// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped backup tool: its command line, what it hands idevicebackup2,
// and its output under the backup runner's rule (a failure writes a line
// with "error", success none).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "DbInspect.h"
#include "DeviceStackFixture.h"
#include "MobileDeviceFramework.h"
#include "SampleBackups.h"
#include "ThreadedSuite.h"
#include "ThrownText.h"
#include "backup2tool.h"

namespace
{

// Device identifier used by the fixed command lines; one failure case below quotes it.
const QString kUdid = QStringLiteral("00008020-001C2D3E4F5A6B7C");

struct ToolRun
{
    // Stays -1 until run fills it from the finished process.
    int exitCode = -1;
    QString out;
    QString err;
};

// bin holds the scripts that go first on PATH, and root is what --root names. While usePath is
// empty, the tool inherits the test's PATH.
class BackupToolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(bin.isValid() && root.isValid()); }

    // Puts a stand-in for one of libimobiledevice's tools first on PATH: it
    // writes its arguments, one a line, to PROGRAM.args, prints the given
    // text and exits with the code.
    void standIn(const QByteArray &output, int exitCode, const QString &program = QStringLiteral("idevicebackup2"))
    {
        // The old argument file is removed first, so handedOn reports "(not run)" unless this very
        // script runs. The output is used as printf's format, which is why callers write "\\n" for
        // a newline.
        QFile::remove(argsFile(program));
        const QString path = bin.filePath(program);
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                     + QFile::encodeName(argsFile(program)) + "\"\nprintf '" + output + "'\nexit "
                     + QByteArray::number(exitCode) + "\n");
        script.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Built from the process PATH, not from usePath, so repeated calls put bin in front once
        // rather than stacking it.
        usePath = bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH");
    }
    QString argsFile(const QString &program) const { return bin.filePath(program + QStringLiteral(".args")); }
    QStringList handedOn(const QString &program = QStringLiteral("idevicebackup2")) const
    {
        QFile f(argsFile(program));
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("(not run)")};
        // A missing file means the program never ran. SkipEmptyParts drops the trailing empty line
        // after the last argument.
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    ToolRun run(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!usePath.isEmpty())
            environment.insert(QStringLiteral("PATH"), usePath);
        tool.setProcessEnvironment(environment);
        // Runs the shipped AppleMobileBackup from the device stack directory. The exit code is
        // read even if the 60 s wait failed.
        tool.start(QDir(deviceStackDir()).absoluteFilePath(QStringLiteral("AppleMobileBackup")), arguments);
        EXPECT_TRUE(tool.waitForFinished(60000));
        return ToolRun{tool.exitCode(), QString::fromLocal8Bit(tool.readAllStandardOutput()),
                       QString::fromLocal8Bit(tool.readAllStandardError())};
    }
    QStringList backupLine() const
    {
        // Backup form: the same identifier for -u and --target, plus the backup root.
        return {QStringLiteral("-u"),     kUdid,      QStringLiteral("--backup"), QStringLiteral("--target"), kUdid,
                QStringLiteral("--root"), root.path()};
    }
    QStringList restoreLine() const
    {
        // Restore form: as the backup form, with --restore and a --source equal to the target.
        return {QStringLiteral("-u"),
                kUdid,
                QStringLiteral("--restore"),
                QStringLiteral("--target"),
                kUdid,
                QStringLiteral("--root"),
                root.path(),
                QStringLiteral("--source"),
                kUdid};
    }

    QTemporaryDir bin;
    QTemporaryDir root;
    QString usePath;
};

bool saysError(const ToolRun &r)
{
    // The runner's rule: "error" anywhere in either stream, in any case, means failure.
    return (r.out + r.err).contains(QLatin1String("error"), Qt::CaseInsensitive);
}

} // namespace

LARKSPAN_THREADED_SUITE_WITHOUT_TSAN(BackupToolTest, kRunsTheFakePhone);

TEST_F(BackupToolTest, TheRunnersTwoFormsBecomeIdevicebackup2sCommands)
{
    standIn("Backup Successful.\\n", 0);
    const ToolRun backup = run(backupLine());
    EXPECT_EQ(backup.exitCode, 0) << backup.err.toStdString();
    EXPECT_FALSE(saysError(backup)) << (backup.out + backup.err).toStdString();
    // The backup becomes "-u X backup ROOT"; the target is not passed on separately.
    EXPECT_EQ(handedOn(), (QStringList{QStringLiteral("-u"), kUdid, QStringLiteral("backup"), root.path()}));

    // A restore puts back the device's own backup, whole, and only then is
    // the phone restarted.
    QDir(root.path()).mkpath(kUdid);
    standIn("Restarting device.\\n", 0, QStringLiteral("idevicediagnostics"));
    const ToolRun restore = run(restoreLine());
    EXPECT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    EXPECT_FALSE(saysError(restore));
    // The restore passes the source with -s, asks for --system and --settings, and suppresses the
    // reboot. The restart is then a separate idevicediagnostics call.
    EXPECT_EQ(handedOn(),
              (QStringList{QStringLiteral("-u"), kUdid, QStringLiteral("-s"), kUdid, QStringLiteral("restore"),
                           QStringLiteral("--system"), QStringLiteral("--settings"), QStringLiteral("--no-reboot"),
                           root.path()}));
    EXPECT_EQ(handedOn(QStringLiteral("idevicediagnostics")),
              (QStringList{QStringLiteral("-u"), kUdid, QStringLiteral("restart")}));
}

TEST_F(BackupToolTest, ARestoreThatFailsRestartsNothingAndOneThatCannotRestartIsStillDone)
{
    QDir(root.path()).mkpath(kUdid);
    // An ERROR line fails the restore even with exit code 0, so the tool exits 1 and
    // idevicediagnostics is never run.
    standIn("ERROR: Could not start service com.apple.mobilebackup2.\\n", 0);
    standIn("", 0, QStringLiteral("idevicediagnostics"));
    const ToolRun failed = run(restoreLine());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(saysError(failed));
    EXPECT_EQ(handedOn(QStringLiteral("idevicediagnostics")), QStringList{QStringLiteral("(not run)")});

    // The phone holds the restored files either way. A restart that fails,
    // or cannot be asked for, ends the tool with the code the runner takes
    // for "restored, restart by hand", and without the word of a failure.
    standIn("Restore Successful.\\n", 0);
    // This holds bin followed by the system PATH, so each case starts from the same search order.
    const QString fullPath = usePath;
    const struct
    {
        const char *name;
        bool restartThere;
        QByteArray said;
        int exitCode;
    } restarts[] = {
        {"the restart fails", true, "ERROR: Failed to restart device.\\n", 1},
        {"the phone is gone", true, "ERROR: Could not connect to lockdownd.\\n", 255},
        {"there is no idevicediagnostics", false, "", 0},
    };
    for (const auto &r : restarts) {
        SCOPED_TRACE(r.name);
        // Removes the previous case's idevicediagnostics, so that only the cases that write it
        // have one in bin.
        QFile::remove(bin.filePath(QStringLiteral("idevicediagnostics")));
        usePath = fullPath;
        // When the restart program is absent, PATH is set to bin alone, so no installed
        // idevicediagnostics can be found either.
        if (r.restartThere)
            standIn(r.said, r.exitCode, QStringLiteral("idevicediagnostics"));
        else
            usePath = bin.path(); // idevicebackup2's stand-in alone
        const ToolRun unrestarted = run(restoreLine());
        EXPECT_EQ(unrestarted.exitCode, backup2tool::kRestoredNotRestarted) << unrestarted.err.toStdString();
        EXPECT_FALSE(saysError(unrestarted)) << (unrestarted.out + unrestarted.err).toStdString();
        EXPECT_TRUE(unrestarted.out.contains(QLatin1String("the phone could not be restarted")))
            << unrestarted.out.toStdString();
        EXPECT_TRUE(unrestarted.out.contains(QLatin1String("restart it to see what was restored")))
            << unrestarted.out.toStdString();
    }
}

TEST_F(BackupToolTest, AWrongCommandLineIsAnErrorAndRunsNothing)
{
    standIn("", 0);
    const QString r = root.path();
    // Each line misses or breaks one rule: no arguments, no identifier, no target, a target unlike
    // -u, both modes, a restore with no source, an option or a path as identifier, an extra word,
    // and --root with no value.
    const QList<QStringList> lines{
        {},
        {QStringLiteral("--backup")},
        {QStringLiteral("-u"), kUdid, QStringLiteral("--backup"), QStringLiteral("--root"), r},
        {QStringLiteral("-u"), kUdid, QStringLiteral("--backup"), QStringLiteral("--target"), QStringLiteral("other"),
         QStringLiteral("--root"), r},
        {QStringLiteral("-u"), kUdid, QStringLiteral("--backup"), QStringLiteral("--restore"),
         QStringLiteral("--target"), kUdid, QStringLiteral("--root"), r},
        {QStringLiteral("-u"), kUdid, QStringLiteral("--restore"), QStringLiteral("--target"), kUdid,
         QStringLiteral("--root"), r},
        {QStringLiteral("-u"), QStringLiteral("--full"), QStringLiteral("--backup"), QStringLiteral("--target"),
         QStringLiteral("--full"), QStringLiteral("--root"), r},
        {QStringLiteral("-u"), QStringLiteral("../x"), QStringLiteral("--backup"), QStringLiteral("--target"),
         QStringLiteral("../x"), QStringLiteral("--root"), r},
        {QStringLiteral("-u"), kUdid, QStringLiteral("--backup"), QStringLiteral("--target"), kUdid,
         QStringLiteral("--root"), r, QStringLiteral("--extra")},
        {QStringLiteral("-u"), kUdid, QStringLiteral("--backup"), QStringLiteral("--target"), kUdid,
         QStringLiteral("--root")},
    };
    for (const QStringList &line : lines) {
        SCOPED_TRACE(line.join(QLatin1Char(' ')).toStdString());
        const ToolRun result = run(line);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.startsWith(QLatin1String("error: "))) << result.err.toStdString();
    }
    // One check after the loop is enough: the argument file is removed only in standIn, called
    // once before any run.
    EXPECT_EQ(handedOn(), QStringList{QStringLiteral("(not run)")});
}

TEST_F(BackupToolTest, FailuresOfIdevicebackup2AreErrorsWithItsWords)
{
    const struct
    {
        const char *output;
        int exitCode;
    } cases[] = {
        {"No device found with udid 00008020-001C2D3E4F5A6B7C.\\n", 255},
        // Some failures end with exit code 0.
        {"Starting backup...\\nBackup Failed (Error Code 105).\\n", 0},
        {"ERROR: Could not start service com.apple.mobilebackup2.\\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        standIn(c.output, c.exitCode);
        const ToolRun result = run(backupLine());
        // An exit of 255, or an exit of 0 with failure text, both end the tool with 1 and the
        // error prefix.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("error: the backup of %1 failed").arg(kUdid)))
            << result.err.toStdString();
        // Turns the literal "\n" escapes into newlines, trims, and takes the last line. For the
        // second case that gives "Backup Failed (Error Code 105).".
        const QString said = QString::fromLatin1(c.output).replace(QLatin1String("\\n"), QLatin1String("\n")).trimmed();
        EXPECT_TRUE(result.err.contains(said.section(QLatin1Char('\n'), -1))) << result.err.toStdString();
    }
    // A restore of a backup that is not there runs nothing.
    standIn("", 0);
    const ToolRun missing = run(restoreLine());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QLatin1String("error: there is no backup of"))) << missing.err.toStdString();
    EXPECT_EQ(handedOn(), QStringList{QStringLiteral("(not run)")});
}

TEST_F(BackupToolTest, WithoutIdevicebackup2TheErrorNamesItsPackage)
{
    // With only the empty bin on PATH, the program cannot be found at all, and the error names the
    // package to install.
    usePath = bin.path(); // nothing there
    const ToolRun result = run(backupLine());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QLatin1String("error: idevicebackup2 could not be started")))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QLatin1String("libimobiledevice-utils")));
}

TEST_F(BackupToolTest, TheRunnerFailsWithTheRealToolWhenThePhoneIsNotThere)
{
    // The real idevicebackup2, against the fake daemon, which lists no phone
    // of that identifier; the program's runner turns the output into its error.
    FakePhoneSetup fake;
    QString error;
    // The fake daemon lists no devices. The device stack is loaded only after the fake starts.
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{}}}, &error)) << error.toStdString();
    ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    backup2tool tool(DeviceHandle(), kUdid, QDir(root.path()));
    // Runs the program's own backup2tool in-process, not the shipped binary. The error line may be
    // first or follow idevicebackup2's output.
    const QString text = thrownText([&] { tool.run(backup2tool_param{0}); });
    EXPECT_TRUE(text.startsWith(QLatin1String("error: the backup of %1 failed").arg(kUdid))
                || text.contains(QLatin1String("\nerror: the backup of")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(kUdid)) << text.toStdString();
    // The daemon's journal shows that the real tool did ask for the device list.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("mux ListDevices")))
        << fake.journal().join(QLatin1Char('\n')).toStdString();
}

TEST_F(BackupToolTest, APhoneIsBackedUpAndRestoredThroughLibimobiledevicesOwnTools)
{
    // The real idevicebackup2 and idevicediagnostics against the fake phone:
    // TLS sessions (iOS 5's without secure renegotiation), the sync lock,
    // the phone's file messages, the restore of the backup and the restart.
    const struct
    {
        const char *udid;
        const char *version;
        const char *build;
        const char *session;
        const char *move;
    } cases[] = {
        {"a1b2c3d4e5f60718293a4b5c6d7e8f9011223344", "5.1.1", "9B206", "TLS1.0, no secure renegotiation",
         "DLMessageMoveFiles"},
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c", "6.1.3", "10B329", "TLS1.0, secure renegotiation",
         "DLMessageMoveItems"},
    };
    FakePhoneSetup fake;
    QJsonArray phones;
    for (const auto &c : cases) {
        // Each phone gets the same sample SMS database in its home; the two differ in version and
        // build.
        fake.writeHomeFile(QLatin1String(c.udid), QStringLiteral("Library/SMS/sms.db"), SampleBackups::ios6SmsDb(1));
        phones.append(fakePhone(QLatin1String(c.udid), QLatin1String(c.version), QLatin1String(c.build)));
    }
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", phones}}, &error)) << error.toStdString();
    for (const auto &c : cases) {
        const QString udid = QLatin1String(c.udid);
        SCOPED_TRACE(c.version);
        // Taken before the backup, so both the stored copy and the phone's file after the restore
        // are compared with the original.
        const QByteArray phoneDb = fileDigest(fake.smsDbOf(udid));
        const QStringList common{QStringLiteral("-u"),     udid,       QStringLiteral("--target"), udid,
                                 QStringLiteral("--root"), root.path()};

        const ToolRun backup = run(QStringList{QStringLiteral("--backup")} + common);
        EXPECT_EQ(backup.exitCode, 0) << (backup.out + backup.err).toStdString();
        EXPECT_EQ(backup.out.trimmed(), QStringLiteral("Backup of %1 finished.").arg(udid));
        EXPECT_EQ(fileDigest(SampleBackups::storedSmsDb(QDir(root.path()).filePath(udid))), phoneDb);

        const ToolRun restore =
            run(QStringList{QStringLiteral("--restore"), QStringLiteral("--source"), udid} + common);
        EXPECT_EQ(restore.exitCode, 0) << (restore.out + restore.err).toStdString();
        EXPECT_EQ(restore.out.trimmed(), QStringLiteral("Restore of %1 to %1 finished; the phone restarts.").arg(udid));
        EXPECT_EQ(fileDigest(fake.smsDbOf(udid)), phoneDb);

        const QStringList journal = fake.journal();
        // The journal must show the TLS session kind, the sync lock, the file-move message the
        // version uses, the restored file count and the restart request.
        for (const QString &line : {QStringLiteral("tls %1 %2").arg(udid, QLatin1String(c.session)),
                                    QStringLiteral("afc %1 lock /com.apple.itunes.lock_sync").arg(udid),
                                    QStringLiteral("mobilebackup2 %1 %2 4").arg(udid, QLatin1String(c.move)),
                                    QStringLiteral("mobilebackup2 %1 restored 1 files").arg(udid),
                                    QStringLiteral("diagnostics_relay %1 Restart").arg(udid)}) {
            EXPECT_TRUE(journal.contains(line)) << line.toStdString();
        }
    }
}
