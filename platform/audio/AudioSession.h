// The application's audio session: the category the players switch between (playback while
// listening, play-and-record with the speaker during a talk) and whether it is active. On Linux
// the category chooses which devices may be open: activating play-and-record checks that a
// microphone exists and fails with a clear error when none does, so the talk can report it.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace audio {

class AudioSession {
public:
    enum class Category { SoloAmbient, Playback, PlayAndRecord };
    enum Option : unsigned { None = 0, DefaultToSpeaker = 1 };

    static AudioSession& shared();

    // False (with a reason in `error`) when the category or an option does not fit.
    bool setCategory(Category category, unsigned options = None, std::string* error = nullptr);
    // Activating play-and-record needs a capture device.
    bool setActive(bool active, std::string* error = nullptr);

    Category category() const;
    unsigned options() const;
    bool isActive() const;
    bool allowsInput() const;

    // Tests replace the microphone probe (the default asks OpenAL).
    void setInputProbe(std::function<bool()> probe);
    void reset();

private:
    mutable std::mutex m_mutex;
    Category m_category = Category::SoloAmbient;
    unsigned m_options = None;
    bool m_active = false;
    std::function<bool()> m_inputProbe;
};

} // namespace audio
