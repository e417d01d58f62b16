// SPDX-License-Identifier: GPL-3.0-or-later
// Plays the chosen phones at the usbmux wire (tests/support/FakeUsbmuxd),
// each with the messages the tests give such a phone, so that every road of
// a connected phone can be walked by hand: prints how to start the program
// against them, then what the phones are asked, until it is stopped.
//
// usage: fake_phone PHONE...   (fake_phone --help lists the phones)
//
// While it runs it takes, one a line on standard input: "unplug N",
// "plug N" (N the phone's number in the list, or its identifier) and
// "quit"; Ctrl-C ends it too. Everything it made, the program's home for
// the session among it, goes when it ends.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "AppFolders.h"
#include "DeviceStackFixture.h"
#include "FakePhoneCatalog.h"
#include "FileBytes.h"
#include "PrivateFiles.h"
#include "TempBackupRoot.h"

namespace
{

constexpr int kPollMs = 250;

void print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void usage()
{
    print(QStringLiteral("usage: fake_phone PHONE...  (such as: fake_phone ios6 ios9:cloud)"));
    for (const QString &line : FakePhoneCatalog::help())
        print(line);
}

// NAME='value' as a shell takes it.
QString assignment(const char *name, const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("%1='%2'").arg(QLatin1String(name), quoted);
}

// A home of the program's own for the session, in the fake's folder, so that
// what the program keeps of the phones (its caches, their device backups)
// never mixes with the user's and goes with the fake. The variables are set
// here too, so that this process finds the program's folders as it will.
QStringList sessionHome(const FakePhoneSetup &fake)
{
    const QString home = fake.path(QStringLiteral("home"));
    const QList<QPair<const char *, QString>> variables{
        {"HOME", home},
        {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
        {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
        {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
    };
    QStringList settings;
    for (const auto &[name, value] : variables) {
        qputenv(name, QFile::encodeName(value));
        settings << assignment(name, value);
    }
    QDir().mkpath(home);
    // Device backups go to a folder of the session's too, not to the root
    // of a volume.
    const QString backups = fake.path(QStringLiteral("backups"));
    makePrivateDir(backups);
    writeWholeFile(appDataDir().absoluteFilePath(QLatin1String(kTempBackupPathFileName)), backups.toUtf8());
    return settings;
}

// The phone named by its number in the list (from 1) or its identifier.
QString udidNamed(const QString &name, const QList<FakePhoneCatalog::Phone> &phones)
{
    bool numbered = false;
    const int n = name.toInt(&numbered);
    if (numbered && n >= 1 && n <= phones.size())
        return phones.at(n - 1).udid;
    for (const FakePhoneCatalog::Phone &phone : phones) {
        if (phone.udid == name)
            return phone.udid;
    }
    return QString();
}

// Runs one command; false for "quit".
bool command(const QString &line, FakePhoneSetup &fake, const QList<FakePhoneCatalog::Phone> &phones)
{
    const QString verb = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    const QString udid = udidNamed(line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty), phones);
    if (verb == QLatin1String("quit"))
        return false;
    if ((verb == QLatin1String("unplug") || verb == QLatin1String("plug")) && !udid.isEmpty()) {
        if (verb == QLatin1String("plug")) {
            fake.daemon().attach(udid);
            print(QStringLiteral("plugged in: ") + udid);
        } else {
            fake.daemon().detach(udid);
            print(QStringLiteral("unplugged: ") + udid);
        }
        return true;
    }
    if (!verb.isEmpty())
        print(QStringLiteral("commands: unplug N, plug N (N the phone's number or identifier), quit"));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Taken by the loop below alone: blocked before any thread starts, so
    // that every thread of the fake inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty() || arguments.contains(QLatin1String("--help"))) {
        usage();
        return arguments.isEmpty() ? 2 : 0;
    }

    FakePhoneSetup fake;
    QList<FakePhoneCatalog::Phone> phones;
    QJsonArray devices;
    QStringList environment;
    try {
        environment = sessionHome(fake);
        for (const QString &phoneName : arguments) {
            phones.append(FakePhoneCatalog::make(fake, phoneName, int(phones.size()) + 1));
            devices.append(phones.last().entry);
        }
    } catch (const std::invalid_argument &e) {
        print(QString::fromUtf8(e.what()));
        usage();
        return 2;
    } catch (const std::exception &e) {
        print(QString::fromUtf8(e.what()));
        return 1;
    }
    QString error;
    if (!fake.start(QJsonObject{{QStringLiteral("devices"), devices}}, &error)) {
        print(error);
        return 1;
    }

    print(QStringLiteral("The fake usbmux daemon plays %1 phone(s):").arg(phones.size()));
    for (qsizetype i = 0; i < phones.size(); ++i)
        print(QStringLiteral("  %1  %2\n     %3").arg(i + 1).arg(phones.at(i).udid, phones.at(i).summary));
    environment << assignment("USBMUXD_SOCKET_ADDRESS", QString::fromLocal8Bit(qgetenv("USBMUXD_SOCKET_ADDRESS")));
    print(QStringLiteral("\nStart the program against it, in a home of its own for this session (the build's "
                         "device support lies beside it):\n\n  env %1 \\\n    %2\n")
              .arg(environment.join(QStringLiteral(" \\\n    ")), QStringLiteral(LARKSPAN_PROGRAM)));
    print(QStringLiteral("Then type \"unplug N\", \"plug N\" or \"quit\". What the phones are asked follows."));

    bool reading = true;
    qsizetype shown = 0;
    for (;;) {
        const QStringList journal = fake.journal();
        for (; shown < journal.size(); ++shown)
            print(QStringLiteral("| ") + journal.at(shown));

        const timespec now{0, 0};
        if (sigtimedwait(&stopSignals, nullptr, &now) > 0)
            break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (!reading || poll(&input, 1, kPollMs) <= 0) {
            if (!reading)
                usleep(kPollMs * 1000);
            continue;
        }
        char line[1024];
        if (!std::fgets(line, sizeof line, stdin)) {
            // No more input (started in the background): signals end it.
            reading = false;
            continue;
        }
        if (!command(QString::fromLocal8Bit(line).trimmed(), fake, phones))
            break;
    }
    print(QStringLiteral("The fake phones are gone."));
    return 0;
}
