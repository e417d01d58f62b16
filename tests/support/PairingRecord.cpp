// SPDX-License-Identifier: GPL-3.0-or-later
#include "PairingRecord.h"

#include <QDateTime>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <plist/plist.h>

#include "MuxFrames.h"

namespace
{

const char kRootKey[] = "-----BEGIN RSA PRIVATE KEY-----\n"
                        "MIIEpAIBAAKCAQEAvkj8TF0aSmCgZLXK9kVOwjEgLM+e/6ofdT08bPsmFKbIDs+/\n"
                        "eGGE9msjQvjqOiwdEFnyJ8OxY3STZODxNc8wfd+0VnasJZYzRKj0fks2NkZocYzs\n"
                        "jx2euWW1AlN+ahMkePBX7CpDuC2JjIEa6PGssMiZfjCbacB7nLAnLJukF5pML/cy\n"
                        "PFN3MlQf5Y83yK8l4GAjfj3yo4rXRMo5yp4eZ3er1ECfge/d0Tpo4i6TmgnNfNwk\n"
                        "GmqJAuEU1W24FqWgMNnv7nwLYUrBgH/T1xZRdd/n4m9Z+KkVvrpcH+goO5gvfj5j\n"
                        "PJLp3SibqAkhZmnUO77uk4D30v7FP+YjBl/E5QIDAQABAoIBAA6q2jpvVBnMQvDL\n"
                        "C98EeU1XXg82Mx+qlwwsG96b/qke21LmSUWtNq42lJw9SvNlom6NOwY8+7fFLPYH\n"
                        "WhsiDQSBht7B/QOqBT+on61QfNhIKxV9nbUWZ71gt/LQSXFBvSZOrb2i2wofsHeS\n"
                        "crw792oVEbJ8FVlcderJBUFXVJm2WpFyyMkyGc11tetrtZGovP/5wvacZc4A1MGI\n"
                        "LQk4ldWZD/VbDvXnkegXuPsZSYEYggQXXGQIeh0FVzPvklIsHE7K3RFIaZRxoIVc\n"
                        "6VTAxk/wSqY4f0Ja1h4aaBMbxvqP3iVYsOS7v7tVFzYzBn1gmEW8mf59EaCMEQSC\n"
                        "ArRxrCECgYEA8JKy03DAt2sVob4Omv1fDdibaS6Dq+BYzBIQclL5U5QE6k+nA2F9\n"
                        "RRSKsUkOiQ4p/95xjypRA3qhfwVzGevtjcVliT7b60loDOu7xr/MgV7bFYz8u2tM\n"
                        "f05mz4w2XyllWuwSUEszrSSWNjKPOns7c+fY1yPqT4dQ2CJUSuMF+JkCgYEAyny/\n"
                        "sBBuZbtXy3rQ86952gAG7lqjd8esZ9Dsfop2vdfyYaajBQdWAgJIp5ft26JssdWv\n"
                        "ZIn1s/GDkIuCgHvHgQAdDyB1F1m4dcKFg+Bd4JuordrJYv+DhFVfr4AoZb7CYKEp\n"
                        "6qI3gBDTRKxqCgirpijqLRqZ4MBrYGAFmF084i0CgYEAnWZuCDdqb9dpZNTT+4Yx\n"
                        "Lf7917iuP8Nedc6P4iz1okBjYubQkD611n/VKp9xGi0hP57Lz+7Q6KTQiyoGn/wk\n"
                        "BjET+NMe0nfJ00JdLnGJHU/xqc0AAqP2fgjO7ZaAcIzGGtIAPXamje81NKqp2YqN\n"
                        "YI1d6409HeGb/H2hhwm4e2kCgYAha7+zzrJ6Bhbyld3hKshg6/o44yrx/Tn+lKRE\n"
                        "KpR4tyjhZ0Cm9tQCVuApEVGIG+H25D8jyAWO4sEFXZF3pXaDW0JwmbnZ1cw1W5rv\n"
                        "7ltwVCDeOSteNLA/alv1uqBwUrEAg/lIKeghMiW8wvxplY7HSR+FvEtDpl7StGaY\n"
                        "BGOlLQKBgQC6xmSVc0SjHhCjhNoYye3O8PDWTKVAvPkOifRYZBxVrEj7ionPVhJn\n"
                        "sKrjqPIHfdmdbBsAVxu9zYggZn+5XOSeMHmbOXil64DX5k9qe+sdip2Afq4tVfRy\n"
                        "rOWEzFoLZ9kVLsjI6CESV36BsD5EqnnehkkkMQFDqwmwiSL3ZajKGA==\n"
                        "-----END RSA PRIVATE KEY-----\n";

const char kHostKey[] = "-----BEGIN RSA PRIVATE KEY-----\n"
                        "MIIEpAIBAAKCAQEArGurSU0BfhUS/pa6hNkwm9SXCD55DLEptyJn17A0zqYw9G/r\n"
                        "IWipNHLNjS/X7HNe+u2TXJs7d652XlbYJzE0Pc1AxOynrneYIflTaV8nqz4BS+ib\n"
                        "0pW2l5BBq+AoaULFEgbBdKzpXpgjpJhU1Ysej6ComgBlAbTl0IMHhKWJU+rKxCus\n"
                        "9sF1Jl2H96lMRJqciTOoV2jYKtwJzC6QfXPHIo7oJ3WlFymmZzIcgof+OweiIE3b\n"
                        "hoUWOAaht8JthhxOrZ4zsT53pftZGpNiFoCXFdrdG7sf78lyURvEEkYt6V7b5/em\n"
                        "U1/D07/3H/FXoARrM2LrnnuRQiSdBSQlvQkYxwIDAQABAoIBAADzkbh5Cxi1OuuI\n"
                        "A9Od/KDlOOxr79TsT+uwbiD6o3EafBkZyCVO1eZ6+kT4QIu0aLRoxeudQj+tdtnk\n"
                        "2O5cuFxvzSkNmYwis8+15ZNLEMWdx3no1DBwgumlDaRKO5W2Qa7aSEMmNEKcuirE\n"
                        "bCP9z5wBJU9RYs+Wq+NomR7zepxytmc870yE9E7ZgDWZCBPrSjowNBvafhhtKg7X\n"
                        "I1EtIm1gJoo4VAfpJcRiIfveLfyDWchZux8G7z8yxLPKDAkAgjlq1aP1sqIzlVPU\n"
                        "TIqUGf/w1KGaAIRABS/gqc2Qx+y+spCfDMVYkqdq6y6QNze6c6mcud4+0dI7bXey\n"
                        "pH0Uiu0CgYEA6ZESKX7Arku68pySa0nZ3Pbt+0S8OJ5rpOyAleYka+A3zAPLhcLO\n"
                        "6emyG+2g1C8SPrIjHREyr87c5VHagpGymXznsCFJut1d5qpgCUpkTlx40jqcJPGp\n"
                        "1g10ARcFN72R5tlxgENVsWjLjIofhDwAQdSCkqS3Nt6FbsjD6bQxhe0CgYEAvPsj\n"
                        "2lFYbGJUXxUkWx+09vQCN5MvHJjyTRsaoNJZ5sFMmiHwBmJvsfOIvhdKRQMS3Ag4\n"
                        "+ODHdiSWxPP2gMnbxOrLGkjG3IHgK2igtHQUl/oSZ8+78fc4iCl38/dz4qKwRWC1\n"
                        "ZnPPN3yzkyY/zaqIXBcn6HFd93OTQhGfdTcVwwMCgYEA4fYadxCMglL7ovl84dUJ\n"
                        "s68k30FJQxFonJ69a8fCFqdN8878GAU2vq/7Qu+q93wuj38xX06jFdjwdd6xoj4o\n"
                        "Zjujvg8GUIUW8jCERpi03+awcNqI82jk4RQU1XUa9CkvPQHCv87k2YTD38xE315Y\n"
                        "9VcNl6dJJQk0V9BdUPymKKUCgYB3AJqKHtFUpvLEUTbsnuHA5NUElA2Fr5ZdEaVK\n"
                        "AkwUcELBiH9yNchqQZYpRddB7/aPUio2Jq3T6qR6b7oZTYOz07qD2bJIJwy3qRIR\n"
                        "sEtLjHDMqFaMvwX9UEe1/GwgGhxwA78XPfQN19vo3Jwu8aUegIJj8AehDEl9wEUu\n"
                        "dbqhawKBgQC1muWItodFlMYjSbKXvBdL2/HUfhlZ3ROEdqVj82QvYorm94MWZoQ8\n"
                        "KRl2PKqw4VnbkDvd0gYJoJrB7r4KD7Jy/MkhKzbQpkF+GczwsrvL+SucDG71tv+U\n"
                        "6X20mV6gKzeqCE2h84CUDlOdw23+rV5IX1cS87ho+LEXZWH6FIIYtQ==\n"
                        "-----END RSA PRIVATE KEY-----\n";

// Phones of iOS 5 to 9 have RSA keys of 1024 bits; OpenSSL 3 takes them only
// at the security level 0 that libimobiledevice sets for its sessions.
const char kDeviceKey[] = "-----BEGIN RSA PRIVATE KEY-----\n"
                          "MIICWwIBAAKBgQC5YASJc2IESWJxbnZfap4NfGsZY3dtpMMCaMeed/zvo3szLX5Y\n"
                          "XehMxOe4XxQnmGLyp4XuDFT2t+WyHkEu5saatubQ4E+iXstnZ8Jpc/9Wcs82Dd1v\n"
                          "RW2pA9GMAXZHWOQ3qDIeBvQThG+3ro3+2adpogSic0JOmbuIx9r466SkyQIDAQAB\n"
                          "AoGAY9kYGIERtoVghQCeud5Pq6vsdAxjc6dfcpjFjNHMZ7eC0Joch7RtP4x/04tC\n"
                          "6+Dkyxb4yLPTv+Bl1H7/VSfwqNJINl2RofR5UDlRZDi5PID/N06KJ7Z+nH6K0kZq\n"
                          "dvMrpD3FljtG6K++uc70WYxR6mfRukUeXZXKe/AU3U7pTAECQQDenP3851AmRPiH\n"
                          "kW9bzPCsNqmbC8XYH/cHbMC87/RdFyonXTmFcpLsAezvvtFb30AmMrUxXAhEwLQd\n"
                          "ThfiNBThAkEA1S1NwWFrrMvnRVx6f/MfAgHgVA8zlvjLcm8sUjYbEoZdAVriAUBD\n"
                          "MbbLi59lpZ1L9lJrVjNq8IXbHdMC8w4k6QJAKMSTdxddhESpRxqJTESR5tfz46Ma\n"
                          "TmQ8Ny3hdjhzhgDSBXd7K0c6ROJtY9KMQMj31IcAy9NQ6FZqJdvBX/mtwQJAZE8b\n"
                          "BWHH/tk7i+HGKqrF7nXfju5QQjvzz3cMjeqztnXPEbIoIpqQg7YV9S8d714ivldt\n"
                          "9nPfYCo8Pr5p5uDC8QJAWHWlIkJoTrNDSCXyrn740FDIT6HOVL8FOe6TnMX/5s3d\n"
                          "GrOKxZ9B4H5IM/sR2WwUVmpxArmUX0DZhrO0HQNVhQ==\n"
                          "-----END RSA PRIVATE KEY-----\n";

const char kDevicePublicKey[] = "-----BEGIN RSA PUBLIC KEY-----\n"
                                "MIGJAoGBALlgBIlzYgRJYnFudl9qng18axljd22kwwJox553/O+jezMtflhd6EzE\n"
                                "57hfFCeYYvKnhe4MVPa35bIeQS7mxpq25tDgT6Jey2dnwmlz/1ZyzzYN3W9FbakD\n"
                                "0YwBdkdY5DeoMh4G9BOEb7eujf7Zp2miBKJzQk6Zu4jH2vjrpKTJAgMBAAE=\n"
                                "-----END RSA PUBLIC KEY-----\n";

void check(int result, const char *what)
{
    if (result < 0)
        throw std::runtime_error(std::string("pairing record: ") + what + ": " + gnutls_strerror(result));
}

// The gnutls objects, freed however their making ends.
using KeyPtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, decltype(&gnutls_x509_privkey_deinit)>;
using CertificatePtr = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, decltype(&gnutls_x509_crt_deinit)>;

KeyPtr privateKey(const char *pem)
{
    gnutls_x509_privkey_t made = nullptr;
    check(gnutls_x509_privkey_init(&made), "key");
    KeyPtr key(made, &gnutls_x509_privkey_deinit);
    gnutls_datum_t text{reinterpret_cast<unsigned char *>(const_cast<char *>(pem)), unsigned(std::strlen(pem))};
    check(gnutls_x509_privkey_import(key.get(), &text, GNUTLS_X509_FMT_PEM), "key import");
    return key;
}

// What a certificate of a pairing is for: libimobiledevice makes the
// computer's root, which signs the computer's host certificate and the
// certificate of the phone's own key.
enum class Role {
    Root,
    Host,
    Device
};

// The DER form of a PEM block of the given label.
QByteArray derOfPem(const char *label, const char *pem)
{
    const gnutls_datum_t text{reinterpret_cast<unsigned char *>(const_cast<char *>(pem)), unsigned(std::strlen(pem))};
    gnutls_datum_t out{};
    check(gnutls_pem_base64_decode2(label, &text, &out), "PEM");
    const QByteArray der(reinterpret_cast<const char *>(out.data), int(out.size));
    gnutls_free(out.data);
    return der;
}

// A certificate for the subject key's public part as libimobiledevice's
// pairing makes it: version 3, serial number 1 (its OpenSSL build, Debian's,
// writes 0, which GnuTLS refuses to write; its GnuTLS build writes 1), no
// names, valid from now for ten years, signed with SHA-1 by the root key
// (the root by itself); critical basic constraints, the root a CA and the
// others not; the host's and the phone's for signatures and key
// encipherment (critical), the phone's with the SHA-1 of its PKCS#1 public
// key as subject key id.
CertificatePtr certificate(Role role, gnutls_x509_privkey_t subject, gnutls_x509_crt_t root,
                           gnutls_x509_privkey_t rootKey)
{
    gnutls_x509_crt_t made = nullptr;
    check(gnutls_x509_crt_init(&made), "certificate");
    CertificatePtr crt(made, &gnutls_x509_crt_deinit);
    check(gnutls_x509_crt_set_version(made, 3), "version");
    const unsigned char serial = 1;
    check(gnutls_x509_crt_set_serial(made, &serial, 1), "serial");
    check(gnutls_x509_crt_set_basic_constraints(made, role == Role::Root ? 1 : 0, -1), "constraints");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    check(gnutls_x509_crt_set_activation_time(made, time_t(now)), "activation");
    check(gnutls_x509_crt_set_expiration_time(made, time_t(now + 10LL * 365 * 24 * 3600)), "expiration");
    check(gnutls_x509_crt_set_key(made, subject), "public key");
    if (role == Role::Device) {
        const QByteArray key = derOfPem("RSA PUBLIC KEY", kDevicePublicKey);
        unsigned char id[20];
        check(gnutls_hash_fast(GNUTLS_DIG_SHA1, key.constData(), size_t(key.size()), id), "key id");
        check(gnutls_x509_crt_set_subject_key_id(made, id, sizeof id), "subject key id");
    }
    if (role != Role::Root)
        check(gnutls_x509_crt_set_key_usage(made, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_ENCIPHERMENT),
              "key usage");
    check(gnutls_x509_crt_sign2(made, root ? root : made, rootKey, GNUTLS_DIG_SHA1, 0), "signature");
    return crt;
}

QByteArray pemOf(gnutls_x509_crt_t crt)
{
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "export");
    const QByteArray text(reinterpret_cast<const char *>(out.data), int(out.size));
    gnutls_free(out.data);
    return text;
}

