// Streaming playout of 16-bit PCM packets through one OpenAL source: the live view's sound (the
// device's live audio while the user listens, its talk-back audio during a talk).
//
// One device, one context, one streaming source, one buffer per packet, every packet queued at the
// rate fixed by initOpenAL (whatever the packet's own rate). Played buffers are released when the
// next packet arrives. At most kMaxQueuedSeconds of sound waits in the queue: a packet that would
// exceed it drops the backlog first, so the sound catches up instead of lagging ever further.
// Buffers played before the source ran dry are released before it is started again (a stopped
// source would otherwise replay them from the head of its queue).
//
// Without an output device (or when set-up fails) packets are accepted and dropped, and counted.
// All operations are thread-safe: cleanUpOpenAL waits for a packet call that is running and makes
// every later call a no-op, so a late packet never touches a destroyed context. Every buffer,
// played or not, is deleted by cleanUpOpenAL (and by the destructor).
#pragma once

#include "platform/audio/OpenALContext.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace audio {

class OpenALPlayer {
public:
    // OpenAL's format numbers (AL_FORMAT_MONO16 is what the players pass).
    static constexpr int kFormatMono8 = 0x1100;
    static constexpr int kFormatMono16 = 0x1101;
    static constexpr int kFormatStereo8 = 0x1102;
    static constexpr int kFormatStereo16 = 0x1103;
    static constexpr double kMaxQueuedSeconds = 1.0;

    OpenALPlayer() = default;
    ~OpenALPlayer();
    OpenALPlayer(const OpenALPlayer&) = delete;
    OpenALPlayer& operator=(const OpenALPlayer&) = delete;

    // Fixes format and rate, opens the default output device with one context and one streaming
    // source. Once per player; later calls change nothing. False when no sound can be played (no
    // device, an unknown format or a rate outside 1000..192000 Hz); packets are then dropped.
    bool initOpenAL(int format, int sampleRate);
    // Queues one packet as one new buffer (see above). False when the packet was dropped.
    bool openAudioFromQueue(const uint8_t* data, size_t size);
    bool openAudioFromQueue(const std::vector<uint8_t>& pcm) { return openAudioFromQueue(pcm.data(), pcm.size()); }
    // Releases the buffers the source has played; false when there is no source or the source is
    // stopped with nothing played.
    bool updateQueueBuffer();
    // Stops the source, deletes every buffer and the source, destroys the context and closes the
    // device. Later calls are no-ops.
    void cleanUpOpenAL();
    // Stops the source (queued buffers become played and are released by the next call).
    void stopSound();

    int audioFormat() const { return m_format; }
    int sampleRate() const { return m_sampleRate; }
    bool hasDevice() const;
    bool isCleanedUp() const { return m_cleanedUp.load(); }
    bool isPlaying() const;
    // Buffers this player holds (queued on the source, played or not).
    size_t buffersHeld() const;
    // Seconds of sound queued and not yet played.
    double queuedSeconds() const;
    uint64_t packetsQueued() const { return m_packetsQueued.load(); }
    uint64_t packetsDropped() const { return m_packetsDropped.load(); }
    uint64_t buffersReleased() const { return m_buffersReleased.load(); }

private:
    struct Queued {
        ALuint id;
        size_t bytes;
    };
    size_t bytesPerFrame() const;
    size_t releasePlayedLocked(bool evenWhenStopped);
    void dropBacklogLocked();
    size_t unplayedBytesLocked() const;

    mutable std::mutex m_mutex;
    ALCdevice* mDevice = nullptr;
    ALCcontext* mContext = nullptr;
    ALuint outSourceID = 0;
    bool m_hasSource = false;
    bool m_initialised = false;
    std::atomic<int> m_format{0};
    std::atomic<int> m_sampleRate{0};
    std::deque<Queued> m_queue; // oldest first, the order of the source's queue
    std::atomic<bool> m_cleanedUp{false};
    std::atomic<uint64_t> m_packetsQueued{0};
    std::atomic<uint64_t> m_packetsDropped{0};
    std::atomic<uint64_t> m_buffersReleased{0};
};

// The one output player of an owner (a player view): made on the first packet under a lock, so
// that two delivery threads (live audio and talk-back) cannot both make one; closed when the owner
// leaves, after which no new player is made.
class OpenALPlayerSlot {
public:
    OpenALPlayerSlot() = default;
    ~OpenALPlayerSlot() { close(); }
    OpenALPlayerSlot(const OpenALPlayerSlot&) = delete;
    OpenALPlayerSlot& operator=(const OpenALPlayerSlot&) = delete;

    // The player, made and set up with format and rate when there is none yet; null once closed.
    std::shared_ptr<OpenALPlayer> obtain(int format, int sampleRate);
    std::shared_ptr<OpenALPlayer> current() const;
    // Cleans the player up and drops it; a packet call running on it finishes first.
    void close();
    bool isClosed() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<OpenALPlayer> m_player;
    bool m_closed = false;
};

} // namespace audio
