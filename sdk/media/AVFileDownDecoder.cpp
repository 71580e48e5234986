#include "sdk/media/AVFileDownDecoder.h"

AVFileDownDecoder::AVFileDownDecoder(AVFileDownDecoderDelegate* delegate,
                                     std::shared_ptr<AVFileDownDecoderDelegate> held, std::shared_ptr<MediaClock> clock)
    : m_delegate(delegate, std::move(held)), m_clock(clock ? std::move(clock) : MediaClock::system()) {}

std::shared_ptr<AVFileDownDecoder> AVFileDownDecoder::initWithDelegate(AVFileDownDecoderDelegate* delegate,
                                                                       std::shared_ptr<MediaClock> clock) {
    return media_detail::make_pipeline<AVFileDownDecoder>(delegate, nullptr, std::move(clock));
}

std::shared_ptr<AVFileDownDecoder> AVFileDownDecoder::initWithDelegate(std::shared_ptr<AVFileDownDecoderDelegate> delegate,
                                                                       std::shared_ptr<MediaClock> clock) {
    return media_detail::make_pipeline<AVFileDownDecoder>(nullptr, std::move(delegate), std::move(clock));
}

void AVFileDownDecoder::startDecodeThread() {
    if (m_stopped || m_started.exchange(true)) return;
    auto self = m_weakSelf.lock();
    if (!self) return;
    m_isRunThread = true;
    if (m_stopped) {
        m_isRunThread = false;
        return;
    }
    m_threads.spawn(self, &AVFileDownDecoder::videoLoop);
}

void AVFileDownDecoder::stopDecodeThread() {
    m_stopped = true;
    m_isRunThread = false;
    m_frameQueue.wakeAll();
    m_delegate.clear();
}

void AVFileDownDecoder::inputToDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [this] { return m_isRunThread.load(); },
        [this](FrameInfo& info) {
            media_detail::correct_picture_size(info, media_detail::SizeRows::File);
            if (!m_isRevIFrame) {
                if (info.kind != kFrameKindVideo || info.sub_kind != kFrameSubKindI) return;
                m_isRevIFrame = true;
            }
            if (info.kind == kFrameKindVideo) m_frameQueue.insertCopy(info);
        });
}

void AVFileDownDecoder::videoLoop() {
    while (m_isRunThread) {
        FrameCopy frame;
        if (!m_frameQueue.take(&frame)) {
            if (m_isEnd) {
                m_delegate.call(
                    [&](AVFileDownDecoderDelegate* d) { d->didReceivedVideoData(this, nullptr, 0, 0, 0, 0, 1.0); });
            }
            m_clock->idle(0.1, [this](double s) { m_frameQueue.waitForFrames(s); });
            continue;
        }
        const FrameInfo& info = frame.info();
        if (info.kind == kFrameKindVideo) {
            const double position = media_detail::file_position(info, startTime(), endTime());
            m_delegate.call([&](AVFileDownDecoderDelegate* d) {
                d->didReceivedVideoData(this, info.payload, int(info.payload_size), info.width, info.height,
                                        int(info.frame_rate), position);
            });
        }
    }
    m_frameQueue.clear();
}
