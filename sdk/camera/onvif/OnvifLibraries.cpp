/*
 * Opens libcurl, libcrypto and libssl with dlopen on first use and fills each function table by
 * looking up every listed symbol. Each get() builds its table once through a function-local
 * static, so the opening and, for curl, the global initialisation run a single time even when
 * several threads call at once. A missing library or symbol is logged and leaves that table
 * nullptr for good.
 */
#include "OnvifLibraries.h"

#include "sdk/base/Log.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace onvif {

namespace {

#define KRY_ONVIF_STRINGIFY2(x) #x
#define KRY_ONVIF_STRINGIFY(x) KRY_ONVIF_STRINGIFY2(x)
// libcurl's ABI has been 4 since 2006; libcrypto's soname follows OpenSSL's major version.
constexpr const char* kOnvifCurlLibrary = "libcurl.so.4";
// The major version comes from the OpenSSL headers this file is compiled with, so the loaded
// library matches the declarations the tables use.
constexpr const char* kOnvifCryptoLibrary = "libcrypto.so." KRY_ONVIF_STRINGIFY(OPENSSL_VERSION_MAJOR);
constexpr const char* kOnvifSslLibrary = "libssl.so." KRY_ONVIF_STRINGIFY(OPENSSL_VERSION_MAJOR);

void* openOnvifLibrary(const char* soname) {
    // Kept loaded for the rest of the program, as a linked library would be.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) kryLogError(LogTag::Sdk, "cannot load %s: %s", soname, dlerror());
    return handle;
}

// Needs lib, handle, soname and complete in scope. It logs every missing symbol rather than
// stopping at the first, so one log shows all of them.
#define KRY_ONVIF_LOOKUP(name)                                                                               \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                 \
    if (!lib->name) {                                                                                        \
        kryLogError(LogTag::Sdk, "%s has no %s", soname, #name);                                             \
        complete = false;                                                                                    \
    }

const OnvifCurl* openOnvifCurl() {
    const char* soname = kOnvifCurlLibrary;
    void* handle = openOnvifLibrary(soname);
    if (!handle) return nullptr;
    auto* lib = new OnvifCurl;
    bool complete = true;
    KRY_ONVIF_CURL_FUNCTIONS(KRY_ONVIF_LOOKUP)
    if (!complete) {
        delete lib;
        return nullptr;
    }
    // Runs once, before the table is handed out, so every curl call made through it comes after
    // the global initialisation.
    lib->curl_global_init(CURL_GLOBAL_DEFAULT);
    return lib;
}

const OnvifCrypto* openOnvifCrypto() {
    const char* soname = kOnvifCryptoLibrary;
    void* handle = openOnvifLibrary(soname);
    if (!handle) return nullptr;
    auto* lib = new OnvifCrypto;
    bool complete = true;
    KRY_ONVIF_CRYPTO_FUNCTIONS(KRY_ONVIF_LOOKUP)
    if (!complete) {
        delete lib;
        return nullptr;
    }
    return lib;
}

const OnvifSsl* openOnvifSsl() {
    const char* soname = kOnvifSslLibrary;
    void* handle = openOnvifLibrary(soname);
    if (!handle) return nullptr;
    auto* lib = new OnvifSsl;
    bool complete = true;
    KRY_ONVIF_SSL_FUNCTIONS(KRY_ONVIF_LOOKUP)
    if (!complete) {
        delete lib;
        return nullptr;
    }
    return lib;
}

#undef KRY_ONVIF_LOOKUP

} // namespace

// Never freed: threads still running at exit may call through them, as they could a linked library.
const OnvifCurl* OnvifCurl::get() {
    static const OnvifCurl* const lib = openOnvifCurl();
    return lib;
}

const OnvifCrypto* OnvifCrypto::get() {
    static const OnvifCrypto* const lib = openOnvifCrypto();
    return lib;
}

const OnvifSsl* OnvifSsl::get() {
    static const OnvifSsl* const lib = openOnvifSsl();
    return lib;
}

} // namespace onvif