// A private key as the pairing writes it: unencrypted PKCS#8 ("PRIVATE KEY").
QByteArray pemOf(gnutls_x509_privkey_t key)
{
    gnutls_datum_t out{};
    check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &out), "key export");
    const QByteArray text(reinterpret_cast<const char *>(out.data), int(out.size));
    gnutls_free(out.data);
    return text;
}

void setData(plist_t dict, const char *key, const QByteArray &bytes)
{
    plist_dict_set_item(dict, key, plist_new_data(bytes.constData(), uint64_t(bytes.size())));
}

} // namespace

namespace PairingRecord
{

QByteArray make(const QString &hostId, const QString &systemBuid)
{
    const KeyPtr rootKey = privateKey(kRootKey);
    const KeyPtr hostKey = privateKey(kHostKey);
    const KeyPtr deviceKey = privateKey(kDeviceKey);
    const CertificatePtr root = certificate(Role::Root, rootKey.get(), nullptr, rootKey.get());
    const CertificatePtr host = certificate(Role::Host, hostKey.get(), root.get(), rootKey.get());
    const CertificatePtr device = certificate(Role::Device, deviceKey.get(), root.get(), rootKey.get());

    plist_t record = plist_new_dict();
    setData(record, "DeviceCertificate", pemOf(device.get()));
    setData(record, "EscrowBag", escrowBag());
    setData(record, "HostCertificate", pemOf(host.get()));
    plist_dict_set_item(record, "HostID", plist_new_string(hostId.toUtf8().constData()));
    setData(record, "HostPrivateKey", pemOf(hostKey.get()));
    setData(record, "RootCertificate", pemOf(root.get()));
    setData(record, "RootPrivateKey", pemOf(rootKey.get()));
    plist_dict_set_item(record, "SystemBUID", plist_new_string(systemBuid.toUtf8().constData()));
    plist_dict_set_item(record, "WiFiMACAddress", plist_new_string("4c:b1:99:2e:71:0a"));
    const QByteArray xml = MuxFrames::toXml(record);
    plist_free(record);
    return xml;
}

QByteArray deviceCertificate()
{
    const KeyPtr rootKey = privateKey(kRootKey);
    const KeyPtr deviceKey = privateKey(kDeviceKey);
    const CertificatePtr root = certificate(Role::Root, rootKey.get(), nullptr, rootKey.get());
    return pemOf(certificate(Role::Device, deviceKey.get(), root.get(), rootKey.get()).get());
}

QByteArray devicePrivateKey()
{
    return QByteArray(kDeviceKey);
}

QByteArray devicePublicKey()
{
    return QByteArray(kDevicePublicKey);
}

QByteArray escrowBag()
{
    return QByteArrayLiteral("escrow bag of the fake phone");
}

} // namespace PairingRecord
