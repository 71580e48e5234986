// PlaySound: one short sound the players play on every alarm that reaches their alarm list
// ("alarm.wav" of the application's resources). A missing or unreadable file gives a sound with
// soundID 0, which plays nothing. play() does not wait; plays close together overlap.
#pragma once

#include "liveview/LiveServices.h"

#include <cstdint>
#include <memory>
#include <string>

namespace audio {
class SystemSound;
}

class PlaySound : public live::AlarmSound {
public:
    // A file of the application's resources, by name with extension.
    static std::unique_ptr<PlaySound> initForPlayingSoundEffectWith(const std::string& fileName);
    // The vibration.
    static std::unique_ptr<PlaySound> initForPlayingVibrate();

    uint32_t soundID() const;
    void play() override;

private:
    explicit PlaySound(std::shared_ptr<audio::SystemSound> sound) : m_sound(std::move(sound)) {}
    std::shared_ptr<audio::SystemSound> m_sound;
};
