// SPDX-License-Identifier: GPL-3.0-or-later
// Extraction speed of one large file out of a backup folder: decrypted out
// of an encrypted backup, beside the plain copy of the same file out of an
// unencrypted one, which is the limit decryption can reach.
//
//   bench_backup [size in MiB, default 512] [work folder, default the temp folder]

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include "BackupManifest.h"
#include "MbdbFile.h"
#include "PlistNode.h"

namespace
{

// Domain and path name the one database record, and mbdbFileId derives the stored file's name from
// the same pair; kClass goes into the keybag's CLAS entry and in front of the wrapped file key, so
// the two agree.
const QString kDomain = QStringLiteral("HomeDomain");
const QString kSmsPath = QStringLiteral("Library/SMS/sms.db");
const QByteArray kPassword = "bench";
constexpr int kClass = 4;
constexpr int kRuns = 3;

// Most significant byte first: be32(3) gives the bytes 00 00 00 03.
QByteArray be32(quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// A keybag entry is four tag bytes, the value's length as a big-endian word, then the value:
// item("VERS", be32(3)) is 12 bytes long. The tag must have at least four characters.
QByteArray item(const char *tag, const QByteArray &value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

// One xorshift step per 8 bytes, written in host byte order; the last n % 8 bytes are left
// unfilled, so callers ask for a multiple of 8 and cut it with left(). The state is advanced in
// place, so the order of calls fixes every value drawn.
QByteArray pseudoRandom(int n, quint64 &state)
{
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i + 8 <= n; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(out.data() + i, &state, 8);
    }
    return out;
}

// RFC 3394 key wrap, the inverse of what the program unwraps.
QByteArray wrapKey(const QByteArray &kek, const QByteArray &key)
{
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, reinterpret_cast<const unsigned char *>(kek.constData()), 256);
    // n counts 64-bit blocks: a 32-byte key gives n = 4, 6 × 4 = 24 block encryptions, and a
    // 40-byte result.
    const int n = key.size() / 8;
    unsigned char a[8];
    std::memset(a, 0xA6, 8);
    QByteArray r = key;
    for (int j = 0; j <= 5; ++j) {
        for (int i = 1; i <= n; ++i) {
            unsigned char b[16];
            std::memcpy(b, a, 8);
            std::memcpy(b + 8, r.constData() + 8 * (i - 1), 8);
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, b, b);
            // The step counter t = n·j + i, for example 4·1 + 2 = 6, is XORed big-endian into the
            // eight bytes of A.
            const quint64 t = quint64(n) * quint64(j) + quint64(i);
            for (int k = 0; k < 8; ++k)
                a[k] = b[k] ^ static_cast<unsigned char>(t >> (56 - 8 * k));
            std::memcpy(r.data() + 8 * (i - 1), b + 8, 8);
        }
    }
    mbedtls_aes_free(&aes);
    return QByteArray(reinterpret_cast<const char *>(a), 8) + r;
}

// PBKDF2-HMAC-SHA1 always yields 32 bytes here, which is the AES-256 key size that wrapKey needs.
QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, unsigned iterations)
{
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    unsigned char key[32];
    mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1);
    mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char *>(password.constData()),
                              size_t(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                              size_t(salt.size()), iterations, sizeof key, key);
    mbedtls_md_free(&md);
    return QByteArray(reinterpret_cast<const char *>(key), sizeof key);
}

// Throws on a failed open and on a short write, so a full disk stops the run.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The three times share one fixed value. 0x81A4 is a regular file with mode 0644, and 0x41ED is a
// directory with mode 0755.
MbdbRecord record(const QString &path, quint16 mode, quint64 size)
{
    MbdbRecord r;
    r.domain.setData(kDomain.toUtf8());
    r.path.setData(path.toUtf8());
    r.mode = mode;
    r.size = size;
    r.mtime = r.atime = r.ctime = 1357000000;
    r.protectionClass = kClass;
    return r;
}

