#include "sdk/camera/FormatLibrary.h"

#include "sdk/base/Log.h"

#include <dlfcn.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <memory>

namespace camera {

namespace {

#define KRY_STRINGIFY2(x) #x
#define KRY_STRINGIFY(x) KRY_STRINGIFY2(x)
// The soname of the version the headers describe.
constexpr const char* kLibrary = "libavformat.so." KRY_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

std::unique_ptr<FormatLibrary> open() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        kryLogError(LogTag::Camera, "cannot load %s: %s", kLibrary, dlerror());
        return nullptr;
    }
    auto lib = std::make_unique<FormatLibrary>();
    bool complete = true;
#define KRY_FORMAT_LOOKUP(name)                                                                                       \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name));                                          \
    if (!lib->name) {                                                                                                 \
        kryLogError(LogTag::Camera, "%s has no %s", kLibrary, #name);                                                 \
        complete = false;                                                                                             \
    }
    KRY_FORMAT_FUNCTIONS(KRY_FORMAT_LOOKUP)
#undef KRY_FORMAT_LOOKUP
    if (!complete) return nullptr;
    av_max_alloc(kMaxFfmpegAllocation);
    lib->avformat_network_init();
    // The library stays loaded for the rest of the program, as a linked one would.
    return lib;
}

} // namespace

const FormatLibrary* FormatLibrary::get() {
    // Never freed: threads still running at exit may call through it, as they could call a
    // linked library.
    static const FormatLibrary* const lib = open().release();
    return lib;
}

} // namespace camera
