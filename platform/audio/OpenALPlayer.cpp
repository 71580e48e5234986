/*
 * Streams PCM packets through one OpenAL source, each packet in its own buffer, with m_queue
 * holding id and size in queue order. initOpenAL runs once to open the device, context and source,
 * and packets are dropped unless a source exists. Each openAudioFromQueue first reclaims played
 * buffers and drops the whole backlog when it would pass kMaxQueuedSeconds, then queues the new
 * buffer and starts the source if it is not playing. OpenAL work runs under m_mutex and an
 * ALContextScope, and cleanUpOpenAL tears everything down once. OpenALPlayerSlot hands out one
 * shared player until it is closed.
 */
#include "platform/audio/OpenALPlayer.h"

#include <cstdio>

namespace audio {

namespace {

bool knownFormat(int format) {
    return format == OpenALPlayer::kFormatMono8 || format == OpenALPlayer::kFormatMono16 ||
           format == OpenALPlayer::kFormatStereo8 || format == OpenALPlayer::kFormatStereo16;
}

} // namespace

OpenALPlayer::~OpenALPlayer() { cleanUpOpenAL(); }

// Frame size is channels x bytes per sample; an unknown format gives 0, which makes
// openAudioFromQueue drop every packet.
size_t OpenALPlayer::bytesPerFrame() const {
    switch (m_format) {
    case kFormatMono8: return 1;
    case kFormatMono16:
    case kFormatStereo8: return 2;
    case kFormatStereo16: return 4;
    default: return 0;
    }
}

// A single attempt: later calls, even with other arguments, only answer whether the first call got
// a source, and so does any call after cleanup. Format and rate are stored before they are
// checked.
bool OpenALPlayer::initOpenAL(int format, int sampleRate) {
    std::lock_guard lock(m_mutex);
    if (m_cleanedUp || m_initialised)
        return m_hasSource;
    m_initialised = true;
    m_format = format;
    m_sampleRate = sampleRate;
    if (!knownFormat(format) || sampleRate < 1000 || sampleRate > 192000) {
        std::fprintf(stderr, "OpenALPlayer: unsupported format 0x%x or rate %d; sound is dropped\n", format, sampleRate);
        return false;
    }
    std::lock_guard al(openALLock());
    mDevice = openOutputDevice();
    if (!mDevice) return false; // said once for the process
    mContext = alcCreateContext(mDevice, nullptr);
    if (!mContext) {
        // The device is closed again so that hasDevice reports false.
        alcCloseDevice(mDevice);
        mDevice = nullptr;
        std::fprintf(stderr, "OpenALPlayer: no OpenAL context; sound is dropped\n");
        return false;
    }
    ALContextScope scope(mContext);
    alGetError();
    alGenSources(1, &outSourceID);
    if (alGetError() != AL_NO_ERROR) {
        std::fprintf(stderr, "OpenALPlayer: no OpenAL source; sound is dropped\n");
        // The device and context stay open until cleanUpOpenAL, but m_hasSource stays false, so
        // packets are dropped.
        return false;
    }
    m_hasSource = true;
    alSpeedOfSound(1.0f);
    alDopplerVelocity(1.0f);
    alDopplerFactor(1.0f);
    alSourcef(outSourceID, AL_PITCH, 1.0f);
    alSourcef(outSourceID, AL_GAIN, 1.0f);
    alSourcei(outSourceID, AL_LOOPING, AL_FALSE);
    alSourcei(outSourceID, AL_SOURCE_TYPE, AL_STREAMING);
    return true;
}

// Returns how many buffers were unqueued and deleted. With evenWhenStopped false, a stopped source
// gives nothing back, and the loop never runs past the buffers m_queue holds.
size_t OpenALPlayer::releasePlayedLocked(bool evenWhenStopped) {
    ALint state = 0, processed = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED && !evenWhenStopped)
        return 0;
    alGetSourcei(outSourceID, AL_BUFFERS_PROCESSED, &processed);
    size_t released = 0;
    for (ALint i = 0; i < processed && !m_queue.empty(); ++i) {
        ALuint id = 0;
        alSourceUnqueueBuffers(outSourceID, 1, &id);
        alDeleteBuffers(1, &id);
        // Buffers leave the source in the order they were queued.
        if (m_queue.front().id == id)
            m_queue.pop_front();
        else
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
                if (it->id == id) {
                    m_queue.erase(it);
                    break;
                }
        ++released;
    }
    m_buffersReleased += released;
    return released;
}

// Bytes still queued minus the play position in the head buffer; an offset larger than the total
// is ignored.
size_t OpenALPlayer::unplayedBytesLocked() const {
    size_t bytes = 0;
    for (const auto& q : m_queue)
        bytes += q.bytes;
    ALint offset = 0;
    alGetSourcei(outSourceID, AL_BYTE_OFFSET, &offset);
    if (offset > 0 && size_t(offset) <= bytes)
        bytes -= size_t(offset);
    return bytes;
}

// Every buffer held at the call, played or not, is counted as a dropped packet.
void OpenALPlayer::dropBacklogLocked() {
    alSourceStop(outSourceID);
    // A stopped source has played all its buffers as far as OpenAL is concerned.
    const size_t before = m_queue.size();
    releasePlayedLocked(true);
    // Whatever the source did not give back is still ours to delete.
    if (!m_queue.empty()) {
        // Detaching the buffers empties the source's queue before they are deleted.
        alSourcei(outSourceID, AL_BUFFER, 0);
        for (const auto& q : m_queue)
            alDeleteBuffers(1, &q.id);
        m_buffersReleased += m_queue.size();
        m_queue.clear();
    }
    m_packetsDropped += before;
}

