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

#include <QtGlobal>

#include <dlfcn.h>
#include <openssl/ssl.h>

extern "C" __attribute__((visibility("default"))) SSL_CTX *SSL_CTX_new(const SSL_METHOD *method)
{
    SSL_CTX *context = SSL_CTX_new_ex(nullptr, nullptr, method);
    if (context)
        SSL_CTX_set_options(context, SSL_OP_LEGACY_SERVER_CONNECT);
    return context;
}

namespace
{

// The base address of the loaded object that holds the address; null when
// none does.
const void *objectHolding(const void *address)
{
    Dl_info info{};
    return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// The dynamic linker looks in the program's global scope (the program, what
// it links, LD_PRELOAD, libraries opened with RTLD_GLOBAL) before it looks
// in this library's own, so a libssl there wins over the SSL_CTX_new above:
// libimobiledevice then makes its contexts with OpenSSL's, and the sessions
// of iOS 5 phones fail with an SSL error. Nothing else would say why; this
// says it once, when the library is loaded.
__attribute__((constructor)) void checkThatLibimobiledeviceCallsThisSslCtxNew()
{
    void *program = dlopen(nullptr, RTLD_LAZY);
    if (!program)
        return;
    const void *global = dlsym(program, "SSL_CTX_new");
    const void *self = objectHolding(reinterpret_cast<const void *>(&checkThatLibimobiledeviceCallsThisSslCtxNew));
    if (global && objectHolding(global) != self) {
        Dl_info info{};
        const char *where = dladdr(global, &info) && info.dli_fname ? info.dli_fname : "?";
        qWarning("device library: libimobiledevice makes its TLS contexts with the SSL_CTX_new of %s, which the "
                 "program's global scope holds (linked with the program, or LD_PRELOAD), not with this library's: "
                 "sessions with phones of iOS 5 will fail",
                 where);
    }
    dlclose(program);
}

} // namespace
