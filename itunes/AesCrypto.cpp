// SPDX-License-Identifier: GPL-3.0-or-later
#include "AesCrypto.h"

#include <QObject>

#include <cstring>
#include <stdexcept>

#include <mbedtls/platform_util.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Set only on x86-64 with GCC or Clang, where the target attribute and the AES intrinsics used
// below exist.
#define LARKSPAN_AESNI_CBC 1
#endif

namespace
{

// The unwrap succeeds only if all eight bytes of the recovered integrity word equal this value.
constexpr unsigned char kIntegrityByte = 0xA6; // RFC 3394 default initial value, byte by byte

#ifdef LARKSPAN_AESNI_CBC

// CBC decryption has no dependency between blocks, but the library decrypts
// one block at a time. With the processor's AES instructions, eight blocks in
// flight at once decrypt several times faster; the round keys are the
// library's own decryption schedule (equivalent inverse cipher order).
__attribute__((target("aes,sse2"))) void cbcDecryptAesni(const mbedtls_aes_context &ctx, const unsigned char *in,
                                                         size_t length, unsigned char iv[16], unsigned char *out)
{
    // nr is the AES round count (10, 12 or 14 for 128-, 192- or 256-bit keys), so nr + 1 round
    // keys are loaded and rk holds up to 15.
    const int nr = ctx.nr;
    const auto *rkBytes = reinterpret_cast<const unsigned char *>(ctx.rk);
    __m128i rk[15];
    for (int r = 0; r <= nr; ++r)
        rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rkBytes + 16 * r));
    // prev is the ciphertext block before the current one, starting with the IV, as CBC needs.
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));

    size_t blocks = length / 16;
    constexpr int W = 8;
    while (blocks >= W) {
        __m128i c[W], x[W];
        for (int k = 0; k < W; ++k) {
            c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * k));
            x[k] = _mm_xor_si128(c[k], rk[0]);
        }
        for (int r = 1; r < nr; ++r)
            for (int k = 0; k < W; ++k)
                x[k] = _mm_aesdec_si128(x[k], rk[r]);
        for (int k = 0; k < W; ++k)
            x[k] = _mm_aesdeclast_si128(x[k], rk[nr]);
        // Every block of a batch is loaded into c before any output is stored, so in and out may
        // be the same buffer.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(x[0], prev));
        for (int k = 1; k < W; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * k), _mm_xor_si128(x[k], c[k - 1]));
        // The batch's last ciphertext block chains into the next batch.
        prev = c[W - 1];
        in += 16 * W;
        out += 16 * W;
        blocks -= W;
    }
    // The 0 to 7 blocks left over are decrypted one at a time.
    for (; blocks > 0; --blocks) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        __m128i x = _mm_xor_si128(c, rk[0]);
        for (int r = 1; r < nr; ++r)
            x = _mm_aesdec_si128(x, rk[r]);
        x = _mm_aesdeclast_si128(x, rk[nr]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(x, prev));
        prev = c;
        in += 16;
        out += 16;
    }
    // iv is left holding the last ciphertext block, so a following call continues the chain.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), prev);
}

// Whether the fast path may be used: the processor has the instructions and
// the library's schedule is the one they expect, which is checked once
// against the library's own decryption of a few blocks.
bool aesniUsable()
{
    // Computed once, on the first call; later calls return the stored result.
    static const bool usable = [] {
        if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("sse2"))
            return false;
        // Nine blocks cover one full eight-block batch and one single block; the key and data are
        // arbitrary fixed bytes.
        unsigned char key[32], data[16 * 9], ours[sizeof data], theirs[sizeof data];
        for (size_t i = 0; i < sizeof key; ++i)
            key[i] = static_cast<unsigned char>(i * 29 + 3);
        for (size_t i = 0; i < sizeof data; ++i)
            data[i] = static_cast<unsigned char>(i * 13 + 7);
        unsigned char iv1[16] = {}, iv2[16] = {};
        mbedtls_aes_context ctx;
        mbedtls_aes_init(&ctx);
        bool same = mbedtls_aes_setkey_dec(&ctx, key, 256) == 0 && ctx.nr == 14
            && mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_DECRYPT, sizeof data, iv1, data, theirs) == 0;
        if (same) {
            cbcDecryptAesni(ctx, data, sizeof data, iv2, ours);
            // Both the plaintext and the updated IV must match the library's.
            same = std::memcmp(ours, theirs, sizeof data) == 0 && std::memcmp(iv1, iv2, 16) == 0;
        }
        mbedtls_aes_free(&ctx);
        return same;
    }();
    return usable;
}

