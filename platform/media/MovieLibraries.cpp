#include "platform/media/MovieLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

namespace media {

namespace {

#define KRY_STRINGIFY2(x) #x
#define KRY_STRINGIFY(x) KRY_STRINGIFY2(x)
// The sonames of the versions the headers describe.
constexpr const char* kFormatLibrary = "libavformat.so." KRY_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kCodecLibrary = "libavcodec.so." KRY_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

std::unique_ptr<MovieLibraries> open() {
    // The libraries stay loaded for the rest of the program, as linked ones would.
    void* format = dlopen(kFormatLibrary, RTLD_NOW | RTLD_LOCAL);
    void* codec = format ? dlopen(kCodecLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!format || !codec) {
        std::fprintf(stderr, "cannot load %s: %s\n", format ? kCodecLibrary : kFormatLibrary, dlerror());
        return nullptr;
    }
    auto lib = std::make_unique<MovieLibraries>();
    bool complete = true;
    auto find = [&](const char* name) {
        void* f = dlsym(format, name);
        if (!f) f = dlsym(codec, name);
        if (!f) {
            std::fprintf(stderr, "%s and %s have no %s\n", kFormatLibrary, kCodecLibrary, name);
            complete = false;
        }
        return f;
    };
#define KRY_MOVIE_LOOKUP(name) lib->name = reinterpret_cast<decltype(lib->name)>(find(#name));
    KRY_MOVIE_FUNCTIONS(KRY_MOVIE_LOOKUP)
#undef KRY_MOVIE_LOOKUP
    return complete ? std::move(lib) : nullptr;
}

} // namespace

const MovieLibraries* MovieLibraries::get() {
    // Never freed: threads still running at exit may call through it, as they could call a
    // linked library.
    static const MovieLibraries* const lib = open().release();
    return lib;
}

} // namespace media
