// Short system sounds: a WAV file of the application's resources (the alarm sound "alarm.wav")
// played once per play() without waiting, overlapping when plays come close together; and the
// vibration, which a desktop cannot do: it is counted, so tests and the settings screen can see it.
//
// A sound whose file is missing or unreadable is still made, with soundID 0, and plays nothing.
// Playing needs no sound card: without an output device a play is counted and dropped.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace audio {

class SystemSound {
public:
    // The system's vibration "sound".
    static constexpr uint32_t kVibrateSoundID = 4095;

    // A sound of the bundle's resources by file name with extension ("alarm.wav").
    static std::shared_ptr<SystemSound> named(const std::string& fileName);
    static std::shared_ptr<SystemSound> fromFile(const std::string& path);
    // A sound that vibrates when played.
    static std::shared_ptr<SystemSound> vibration();

    ~SystemSound() = default;

    uint32_t soundID() const { return m_soundID; }
    bool isValid() const { return m_soundID != 0; }
    // Plays the sound once and returns at once.
    void play();
    uint64_t playCount() const { return m_plays.load(); }

    // Vibrates once (counted).
    static void vibrate();
    static uint64_t vibrationCount();
    // Sounds started on an output device (not counting plays without one), process-wide.
    static uint64_t soundsStarted();
    // Plays of loaded sounds, with or without an output device, process-wide.
    static uint64_t soundsPlayed();
    // Sounds still playing or not yet reclaimed.
    static size_t soundsActive();

    // 16-bit PCM of the loaded sound (tests).
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    size_t byteSize() const { return m_pcm.size(); }

private:
    SystemSound() = default;
    bool load(const std::string& path);

    uint32_t m_soundID = 0;
    std::vector<uint8_t> m_pcm; // 16-bit signed, native order, interleaved
    int m_rate = 0;
    int m_channels = 0;
    std::atomic<uint64_t> m_plays{0};
};

} // namespace audio