#endif

} // namespace

QByteArray aesKeyUnwrap(const QByteArray &kek, const QByteArray &wrapped)
{
    // The input needs the 8-byte integrity word plus at least two 8-byte words; e.g. 40 bytes give
    // n = 4 and a 32-byte key.
    if (kek.size() != 32 || wrapped.size() < 24 || wrapped.size() % 8 != 0)
        return QByteArray();
    const qsizetype n = wrapped.size() / 8 - 1;

    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    if (mbedtls_aes_setkey_dec(&ctx, reinterpret_cast<const unsigned char *>(kek.constData()), 256) != 0) {
        mbedtls_aes_free(&ctx);
        return QByteArray();
    }

    unsigned char a[8];
    std::memcpy(a, wrapped.constData(), 8);
    QByteArray r = wrapped.mid(8);
    auto *words = reinterpret_cast<unsigned char *>(r.data());
    unsigned char block[16];
    // Six passes over the words in reverse order; the counter t = n*j + i starts at 24 for n = 4
    // and falls to 1.
    for (int j = 5; j >= 0; --j) {
        for (qsizetype i = n; i >= 1; --i) {
            const quint64 t = quint64(n) * quint64(j) + quint64(i);
            std::memcpy(block, a, 8);
            // t is XORed into the integrity word big-endian, most significant byte first.
            for (int k = 0; k < 8; ++k)
                block[k] ^= static_cast<unsigned char>(t >> (56 - 8 * k));
            unsigned char *word = words + (i - 1) * 8;
            std::memcpy(block + 8, word, 8);
            // One block decryption yields the new integrity word in the high half and the new word
            // in the low half.
            mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_DECRYPT, block, block);
            std::memcpy(a, block, 8);
            std::memcpy(word, block + 8, 8);
        }
    }
    mbedtls_aes_free(&ctx);
    mbedtls_platform_zeroize(block, sizeof block);

    // Every byte is compared, without stopping at the first mismatch.
    unsigned char diff = 0;
    for (unsigned char byte : a)
        diff |= byte ^ kIntegrityByte;
    if (diff != 0) {
        // On a mismatch the unwrapped bytes are zeroed before the empty result is returned.
        mbedtls_platform_zeroize(r.data(), size_t(r.size()));
        return QByteArray();
    }
    return r;
}

// Throws std::runtime_error for any key that is not 32 bytes or that the library refuses; ctx must
// already be initialised.
void aesSetDecryptKey(mbedtls_aes_context &ctx, const QByteArray &key)
{
    if (key.size() != 32
        || mbedtls_aes_setkey_dec(&ctx, reinterpret_cast<const unsigned char *>(key.constData()), 256) != 0)
        throw std::runtime_error(QObject::tr("An AES-256 key must be 32 bytes long.").toStdString());
}

bool aesCbcDecrypt(mbedtls_aes_context &ctx, const char *data, int length, unsigned char iv[16], char *out)
{
    if (length <= 0 || length % 16 != 0)
        return false;
#ifdef LARKSPAN_AESNI_CBC
    // The fast path runs only for round counts its rk array can hold, and only once the one-time
    // check has passed.
    if (ctx.nr >= 10 && ctx.nr <= 14 && aesniUsable()) {
        cbcDecryptAesni(ctx, reinterpret_cast<const unsigned char *>(data), size_t(length), iv,
                        reinterpret_cast<unsigned char *>(out));
        return true;
    }
#endif
    return mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_DECRYPT, size_t(length), iv,
                                 reinterpret_cast<const unsigned char *>(data), reinterpret_cast<unsigned char *>(out))
        == 0;
}

// Returns an empty array for a zero, negative or non-multiple-of-16 length, or when decryption
// fails.
QByteArray aesCbcDecrypt(mbedtls_aes_context &ctx, const char *data, int length, unsigned char iv[16])
{
    if (length <= 0 || length % 16 != 0)
        return QByteArray();
    QByteArray out(length, Qt::Uninitialized);
    if (!aesCbcDecrypt(ctx, data, length, iv, out.data()))
        return QByteArray();
    return out;
}