// Writes a backup folder holding one database of the given size, whose
// contents follow from the seed; returns their SHA-1.
QByteArray writeBackup(const QString &folder, qint64 size, bool encrypted)
{
    QDir().mkpath(folder);
    // A fixed seed makes each run produce the same salt, keys and UUIDs, drawn in the order
    // written below.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    QByteArray keybag;
    QByteArray fileKey, wrappedFileKey;
    if (encrypted) {
        // 24 bytes are drawn and cut to 20, because pseudoRandom fills only whole 8-byte words.
        const QByteArray salt = pseudoRandom(24, state).left(20);
        const QByteArray classKey = pseudoRandom(32, state);
        fileKey = pseudoRandom(32, state);
        // ITER is 1 and the password key is derived with 1 iteration too, so unlocking costs
        // almost nothing. The class key is wrapped with that derived key.
        keybag = item("VERS", be32(3)) + item("UUID", pseudoRandom(16, state)) + item("WRAP", be32(0))
            + item("SALT", salt) + item("ITER", be32(1)) + item("UUID", pseudoRandom(16, state))
            + item("CLAS", be32(kClass)) + item("WRAP", be32(2)) + item("KTYP", be32(0))
            + item("WPKY", wrapKey(pbkdf2(kPassword, salt, 1), classKey));
        // 4 class bytes plus the 40-byte wrapped key make a 44-byte record key.
        wrappedFileKey = be32(kClass) + wrapKey(classKey, fileKey);
    }

    PlistNode lockdown = PlistNode::newDict();
    lockdown.dictSet(QStringLiteral("UniqueDeviceID"), PlistNode::fromString(QStringLiteral("0123456789abcdef")));
    lockdown.dictSet(QStringLiteral("DeviceName"), PlistNode::fromString(QStringLiteral("Bench")));
    PlistNode plist = PlistNode::newDict();
    plist.dictSet(QStringLiteral("Lockdown"), lockdown);
    plist.dictSet(QStringLiteral("IsEncrypted"), PlistNode::fromBool(encrypted));
    if (encrypted)
        plist.dictSet(QStringLiteral("BackupKeyBag"), PlistNode::fromByteArray(keybag));
    writeFile(QDir(folder).filePath(QStringLiteral("Manifest.plist")), plist.toXml().toUtf8());

    MbdbRecord sms = record(kSmsPath, 0x81A4, quint64(size));
    if (encrypted)
        sms.encryptionKey.setData(wrappedFileKey);
    // The two folders come before the database, so its parents exist in the record list.
    QList<MbdbRecord> records = {record(QStringLiteral("Library"), 0x41ED, 0),
                                 record(QStringLiteral("Library/SMS"), 0x41ED, 0), sms};
    writeMbdb(records, QDir(folder).filePath(QStringLiteral("Manifest.mbdb")));

    QFile stored(QDir(folder).filePath(mbdbFileId(kDomain, kSmsPath)));
    if (!stored.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the stored file");
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, reinterpret_cast<const unsigned char *>(fileKey.constData()), 256);
    // The IV starts at zero, and mbedtls_aes_crypt_cbc updates it after each call, so the chunks
    // form one CBC stream.
    unsigned char iv[16] = {};
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    constexpr int chunk = 1 << 20;
    // The contents have their own seed, apart from the key draws, so the plain and encrypted
    // backups get the same bytes and the same SHA-1.
    quint64 contents = 0x2545F4914F6CDD1DULL;
    for (qint64 done = 0; done < size;) {
        const int n = int(std::min<qint64>(chunk, size - done));
        // Draws n rounded up to 8 and keeps n: for n = 13, 16 bytes are drawn and 13 kept. Full 1
        // MiB chunks are whole AES blocks, so only the last chunk can be ragged.
        QByteArray plain = pseudoRandom((n + 7) / 8 * 8, contents).left(n);
        sha1.addData(plain);
        done += n;
        if (encrypted) {
            if (done == size) { // PKCS#7: always a padding block, whole when the size is a multiple of 16
                // For a last chunk of 1,048,576 bytes, pad = 16, a whole block; for 13 bytes, pad
                // = 3, giving one 16-byte block.
                const int pad = 16 - n % 16;
                plain += QByteArray(pad, char(pad));
            }
            mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, size_t(plain.size()), iv,
                                  reinterpret_cast<const unsigned char *>(plain.constData()),
                                  reinterpret_cast<unsigned char *>(plain.data()));
        }
        if (stored.write(plain) != plain.size())
            throw std::runtime_error("cannot write the stored file");
    }
    // With size 0 the loop never runs, so the lone padding block is written here.
    if (encrypted && size == 0) {
        QByteArray pad(16, char(16));
        mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, 16, iv,
                              reinterpret_cast<const unsigned char *>(pad.constData()),
                              reinterpret_cast<unsigned char *>(pad.data()));
        stored.write(pad);
    }
    mbedtls_aes_free(&aes);
    // The hash covers the plain contents, not the stored bytes, so both backups can be checked
    // against the same file.
    return sha1.result();
}

