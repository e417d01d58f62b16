// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupGenerator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>

#include <cstring>
#include <stdexcept>

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <plist/plist.h>

#include "FileBytes.h"

namespace
{

// Draws each byte from rng in turn, so the same seed and the same order of calls give the same
// bytes.
QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray out(n, '\0');
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}

// Little-endian, unlike the be* helpers: 0x01020304 becomes 04 03 02 01.
QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(v >> (8 * i));
    return out;
}

// Only the top four bits of the 16-bit mode are compared, so permission bits in a mode do not
// change the outcome.
bool isFolder(quint16 mode)
{
    return (mode & 0xF000) == 0x4000;
}

bool isLink(quint16 mode)
{
    return (mode & 0xF000) == 0xA000;
}

QByteArray manifestPlist(const BackupGenerator::Options &o, const QByteArray &keybag)
{
    plist_t root = plist_new_dict();
    plist_t lockdown = plist_new_dict();
    plist_dict_set_item(lockdown, "UniqueDeviceID", plist_new_string(o.uniqueId.toUtf8().constData()));
    plist_dict_set_item(lockdown, "DeviceName", plist_new_string(o.deviceName.toUtf8().constData()));
    plist_dict_set_item(lockdown, "ProductType", plist_new_string(o.productType.toUtf8().constData()));
    plist_dict_set_item(lockdown, "ProductVersion", plist_new_string(o.productVersion.toUtf8().constData()));
    plist_dict_set_item(lockdown, "SerialNumber", plist_new_string(o.serialNumber.toUtf8().constData()));
    plist_dict_set_item(root, "Lockdown", lockdown);
    // Plist dates count seconds from 2001-01-01 UTC, so a date of 2001-01-02 gives 86400. The
    // count is cut to 32 bits.
    const QDateTime plistEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    plist_dict_set_item(root, "Date", plist_new_date(int32_t(plistEpoch.secsTo(o.date)), 0));
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(o.encrypted ? 1 : 0));
    plist_dict_set_item(root, "WasPasscodeSet", plist_new_bool(0));
    // The keybag is included only for encrypted backups; write passes empty bytes otherwise.
    if (o.encrypted)
        plist_dict_set_item(root, "BackupKeyBag", plist_new_data(keybag.constData(), uint64_t(keybag.size())));
    plist_dict_set_item(root, "Applications", plist_new_dict());

    // libplist allocates the serialized bytes, which are copied into a QByteArray before being
    // freed with the matching free call. Freeing root also frees the dictionaries that were set
    // into it.
    char *out = nullptr;
    uint32_t length = 0;
    QByteArray bytes;
    if (o.binaryPlist) {
        plist_to_bin(root, &out, &length);
        bytes = QByteArray(out, int(length));
        plist_to_bin_free(out);
    } else {
        plist_to_xml(root, &out, &length);
        bytes = QByteArray(out, int(length));
        plist_to_xml_free(out);
    }
    plist_free(root);
    return bytes;
}

} // namespace

BackupGenerator::File BackupGenerator::file(const QString &domain, const QString &path, const QByteArray &content,
                                            quint8 protectionClass)
{
    File f;
    f.domain = domain;
    f.path = path;
    f.content = content;
    f.protectionClass = protectionClass;
    return f;
}

BackupGenerator::File BackupGenerator::folder(const QString &domain, const QString &path)
{
    File f;
    f.domain = domain;
    f.path = path;
    f.mode = FolderMode;
    return f;
}

BackupGenerator::File BackupGenerator::link(const QString &domain, const QString &path, const QByteArray &target)
{
    File f;
    f.domain = domain;
    f.path = path;
    f.mode = LinkMode;
    f.linkTarget = target;
    return f;
}

QList<BackupGenerator::KeyClass> BackupGenerator::defaultClasses()
{
    QList<KeyClass> classes;
    // Eleven classes numbered 1 to 11, each with wrap 2, so makeKeybag wraps every one of them
    // with the password key.
    for (int c = 1; c <= 11; ++c)
        classes.append({c, 2});
    return classes;
}

