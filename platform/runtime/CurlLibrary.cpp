#include "platform/runtime/CurlLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

namespace rt {

namespace {

// libcurl's soname (its ABI has been 4 since 2006).
constexpr const char* kLibrary = "libcurl.so.4";

std::unique_ptr<CurlLibrary> open() {
    // The library stays loaded for the rest of the program, as a linked one would.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", kLibrary, dlerror());
        return nullptr;
    }
    auto lib = std::make_unique<CurlLibrary>();
    bool complete = true;
#define KRY_CURL_LOOKUP(name)                                                                                         \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                          \
    if (!lib->name) {                                                                                                 \
        std::fprintf(stderr, "%s has no %s\n", kLibrary, #name);                                                      \
        complete = false;                                                                                             \
    }
    KRY_CURL_FUNCTIONS(KRY_CURL_LOOKUP)
#undef KRY_CURL_LOOKUP
    if (!complete) return nullptr;
    lib->curl_global_init(CURL_GLOBAL_DEFAULT);
    return lib;
}

} // namespace

const CurlLibrary* CurlLibrary::get() {
    // Never freed: threads still running at exit may call through it, as they could call a
    // linked library.
    static const CurlLibrary* const lib = open().release();
    return lib;
}

} // namespace rt
