#include "platform/audio/OpenALContext.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace audio {

namespace {

bool verboseFromEnvironment() {
    const char* v = std::getenv("KRY_VERBOSE");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::atomic<bool> g_diagnostics{verboseFromEnvironment()};
std::atomic<int> g_noDeviceReports{0};

// The ALSA library's error handler while diagnostics are off: nothing.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Before the first device is opened: OpenAL Soft reads its log level once, and the ALSA library
// it loads keeps one error handler for the process (the same library instance is loaded here).
void quietLibraries() {
    static bool done = false;
    if (done || g_diagnostics.load()) return;
    done = true;
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(quietAlsaError);
        // Kept loaded: OpenAL Soft's own dlopen finds this instance, with its handler.
    }
}

void reportNoDevice() {
    if (g_diagnostics.load() || g_noDeviceReports.exchange(1) != 0) return;
    std::fputs("krymobile: no sound device; sound is off\n", stderr);
}

} // namespace

std::recursive_mutex& openALLock() {
    static std::recursive_mutex lock;
    return lock;
}

void setLibraryDiagnostics(bool on) { g_diagnostics = on; }

ALCdevice* openOutputDevice() {
    std::lock_guard lock(openALLock());
    quietLibraries();
    ALCdevice* d = alcOpenDevice(nullptr);
    if (!d) reportNoDevice();
    return d;
}

ALCdevice* openCaptureDevice(ALCuint rate, ALCenum format, ALCsizei samples) {
    std::lock_guard lock(openALLock());
    quietLibraries();
    return alcCaptureOpenDevice(nullptr, rate, format, samples);
}

int noSoundDeviceReports() { return g_noDeviceReports.load(); }

ALContextScope::ALContextScope(ALCcontext* context) : m_lock(openALLock()), m_context(context) {
    if (alcGetCurrentContext() != context)
        alcMakeContextCurrent(context);
}

} // namespace audio
