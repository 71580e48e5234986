#include "sdk/media/SonameLibrary.h"

#include <dlfcn.h>

namespace media {

std::optional<SonameLibrary> SonameLibrary::open(const char* soname, Report report) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        report(std::string("cannot load ") + soname + ": " + dlerror());
        return std::nullopt;
    }
    // Never closed: threads still running at exit may call into it, as they could call a linked
    // library.
    return SonameLibrary(soname, handle, report);
}

void* SonameLibrary::symbol(const char* name) {
    void* fn = dlsym(m_handle, name);
    if (!fn) {
        m_report(std::string(m_soname) + " has no " + name);
        m_complete = false;
    }
    return fn;
}

} // namespace media
