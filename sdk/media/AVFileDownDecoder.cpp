/*
 * Parses downloaded file bytes, queues video frames from the first I-frame on, and one loop hands
 * each to the delegate with its position between the start and end times. Once the queue is empty
 * and the end is set, each idle pass reports a null frame at position 1.0.
 */
#include "sdk/media/AVFileDownDecoder.h"

void AVFileDownDecoder::inputToDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [this] { return m_isRunThread.load(); },
        [this](FrameInfo& info) {
            media_detail::correct_picture_size(info, media_detail::SizeRows::File);
            // Until an I-frame arrives every frame, audio and P-frames too, is dropped, so the
            // first video frame handed on is an I-frame.
            if (!m_isRevIFrame) {
                if (info.kind != kFrameKindVideo || info.sub_kind != kFrameSubKindI) return;
                m_isRevIFrame = true;
            }
            if (info.kind == kFrameKindVideo) frameQueue().insertCopy(info);
        });
}

void AVFileDownDecoder::videoLoop() {
    while (m_isRunThread) {
        FrameCopy frame;
        if (!frameQueue().take(&frame)) {
            if (m_isEnd) {
                m_delegate.call(
                    [&](AVFileDownDecoderDelegate* d) { d->didReceivedVideoData(this, nullptr, 0, 0, 0, 0, 1.0); });
            }
            idle(frameQueue());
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
    frameQueue().clear();
}
