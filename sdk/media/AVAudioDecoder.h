// AVAudioDecoder: the device's half of a two-way talk. Parses the received bytes, queues the
// G.711 A-law audio frames and plays them out as 16-bit PCM, one frame every 40 ms; once its
// queue has held more than 50 frames it stops pacing for the rest of the talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "sdk/media/MediaClock.h"
#include "sdk/media/MediaPipeline.h"

class AVAudioDecoder;

class AVAudioDecoderDelegate {
public:
    virtual ~AVAudioDecoderDelegate() = default;
    virtual void didReceivedAudioData(AVAudioDecoder* decoder, const uint8_t* pcm, int len, int sampleRate) {
        (void)decoder, (void)pcm, (void)len, (void)sampleRate;
    }
};

class AVAudioDecoder : public media_detail::PacedPipeline<AVAudioDecoder, AVAudioDecoderDelegate, 1> {
public:
    // initWithDelegate(delegate, clock): creates the decoder and starts its thread; the delegate
    // is a plain pointer, or a shared one held until the thread has left (the stop does not wait).
    // Releasing the last handle stops it.
    using PacedPipeline::initWithDelegate;

    void inputToAudioDecoder_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopAudioDecodeThread() { stopThreads(); }

    bool isPacing() const { return m_isPacing; }
    int queueLength() { return audioQueue().length(); }

private:
    friend class media_detail::PacedPipeline<AVAudioDecoder, AVAudioDecoderDelegate, 1>;
    static constexpr bool kStartsOnCreate = true;
    static constexpr auto loops() { return std::array{&AVAudioDecoder::audioLoop}; }

    AVAudioDecoder(AVAudioDecoderDelegate* delegate, std::shared_ptr<AVAudioDecoderDelegate> held,
                   std::shared_ptr<MediaClock> clock)
        : PacedPipeline(delegate, std::move(held), std::move(clock)) {}
    media_detail::LockedQueue& audioQueue() { return queue(0); }
    void audioLoop();

    static constexpr int kRate = 25;
    std::atomic<bool> m_isPacing{true};
    media_detail::ParserFeed m_pParser;
};
