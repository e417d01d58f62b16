// SPDX-License-Identifier: GPL-3.0-or-later
// Whose SSL_CTX_new libimobiledevice calls once the program has loaded the
// device support: the device library's own (which allows iOS 5's TLS) as
// long as nothing in the program's global scope defines one, and libssl's
// when something puts libssl there (here LD_PRELOAD), which the device
// library then says in one line of the log. The program's loader runs in a
// process of its own (probes/load_device_stack.cpp), under the dynamic
// linker's report of the bindings it makes.

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "DeviceStackFixture.h"

namespace
{

const char kWarning[] = "device library: libimobiledevice makes its TLS contexts with the SSL_CTX_new of ";

struct Loaded
{
    QString out;
    QStringList warnings;
    // The objects the dynamic linker bound libimobiledevice's calls of
    // SSL_CTX_new to (file names).
    QStringList sslCtxNewBindings;
};

Loaded loadDeviceStackAlone(const QString &preload)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LARKSPAN_MOBILE_DEVICE_DIR"), deviceStackDir());
    environment.insert(QStringLiteral("LARKSPAN_APPLICATION_SUPPORT_DIR"), deviceStackDir());
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("bindings"));
    environment.remove(QStringLiteral("LD_PRELOAD"));
    if (!preload.isEmpty()) {
        environment.insert(QStringLiteral("LD_PRELOAD"), preload);
        // A sanitizer runtime wants to be the first library of the
        // process; here it cannot be, and that is all it would say.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS"))
                               + QStringLiteral(":verify_asan_link_order=0"));
    }
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(LARKSPAN_PROBE_DIR "/load_device_stack"), {});
    EXPECT_TRUE(probe.waitForFinished(120000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    Loaded loaded;
    loaded.out = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    // binding file /usr/lib/.../libimobiledevice-1.0.so.6 [0] to /.../libssl.so.3 [0]: normal symbol `SSL_CTX_new'
    // [OPENSSL_3.0.0]
    static const QRegularExpression binding(QStringLiteral(
        "binding file \\S*/libimobiledevice[^/ ]* \\[\\d+\\] to (.+) \\[\\d+\\]: normal symbol `SSL_CTX_new'"));
    for (const QString &line : QString::fromLocal8Bit(probe.readAllStandardError()).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(kWarning)))
            loaded.warnings << line;
        const QRegularExpressionMatch m = binding.match(line);
        if (m.hasMatch())
            loaded.sslCtxNewBindings << QFileInfo(m.captured(1)).fileName();
    }
    return loaded;
}

} // namespace

TEST(DeviceLibraryBinding, TheDeviceLibrarySaysSoWhenLibimobiledeviceDoesNotCallItsSslCtxNew)
{
    const struct
    {
        const char *preload;
        const char *boundTo;
        bool warned;
    } cases[] = {
        {"", "libiTunesMobileDevice.so", false},
        // Debian 12's OpenSSL, which libimobiledevice links.
        {"libssl.so.3", "libssl.so.3", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preload);
        const Loaded loaded = loadDeviceStackAlone(QLatin1String(c.preload));
        EXPECT_EQ(loaded.out, QStringLiteral("loaded"));
        EXPECT_EQ(loaded.sslCtxNewBindings, QStringList{QLatin1String(c.boundTo)});
        if (c.warned) {
            ASSERT_EQ(loaded.warnings.size(), 1) << loaded.warnings.join('\n').toStdString();
            EXPECT_TRUE(loaded.warnings.first().contains(QLatin1String(c.boundTo)))
                << loaded.warnings.first().toStdString();
        } else {
            EXPECT_EQ(loaded.warnings, QStringList());
        }
    }
}
