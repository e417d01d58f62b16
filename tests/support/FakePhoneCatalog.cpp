// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePhoneCatalog.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <stdexcept>

#include "DeviceStackFixture.h"
#include "FileBytes.h"
#include "PhoneSmsDbFiles.h"
#include "SampleBackups.h"

namespace
{

// Where the sms.db lies in a phone's home, which file_relay sends and a
// device backup copies (HomeDomain).
const QString kSmsDb = QStringLiteral("Library/SMS/sms.db");

// One phone kind: its name in a phone description, its system version and build, how the program
// reads its messages, and what its sms.db holds. The last two only feed the summary and the help
// text.
struct Kind
{
    const char *name;
    const char *version;
    const char *build;
    const char *road;
    const char *messages;
};

// kindNamed matches these names exactly, so "iOS9" or "ios9.3" are unknown.
const Kind kKinds[] = {
    {"ios5", "5.1.1", "9B206", "file_relay", "a real iOS 5.1 phone's sms.db and its log (tests/support/real-ios5)"},
    {"ios6", "6.1.3", "10B329", "file_relay", "three conversations"},
    {"ios7", "7.1.2", "11D257", "file_relay", "the phone's own iOS 7 file"},
    {"ios8", "8.4.1", "12H321", "a device backup", "the phone's own iOS 8 file"},
    {"ios9", "9.3.5", "13G36", "a device backup", "the phone's own iOS 9 file, its newest messages in its log"},
    {"ios10", "10.3.3", "14G60", "nothing: the program refuses iOS 10", "the phone's own iOS 9 file"},
};

// Used only by help(). applySetting recognises the same settings through its own comparisons.
const struct
{
    const char *name;
    const char *meaning;
} kSettings[] = {
    {"cloud", "iCloud backup on"},
    {"encrypted", "the phone encrypts its backups"},
    {"locked", "not paired yet, and locked with a passcode"},
    {"untrusted", "not paired yet, and its user does not trust the computer"},
    {"asking", "not paired yet, its trust question unanswered"},
    {"nomcc", "no mobile country code"},
    {"unplugged", "not plugged in when the fake starts"},
    {"leave=TEXT", "unplugged at the first request whose journal line ends with TEXT"},
    {"name=TEXT", "the phone's name"},
};

const Kind *kindNamed(const QString &name)
{
    for (const Kind &kind : kKinds) {
        if (name == QLatin1String(kind.name))
            return &kind;
    }
    return nullptr;
}

// Throws std::invalid_argument with the text, so a bad phone description reaches the caller as an
// exception.
[[noreturn]] void refuse(const QString &text)
{
    throw std::invalid_argument(text.toStdString());
}

// A phone's identifier as phones have them (40 hexadecimal digits), the
// same for the same phone of the same place in every run, so that the
// program finds its cache folder again.
QString udidOf(const QString &kind, int index)
{
    // The hex of a SHA-1 gives 40 lowercase digits. Both index and kind go into the hashed text,
    // so two phones of one kind at different places get different identifiers.
    return QString::fromLatin1(
        QCryptographicHash::hash(QStringLiteral("larkspan fake phone %1 %2").arg(index).arg(kind).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex());
}

void writeMessages(FakePhoneSetup &fake, const Kind &kind, const QString &udid)
{
    // The absolute path of the phone's sms.db in the fake's tree. Only the ios9 branch uses it,
    // and that branch writes the file and its log there itself.
    const QString smsDb = fake.path(udid + QStringLiteral("/var/mobile/") + kSmsDb);
    const QString name = QLatin1String(kind.name);
    if (name == QLatin1String("ios5")) {
        const QString real = QStringLiteral(LARKSPAN_SOURCE_DIR "/tests/support/real-ios5/");
        // Each file is checked just before it is copied, so a missing -wal throws after sms.db has
        // already been written.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            const QString file = real + QStringLiteral("sms.db") + suffix;
            if (!QFileInfo::exists(file))
                throw std::runtime_error("ios5 needs the files of tests/support/real-ios5, which are not there");
            fake.writeHomeFile(udid, kSmsDb + suffix, readWholeFile(file));
        }
    } else if (name == QLatin1String("ios6")) {
        fake.writeHomeFile(udid, kSmsDb, SampleBackups::ios6SmsDb(3));
    } else if (name == QLatin1String("ios7")) {
        fake.writeHomeFile(udid, kSmsDb, SampleBackups::phoneSmsDb(IOS9SmsDbFixture::IOS7));
    } else if (name == QLatin1String("ios8")) {
        fake.writeHomeFile(udid, kSmsDb, SampleBackups::phoneSmsDb(IOS9SmsDbFixture::IOS8));
    } else if (name == QLatin1String("ios9")) {
        PhoneSmsDbFiles::writeWithLog(smsDb, IOS9SmsDbFixture::IOS9, QStringLiteral("msg"), 4, 3);
    } else {
        fake.writeHomeFile(udid, kSmsDb, SampleBackups::phoneSmsDb(IOS9SmsDbFixture::IOS9));
    }
}

void applySetting(QJsonObject &phone, const QString &setting, QString &name)
{
    // "name=A=B" gives the key "name" and the value "A=B", because the value runs from the first
    // "=" to the end.
    const QString key = setting.section(QLatin1Char('='), 0, 0);
    const QString value = setting.section(QLatin1Char('='), 1);
    // valued tells "cloud" from "cloud=", so a bare setting written with "=" is refused, and so
    // are "leave" and "name" without a value.
    const bool valued = setting.contains(QLatin1Char('='));
    if (!valued && setting == QLatin1String("cloud")) {
        setPhoneValue(phone, QStringLiteral("com.apple.mobile.backup"), QStringLiteral("CloudBackupEnabled"), true);
    } else if (!valued && setting == QLatin1String("encrypted")) {
        setPhoneValue(phone, QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt"), true);
    } else if (!valued
               && (setting == QLatin1String("locked") || setting == QLatin1String("untrusted")
                   || setting == QLatin1String("asking"))) {
        // Each way of being unpaired sets paired to false and pair to passcode, denied or pending.
        const char *answer = setting == QLatin1String("locked") ? "passcode"
            : setting == QLatin1String("untrusted")             ? "denied"
                                                                : "pending";
        phone.insert(QStringLiteral("paired"), false);
        phone.insert(QStringLiteral("pair"), QLatin1String(answer));
    } else if (!valued && setting == QLatin1String("nomcc")) {
        setPhoneValue(phone, QString(), QStringLiteral("MobileSubscriberCountryCode"), QString());
    } else if (!valued && setting == QLatin1String("unplugged")) {
        phone.insert(QStringLiteral("attached"), false);
    } else if (valued && key == QLatin1String("leave") && !value.isEmpty()) {
        phone.insert(QStringLiteral("leave_at"), value);
    } else if (valued && key == QLatin1String("name") && !value.isEmpty()) {
        name = value;
        // The name also replaces the caller's copy, so the summary shows it.
        setPhoneValue(phone, QString(), QStringLiteral("DeviceName"), value);
    } else {
        refuse(QStringLiteral("unknown setting \"%1\"").arg(setting));
    }
}

} // namespace

namespace FakePhoneCatalog
{

Phone make(FakePhoneSetup &fake, const QString &phoneName, int index)
{
    // "ios9:cloud,encrypted" gives the kind "ios9". Without a colon, the whole text is the kind.
    const QString kindName = phoneName.section(QLatin1Char(':'), 0, 0);
    const Kind *kind = kindNamed(kindName);
    if (!kind)
        refuse(QStringLiteral("unknown phone \"%1\"").arg(kindName));

    Phone phone;
    phone.udid = udidOf(kindName, index);
    phone.entry = fakePhone(phone.udid, QLatin1String(kind->version), QLatin1String(kind->build));
    // Phones of several kinds are told apart in the program's tree.
    QString name = QStringLiteral("Kim's iPhone, iOS %1").arg(QLatin1String(kind->version));
    setPhoneValue(phone.entry, QString(), QStringLiteral("DeviceName"), name);
    // Settings are applied in order after the default name, so name= overrides it. SkipEmptyParts
    // lets "ios9:" and "ios9:cloud,,encrypted" through.
    const QStringList settings = phoneName.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &setting : settings)
        applySetting(phone.entry, setting, name);
    // Messages are written only after every setting has been accepted, so a refused setting leaves
    // no sms.db behind.
    writeMessages(fake, *kind, phone.udid);
    phone.summary = QStringLiteral("%1: \"%2\", iOS %3, read by %4: %5")
                        .arg(phoneName, name, QLatin1String(kind->version), QLatin1String(kind->road),
                             QLatin1String(kind->messages));
    return phone;
}

QStringList help()
{
    QStringList lines{QStringLiteral("phones:")};
    for (const Kind &kind : kKinds) {
        // leftJustified pads kind names to six characters so the columns line up, and it never
        // cuts a longer name.
        lines << QStringLiteral("  %1  iOS %2, read by %3: %4")
                     .arg(QString::fromLatin1(kind.name).leftJustified(6), QLatin1String(kind.version),
                          QLatin1String(kind.road), QLatin1String(kind.messages));
    }
    lines << QStringLiteral("settings, after a colon and separated by commas (ios9:cloud,encrypted):");
    // Setting names are padded to ten characters, the length of "leave=TEXT".
    for (const auto &setting : kSettings)
        lines << QStringLiteral("  %1  %2")
                     .arg(QString::fromLatin1(setting.name).leftJustified(10), QLatin1String(setting.meaning));
    return lines;
}

} // namespace FakePhoneCatalog
