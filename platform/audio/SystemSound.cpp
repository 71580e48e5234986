/*
 * Loads a WAV file into 16-bit PCM and plays it through one process-wide OpenAL output, which
 * opens on the first play. Each play gets its own source and buffer, so plays that come close
 * together overlap, and finished ones are reclaimed on the next play or count. Vibration is only
 * counted. The counters keep plays asked of loaded sounds (g_played) apart from plays an output
 * device accepted (g_started).
 */
#include "platform/audio/SystemSound.h"

#include "platform/audio/OpenALContext.h"
#include "platform/runtime/Bundle.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace audio {

namespace {

// Process-wide counters read by the static getters below; they are atomic because play() may run
// on any thread.
std::atomic<uint64_t> g_vibrations{0};
std::atomic<uint64_t> g_started{0};
std::atomic<uint64_t> g_played{0};
// Sound IDs start at 1, so 0 stays the mark of a sound that never loaded.
std::atomic<uint32_t> g_nextID{1};

// The device and context the system sounds share, opened on the first play; one source and one
// buffer per play, reclaimed once the source has stopped.
class SoundOutput {
public:
    // A function-local static, so the output is made on the first play or count and destroyed when
    // the process exits.
    static SoundOutput& shared() {
        static SoundOutput output;
        return output;
    }
    // The lock must outlive this object (statics are destroyed in reverse order of construction).
    SoundOutput() { openALLock(); }
    // Runs at exit under the shared lock; a null m_device means nothing was opened, either because
    // nothing played or because opening failed.
    ~SoundOutput() {
        std::lock_guard lock(openALLock());
        if (!m_device)
            return;
        {
            ALContextScope scope(m_context);
            for (auto& p : m_playing) {
                alSourceStop(p.source);
                alDeleteSources(1, &p.source);
                alDeleteBuffers(1, &p.buffer);
            }
            m_playing.clear();
            // Unbinds the context so that it is no longer current when it is destroyed below.
            alcMakeContextCurrent(nullptr);
        }
        alcDestroyContext(m_context);
        alcCloseDevice(m_device);
    }

    bool play(const std::vector<uint8_t>& pcm, int channels, int rate) {
        std::lock_guard lock(openALLock());
        if (!open())
            return false;
        ALContextScope scope(m_context);
        // Frees finished plays first, so the held set grows only with sounds that are still
        // sounding.
        reclaimLocked();
        // Clears any pending error, so the check below sees only errors from this play's own
        // calls.
        alGetError();
        ALuint buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm.data(),
                     ALsizei(pcm.size()), rate);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, ALint(buffer));
        alSourcePlay(source);
        // A failure in any of the generate, fill, attach or play calls deletes both objects and
        // returns false, so g_started does not count the play.
        if (alGetError() != AL_NO_ERROR) {
            alDeleteSources(1, &source);
            alDeleteBuffers(1, &buffer);
            return false;
        }
        m_playing.push_back({source, buffer});
        return true;
    }

    // Counts plays still sounding, because stopped ones are reclaimed first. Returns 0 without
    // opening a device.
    size_t active() {
        std::lock_guard lock(openALLock());
        if (!m_device)
            return 0;
        ALContextScope scope(m_context);
        reclaimLocked();
        return m_playing.size();
    }

private:
    struct Playing {
        ALuint source, buffer;
    };
    // Opens at most once: after a failure m_failed stays set and no later play tries again.
    bool open() {
        if (m_device)
            return m_context != nullptr;
        if (m_failed)
            return false;
        m_device = openOutputDevice(); // a missing device is said once for the process
        if (m_device)
            m_context = alcCreateContext(m_device, nullptr);
        // A device without a context is closed again and both pointers stay null, so the
        // destructor finds nothing to free.
        if (!m_context) {
            if (m_device)
                alcCloseDevice(m_device);
            m_device = nullptr;
            m_failed = true;
        }
        return m_context != nullptr;
    }
    void reclaimLocked() {
        for (size_t i = 0; i < m_playing.size();) {
            ALint state = 0;
            alGetSourcei(m_playing[i].source, AL_SOURCE_STATE, &state);
            // The source is deleted before its buffer, because OpenAL refuses to delete a buffer
            // still attached to a source. Erasing moves the next entry to index i, so i advances
            // only past entries that are kept.
            if (state == AL_STOPPED) {
                alDeleteSources(1, &m_playing[i].source);
                alDeleteBuffers(1, &m_playing[i].buffer);
                m_playing.erase(m_playing.begin() + long(i));
            } else {
                ++i;
            }
        }
    }

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    bool m_failed = false;
    std::vector<Playing> m_playing;
};

} // namespace