QByteArray BackupGenerator::be16(quint16 v)
{
    QByteArray out(2, '\0');
    out[0] = char(v >> 8);
    out[1] = char(v);
    return out;
}

QByteArray BackupGenerator::be32(quint32 v)
{
    // Big-endian, built from two halves: be32(0x00010002) gives 00 01 00 02.
    return be16(quint16(v >> 16)) + be16(quint16(v));
}

QByteArray BackupGenerator::be64(quint64 v)
{
    return be32(quint32(v >> 32)) + be32(quint32(v));
}

QByteArray BackupGenerator::keybagItem(const char *tag, const QByteArray &value)
{
    if (std::strlen(tag) != 4)
        throw std::invalid_argument("keybag tags have four letters");
    // Each item is the four-letter tag, a big-endian 32-bit length, then the value. For example,
    // keybagItem("VERS", be32(3)) is 12 bytes long.
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

QByteArray BackupGenerator::pbkdf2Sha1(const QByteArray &password, const QByteArray &salt, quint32 iterations)
{
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    unsigned char key[32];
    // The final argument 1 asks for an HMAC context, which the PBKDF2 call needs. The derived key
    // is always 32 bytes.
    int rc = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1);
    if (rc == 0)
        rc = mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char *>(password.constData()),
                                       size_t(password.size()),
                                       reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()),
                                       iterations, sizeof key, key);
    // The context is freed on both the success and failure paths before any throw.
    mbedtls_md_free(&md);
    if (rc != 0)
        throw std::runtime_error("PBKDF2 failed");
    return QByteArray(reinterpret_cast<const char *>(key), sizeof key);
}

QByteArray BackupGenerator::rfc3394Wrap(const QByteArray &kek, const QByteArray &keyData)
{
    // The key data must be whole 8-byte words, at least two of them. A 32-byte class or file key
    // gives n = 4.
    if (keyData.size() < 16 || keyData.size() % 8 != 0)
        throw std::invalid_argument("key data must be two or more 64-bit words");
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    // The key-encryption key's length sets the AES key size in bits. A length that AES rejects
    // frees the context and throws.
    if (mbedtls_aes_setkey_enc(&ctx, reinterpret_cast<const unsigned char *>(kek.constData()), unsigned(kek.size() * 8))
        != 0) {
        mbedtls_aes_free(&ctx);
        throw std::invalid_argument("bad key-encryption key");
    }
    const int n = keyData.size() / 8;
    // a starts at the wrapping scheme's fixed initial value, and r holds the n words of key data.
    QByteArray a(8, char(0xA6));
    QList<QByteArray> r;
    for (int i = 0; i < n; ++i)
        r.append(keyData.mid(8 * i, 8));
    // Six rounds over n words. Each step encrypts a together with one word, XORs the step counter
    // t = n*j + i into the top half and stores the bottom half back. For n = 4, t runs from 1 to
    // 24, and the output (a followed by r) is 40 bytes for a 32-byte key.
    for (int j = 0; j <= 5; ++j) {
        for (int i = 1; i <= n; ++i) {
            QByteArray in = a + r[i - 1];
            unsigned char b[16];
            mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, reinterpret_cast<const unsigned char *>(in.constData()),
                                  b);
            const quint64 t = quint64(n) * quint64(j) + quint64(i);
            a = QByteArray(reinterpret_cast<const char *>(b), 8);
            const QByteArray tb = be64(t);
            for (int k = 0; k < 8; ++k)
                a[k] = char(a[k] ^ tb[k]);
            r[i - 1] = QByteArray(reinterpret_cast<const char *>(b) + 8, 8);
        }
    }
    mbedtls_aes_free(&ctx);
    QByteArray out = a;
    for (const QByteArray &w : r)
        out += w;
    return out;
}

QByteArray BackupGenerator::encryptContents(const QByteArray &key, const QByteArray &plain)
{
    // Padding is always added, and pad runs from 1 to 16. So 16 bytes of input gain a whole block
    // of 0x10 bytes and become 32, and empty input becomes 16 bytes.
    const int pad = 16 - plain.size() % 16;
    return encryptBlocks(key, plain + QByteArray(pad, char(pad)));
}

