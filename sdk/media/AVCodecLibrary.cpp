#include "sdk/media/AVCodecLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

namespace {

#define KRY_STRINGIFY2(x) #x
#define KRY_STRINGIFY(x) KRY_STRINGIFY2(x)
// The soname of the version the headers describe.
constexpr const char* kLibrary = "libavcodec.so." KRY_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

std::unique_ptr<AVCodecLibrary> open() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", kLibrary, dlerror());
        return nullptr;
    }
    auto lib = std::make_unique<AVCodecLibrary>();
    bool complete = true;
#define KRY_CODEC_LOOKUP(name)                                                                                        \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                          \
    if (!lib->name) {                                                                                                 \
        std::fprintf(stderr, "%s has no %s\n", kLibrary, #name);                                                      \
        complete = false;                                                                                             \
    }
    KRY_CODEC_FUNCTIONS(KRY_CODEC_LOOKUP)
#undef KRY_CODEC_LOOKUP
    // The library stays loaded for the rest of the program, as a linked one would.
    return complete ? std::move(lib) : nullptr;
}

} // namespace

const AVCodecLibrary* AVCodecLibrary::get() {
    // Never freed: threads still running at exit may call through it, as they could call a
    // linked library.
    static const AVCodecLibrary* const lib = open().release();
    return lib;
}
