#include "sdk/media/AVAudioDecoder.h"

#include <vector>

#include "sdk/media/G711.h"

AVAudioDecoder::AVAudioDecoder(AVAudioDecoderDelegate* delegate, std::shared_ptr<AVAudioDecoderDelegate> held,
                               std::shared_ptr<MediaClock> clock)
    : m_delegate(delegate, std::move(held)), m_clock(clock ? std::move(clock) : MediaClock::system()) {}

std::shared_ptr<AVAudioDecoder> AVAudioDecoder::initWithDelegate(AVAudioDecoderDelegate* delegate,
                                                                 std::shared_ptr<MediaClock> clock) {
    return create(delegate, nullptr, std::move(clock));
}

std::shared_ptr<AVAudioDecoder> AVAudioDecoder::initWithDelegate(std::shared_ptr<AVAudioDecoderDelegate> delegate,
                                                                 std::shared_ptr<MediaClock> clock) {
    return create(nullptr, std::move(delegate), std::move(clock));
}

std::shared_ptr<AVAudioDecoder> AVAudioDecoder::create(AVAudioDecoderDelegate* delegate,
                                                       std::shared_ptr<AVAudioDecoderDelegate> held,
                                                       std::shared_ptr<MediaClock> clock) {
    auto handle = media_detail::make_pipeline<AVAudioDecoder>(delegate, std::move(held), std::move(clock));
    auto self = handle->m_weakSelf.lock();
    if (!self) return handle;
    self->m_isRunThread = true;
    self->m_threads.spawn(self, &AVAudioDecoder::audioLoop);
    return handle;
}

void AVAudioDecoder::stopAudioDecodeThread() {
    m_isRunThread = false;
    m_audioQueue.wakeAll();
    m_delegate.clear();
}

void AVAudioDecoder::inputToAudioDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [] { return true; },
        [this](FrameInfo& info) {
            if (info.kind == kFrameKindAudio) m_audioQueue.insertCopy(info);
        });
}

void AVAudioDecoder::audioLoop() {
    std::vector<uint8_t> pcm;
    while (m_isRunThread) {
        FrameCopy frame;
        int n = 0;
        if (!m_audioQueue.take(&frame, &n)) {
            m_clock->idle(0.1, [this](double s) { m_audioQueue.waitForFrames(s); });
            continue;
        }
        const FrameInfo& info = frame.info();
        const double adjustment = n < m_rate ? 0.004 : n == m_rate ? 0 : -0.004;
        if (n > 2 * m_rate) m_isPacing = false; // for the rest of the talk
        const double t0 = m_clock->now();
        if (info.kind == kFrameKindAudio && info.codec == kAudioFormatG711A) {
            pcm.resize(size_t(info.payload_size) * 2);
            int len = g711_alaw_decode(info.payload, int(info.payload_size), pcm.data());
            m_delegate.call([&](AVAudioDecoderDelegate* d) {
                d->didReceivedAudioData(this, pcm.data(), len, info.audio_rate_code == kAudioRateCode8000 ? 8000 : 0);
            });
        }
        if (m_isPacing) {
            const double interval = 1.0 / m_rate;
            const double elapsed = m_clock->now() - t0;
            if (interval > elapsed) m_clock->sleep(std::max(0.0, interval - elapsed + adjustment));
        }
    }
    m_audioQueue.clear();
}