bool OpenALPlayer::openAudioFromQueue(const uint8_t* data, size_t size) {
    std::lock_guard lock(m_mutex);
    const size_t frame = bytesPerFrame();
    if (m_cleanedUp || !m_hasSource || !data || frame == 0 || size < frame) {
        ++m_packetsDropped;
        return false;
    }
    // For example, at 8000 Hz with 16-bit mono frames, each second of the limit allows 16000
    // bytes.
    const size_t maxBytes = size_t(m_sampleRate * kMaxQueuedSeconds) * frame;
    // A 641-byte mono16 packet becomes 640 bytes; a packet shorter than one frame was already
    // refused.
    size = size / frame * frame; // OpenAL takes whole sample frames only
    // A packet larger than the whole limit is refused, not trimmed.
    if (size > maxBytes) {
        ++m_packetsDropped;
        return false;
    }
    ALContextScope scope(mContext);
    // Release what was played, also when the source ran dry: playing a stopped source starts again
    // at the head of its queue, which would repeat old sound.
    releasePlayedLocked(true);
    // The backlog is dropped whole, so the new packet plays next after a gap instead of late.
    if (unplayedBytesLocked() + size > maxBytes)
        dropBacklogLocked();

    alGetError();
    ALuint id = 0;
    alGenBuffers(1, &id);
    if (alGetError() != AL_NO_ERROR) {
        ++m_packetsDropped;
        return false;
    }
    alBufferData(id, ALenum(m_format), data, ALsizei(size), m_sampleRate);
    alSourceQueueBuffers(outSourceID, 1, &id);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &id);
        ++m_packetsDropped;
        return false;
    }
    m_queue.push_back({id, size});
    ++m_packetsQueued;
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    // Starts a source that ran dry or was stopped; its played buffers were just released, so play
    // resumes with unplayed data.
    if (state != AL_PLAYING)
        alSourcePlay(outSourceID);
    return true;
}

// True while the source is not stopped or when it gave back buffers; false for a stopped source
// that returned nothing.
bool OpenALPlayer::updateQueueBuffer() {
    std::lock_guard lock(m_mutex);
    if (m_cleanedUp || !m_hasSource)
        return false;
    ALContextScope scope(mContext);
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    const size_t released = releasePlayedLocked(true);
    return state != AL_STOPPED || released > 0;
}

// The buffers stay queued; the next packet releases them, since a stopped source reports all of
// them processed.
void OpenALPlayer::stopSound() {
    std::lock_guard lock(m_mutex);
    if (m_cleanedUp || !m_hasSource)
        return;
    ALContextScope scope(mContext);
    alSourceStop(outSourceID);
}

// The exchange lets only the first call do the work, from the destructor or from the slot's close;
// without a device there is nothing to free.
void OpenALPlayer::cleanUpOpenAL() {
    std::lock_guard lock(m_mutex);
    if (m_cleanedUp.exchange(true))
        return;
    if (!mDevice)
        return;
    {
        ALContextScope scope(mContext);
        if (m_hasSource) {
            alSourceStop(outSourceID);
            releasePlayedLocked(true);
            alSourcei(outSourceID, AL_BUFFER, 0);
            for (const auto& q : m_queue)
                alDeleteBuffers(1, &q.id);
            m_buffersReleased += m_queue.size();
            m_queue.clear();
            alDeleteSources(1, &outSourceID);
            m_hasSource = false;
        }
        // The context is made non-current before it is destroyed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(mContext);
        mContext = nullptr;
        alcCloseDevice(mDevice);
        mDevice = nullptr;
    }
}

bool OpenALPlayer::hasDevice() const {
    std::lock_guard lock(m_mutex);
    return mDevice != nullptr;
}

bool OpenALPlayer::isPlaying() const {
    std::lock_guard lock(m_mutex);
    if (m_cleanedUp || !m_hasSource)
        return false;
    ALContextScope scope(mContext);
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

size_t OpenALPlayer::buffersHeld() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

// Skips the processed buffers at the front of m_queue and ignores the position inside the current
// one; a stopped source reports 0.
double OpenALPlayer::queuedSeconds() const {
    std::lock_guard lock(m_mutex);
    if (m_cleanedUp || !m_hasSource || m_sampleRate <= 0)
        return 0;
    ALContextScope scope(mContext);
    ALint state = 0;
    alGetSourcei(outSourceID, AL_SOURCE_STATE, &state);
    if (state == AL_STOPPED)
        return 0;
    ALint processed = 0;
    alGetSourcei(outSourceID, AL_BUFFERS_PROCESSED, &processed);
    size_t bytes = 0;
    for (size_t i = size_t(processed > 0 ? processed : 0); i < m_queue.size(); ++i)
        bytes += m_queue[i].bytes;
    return double(bytes) / double(bytesPerFrame()) / double(m_sampleRate);
}

// Creates the player on the first call only, so later format and rate are ignored. A player whose
// init failed is kept and returned anyway, and it drops packets. A closed slot answers null from
// then on.
std::shared_ptr<OpenALPlayer> OpenALPlayerSlot::obtain(int format, int sampleRate) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return nullptr;
    if (!m_player) {
        m_player = std::make_shared<OpenALPlayer>();
        m_player->initOpenAL(format, sampleRate);
    }
    return m_player;
}

std::shared_ptr<OpenALPlayer> OpenALPlayerSlot::current() const {
    std::lock_guard lock(m_mutex);
    return m_player;
}

// The player is taken out under the lock and cleaned up outside it; holders of the shared_ptr keep
// the object, but it no longer plays.
void OpenALPlayerSlot::close() {
    std::shared_ptr<OpenALPlayer> player;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        player = std::move(m_player);
    }
    if (player)
        player->cleanUpOpenAL();
}

bool OpenALPlayerSlot::isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

} // namespace audio