QByteArray BackupGenerator::encryptBlocks(const QByteArray &key, const QByteArray &plain)
{
    // Without padding, the caller must supply whole 16-byte blocks. Empty input returns empty
    // output without touching AES.
    if (plain.size() % 16 != 0)
        throw std::invalid_argument("unpadded contents must be whole cipher blocks");
    QByteArray out(plain.size(), '\0');
    if (plain.isEmpty())
        return out;
    // The IV starts at zeros on each call, and the key is read as 256 bits, so key must hold 32
    // bytes.
    unsigned char iv[16] = {};
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    mbedtls_aes_setkey_enc(&ctx, reinterpret_cast<const unsigned char *>(key.constData()), 256);
    mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, size_t(plain.size()), iv,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          reinterpret_cast<unsigned char *>(out.data()));
    mbedtls_aes_free(&ctx);
    return out;
}

QString BackupGenerator::storedName(const QString &domain, const QString &path)
{
    // The stored name is the 40-character lowercase hex SHA-1 of the UTF-8 text domain, hyphen,
    // path. write uses it both as the data file's name and in fileIds.
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + "-" + path).toUtf8(), QCryptographicHash::Sha1).toHex());
}

QByteArray BackupGenerator::mbdbHeader()
{
    return QByteArray("mbdb\x05\x00", 6);
}

QByteArray BackupGenerator::mbdbString(const std::optional<QByteArray> &s)
{
    // An absent string is written as length 0xFFFF with no bytes. Real lengths stop at 0xFFFE, so
    // the two cases cannot be confused, and an empty string is written as length 0.
    if (!s)
        return be16(0xFFFF);
    if (s->size() > 0xFFFE)
        throw std::invalid_argument("string too long for Manifest.mbdb");
    return be16(quint16(s->size())) + *s;
}

QByteArray BackupGenerator::mbdbRecord(const MbdbEntry &e)
{
    // The property count is stored in one byte, hence the limit of 255.
    if (e.properties.size() > 255)
        throw std::invalid_argument("too many properties");
    // The record layout follows exactly this order: five strings, mode, inode, user and group ids,
    // three times, size, class byte, property count, then each name and value.
    QByteArray out = mbdbString(e.domain) + mbdbString(e.path) + mbdbString(e.linkTarget) + mbdbString(e.dataHash)
        + mbdbString(e.encryptionKey);
    out += be16(e.mode) + be64(e.inode) + be32(e.userId) + be32(e.groupId) + be32(e.mtime) + be32(e.atime)
        + be32(e.ctime) + be64(e.size);
    out += char(e.protectionClass);
    out += char(e.properties.size());
    for (const auto &p : e.properties)
        out += mbdbString(p.first) + mbdbString(p.second);
    return out;
}

BackupGenerator::Keybag BackupGenerator::makeKeybag(const QByteArray &password, const QList<KeyClass> &classes,
                                                    quint32 iterations, quint32 seed)
{
    // All randomness comes from one generator seeded with seed, in draw order: salt, other key,
    // the bag's UUID and HMCK, then for each class its key and then its UUID. Reordering the draws
    // changes every later value for the same seed.
    QRandomGenerator rng(seed);
    Keybag kb;
    kb.salt = randomBytes(rng, 20);
    const QByteArray passwordKey = pbkdf2Sha1(password, kb.salt, iterations);
    const QByteArray otherKey = randomBytes(rng, 32); // stands for the device's own key

    kb.bytes = keybagItem("VERS", be32(3)) + keybagItem("TYPE", be32(1)) + keybagItem("UUID", randomBytes(rng, 16))
        + keybagItem("HMCK", randomBytes(rng, 40)) + keybagItem("WRAP", be32(0)) + keybagItem("SALT", kb.salt)
        + keybagItem("ITER", be32(iterations));
    for (const KeyClass &c : classes) {
        const QByteArray classKey = randomBytes(rng, 32);
        // classKeys keeps the unwrapped keys by class number; write looks up file classes there.
        kb.classKeys.insert(c.number, classKey);
        // Wrap bit 2 selects the password-derived key. Without it, the class key is wrapped with
        // otherKey, which is not kept anywhere outside this function.
        const QByteArray wpky = rfc3394Wrap((c.wrap & 2) ? passwordKey : otherKey, classKey);
        kb.bytes += keybagItem("UUID", randomBytes(rng, 16)) + keybagItem("CLAS", be32(quint32(c.number)))
            + keybagItem("WRAP", be32(c.wrap)) + keybagItem("KTYP", be32(0)) + keybagItem("WPKY", wpky);
    }
    return kb;
}