// Walks down from the root by name through Library, SMS and sms.db. It throws if a level is
// missing, and returns a node owned by m.
const BackupManifest::_FileNode *smsNode(const BackupManifest &m)
{
    const BackupManifest::_FileNode *node = &m.root;
    for (const QString &name : {QStringLiteral("Library"), QStringLiteral("SMS"), QStringLiteral("sms.db")}) {
        const auto it = std::find_if(node->children.cbegin(), node->children.cend(),
                                     [&](const BackupManifest::_FileNode *c) { return c->name == name; });
        if (it == node->children.cend())
            throw std::runtime_error("the database is missing from the file tree");
        node = *it;
    }
    return node;
}

// Best of a few runs, in MB/s (10^6 bytes per second).
double measure(const QString &folder, const QString &target, qint64 size, const QByteArray &sha1)
{
    BackupManifest m(folder);
    m.loadInfo();
    // Only the encrypted backup is unlocked; a wrong password throws before any timing.
    if (m.info.isEncrypted && !m.unlock(QString::fromUtf8(kPassword)))
        throw std::runtime_error("the benchmark backup does not unlock");
    m.loadFiles();
    const BackupManifest::_FileNode *node = smsNode(m);
    double best = 0;
    for (int run = 0; run < kRuns; ++run) {
        // The target is removed before each run, so every extraction writes a new file.
        QFile::remove(target);
        QElapsedTimer timer;
        timer.start();
        m.extractFile(node, target);
        // At least 1 ns, so the division below never divides by zero.
        const qint64 ns = std::max<qint64>(timer.nsecsElapsed(), 1);
        // bytes × 1000 / ns gives MB/s: 536,870,912 bytes in 5×10⁸ ns gives about 1,074 MB/s.
        best = std::max(best, double(size) * 1000.0 / double(ns));
    }
    // Only the last run's output is checked for size and content.
    if (QFileInfo(target).size() != size || fileSha1(target) != sha1)
        throw std::runtime_error("the extracted file differs from the original");
    QFile::remove(target);
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A non-numeric argument converts to 0 and is rejected below.
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 512;
    const QString base = args.size() > 2 ? args[2] : QDir::tempPath();
    if (mib <= 0) {
        std::fprintf(stderr, "usage: bench_backup [size in MiB] [work folder]\n");
        return 2;
    }
    // 512 MiB shifts to 536,870,912 bytes.
    const qint64 size = mib << 20;

    try {
        // The work folder and both backups are removed when this object leaves the try block, on
        // success and on a throw.
        QTemporaryDir work(QDir(base).filePath(QStringLiteral("bench_backup-XXXXXX")));
        if (!work.isValid())
            throw std::runtime_error("cannot create a work folder in " + base.toStdString());
        const QByteArray plainSha1 = writeBackup(work.filePath(QStringLiteral("plain")), size, false);
        const QByteArray encryptedSha1 = writeBackup(work.filePath(QStringLiteral("encrypted")), size, true);
        // Both backups draw their contents from the same seed, so a mismatch here means the writer
        // went wrong.
        if (plainSha1 != encryptedSha1)
            throw std::runtime_error("the two backups hold different contents");
        const QString target = work.filePath(QStringLiteral("sms.db"));

        const double copy = measure(work.filePath(QStringLiteral("plain")), target, size, plainSha1);
        const double decrypt = measure(work.filePath(QStringLiteral("encrypted")), target, size, encryptedSha1);
        std::printf("backup extraction of a %lld MiB file, best of %d runs\n", static_cast<long long>(mib), kRuns);
        std::printf("  plain copy          %8.0f MB/s\n", copy);
        // The decrypting rate as a share of the plain copy, which is its upper bound.
        std::printf("  decrypting copy     %8.0f MB/s  (%.0f%% of the plain copy)\n", decrypt, 100.0 * decrypt / copy);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_backup: %s\n", e.what());
        return 1;
    }
    return 0;
}
