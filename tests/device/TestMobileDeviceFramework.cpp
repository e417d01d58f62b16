// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <dlfcn.h>

#include "LogRecorder.h"
#include "MobileDeviceFramework.h"

// The loader's state lives for the whole process; every test runs in a
// process of its own, so each one starts with nothing loaded.

namespace
{

const QString kFakeFrameworkDir = QStringLiteral(LARKSPAN_FAKE_FRAMEWORK_DIR);
const QString kFailedMobileDevice = QStringLiteral("Failed to load (Mobile Device) framework.");
const QString kFailedCoreFoundation = QStringLiteral("Failed to load (CoreFoundation) framework.");

QString deviceLibraryDir()
{
    return kFakeFrameworkDir + QStringLiteral("/mobiledevice");
}

QString coreFoundationDir()
{
    return kFakeFrameworkDir + QStringLiteral("/corefoundation");
}

// Where a program finds its device support: the folder that lies, from the
// program's own folder, where the build puts the device support from the
// program's (for the test runner, which is not in the program's folder, a
// folder that does not exist).
QString deviceSupportFolder()
{
    const QString fromProgram =
        QDir(QStringLiteral(LARKSPAN_PROGRAM_DIR)).relativeFilePath(QStringLiteral(LARKSPAN_DEVICE_STACK_DIR));
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(fromProgram));
}

// A null value unsets the variable; an empty one sets it empty.
void setVariable(const char *name, const QString &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
}

void setInstallDirs(const QString &deviceDir, const QString &supportDir)
{
    setVariable(kMobileDeviceDirVariable, deviceDir);
    setVariable(kApplicationSupportDirVariable, supportDir);
}

using Fn = int (*)(void *);
using TypeIdFn = unsigned long (*)(const void *);
using BooleanTypeIdFn = unsigned long (*)();

class MobileDeviceFrameworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(empty.isValid());
        ASSERT_TRUE(unloadable.isValid());
        // Files with the libraries' names that are no libraries at all.
        for (const char *name : {"libiTunesMobileDevice.so", "libCoreFoundation.so"}) {
            QFile f(unloadable.filePath(QLatin1String(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a shared library\n");
        }
        ASSERT_TRUE(QFile::exists(deviceLibraryDir() + QStringLiteral("/libiTunesMobileDevice.so")));
        ASSERT_TRUE(QFile::exists(coreFoundationDir() + QStringLiteral("/libCoreFoundation.so")));
        setInstallDirs(QString(), QString());
    }

    QTemporaryDir empty;
    QTemporaryDir unloadable;
};

// --- where the libraries are found, and what a failure leaves behind ------

enum class Folder {
    Unset,
    DeviceLibrary,
    CoreFoundation,
    Empty,
    Unloadable
};

struct LoadCase
{
    const char *name;
    Folder deviceDir;
    Folder supportDir;
    bool loaded;
    const char *error; // expected text, or the untouched preset on success
    bool deviceLibraryLoaded;
    bool coreFoundationLoaded;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

const LoadCase kLoadCases[] = {
    {"EachInItsOwnFolder", Folder::DeviceLibrary, Folder::CoreFoundation, true, "untouched", true, true},
    {"FoldersSwapped", Folder::CoreFoundation, Folder::DeviceLibrary, true, "untouched", true, true},
    {"NeitherFound", Folder::Empty, Folder::Empty, false, "Failed to load (Mobile Device) framework.", false, false},
    {"OnlyDeviceLibraryFound", Folder::DeviceLibrary, Folder::Empty, false,
     "Failed to load (CoreFoundation) framework.", true, false},
    // CoreFoundation is not even tried once the device library is missing.
    {"OnlyCoreFoundationFound", Folder::Empty, Folder::CoreFoundation, false,
     "Failed to load (Mobile Device) framework.", false, false},
    // A file of the right name that does not load is passed over for the next folder.
    {"UnloadableFileInFirstFolder", Folder::Unloadable, Folder::DeviceLibrary, false,
     "Failed to load (CoreFoundation) framework.", true, false},
    // The test runner has no device support folder.
    {"NoVariablesAndNoDeviceSupportFolder", Folder::Unset, Folder::Unset, false,
     "Failed to load (Mobile Device) framework.", false, false},
};

class LoadOutcome : public MobileDeviceFrameworkTest, public ::testing::WithParamInterface<LoadCase>
{
protected:
    QString folder(Folder f) const
    {
        switch (f) {
        case Folder::Unset:
            return QString();
        case Folder::DeviceLibrary:
            return deviceLibraryDir();
        case Folder::CoreFoundation:
            return coreFoundationDir();
        case Folder::Empty:
            return empty.path();
        case Folder::Unloadable:
            return unloadable.path();
        }
        return QString();
    }
};

TEST_P(LoadOutcome, ResultMessageAndLoadedLibraries)
{
    const LoadCase &c = GetParam();
    setInstallDirs(folder(c.deviceDir), folder(c.supportDir));

    QString error = QStringLiteral("untouched");
    EXPECT_EQ(mobiledevice_load_frameworks(error), c.loaded);
    EXPECT_EQ(error, QString::fromLatin1(c.error));
    EXPECT_EQ(mobiledevice_frameworks_loaded(), c.loaded);
    EXPECT_EQ(amd_resolve("AMDeviceConnect") != nullptr, c.deviceLibraryLoaded);
    EXPECT_EQ(cf_resolve("CFRelease") != nullptr, c.coreFoundationLoaded);
}

INSTANTIATE_TEST_SUITE_P(Folders, LoadOutcome, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

// --- resolution by name ----------------------------------------------------

TEST_F(MobileDeviceFrameworkTest, NothingResolvesBeforeLoading)
{
    EXPECT_FALSE(mobiledevice_frameworks_loaded());
    EXPECT_EQ(amd_resolve("AMDeviceConnect"), nullptr);
    EXPECT_EQ(cf_resolve("CFRelease"), nullptr);
    EXPECT_EQ(cf_resolve("kCFBooleanTrue"), nullptr);
}

TEST_F(MobileDeviceFrameworkTest, NamesResolveOnlyInTheirOwnLibrary)
{
    setInstallDirs(deviceLibraryDir(), coreFoundationDir());
    QString error;
    ASSERT_TRUE(mobiledevice_load_frameworks(error)) << error.toStdString();

    struct Case
    {
        void *(*resolve)(const char *);
        const char *name;
        bool found;
    };
    const Case cases[] = {
        {amd_resolve, "AMDeviceNotificationSubscribe", true},
        {amd_resolve, "AMDeviceConnect", true},
        {amd_resolve, "AMDeviceCopyValue", false},
        {amd_resolve, "amdeviceconnect", false},
        {amd_resolve, "CFRelease", false},
        {amd_resolve, "", false},
        {amd_resolve, nullptr, false},
        {cf_resolve, "CFRelease", true},
        {cf_resolve, "kCFBooleanTrue", true},
        {cf_resolve, "kCFBooleanFalse", true},
        {cf_resolve, "kCFTypeArrayCallBacks", false},
        {cf_resolve, "AMDeviceConnect", false},
        {cf_resolve, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(c.resolve(c.name) != nullptr, c.found);
    }
}

TEST_F(MobileDeviceFrameworkTest, ResolvedAddressesAreTheFunctionsAndObjects)
{
    setInstallDirs(deviceLibraryDir(), coreFoundationDir());
    QString error;
    ASSERT_TRUE(mobiledevice_load_frameworks(error)) << error.toStdString();

    const auto connect = reinterpret_cast<Fn>(amd_resolve("AMDeviceConnect"));
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect(nullptr), -402653183);

    // A data symbol resolves to the address of the exported object, which
    // holds the value itself.
    const auto trueValue = static_cast<const void *const *>(cf_resolve("kCFBooleanTrue"));
    const auto falseValue = static_cast<const void *const *>(cf_resolve("kCFBooleanFalse"));
    const auto typeOf = reinterpret_cast<TypeIdFn>(cf_resolve("CFGetTypeID"));
    const auto booleanType = reinterpret_cast<BooleanTypeIdFn>(cf_resolve("CFBooleanGetTypeID"));
    ASSERT_NE(trueValue, nullptr);
    ASSERT_NE(falseValue, nullptr);
    ASSERT_NE(typeOf, nullptr);
    ASSERT_NE(booleanType, nullptr);
    EXPECT_NE(*trueValue, *falseValue);
    EXPECT_EQ(typeOf(*trueValue), booleanType());
    EXPECT_EQ(typeOf(*falseValue), booleanType());
    EXPECT_NE(typeOf(static_cast<const void *>(trueValue)), booleanType());
}

// --- install folders --------------------------------------------------------

TEST_F(MobileDeviceFrameworkTest, ReadInstallDirGivesTheVariableAsWritten)
{
    const struct
    {
        QString value;
        QString expected;
    } cases[] = {
        {QStringLiteral("/opt/Mobile Device Support"), QStringLiteral("/opt/Mobile Device Support")},
        {QStringLiteral(" /padded/ "), QStringLiteral(" /padded/ ")},
        {QStringLiteral("relative/dir"), QStringLiteral("relative/dir")},
        {QStringLiteral("/ünïcode/dir"), QStringLiteral("/ünïcode/dir")},
        {QStringLiteral(""), QStringLiteral("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        setVariable(kMobileDeviceDirVariable, c.value);
        EXPECT_EQ(readInstallDir(kMobileDeviceDirVariable), c.expected);
    }
    qunsetenv(kMobileDeviceDirVariable);
    EXPECT_TRUE(readInstallDir(kMobileDeviceDirVariable).isNull());
    EXPECT_TRUE(readInstallDir(nullptr).isNull());
}

TEST_F(MobileDeviceFrameworkTest, EachFolderIsItsVariablesElseTheDeviceSupportFolder)
{
    ASSERT_FALSE(QFileInfo::exists(deviceSupportFolder()));
    const QString unset; // null: the variable is removed
    const QString current = QDir::currentPath();
    const struct
    {
        const char *name;
        QString deviceDir;
        QString supportDir;
        QString expectedDevice;
        QString expectedSupport;
    } cases[] = {
        {"BothSet", QStringLiteral("/md"), QStringLiteral("/as"), QStringLiteral("/md"), QStringLiteral("/as")},
        {"DeviceUnset", unset, QStringLiteral("/as"), deviceSupportFolder(), QStringLiteral("/as")},
        {"SupportUnset", QStringLiteral("/md"), unset, QStringLiteral("/md"), deviceSupportFolder()},
        {"DeviceEmpty", QStringLiteral(""), QStringLiteral("/as"), deviceSupportFolder(), QStringLiteral("/as")},
        {"BothUnset", unset, unset, deviceSupportFolder(), deviceSupportFolder()},
        // A relative folder is the one the current directory gives it.
        {"Relative", QStringLiteral("rel"), QStringLiteral("a b/c"), current + QStringLiteral("/rel"),
         current + QStringLiteral("/a b/c")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setInstallDirs(c.deviceDir, c.supportDir);
        EXPECT_EQ(installDir(kMobileDeviceDirVariable), c.expectedDevice);
        EXPECT_EQ(installDir(kApplicationSupportDirVariable), c.expectedSupport);
    }
}

TEST_F(MobileDeviceFrameworkTest, AMissingLibraryIsLoggedOnceInTheDynamicLoadersWords)
{
    LogRecorder warnings(QtWarningMsg);
    setInstallDirs(empty.path(), unloadable.path());
    QString error;
    EXPECT_FALSE(mobiledevice_load_frameworks(error));
    ASSERT_EQ(warnings.lines().size(), 1);
    const QString line = warnings.lines().first();
    EXPECT_TRUE(line.startsWith(kFailedMobileDevice)) << line.toStdString();
    // What dlerror() said of each file tried, in the order tried.
    const QString missing = empty.filePath(QStringLiteral("libiTunesMobileDevice.so"))
        + QStringLiteral(": cannot open shared object file: No such file or directory");
    const QString notALibrary = unloadable.filePath(QStringLiteral("libiTunesMobileDevice.so: "));
    EXPECT_TRUE(line.contains(missing)) << line.toStdString();
    EXPECT_GT(line.indexOf(notALibrary), line.indexOf(missing)) << line.toStdString();

    // Later failures, of either library, add nothing to the log.
    EXPECT_FALSE(mobiledevice_load_frameworks(error));
    setInstallDirs(deviceLibraryDir(), empty.path());
    EXPECT_FALSE(mobiledevice_load_frameworks(error));
    EXPECT_EQ(error, kFailedCoreFoundation);
    EXPECT_EQ(warnings.lines().size(), 1);
}

TEST_F(MobileDeviceFrameworkTest, ALibraryIsTakenFromTheFoldersOnly)
{
    // A library of the same name that is already in the process (the dynamic
    // loader would hand it out for a bare name, as it would one on its
    // search path) is not the one in the folders.
    void *outside = dlopen(QFile::encodeName(coreFoundationDir() + QStringLiteral("/libCoreFoundation.so")).constData(),
                           RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(outside, nullptr) << dlerror();
    setInstallDirs(deviceLibraryDir(), empty.path());
    QString error;
    EXPECT_FALSE(mobiledevice_load_frameworks(error));
    EXPECT_EQ(error, kFailedCoreFoundation);
    EXPECT_EQ(cf_resolve("CFRelease"), nullptr);
    dlclose(outside);
}

TEST_F(MobileDeviceFrameworkTest, LoadingChangesNothingInTheEnvironment)
{
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("LD_LIBRARY_PATH", "/opt/lib");
    QString error;
    setInstallDirs(empty.path(), QString());
    EXPECT_FALSE(mobiledevice_load_frameworks(error));
    setInstallDirs(deviceLibraryDir(), coreFoundationDir());
    EXPECT_TRUE(mobiledevice_load_frameworks(error)) << error.toStdString();
    EXPECT_EQ(qEnvironmentVariable("PATH"), QStringLiteral("/usr/bin:/bin"));
    EXPECT_EQ(qEnvironmentVariable("LD_LIBRARY_PATH"), QStringLiteral("/opt/lib"));
}

TEST_F(MobileDeviceFrameworkTest, ALaterCallLoadsWhatWasMissingAndKeepsWhatLoaded)
{
    setInstallDirs(deviceLibraryDir(), empty.path());
    QString error;
    EXPECT_FALSE(mobiledevice_load_frameworks(error));
    EXPECT_EQ(error, kFailedCoreFoundation);
    EXPECT_FALSE(mobiledevice_frameworks_loaded());
    void *const connect = amd_resolve("AMDeviceConnect");
    ASSERT_NE(connect, nullptr);

    // The device library is no longer reachable, but the one already loaded
    // stays loaded.
    setInstallDirs(empty.path(), coreFoundationDir());
    error.clear();
    EXPECT_TRUE(mobiledevice_load_frameworks(error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(mobiledevice_frameworks_loaded());
    EXPECT_EQ(amd_resolve("AMDeviceConnect"), connect);
    EXPECT_NE(cf_resolve("CFRelease"), nullptr);
}

} // namespace
