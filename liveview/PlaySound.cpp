/*
 * Wraps one system sound, either a named resource file or the vibration, as an alarm sound; with
 * no sound held, soundID gives 0 and play does nothing.
 */
#include "liveview/PlaySound.h"

#include "platform/audio/SystemSound.h"

std::unique_ptr<PlaySound> PlaySound::initForPlayingSoundEffectWith(const std::string& fileName) {
    return std::unique_ptr<PlaySound>(new PlaySound(audio::SystemSound::named(fileName)));
}

std::unique_ptr<PlaySound> PlaySound::initForPlayingVibrate() {
    return std::unique_ptr<PlaySound>(new PlaySound(audio::SystemSound::vibration()));
}

uint32_t PlaySound::soundID() const { return m_sound ? m_sound->soundID() : 0; }

void PlaySound::play() {
    if (m_sound) m_sound->play();
}
