#include "sdk/camera/FormatLibrary.h"

#include "sdk/base/Log.h"
#include "sdk/media/SonameLibrary.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <memory>

namespace camera {

namespace {

// The soname of the version the headers describe.
constexpr const char* kLibrary = KRY_SONAME("libavformat", LIBAVFORMAT_VERSION_MAJOR);

void reportLoadFailure(const std::string& message) { kryLogError(LogTag::Camera, "%s", message.c_str()); }

std::unique_ptr<FormatLibrary> open() {
    auto so = media::SonameLibrary::open(kLibrary, reportLoadFailure);
    if (!so) return nullptr;
    auto lib = std::make_unique<FormatLibrary>();
#define KRY_FORMAT_LOOKUP(name) so->find(lib->name, #name);
    KRY_FORMAT_FUNCTIONS(KRY_FORMAT_LOOKUP)
#undef KRY_FORMAT_LOOKUP
    if (!so->complete()) return nullptr;
    av_max_alloc(kMaxFfmpegAllocation);
    lib->avformat_network_init();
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
