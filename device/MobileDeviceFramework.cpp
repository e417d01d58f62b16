// SPDX-License-Identifier: GPL-3.0-or-later
#include "MobileDeviceFramework.h"

#include "LarkspanConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtDebug>

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace
{

// Resolution runs on any thread while a load may be under way on another, so
// the handles are published atomically; loads themselves are serialised.
std::atomic<void *> g_deviceLibrary{nullptr};
std::atomic<void *> g_coreFoundation{nullptr};
std::mutex g_loadMutex;
bool g_failureLogged = false; // under g_loadMutex

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QString deviceSupportDir()
{
    return QDir::cleanPath(executableDir() + QLatin1Char('/') + QStringLiteral(LARKSPAN_DEVICE_SUPPORT_FROM_PROGRAM));
}

QString helperDir()
{
    return QDir::cleanPath(executableDir() + QLatin1Char('/') + QStringLiteral(LARKSPAN_HELPER_FROM_PROGRAM));
}

// Loads lib<name>.so from the first folder it loads from, by its absolute
// path: a path with a '/' in it is never searched for. What the dynamic
// loader said of each file that did not load is added to failures.
void *openLibrary(const char *name, const QStringList &folders, QStringList &failures)
{
    // RTLD_NOW: a library with unresolved references fails here instead of at
    // some later call. RTLD_LOCAL: its names stay out of the global scope.
    const int flags = RTLD_NOW | RTLD_LOCAL;
    const QString file = QStringLiteral("lib%1.so").arg(QString::fromLatin1(name));
    for (const QString &folder : folders) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(file));
        if (void *handle = dlopen(path.constData(), flags))
            return handle;
        const char *reason = dlerror();
        failures << (reason ? QString::fromLocal8Bit(reason)
                            : QStringLiteral("%1: not loaded").arg(QFile::decodeName(path)));
    }
    return nullptr;
}

bool ensureLoaded(std::atomic<void *> &slot, const char *name, const QStringList &folders, QStringList &failures)
{
    if (slot.load(std::memory_order_acquire))
        return true;
    void *handle = openLibrary(name, folders, failures);
    if (!handle)
        return false;
    slot.store(handle, std::memory_order_release);
    return true;
}

void *resolveIn(const std::atomic<void *> &slot, const char *name)
{
    void *handle = slot.load(std::memory_order_acquire);
    if (!handle || !name)
        return nullptr;
    return dlsym(handle, name);
}

} // namespace

QString readInstallDir(const char *variableName)
{
    if (!variableName || !qEnvironmentVariableIsSet(variableName))
        return QString();
    return qEnvironmentVariable(variableName);
}

QString installDir(const char *variableName)
{
    const QString stored = readInstallDir(variableName);
    if (stored.isEmpty())
        return deviceSupportDir();
    return QFileInfo(stored).absoluteFilePath();
}

QString deviceToolDir()
{
    if (readInstallDir(kMobileDeviceDirVariable).isEmpty())
        return helperDir();
    return installDir(kMobileDeviceDirVariable);
}

bool mobiledevice_load_frameworks(QString &error)
{
    std::lock_guard<std::mutex> lock(g_loadMutex);

    QStringList folders{installDir(kMobileDeviceDirVariable)};
    const QString supportDir = installDir(kApplicationSupportDirVariable);
    if (!folders.contains(supportDir))
        folders << supportDir;

    QString failure;
    QStringList failures;
    if (!ensureLoaded(g_deviceLibrary, "iTunesMobileDevice", folders, failures))
        failure = QStringLiteral("Failed to load (Mobile Device) framework.");
    else if (!ensureLoaded(g_coreFoundation, "CoreFoundation", folders, failures))
        failure = QStringLiteral("Failed to load (CoreFoundation) framework.");
    if (failure.isEmpty())
        return true;

    // Without the device support the program runs on backups and local
    // databases; the log keeps why, once.
    if (!g_failureLogged) {
        g_failureLogged = true;
        qWarning().noquote() << failure << failures.join(QStringLiteral("; "));
    }
    error = failure;
    return false;
}

bool mobiledevice_frameworks_loaded()
{
    return g_deviceLibrary.load(std::memory_order_acquire) && g_coreFoundation.load(std::memory_order_acquire);
}

void *amd_resolve(const char *name)
{
    return resolveIn(g_deviceLibrary, name);
}

void *cf_resolve(const char *name)
{
    return resolveIn(g_coreFoundation, name);
}
