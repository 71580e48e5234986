// Shared plumbing of the OpenAL users (the packet player, the system sounds, the capture): one
// process-wide lock around every OpenAL call, and a guard that makes a given context current for
// the calls inside it. OpenAL's current context is process-wide, so two players on two contexts
// may only touch OpenAL one at a time.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <mutex>

namespace audio {

// The lock every OpenAL call of the process runs under.
std::recursive_mutex& openALLock();

// Whether the sound libraries (OpenAL Soft and the ALSA library under it) may write their own
// diagnostics to stderr; off by default, unless KRY_VERBOSE asks for them. The program turns them
// on with --verbose. Takes effect before the first device is opened.
void setLibraryDiagnostics(bool on);
// The default output device and the default capture device, opened as every OpenAL user of the
// process opens them (under openALLock()). Without library diagnostics, a machine without a sound
// device says so in one line on stderr, once per process, instead of the libraries' error blocks.
ALCdevice* openOutputDevice();
ALCdevice* openCaptureDevice(ALCuint rate, ALCenum format, ALCsizei samples);
// How often the process has said that it has no sound device (0 or 1).
int noSoundDeviceReports();

// Holds the lock and makes `context` current (nothing current for a null context) while alive.
class ALContextScope {
public:
    explicit ALContextScope(ALCcontext* context);
    ~ALContextScope() = default;
    ALContextScope(const ALContextScope&) = delete;
    ALContextScope& operator=(const ALContextScope&) = delete;

    bool hasContext() const { return m_context != nullptr; }

private:
    std::lock_guard<std::recursive_mutex> m_lock;
    ALCcontext* m_context;
};

} // namespace audio
