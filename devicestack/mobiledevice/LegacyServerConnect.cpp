// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions with phones of iOS 5, whose TLS lacks the secure renegotiation of
// RFC 5746. OpenSSL 3 refuses such a server unless the context allows a
// legacy server connect, and libimobiledevice 1.3.0 (Debian 12's) does not
// allow it on the contexts it makes for a phone's sessions, so that the
// session of an iOS 5 phone fails (SSL error, AMDeviceStartSession -5).
//
// OpenSSL's own way to allow it without changing libimobiledevice, the
// system_default section of a configuration, holds for every context made
// in the process, the program's own HTTPS (Qt) among them. So this library
// defines SSL_CTX_new itself: libimobiledevice is loaded as this library's
// dependency (the program loads this library with RTLD_LOCAL) and the
// dynamic linker looks here before it looks in libssl, while nothing in the
// program's global scope defines OpenSSL's functions (Qt opens libssl
// locally). Contexts made for libimobiledevice thus get
// SSL_OP_LEGACY_SERVER_CONNECT and nothing else; every other context of the
// process, and every certificate check, stays as OpenSSL makes it.

#include <openssl/ssl.h>

extern "C" __attribute__((visibility("default"))) SSL_CTX *SSL_CTX_new(const SSL_METHOD *method)
{
    SSL_CTX *context = SSL_CTX_new_ex(nullptr, nullptr, method);
    if (context)
        SSL_CTX_set_options(context, SSL_OP_LEGACY_SERVER_CONNECT);
    return context;
}
