#include "sdk/media/AVFileDecoder.h"

#include <utility>

#include "sdk/media/G711.h"
#include "sdk/media/qxh264dec.h"

AVFileDecoder::AVFileDecoder(AVFileDecoderDelegate* delegate, std::shared_ptr<AVFileDecoderDelegate> held,
                             std::shared_ptr<MediaClock> clock)
    : m_delegate(delegate, std::move(held)), m_decoderLock(AVDecoderLock::sharedInstance()),
      m_clock(clock ? std::move(clock) : MediaClock::system()) {}

std::shared_ptr<AVFileDecoder> AVFileDecoder::initWithDelegate(AVFileDecoderDelegate* delegate,
                                                               std::shared_ptr<MediaClock> clock) {
    return media_detail::make_pipeline<AVFileDecoder>(delegate, nullptr, std::move(clock));
}

std::shared_ptr<AVFileDecoder> AVFileDecoder::initWithDelegate(std::shared_ptr<AVFileDecoderDelegate> delegate,
                                                               std::shared_ptr<MediaClock> clock) {
    return media_detail::make_pipeline<AVFileDecoder>(nullptr, std::move(delegate), std::move(clock));
}

void AVFileDecoder::startDecodeThread() {
    if (m_stopped || m_started.exchange(true)) return;
    auto self = m_weakSelf.lock();
    if (!self) return;
    m_isRunThread = true;
    if (m_stopped) { // a stop raced with this start: it wins
        m_isRunThread = false;
        return;
    }
    m_threads.spawn(self, &AVFileDecoder::videoLoop);
    m_threads.spawn(self, &AVFileDecoder::audioLoop);
}

void AVFileDecoder::stopDecodeThread() {
    m_stopped = true;
    m_isRunThread = false;
    m_frameQueue.wakeAll();
    m_audioQueue.wakeAll();
    m_delegate.clear();
}

void AVFileDecoder::playSpeed_turnPause() {
    m_isPauseThread = true;
    m_playControl = 0;
}
void AVFileDecoder::playSpeed_turnNormal() {
    m_isPauseThread = false;
    m_playControl = 1;
}
void AVFileDecoder::playSpeed_turnSlow() {
    m_isPauseThread = false;
    m_playControl = 2;
}
void AVFileDecoder::playSpeed_turnQuick() {
    m_isPauseThread = false;
    m_playControl = 3;
}

void AVFileDecoder::inputToDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [this] { return m_isRunThread.load(); },
        [this](FrameInfo& info) {
            media_detail::correct_picture_size(info, media_detail::SizeRows::File);
            if (!m_isRevIFrame) {
                if (info.kind != kFrameKindVideo || info.sub_kind != kFrameSubKindI) return;
                m_isRevIFrame = true;
            }
            if (info.kind == kFrameKindVideo) {
                m_frameQueue.insertCopy(info);
            } else if (info.kind == kFrameKindAudio) {
                m_audioQueue.insertCopy(info);
            }
        });
}

void AVFileDecoder::checkBackPressure() {
    const uint32_t bytes = m_frameQueue.dataLength();
    if (bytes >= kFilePauseBytes && !m_isPaused) {
        m_delegate.call([&](AVFileDecoderDelegate* d) { d->isPauseFileData(this, true); });
        m_isPaused = true;
    } else if (bytes < kFileResumeBytes && m_isPaused) {
        m_delegate.call([&](AVFileDecoderDelegate* d) { d->isPauseFileData(this, false); });
        m_isPaused = false;
    }
}

void AVFileDecoder::pace(media_detail::LockedQueue& queue, double seconds) {
    // A stop cuts the pause short, so the thread lets its decoder and buffers go at once.
    m_clock->idle(seconds, [&queue](double s) { queue.waitForStop(s); });
}

void AVFileDecoder::videoLoop() {
    m_decoderLock->decoder_lock();
    auto h264 = std::make_unique<qxh264dec>();
    m_decoderLock->decoder_unlock();

    while (m_isRunThread) {
        // The back-pressure check keeps running during a user pause, so the queue stays bounded.
        checkBackPressure();
        if (m_isPauseThread) {
            m_clock->sleep(0.1);
            continue;
        }
        FrameCopy frame;
        if (!m_frameQueue.take(&frame)) {
            m_clock->idle(0.1, [this](double s) { m_frameQueue.waitForFrames(s); });
            continue;
        }
        const FrameInfo& info = frame.info();
        if (info.kind == kFrameKindVideo) {
            const double t0 = m_clock->now();
            const double position = media_detail::file_position(info, startTime(), endTime());
            if (info.sub_kind == kFrameSubKindI && info.frame_rate != 0) m_rate = int(info.frame_rate);
            m_delegate.call([&](AVFileDecoderDelegate* d) {
                d->didReceivedRecordData(this, info.payload, int(info.payload_size), info.width, info.height,
                                         int(info.frame_rate));
            });
            if (info.sub_kind == kFrameSubKindI) h264->announcePictureSize(info.width, info.height);
            int size = 0, w = 0, h = 0;
            // The queued copy goes to the decoder as it is: no copy of the bytes.
            const uint8_t* unit = info.payload;
            const size_t blockSize = frame.blockSize();
            h264->qxh264dec_decodeBlock(frame.releaseBytes(), blockSize, unit,
                                        int(info.payload_size), m_videoBuffer, &size, &w, &h);
            if (size > 0 && m_isRunThread) {
                m_delegate.call([&](AVFileDecoderDelegate* d) {
                    d->didReceivedVideoData(this, m_videoBuffer.data(), w, h, position);
                });
            }
            const int control = m_playControl;
            if (control == 1 || control == 2) {
                const double interval = 1.0 / m_rate;
                const double elapsed = m_clock->now() - t0;
                if (interval > elapsed) pace(m_frameQueue, interval - elapsed);
                if (control == 2) pace(m_frameQueue, interval);
            }
        }
    }

    m_decoderLock->decoder_lock();
    h264.reset();
    m_decoderLock->decoder_unlock();
    m_frameQueue.clear();
}

void AVFileDecoder::audioLoop() {
    std::vector<uint8_t> pcm;
    while (m_isRunThread) {
        FrameCopy frame;
        if (!m_audioQueue.take(&frame)) {
            m_clock->idle(0.1, [this](double s) { m_audioQueue.waitForFrames(s); });
            continue;
        }
        const FrameInfo& info = frame.info();
        if (info.kind == kFrameKindAudio && info.codec == kAudioFormatG711A) {
            const double t0 = m_clock->now();
            pcm.resize(size_t(info.payload_size) * 2);
            int len = g711_alaw_decode(info.payload, int(info.payload_size), pcm.data());
            m_delegate.call([&](AVFileDecoderDelegate* d) {
                d->didReceivedAudioData(this, pcm.data(), len, info.audio_rate_code == kAudioRateCode8000 ? 8000 : 0);
            });
            const int r = m_rate;
            if (r >= 21) {
                const double interval = 1.0 / r;
                const double elapsed = m_clock->now() - t0;
                if (interval > elapsed) pace(m_audioQueue, interval - elapsed);
            }
        }
    }
    m_audioQueue.clear();
}
