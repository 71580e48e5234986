// AVAudioDecoder: the device's half of a two-way talk. Parses the received bytes, queues the
// G.711 A-law audio frames and plays them out as 16-bit PCM, one frame every 40 ms; once its
// queue has held more than 50 frames it stops pacing for the rest of the talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

class AVAudioDecoder {
public:
    // Creates the decoder and starts its thread. Releasing the last handle stops it.
    static std::shared_ptr<AVAudioDecoder> initWithDelegate(AVAudioDecoderDelegate* delegate,
                                                            std::shared_ptr<MediaClock> clock = MediaClock::system());
    // The same, holding the delegate until the thread has left (the stop does not wait).
    static std::shared_ptr<AVAudioDecoder> initWithDelegate(std::shared_ptr<AVAudioDecoderDelegate> delegate,
                                                            std::shared_ptr<MediaClock> clock = MediaClock::system());
    void inputToAudioDecoder_data(const uint8_t* data, int length);
    // Stops the threads. No callback starts once it has returned, and a delegate given as a plain
    // pointer is no longer inside one (a call from that callback itself does not wait for itself);
    // a shared delegate is not waited for (see media_detail::PipelineDelegate).
    void stopAudioDecodeThread();

    bool isPacing() const { return m_isPacing; }
    int queueLength() { return m_audioQueue.length(); }

private:
    template <class T, class... A>
    friend std::shared_ptr<T> media_detail::make_pipeline(A&&...);

    AVAudioDecoder(AVAudioDecoderDelegate* delegate, std::shared_ptr<AVAudioDecoderDelegate> held,
                   std::shared_ptr<MediaClock> clock);
    static std::shared_ptr<AVAudioDecoder> create(AVAudioDecoderDelegate* delegate,
                                                  std::shared_ptr<AVAudioDecoderDelegate> held,
                                                  std::shared_ptr<MediaClock> clock);
    void stopOnRelease() { stopAudioDecodeThread(); }
    void audioLoop();

    std::weak_ptr<AVAudioDecoder> m_weakSelf;
    media_detail::PipelineDelegate<AVAudioDecoderDelegate> m_delegate;
    std::shared_ptr<MediaClock> m_clock;
    const int m_rate = 25;
    std::atomic<bool> m_isRunThread{false};
    std::atomic<bool> m_isPacing{true};
    media_detail::ParserFeed m_pParser;
    media_detail::LockedQueue m_audioQueue;
    media_detail::PipelineThreads m_threads;
};
