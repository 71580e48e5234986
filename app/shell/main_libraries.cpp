// The program's own definitions of the functions of the libraries it opens when first used
// (main_libraries.h says which and why). Compiled into the program alone.
#include "app/shell/main_libraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct Library {
    const char* soname;
    std::once_flag opened;
    void* handle = nullptr;
};

Library avutil{KRY_AVUTIL_SONAME, {}, nullptr};
Library swscale{KRY_SWSCALE_SONAME, {}, nullptr};
Library swresample{KRY_SWRESAMPLE_SONAME, {}, nullptr};
Library openal{KRY_OPENAL_SONAME, {}, nullptr};
Library sdlImage{KRY_SDL_IMAGE_SONAME, {}, nullptr};

[[noreturn]] void cannotGo(const char* what) {
    std::fprintf(stderr, "krymobile: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// The library's function `name`, the library opened on the first call. Never closed: threads
// still running at exit may call into it, as they could call a linked library.
void* function(Library& lib, const char* name) {
    std::call_once(lib.opened, [&lib] {
        lib.handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            char line[512];
            std::snprintf(line, sizeof line, "cannot load %s: %s", lib.soname, dlerror());
            cannotGo(line);
        }
    });
    void* fn = dlsym(lib.handle, name);
    if (!fn) {
        char line[512];
        std::snprintf(line, sizeof line, "%s has no %s", lib.soname, name);
        cannotGo(line);
    }
    return fn;
}

} // namespace

// Each function looks its namesake up once (a thread-safe static) and calls it.
#define KRY_FORWARD(library, result, name, parameters, arguments)                                                     \
    extern "C" result name parameters {                                                                               \
        static const auto real = reinterpret_cast<decltype(&::name)>(function(library, #name));                      \
        return real arguments;                                                                                        \
    }
KRY_FORWARDED_FUNCTIONS(KRY_FORWARD)
#undef KRY_FORWARD
