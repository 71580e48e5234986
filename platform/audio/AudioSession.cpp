/*
 * Keeps the process-wide audio category, options and active flag under one mutex. Play-and-record
 * needs a microphone: setActive probes before activating, and setCategory probes when it switches
 * a session that is already active, deactivating it if the probe fails. Tests replace the probe,
 * and reset restores the defaults.
 */
#include "platform/audio/AudioSession.h"

#include "platform/audio/AQRecorder.h"

namespace audio {

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

// The speaker option is refused before any state changes. Once past that check, the category and
// options are stored even if the microphone probe then fails, which leaves the session inactive.
bool AudioSession::setCategory(Category category, unsigned options, std::string* error) {
    if ((options & DefaultToSpeaker) && category != Category::PlayAndRecord) {
        if (error)
            *error = "the speaker option needs the play-and-record category";
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_category = category;
    m_options = options;
    if (category != Category::PlayAndRecord)
        return true;
    // A session already active in another category now needs the microphone as well.
    if (m_active) {
        auto probe = m_inputProbe;
        if (!(probe ? probe() : AQRecorder::captureDeviceAvailable())) {
            m_active = false;
            if (error)
                *error = "no audio capture device";
            return false;
        }
    }
    return true;
}

// Deactivating and the other categories never probe. After a failed probe m_active keeps its
// earlier value.
bool AudioSession::setActive(bool active, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (active && m_category == Category::PlayAndRecord) {
        auto probe = m_inputProbe;
        if (!(probe ? probe() : AQRecorder::captureDeviceAvailable())) {
            if (error)
                *error = "no audio capture device";
            return false;
        }
    }
    m_active = active;
    return true;
}

AudioSession::Category AudioSession::category() const {
    std::lock_guard lock(m_mutex);
    return m_category;
}

unsigned AudioSession::options() const {
    std::lock_guard lock(m_mutex);
    return m_options;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}

bool AudioSession::allowsInput() const {
    std::lock_guard lock(m_mutex);
    return m_active && m_category == Category::PlayAndRecord;
}

void AudioSession::setInputProbe(std::function<bool()> probe) {
    std::lock_guard lock(m_mutex);
    m_inputProbe = std::move(probe);
}

// Also removes a test probe, so later checks ask OpenAL again.
void AudioSession::reset() {
    std::lock_guard lock(m_mutex);
    m_category = Category::SoloAmbient;
    m_options = None;
    m_active = false;
    m_inputProbe = nullptr;
}

} // namespace audio
