// SPDX-License-Identifier: GPL-3.0-or-later
#include "SecondProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <unistd.h>

namespace
{

// The namespace tool's words for a namespace of one's own: root makes a
// mount namespace alone; another user makes a user namespace too, in which
// it may mount.
QStringList namespaceArguments()
{
    // Starts this test executable again as a child that runs one named test, with one extra
    // environment variable and optionally a home or a bind mount of its own. Without a bind point
    // the runner starts directly. With one, unshare wraps a shell that makes the mount and then
    // execs the runner, so the mount exists only in the child's namespace. secondProcessCanBind
    // tries the same unshare-and-mount sequence on a throwaway folder, to learn beforehand whether
    // that wrapping can work.
    QStringList args = {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    if (::geteuid() != 0)
        args.prepend(QStringLiteral("--map-root-user"));
    return args;
}

// Run by the shell inside the namespace: $1 the bind point, $2 the folder,
// the rest the command.
const char kBindThenRun[] = "mkdir -p \"$1\" && mount --bind \"$2\" \"$1\" && shift 2 && exec \"$@\"";

} // namespace

std::unique_ptr<QProcess> startSecondProcess(const QString &test, const char *variable, const QByteArray &value,
                                             const SecondProcessSetting &setting)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), QString::fromUtf8(value));
    if (!setting.home.isEmpty()) {
        QDir().mkpath(setting.home);
        env.insert(QStringLiteral("HOME"), setting.home);
        // The XDG variables are moved under the new home too, because QStandardPaths would
        // otherwise keep finding this process's data, config and cache folders through them.
        env.insert(QStringLiteral("XDG_DATA_HOME"), setting.home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), setting.home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), setting.home + QStringLiteral("/.cache"));
    }
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    const QString runner = QCoreApplication::applicationFilePath();
    const QString filter = QStringLiteral("--gtest_filter=") + test;
    if (setting.bindPoint.isEmpty()) {
        process->start(runner, {filter});
    } else {
        // Arguments after the script become the shell's positional parameters: "sh" fills $0, so
        // bindPoint is $1 and bindSource is $2, and after shift 2 the runner with its filter is
        // what exec runs.
        process->start(QStringLiteral("unshare"),
                       namespaceArguments() << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                                            << QString::fromLatin1(kBindThenRun) << QStringLiteral("sh")
                                            << setting.bindPoint << setting.bindSource << runner << filter);
    }
    // Only the start is awaited. Waiting for the child or killing it is left to the caller, who
    // can read a start failure from the returned process's state.
    process->waitForStarted();
    return process;
}

bool secondProcessCanBind(QString *reason)
{
    // reason is written through without a null check, so callers must pass a valid pointer.
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        *reason = QStringLiteral("there is no unshare here to make a mount namespace with");
        return false;
    }
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"),
                namespaceArguments() << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
                                     << QStringLiteral("d=$(mktemp -d) && mount --bind "
                                                       "\"$d\" \"$d\" && umount \"$d\" "
                                                       "&& rmdir \"$d\""));
    // Thirty seconds bounds a hung probe. A time-out, a crash or a nonzero exit all count as no,
    // and the merged output is appended to say why.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        *reason = QStringLiteral("this user may not make a mount namespace and bind-mount in it: ")
            + QString::fromLocal8Bit(probe.readAll()).trimmed();
        return false;
    }
    return true;
}