BackupGenerator::Result BackupGenerator::write(const QString &folder, const QList<File> &files)
{
    return write(folder, files, Options());
}

BackupGenerator::Result BackupGenerator::write(const QString &folder, const QList<File> &files, const Options &options)
{
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        throw std::runtime_error("cannot create " + folder.toStdString());

    Result result;
    // A second generator, with a seed derived from options.seed, draws the file keys. They are
    // therefore repeatable for a given seed but distinct from the keybag's draws.
    QRandomGenerator rng(options.seed ^ 0x5EED);
    if (options.encrypted)
        result.keybag = makeKeybag(options.password, options.classes, options.iterations, options.seed);

    QByteArray mbdb = mbdbHeader();
    // Inodes are numbered 1, 2, 3 and so on, in the order of files.
    quint64 inode = 1;
    for (const File &f : files) {
        const QString id = storedName(f.domain, f.path);
        result.fileIds.append(id);
        // Folders and links are listed in the manifest but get no data file, hash or key.
        const bool stored = !isFolder(f.mode) && !isLink(f.mode);

        MbdbEntry e;
        e.domain = f.domain.toUtf8();
        e.path = f.path.toUtf8();
        if (isLink(f.mode))
            e.linkTarget = f.linkTarget;
        if (stored)
            e.dataHash = QCryptographicHash::hash(f.content, QCryptographicHash::Sha1);
        e.mode = f.mode;
        e.inode = inode++;
        e.userId = e.groupId = 501;
        e.mtime = e.atime = e.ctime = f.mtime;
        // recordSize, when set, overrides the recorded size whatever content is written. Otherwise
        // a stored file records its content length, and folders and links record zero.
        e.size = f.recordSize ? *f.recordSize : stored ? quint64(f.content.size()) : 0;
        e.protectionClass = f.protectionClass;
        for (const auto &p : f.properties)
            e.properties.append({p.first, p.second});

        QByteArray fileKey;
        if (stored && options.encrypted) {
            // value() returns empty bytes for a class the keybag lacks, and that case is treated
            // as the error.
            const QByteArray classKey = result.keybag.classKeys.value(f.protectionClass);
            if (classKey.isEmpty())
                throw std::invalid_argument("file of a class the keybag does not hold");
            fileKey = randomBytes(rng, 32);
            const QByteArray wrapped = rfc3394Wrap(classKey, fileKey);
            // Wrapped records a little-endian class number before the 40-byte wrapped key, and
            // WithoutPrefix records only the wrapped key. Any other form records no key, although
            // the contents are still encrypted.
            if (f.keyForm == KeyForm::Wrapped)
                e.encryptionKey = le32(f.protectionClass) + wrapped;
            else if (f.keyForm == KeyForm::WithoutPrefix)
                e.encryptionKey = wrapped;
        }
        // An entry is appended for every file, empty when no key was made, so fileKeys[i] pairs
        // with fileIds[i].
        result.fileKeys.append(fileKey);
        mbdb += mbdbRecord(e);

        if (stored) {
            QByteArray bytes = f.content;
            if (options.encrypted)
                bytes = f.padding == Padding::Pkcs7 ? encryptContents(fileKey, f.content)
                                                    : encryptBlocks(fileKey, f.content);
            writeWholeFile(dir.filePath(id), bytes);
        }
    }
    result.mbdb = mbdb;
    writeWholeFile(dir.filePath(QStringLiteral("Manifest.mbdb")), mbdb);
    // result.keybag.bytes is empty when the backup is not encrypted, and manifestPlist then leaves
    // the keybag out.
    writeWholeFile(dir.filePath(QStringLiteral("Manifest.plist")), manifestPlist(options, result.keybag.bytes));
    return result;
}
