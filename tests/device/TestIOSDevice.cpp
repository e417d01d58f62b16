// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <type_traits>

#include "AppFolders.h"
#include "IOSDevice.h"
#include "PrivateModes.h"

namespace
{

// The virtual destructor lets a derived record be deleted through an IOSDevice pointer; copying is
// checked below to give independent records.
static_assert(std::has_virtual_destructor_v<IOSDevice>);
static_assert(std::is_copy_constructible_v<IOSDevice> && std::is_copy_assignable_v<IOSDevice>);

IOSDevice sampleDevice()
{
    IOSDevice d;
    d.deviceName = QStringLiteral("Kim's phone");
    d.uniqueDeviceId = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c");
    d.mobileSubscriberCountryCode = QStringLiteral("262");
    d.productVersion = QStringLiteral("6.1.3");
    d.productType = QStringLiteral("iPhone5,2");
    // An arbitrary pointer value; these tests only compare and copy it, never use it as a device.
    d.handle = DeviceHandle(reinterpret_cast<void *>(0x1234));
    return d;
}

QString iosCachePath()
{
    // cacheDir is expected to place each device's folder directly inside this folder, named by its
    // unique id.
    return appDataDir().filePath(QStringLiteral("ios_cache"));
}

QStringList entriesOf(const QString &folder)
{
    // Hidden entries are included so that a folder such as ".hidden" counts, while "." and ".."
    // are left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(IOSDeviceTest, ANewRecordHoldsNothing)
{
    // A fresh record holds null strings, not just empty ones, a null handle and no version
    // numbers.
    const IOSDevice d;
    EXPECT_TRUE(d.deviceName.isNull());
    EXPECT_TRUE(d.uniqueDeviceId.isNull());
    EXPECT_TRUE(d.mobileSubscriberCountryCode.isNull());
    EXPECT_TRUE(d.productVersion.isNull());
    EXPECT_TRUE(d.productType.isNull());
    EXPECT_TRUE(d.handle.isNull());
    EXPECT_TRUE(d.versionNumbers().isEmpty());
}

TEST(IOSDeviceTest, CopiesAreIndependent)
{
    const IOSDevice original = sampleDevice();
    IOSDevice copied(original);
    IOSDevice assigned;
    assigned = original;

    // Each copy is changed in a different way, including the in-place write to productVersion[0],
    // which detaches the implicitly shared QString; the original must still match a fresh sample
    // afterwards.
    for (IOSDevice *d : {&copied, &assigned}) {
        EXPECT_EQ(d->deviceName, original.deviceName);
        EXPECT_EQ(d->uniqueDeviceId, original.uniqueDeviceId);
        EXPECT_EQ(d->mobileSubscriberCountryCode, original.mobileSubscriberCountryCode);
        EXPECT_EQ(d->productVersion, original.productVersion);
        EXPECT_EQ(d->productType, original.productType);
        EXPECT_EQ(d->handle, original.handle);
        d->deviceName.append(QStringLiteral(" (changed)"));
        d->uniqueDeviceId = QStringLiteral("other");
        d->mobileSubscriberCountryCode.clear();
        d->productVersion[0] = QLatin1Char('7');
        d->productType = QString();
        d->handle = DeviceHandle();
    }

    const IOSDevice expected = sampleDevice();
    EXPECT_EQ(original.deviceName, expected.deviceName);
    EXPECT_EQ(original.uniqueDeviceId, expected.uniqueDeviceId);
    EXPECT_EQ(original.mobileSubscriberCountryCode, expected.mobileSubscriberCountryCode);
    EXPECT_EQ(original.productVersion, expected.productVersion);
    EXPECT_EQ(original.productType, expected.productType);
    EXPECT_EQ(original.handle, expected.handle);
    // Only the first character of the copy changed, so "6.1.3" became "7.1.3".
    EXPECT_EQ(copied.productVersion, QStringLiteral("7.1.3"));
}

TEST(IOSDeviceTest, VersionNumbersAreTheNumbersInOrder)
{
    // Every run of digits becomes one number, in order: anything else only separates them, leading
    // zeros drop ("8.04" gives 8 and 4), empty runs are skipped ("1..2" gives 1 and 2) and text
    // without digits gives no numbers.
    const struct
    {
        QString version;
        QList<int> numbers;
    } cases[] = {
        {QStringLiteral("6.1.3"), {6, 1, 3}},
        {QStringLiteral("7.0"), {7, 0}},
        {QStringLiteral("10.3"), {10, 3}},
        {QStringLiteral("5"), {5}},
        {QStringLiteral("8.04"), {8, 4}},
        {QStringLiteral("9.3 beta 2"), {9, 3, 2}},
        {QStringLiteral("1..2"), {1, 2}},
        // Too large to hold: newer than any version, not version 0.
        {QStringLiteral("9999999999.1"), {std::numeric_limits<int>::max(), 1}},
        {QStringLiteral("beta"), {}},
        {QStringLiteral(""), {}},
        {QString(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        IOSDevice d;
        d.productVersion = c.version;
        EXPECT_EQ(d.versionNumbers(), c.numbers);
    }
}

TEST(IOSDeviceTest, BackupsFromIOS10OnAreRefusedByName)
{
    // From iOS 10 on a backup lists its files in Manifest.db, which is not read.
    const struct
    {
        const char *version;
        bool readable;
    } cases[] = {{"4.3.5", true},   {"9.3.5", true},        {"", true}, {"beta", true}, {"10.0.2", false},
                 {"12.5.7", false}, {"9999999999.1", false}};
    // Refusal is decided by the first number: 10 and above are refused, and a version with no
    // numbers, empty or "beta", is let through; "9999999999.1" holds INT_MAX first and so counts
    // as newer.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        IOSDevice d = sampleDevice();
        d.productVersion = QString::fromLatin1(c.version);
        QString thrown;
        try {
            d.checkBackupReadable();
        } catch (const std::runtime_error &e) {
            thrown = QString::fromUtf8(e.what());
        }
        // An empty message means nothing was thrown, and a refusal must name the iOS version as
        // given and Manifest.db.
        EXPECT_EQ(thrown.isEmpty(), c.readable) << thrown.toStdString();
        if (!c.readable) {
            EXPECT_TRUE(thrown.contains(QStringLiteral("iOS %1").arg(d.productVersion))) << thrown.toStdString();
            EXPECT_TRUE(thrown.contains(QLatin1String("Manifest.db"))) << thrown.toStdString();
        }
    }
}

TEST(IOSDeviceTest, TwoDevicesHaveTheirOwnCacheFolders)
{
    // The cache root must not exist beforehand, so the two cacheDir calls below are what create
    // it.
    ASSERT_FALSE(QFileInfo::exists(iosCachePath()));
    IOSDevice first = sampleDevice();
    IOSDevice second = sampleDevice();
    second.uniqueDeviceId = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678");

    // Each call creates the device's folder as well as returning it.
    const QDir a = first.cacheDir();
    const QDir b = second.cacheDir();
    EXPECT_EQ(a.absolutePath(), iosCachePath() + QLatin1Char('/') + first.uniqueDeviceId);
    EXPECT_EQ(b.absolutePath(), iosCachePath() + QLatin1Char('/') + second.uniqueDeviceId);
    EXPECT_TRUE(a.exists());
    EXPECT_TRUE(b.exists());
    QStringList expected{first.uniqueDeviceId, second.uniqueDeviceId};
    expected.sort();
    EXPECT_EQ(entriesOf(iosCachePath()), expected);
    // notPrivateEntries must report nothing for the cache root after both folders were made.
    EXPECT_EQ(notPrivateEntries(iosCachePath()), "");

    // Asking again finds the same folder and keeps what it holds.
    QFile kept(a.filePath(QStringLiteral("kept")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    // A second call returns the same folder and leaves the file made in it in place.
    EXPECT_EQ(first.cacheDir().absolutePath(), a.absolutePath());
    EXPECT_TRUE(QFileInfo::exists(a.filePath(QStringLiteral("kept"))));
}

TEST(IOSDeviceTest, UnusualButSingleFolderNamesAreAccepted)
{
    // Each id names a single path component: "..." is neither "." nor "..", and 255 characters are
    // accepted where 256 are refused below.
    for (const QString &id : {QStringLiteral("..."), QStringLiteral(".hidden"), QStringLiteral("name with spaces"),
                              QStringLiteral("ünïcödé"), QString(255, QLatin1Char('a'))}) {
        SCOPED_TRACE(id.toStdString());
        IOSDevice d;
        d.uniqueDeviceId = id;
        const QDir dir = d.cacheDir();
        EXPECT_EQ(dir.dirName(), id);
        // The folder's parent must be the cache root itself, so the id cannot have moved it
        // elsewhere.
        EXPECT_EQ(QFileInfo(dir.absolutePath()).absolutePath(), iosCachePath());
        EXPECT_TRUE(dir.exists());
    }
}

TEST(IOSDeviceTest, IdentifiersThatDoNotNameOneFolderAreRefused)
{
    const QString appData = appDataDir().absolutePath();
    const QStringList before = entriesOf(appData);
    // Refused: null or empty ids, "." and "..", anything with a slash or a backslash, a NUL
    // character, and names longer than 255 characters.
    const QString ids[] = {
        QString(),
        QStringLiteral(""),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral("../escaped"),
        QStringLiteral("../../escaped"),
        QStringLiteral("a/b"),
        QStringLiteral("trailing/"),
        QStringLiteral("/absolute/path"),
        QStringLiteral("back\\slash"),
        QString(QStringLiteral("nul%1byte")).arg(QChar(0)),
        // Longer than a folder's name can be.
        QString(256, QLatin1Char('a')),
        QString(1 << 20, QLatin1Char('a')),
    };
    for (const QString &id : ids) {
        // Only the first 300 characters go into the trace, so the megabyte-long ids do not flood
        // the output.
        SCOPED_TRACE(id.left(300).toStdString());
        IOSDevice d = sampleDevice();
        d.uniqueDeviceId = id;
        EXPECT_THROW(d.cacheDir(), std::runtime_error);
    }
    // Nothing was created, neither inside the application-data folder nor beside it.
    EXPECT_EQ(entriesOf(appData), before);
    // "escaped" beside the application-data folder is where the "../../escaped" id would have led.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(appData).absolutePath() + QStringLiteral("/escaped")));
}

TEST(IOSDeviceTest, RefusalNamesTheIdentifierAsEscapedText)
{
    // The id is cut to its first 64 characters and escaped afterwards: "<b>" plus 61 a's is 64,
    // shown as "&lt;b&gt;" and 61 a's followed by "..."; the first id has 11 characters and is
    // shown whole.
    const struct
    {
        QString id;
        QString shown;
    } cases[] = {
        {QStringLiteral("<b>x</b>/.."), QStringLiteral("&lt;b&gt;x&lt;/b&gt;/..")},
        // A megabyte is named by its start.
        {QStringLiteral("<b>") + QString(1 << 20, QLatin1Char('a')),
         QStringLiteral("&lt;b&gt;") + QString(61, QLatin1Char('a')) + QStringLiteral("...")},
    };
    for (const auto &c : cases) {
        IOSDevice d;
        d.uniqueDeviceId = c.id;
        try {
            d.cacheDir();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("The device identifier \"%1\" cannot name a cache folder.").arg(c.shown));
        }
    }
}

// With a file at the ios_cache path no device folder can be made, yet cacheDir neither throws nor
// returns a different path.
TEST(IOSDeviceTest, TheFolderIsReturnedEvenWhenItCannotBeCreated)
{
    // A file where the ios_cache folder belongs blocks every device folder.
    QFile blocker(iosCachePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const IOSDevice d = sampleDevice();
    QDir dir;
    ASSERT_NO_THROW(dir = d.cacheDir());
    EXPECT_EQ(dir.absolutePath(), iosCachePath() + QLatin1Char('/') + d.uniqueDeviceId);
    EXPECT_FALSE(dir.exists());
}

} // namespace

// --- backup settings, against the fake phone --------------------------------

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextDocument>

#include "DeviceStackFixture.h"
#include "ThreadedSuite.h"

namespace
{

// The warnings are compared character for character; both are rich text that end in a picture
// taken from the program's resources.
const QString kCloudWarning =
    QStringLiteral("Failed to transfer data to device. Please turn off iCloud backup on your iPhone to "
                   "try again.<br/><br/><img src=\":res/close_icloudbk.jpg\"/>");
const QString kEncryptWarning =
    QStringLiteral("Failed to transfer data to device. Your iTunes backup is encrypted. Please run iTunes on computer "
                   "and then uncheck "
                   "\"Encrypt iPhone backup\" option to try again.<br/><br/><img src=\":res/close_itunesbkenc.jpg\"/>");

QJsonObject settingsDevice(const char *id, const QJsonValue &cloud, const QJsonValue &encrypt,
                           const char *session = "accept")
{
    // A null value leaves its key out, and with both left out the phone has no backup domain at
    // all.
    QJsonObject backup;
    if (!cloud.isNull())
        backup.insert("CloudBackupEnabled", cloud);
    if (!encrypt.isNull())
        backup.insert("WillEncrypt", encrypt);
    QJsonObject values{{"", QJsonObject{{"UniqueDeviceID", id}}}};
    if (!backup.isEmpty())
        values.insert("com.apple.mobile.backup", backup);
    // The session field says whether the fake accepts or refuses a session with this phone.
    return QJsonObject{{"udid", id}, {"values", values}, {"session", session}};
}

class IOSDeviceBackupSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Seven phones, differing in which backup settings they hold, their value types and
        // whether a session opens.
        const QList<DeviceHandle> arrived = startFakePhones(fake,
                                                            QJsonArray{
                                                                settingsDevice("both", true, true),
                                                                settingsDevice("cloud", true, false),
                                                                settingsDevice("encrypt", false, true),
                                                                settingsDevice("none", false, false),
                                                                settingsDevice("nodomain", QJsonValue(), QJsonValue()),
                                                                settingsDevice("broken", true, true, "refuse"),
                                                                settingsDevice("numbers", 1, 1),
                                                            },
                                                            receiver);
        ASSERT_EQ(arrived.size(), 7);
        const char *ids[] = {"both", "cloud", "encrypt", "none", "nodomain", "broken", "numbers"};
        // Handles are keyed by the same ids, relying on the phones arriving in the order of the
        // array.
        for (int i = 0; i < 7; ++i)
            handles.insert(QLatin1String(ids[i]), arrived[i]);
    }

    FakePhoneSetup fake;
    DeviceReceiver receiver;
    QHash<QString, DeviceHandle> handles;
};

LARKSPAN_THREADED_SUITE(IOSDeviceBackupSettingsTest);

TEST_F(IOSDeviceBackupSettingsTest, TheFirstSettingThatIsOnAndAskedForIsNamedWithItsWarning)
{
    using Block = IOSDevice::BackupBlock;
    // The cloud setting is checked before encryption, and each only when asked for; only a boolean
    // true counts as on, and a phone that refuses the session reports nothing.
    const struct
    {
        const char *device;
        bool checkCloud;
        bool checkEncrypt;
        Block block;
        QString warning;
    } cases[] = {
        {"both", true, true, Block::CloudBackupOn, kCloudWarning}, // only the first setting found is named
        {"both", false, true, Block::BackupEncrypted, kEncryptWarning},
        {"both", false, false, Block::None, QString()},
        {"cloud", true, false, Block::CloudBackupOn, kCloudWarning},
        {"cloud", false, true, Block::None, QString()},
        {"encrypt", true, false, Block::None, QString()}, // reading messages checks the cloud only
        {"encrypt", true, true, Block::BackupEncrypted, kEncryptWarning},
        {"none", true, true, Block::None, QString()},
        {"nodomain", true, true, Block::None, QString()},
        {"broken", true, true, Block::None, QString()},  // no session, no check
        {"numbers", true, true, Block::None, QString()}, // only booleans say "on"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.checkCloud ? " cloud" : "") + (c.checkEncrypt ? " encrypt" : ""));
        IOSDevice d;
        d.uniqueDeviceId = QLatin1String(c.device);
        d.handle = handles.value(QLatin1String(c.device));
        const Block block = d.checkBackupSettings(c.checkCloud, c.checkEncrypt);
        EXPECT_EQ(int(block), int(c.block));
        EXPECT_EQ(IOSDevice::backupBlockWarning(block), c.warning);
    }
}

TEST(IOSDeviceBackupPicturesTest, ThePicturesOfTheWarningsLoad)
{
    for (const QString &warning : {kCloudWarning, kEncryptWarning}) {
        // The picture's path is the second-to-last section between double quotes: in
        // ...src=":res/close_icloudbk.jpg"/> the last section is "/>" and the one before it is the
        // path.
        const QString source = warning.section(QLatin1Char('"'), -2, -2);
        SCOPED_TRACE(source.toStdString());
        // The picture must load from the program's resources under that name.
        EXPECT_FALSE(QImage(source).isNull());
        // The rich text of the box finds the picture by that name.
        QTextDocument document;
        document.setHtml(warning);
        const QVariant picture = document.resource(QTextDocument::ImageResource, QUrl(source));
        // The document resolves the same name in its own way, as a message box showing this text
        // would.
        EXPECT_TRUE(picture.isValid());
    }
}

} // namespace
