// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupKeybag.h"

#include <QCoreApplication>
#include <QtEndian>

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include "AesCrypto.h"

namespace
{

// The keybag's own tags, except KEY. unlock inserts KEY into a class entry to hold that class's
// unwrapped key.
const QString kUuid = QStringLiteral("UUID");
const QString kClas = QStringLiteral("CLAS");
const QString kWrap = QStringLiteral("WRAP");
const QString kWpky = QStringLiteral("WPKY");
const QString kIter = QStringLiteral("ITER");
const QString kSalt = QStringLiteral("SALT");
const QString kKey = QStringLiteral("KEY");

// The tags that belong to a class entry rather than to the keybag itself.
bool isClassTag(const QString &tag)
{
    // KTYP and PBKY are kept with the class entry being built but are never read here.
    return tag == kClas || tag == kWrap || tag == kWpky || tag == QLatin1String("KTYP") || tag == QLatin1String("PBKY");
}

bool isNumberTag(const QString &tag)
{
    // These values are read as 32-bit numbers, so the parser marks a shorter one as damage.
    return tag == kClas || tag == kWrap || tag == kIter;
}

// The wrap bit that says a class key is protected by the backup password.
constexpr int kPasswordWrap = 2;
// 40 bytes is a 32-byte key plus the 8-byte integrity block that RFC 3394 wrapping adds.
constexpr int kWrappedClassKeySize = 40;
constexpr int kWrappedFileKeySize = 40;
constexpr int kKeySize = 32;

QString trText(const char *source)
{
    return QCoreApplication::translate("BackupKeybag", source);
}

bool isPasswordWrapped(const BackupKeybag::TagMap &entry)
{
    // A class counts only when it has a wrapped key and bit 2 of its WRAP number is set. For
    // example, WRAP 3 counts and WRAP 1 does not.
    return entry.contains(kWpky) && (BackupKeybag::intValue(entry, kWrap) & kPasswordWrap);
}

} // namespace

BackupKeybag::BackupKeybag(const QByteArray &keybagBytes)
{
    TagMap current;
    const qsizetype size = keybagBytes.size();
    qsizetype pos = 0;
    while (pos < size) {
        // Each item has an 8-byte header: a 4-character tag, then a 4-byte big-endian length. A
        // shorter tail stops the parse and marks the keybag damaged.
        if (size - pos < 8) {
            m_damaged = true;
            break;
        }
        const QString tag = QString::fromLatin1(keybagBytes.constData() + pos, 4);
        const quint32 length = qFromBigEndian<quint32>(keybagBytes.constData() + pos + 4);
        pos += 8;
        // The length is compared as a 64-bit value, so a length near 2^32 cannot wrap around.
        if (length > quint64(size - pos)) {
            m_damaged = true;
            break;
        }
        const QByteArray value = keybagBytes.mid(pos, qsizetype(length));
        pos += qsizetype(length);
        // The short item is still stored and parsing goes on; fault() reports the damage.
        if (isNumberTag(tag) && value.size() < 4)
            m_damaged = true;

        // The first UUID and the first WRAP describe the keybag itself. A later UUID opens a new
        // class entry, and a later WRAP belongs to the current class.
        if ((tag == kUuid || tag == kWrap) && !tags.contains(tag)) {
            tags.insert(tag, value);
        } else if (tag != kUuid) {
            if (isClassTag(tag))
                current.insert(tag, value);
            else
                tags.insert(tag, value);
        } else {
            // The finished entry is filed only if it named its class. An entry without CLAS is
            // dropped.
            if (current.contains(kClas))
                classes.insert(intValue(current, kClas), current);
            current.clear();
            current.insert(tag, value);
        }
        // The entry is re-filed after every item, so the last class is stored with no UUID after
        // it. A repeated CLAS number replaces the earlier entry.
        if (current.contains(kClas))
            classes.insert(intValue(current, kClas), current);
    }
}

int BackupKeybag::intValue(const TagMap &tags, const QString &tag)
{
    const auto it = tags.constFind(tag);
    if (it == tags.constEnd() || it->size() < 4)
        return 0;
    return int(qFromBigEndian<quint32>(it->constData()));
}

QString BackupKeybag::fault() const
{
    if (m_damaged)
        return trText("it is cut short or holds a number of the wrong size");
    const auto iter = tags.constFind(kIter);
    if (iter == tags.constEnd() || iter->size() < 4)
        return trText("it gives no number of key-derivation rounds");
    const quint32 iterations = qFromBigEndian<quint32>(iter->constData());
    // Read as unsigned here, so a huge value is refused rather than taken as negative.
    if (iterations == 0 || iterations > MaxIterations)
        return trText("it asks for %1 rounds of key derivation, where 1 to %2 are supported")
            .arg(iterations)
            .arg(MaxIterations);
    bool protectedByPassword = false;
    // Classes not protected by the password are neither checked nor needed.
    for (const TagMap &entry : classes) {
        if (!isPasswordWrapped(entry))
            continue;
        if (entry.value(kWpky).size() != kWrappedClassKeySize)
            return trText("the wrapped key of protection class %1 has the wrong size").arg(intValue(entry, kClas));
        protectedByPassword = true;
    }
    if (!protectedByPassword)
        return trText("none of its keys is protected by the backup password");
    return QString();
}

bool BackupKeybag::unlock(const QByteArray &password)
{
    if (!fault().isEmpty())
        return false;
    const quint32 iterations = quint32(intValue(tags, kIter));
    const QByteArray salt = tags.value(kSalt);

    // The password key comes from PBKDF2-HMAC-SHA1 (the 1 asks for HMAC) with the keybag's salt.
    // It gives a 32-byte key-encryption key.
    const mbedtls_md_info_t *sha1 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    if (!sha1)
        return false;
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    unsigned char passwordKey[kKeySize];
    int rc = mbedtls_md_setup(&md, sha1, 1);
    if (rc == 0)
        rc = mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char *>(password.constData()),
                                       size_t(password.size()),
                                       reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()),
                                       iterations, kKeySize, passwordKey);
    mbedtls_md_free(&md);
    if (rc != 0)
        return false;
    QByteArray kek(reinterpret_cast<const char *>(passwordKey), kKeySize);
    // Only the stack copy is wiped here; kek is wiped after the loop.
    mbedtls_platform_zeroize(passwordKey, sizeof passwordKey);

    // fault() has seen a class protected by the password, each with a
    // wrapped key of the right size: what fails now is the password.
    bool ok = true;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (!isPasswordWrapped(*it))
            continue;
        // An empty result means the integrity check failed, which here means a wrong password.
        const QByteArray key = aesKeyUnwrap(kek, it->value(kWpky));
        if (key.size() != kKeySize) {
            ok = false;
            break;
        }
        // Keys unwrapped before a failing class remain stored even though unlock returns false.
        it->insert(kKey, key);
    }
    mbedtls_platform_zeroize(kek.data(), size_t(kek.size()));
    return ok;
}

QByteArray BackupKeybag::unwrapKeyForClass(int protectionClass, const QByteArray &wrappedKey) const
{
    if (wrappedKey.size() != kWrappedFileKeySize)
        return QByteArray();
    const auto entry = classes.constFind(protectionClass);
    if (entry == classes.constEnd())
        return QByteArray();
    // KEY exists only after unlock unwrapped this class's key, so a locked keybag yields empty
    // results.
    const auto key = entry->constFind(kKey);
    if (key == entry->constEnd())
        return QByteArray();
    return aesKeyUnwrap(*key, wrappedKey);
}
