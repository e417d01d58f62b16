// SPDX-License-Identifier: GPL-3.0-or-later
#include "IOSDevice.h"

#include "AppFolders.h"
#include "Lockdown.h"
#include "PrivateFiles.h"
#include "SafePath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <stdexcept>

namespace
{

// An identifier as an error shows it: a device may send one of any length.
QString shownIdentifier(const QString &id)
{
    // Cuts the identifier to 64 characters and escapes it for HTML: an identifier of 100
    // characters shows its first 64 followed by "...".
    constexpr qsizetype kShown = 64;
    return id.size() > kShown ? id.left(kShown).toHtmlEscaped() + QStringLiteral("...") : id.toHtmlEscaped();
}

// One number of a version: one too large to hold is a version newer than
// any there is, not the version 0.
int versionNumber(const QString &digits)
{
    // The pattern hands over digits only, so a failed toInt here means the number is too large:
    // "99999999999" gives INT_MAX.
    bool held = false;
    const int number = digits.toInt(&held);
    return held ? number : std::numeric_limits<int>::max();
}

} // namespace

QDir IOSDevice::cacheDir() const
{
    // The identifier comes from the device (or from a folder name), so it
    // must name exactly one entry of ios_cache and nothing above or below it.
    if (!isSafePathComponent(uniqueDeviceId) || !fitsFolderEntry(uniqueDeviceId)) {
        const QString message =
            QCoreApplication::translate("IOSDevice", "The device identifier \"%1\" cannot name a cache folder.")
                .arg(shownIdentifier(uniqueDeviceId));
        throw std::runtime_error(message.toUtf8().toStdString());
    }
    const QDir dir(appDataDir().filePath(QStringLiteral("ios_cache/") + uniqueDeviceId));
    // It keeps copies of the device's messages: made for the user alone.
    if (!QFileInfo(dir.path()).isDir())
        makePrivateDir(dir.path());
    return dir;
}

QList<int> IOSDevice::versionNumbers() const
{
    // The optional leading dot lets each run of digits match on its own: "6.1.3" gives 6, 1, 3,
    // and "10.3b" gives 10, 3, with letters skipped.
    static const QRegularExpression number(QStringLiteral("\\.?(\\d+)"));
    QList<int> numbers;
    QRegularExpressionMatchIterator it = number.globalMatch(productVersion);
    while (it.hasNext())
        numbers.append(versionNumber(it.next().captured(1)));
    return numbers;
}

void IOSDevice::checkBackupReadable() const
{
    const QList<int> numbers = versionNumbers();
    // A version with no digits, and any major number below 10, is let through: "9.3.5" returns,
    // while "10.0" throws.
    if (numbers.isEmpty() || numbers.first() < 10)
        return;
    const QString message =
        QCoreApplication::translate("IOSDevice",
                                    "This iPhone runs iOS %1. The messages of iOS 10 and later cannot be read: "
                                    "their backups list the phone's files in Manifest.db, which this program "
                                    "does not read (it reads the Manifest.mbdb of iOS 5 to 9).")
            .arg(productVersion.toHtmlEscaped());
    throw std::runtime_error(message.toUtf8().toStdString());
}

IOSDevice::BackupBlock IOSDevice::checkBackupSettings(bool checkCloud, bool checkEncrypt) const
{
    CFType settings;
    try {
        // A single empty key reads the whole backup domain as one dictionary.
        const QList<CFType> values =
            mobiledevice_copy_values(handle, {QString()}, QStringLiteral("com.apple.mobile.backup"));
        if (!values.isEmpty())
            settings = values.first();
    } catch (const std::exception &) {
        // A device that cannot be asked, such as one with no framework or a failed session, is
        // treated as having no block rather than as an error.
        return BackupBlock::None;
    }
    if (!settings.ref())
        return BackupBlock::None;
    // Cloud backup is checked first, so a device with both settings on reports only CloudBackupOn.
    // An absent or unreadable flag counts as off.
    if (checkCloud && settings.value(QStringLiteral("CloudBackupEnabled")).toBool(false))
        return BackupBlock::CloudBackupOn;
    if (checkEncrypt && settings.value(QStringLiteral("WillEncrypt")).toBool(false))
        return BackupBlock::BackupEncrypted;
    return BackupBlock::None;
}

QString IOSDevice::backupBlockWarning(BackupBlock block)
{
    const auto warning = [](const QString &text, const char *picture) {
        // The text, then the picture from the program's resources, as rich text.
        return QStringLiteral("%1<br/><br/><img src=\"%2\"/>").arg(text, QLatin1String(picture));
    };
    switch (block) {
    case BackupBlock::CloudBackupOn:
        return warning(QCoreApplication::translate("IOSDevice",
                                                   "Failed to transfer data to device. Please turn off iCloud backup "
                                                   "on your iPhone to try again."),
                       ":res/close_icloudbk.jpg");
    case BackupBlock::BackupEncrypted:
        return warning(QCoreApplication::translate("IOSDevice",
                                                   "Failed to transfer data to device. Your iTunes backup is "
                                                   "encrypted. Please run iTunes on computer and then uncheck "
                                                   "\"Encrypt iPhone backup\" option to try again."),
                       ":res/close_itunesbkenc.jpg");
    case BackupBlock::None:
        break;
    }
    // None, and any value outside the enum, gives an empty string.
    return QString();
}