std::shared_ptr<SystemSound> SystemSound::named(const std::string& fileName) {
    // Splits at the last dot: "alarm.wav" gives "alarm" and "wav", "a.b.wav" gives "a.b" and
    // "wav", and a name without a dot gives an empty extension.
    auto dot = fileName.rfind('.');
    std::string name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : fileName.substr(dot + 1);
    auto path = rt::Bundle::main().pathForResource(name, ext);
    // The sound is returned even when no resource is found; it then keeps soundID 0 and play()
    // does nothing.
    std::shared_ptr<SystemSound> sound(new SystemSound());
    if (path)
        sound->load(*path);
    else
        std::fprintf(stderr, "SystemSound: no resource %s\n", fileName.c_str());
    return sound;
}

std::shared_ptr<SystemSound> SystemSound::fromFile(const std::string& path) {
    std::shared_ptr<SystemSound> sound(new SystemSound());
    sound->load(path);
    return sound;
}

std::shared_ptr<SystemSound> SystemSound::vibration() {
    std::shared_ptr<SystemSound> sound(new SystemSound());
    sound->m_soundID = kVibrateSoundID;
    return sound;
}

bool SystemSound::load(const std::string& path) {
    SDL_AudioSpec spec{};
    Uint8* buf = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(path.c_str(), &spec, &buf, &len)) {
        std::fprintf(stderr, "SystemSound: cannot read %s: %s\n", path.c_str(), SDL_GetError());
        return false;
    }
    // Two or more channels are converted to stereo; one channel stays mono.
    const int channels = spec.channels >= 2 ? 2 : 1;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16SYS, Uint8(channels), spec.freq) < 0 ||
        spec.freq < 1000 || spec.freq > 192000) {
        std::fprintf(stderr, "SystemSound: unsupported sound format in %s\n", path.c_str());
        SDL_FreeWAV(buf);
        return false;
    }
    // SDL_ConvertAudio works in place and may need len * len_mult bytes: for 8-bit mono to 16-bit
    // mono len_mult is 2, so 1000 bytes of WAV get a 2000-byte buffer.
    std::vector<uint8_t> pcm(size_t(len) * size_t(cvt.len_mult > 0 ? cvt.len_mult : 1));
    std::memcpy(pcm.data(), buf, len);
    SDL_FreeWAV(buf);
    cvt.buf = pcm.data();
    cvt.len = int(len);
    // On failure the WAV buffer is already freed and no member has changed, so the sound keeps
    // soundID 0.
    if (cvt.needed && SDL_ConvertAudio(&cvt) < 0) {
        std::fprintf(stderr, "SystemSound: cannot convert %s\n", path.c_str());
        return false;
    }
    pcm.resize(cvt.needed ? size_t(cvt.len_cvt) : len);
    // Trims to whole frames of 2 * channels bytes: 1002 bytes of stereo become 1000 bytes, or 250
    // frames.
    pcm.resize(pcm.size() / size_t(2 * channels) * size_t(2 * channels));
    if (pcm.empty())
        return false;
    m_pcm = std::move(pcm);
    m_rate = spec.freq;
    m_channels = channels;
    // Skips kVibrateSoundID, so play() never takes a loaded sound for the vibration.
    m_soundID = g_nextID.fetch_add(1);
    if (m_soundID == kVibrateSoundID)
        m_soundID = g_nextID.fetch_add(1);
    return true;
}

void SystemSound::play() {
    // Counts every call, vibrations and unloaded sounds included; g_played below counts only
    // loaded sounds.
    ++m_plays;
    if (m_soundID == kVibrateSoundID) {
        vibrate();
        return;
    }
    if (m_soundID == 0)
        return;
    ++g_played;
    if (SoundOutput::shared().play(m_pcm, m_channels, m_rate))
        ++g_started;
}

void SystemSound::vibrate() { ++g_vibrations; }
uint64_t SystemSound::vibrationCount() { return g_vibrations.load(); }
uint64_t SystemSound::soundsStarted() { return g_started.load(); }
uint64_t SystemSound::soundsPlayed() { return g_played.load(); }
size_t SystemSound::soundsActive() { return SoundOutput::shared().active(); }

} // namespace audio
