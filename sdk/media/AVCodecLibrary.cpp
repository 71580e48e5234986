#include "sdk/media/AVCodecLibrary.h"

#include "sdk/media/SonameLibrary.h"

#include <cstdio>
#include <memory>

namespace {

// The soname of the version the headers describe.
constexpr const char* kLibrary = KRY_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR);

void reportLoadFailure(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

std::unique_ptr<AVCodecLibrary> open() {
    auto so = media::SonameLibrary::open(kLibrary, reportLoadFailure);
    if (!so) return nullptr;
    auto lib = std::make_unique<AVCodecLibrary>();
#define KRY_CODEC_LOOKUP(name) so->find(lib->name, #name);
    KRY_CODEC_FUNCTIONS(KRY_CODEC_LOOKUP)
#undef KRY_CODEC_LOOKUP
    return so->complete() ? std::move(lib) : nullptr;
}

} // namespace

const AVCodecLibrary* AVCodecLibrary::get() {
    // Never freed: threads still running at exit may call through it, as they could call a
    // linked library.
    static const AVCodecLibrary* const lib = open().release();
    return lib;
}
