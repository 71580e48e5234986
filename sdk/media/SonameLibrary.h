// A shared library opened at run time by its soname, and its functions looked up by name, for the
// FFmpeg libraries the program opens when it first needs them instead of when it starts
// (media/AVCodecLibrary, camera/FormatLibrary). The library stays loaded for the rest of the
// program, as a linked one would; each failure is told to the caller's report function in one line:
// "cannot load SONAME: why" or "SONAME has no NAME".
//
//   constexpr const char* kLibrary = KRY_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR);
//   auto so = media::SonameLibrary::open(kLibrary, report);
//   if (!so) return nullptr;
//   so->find(table->avcodec_open2, "avcodec_open2");
//   return so->complete() ? std::move(table) : nullptr;
#pragma once

#include <optional>
#include <string>

// "stem.so.MAJOR" as one string literal, MAJOR being a macro that expands to a number.
#define KRY_SONAME(stem, major) stem ".so." KRY_SONAME_TEXT(major)
#define KRY_SONAME_TEXT(x) KRY_SONAME_TEXT2(x)
#define KRY_SONAME_TEXT2(x) #x

namespace media {

class SonameLibrary {
public:
    // One message, without its line end.
    using Report = void (*)(const std::string& message);

    // The library, opened with its symbols bound now and kept out of the global namespace; nothing
    // (reported) when it can't be loaded.
    static std::optional<SonameLibrary> open(const char* soname, Report report);

    // Sets `fn` to the function `name`, or to null (reported; complete() is false from then on).
    template <class F> void find(F& fn, const char* name) { fn = reinterpret_cast<F>(symbol(name)); }
    // Every function asked for so far was found.
    bool complete() const { return m_complete; }

private:
    SonameLibrary(const char* soname, void* handle, Report report) : m_soname(soname), m_handle(handle), m_report(report) {}
    void* symbol(const char* name);

    const char* m_soname;
    void* m_handle;
    Report m_report;
    bool m_complete = true;
};

} // namespace media
