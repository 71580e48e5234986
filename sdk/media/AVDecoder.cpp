#include "sdk/media/AVDecoder.h"

#include "sdk/media/qxh264dec.h"

#include <limits>
#include <utility>
#include <vector>

AVDecoder::AVDecoder(AVDecoderDelegate* delegate, std::shared_ptr<AVDecoderDelegate> held,
                     std::shared_ptr<MediaClock> clock)
    : PacedPipeline(delegate, std::move(held), std::move(clock)), m_decoderLock(AVDecoderLock::sharedInstance()) {}

void AVDecoder::inputToDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [this] { return m_isRunThread.load(); },
        [this](FrameInfo& info) {
            media_detail::correct_picture_size(info, media_detail::SizeRows::Live);
            queueFrame(info);
        });
}

void AVDecoder::inputFrame(const FrameInfo& info) {
    if (!m_isRunThread || !info.frame || info.frame_size == 0) return;
    queueFrame(info);
}

void AVDecoder::queueFrame(const FrameInfo& info) {
    if (!m_isRevIFrame) {
        if (info.kind == kFrameKindVideo && info.sub_kind == kFrameSubKindI) {
            m_isRevIFrame = true;
        } else if (info.kind != kFrameKindAudio) {
            return; // video before the first I-frame
        }
    }
    if (info.kind == kFrameKindVideo) {
        frameQueue().insertCopy(info, m_clock->now());
        frameArrived();
    } else if (info.kind == kFrameKindAudio) {
        audioQueue().insertCopy(info, m_clock->now());
    }
}

void AVDecoder::useDecoderSpare(std::shared_ptr<DecoderSpare> spare) {
    std::lock_guard<std::mutex> l(m_spareLock);
    m_spare = std::move(spare);
}

std::shared_ptr<DecoderSpare> AVDecoder::spare() {
    std::lock_guard<std::mutex> l(m_spareLock);
    return m_spare;
}

std::unique_ptr<qxh264dec> AVDecoder::obtainDecoder(int videoCodec) {
    if (auto s = spare()) {
        DecoderSpare::Parts parts = s->take();
        if (parts.decoder && parts.decoder->videoCodec() == videoCodec) {
            if (m_videoBuffer.empty()) m_videoBuffer = std::move(parts.picture);
            return std::move(parts.decoder);
        }
        m_decoderLock->releaseDecoder(std::move(parts.decoder)); // of the other codec
    }
    return m_decoderLock->makeDecoder(videoCodec);
}

void AVDecoder::threadsStarted(const std::shared_ptr<AVDecoder>& self) {
    startPacing(std::shared_ptr<PacedChannel>(self, static_cast<PacedChannel*>(self.get())), *m_clock);
}

AVDecoder::~AVDecoder() {
    if (m_h264) m_decoderLock->releaseDecoder(std::move(m_h264)); // never served to the end
}

double AVDecoder::earlyBy() const {
    const int r = m_rate;
    return r > 0 ? 0.5 / r : 0;
}

AVDecoder::Due AVDecoder::serve(double& now) {
    if (m_pictureAt > now + earlyBy()) return soundBetween(now);
    // The decoder is made (or taken from the channel's spare) for the first picture, and made
    // again should the stream change its codec.
    for (bool first = true; m_isRunThread; first = false) {
        FrameCopy frame;
        int n = 0;
        expectFrames();
        if (!frameQueue().take(&frame, &n)) {
            releaseSound(); // no picture to pace: the audio thread paces the sound again
            m_pictureAt = -std::numeric_limits<double>::infinity();
            m_picturePlace = -std::numeric_limits<double>::infinity();
            return {kWaitingForFrames, false};
        }
        frameTaken();
        const FrameInfo& info = frame.info();
        m_dataFlow += info.payload_size;

        const int r = m_rate;
        const bool recording = m_recordingPacing;
        if (r > 0) {
            if (n > 2 * r) m_isFrameDataFull = true;
            if (!recording) {
                // A live stream's adjustment comes from the frames' waits, once the frame is paced.
            } else if (n < r) {
                m_adjustment = 0.1 / r;
            } else if (n == r) {
                m_adjustment = 0;
            } else {
                m_adjustment = -0.1 / r;
            }
        }
        if (info.kind != kFrameKindVideo) continue;

        const double t0 = first ? now : m_clock->now();
        const bool iframe = info.sub_kind == kFrameSubKindI;
        if (iframe && info.frame_rate != 0) m_rate = int(info.frame_rate);
        m_delegate.call([&](AVDecoderDelegate* d) {
            d->didReceivedRecordData(this, info.payload, int(info.payload_size), info.width, info.height,
                                     int(info.frame_rate));
        });

        bool decodeIt = true;
        if (m_isFrameDataFull) {
            if (iframe) {
                m_isFrameDataFull = false;
            } else {
                decodeIt = false; // catching up: P-frames are dropped until the next I-frame
            }
        }
        if (!decodeIt) {
            carrySound(-1, m_rate, now);
            m_picturePlace = -std::numeric_limits<double>::infinity(); // the next one goes at once
            continue;
        }
        if (!recording && r > 0) m_adjustment = m_videoPacing.served(frame.arrivedAt(), t0, r);
        if (m_h264 && m_h264->videoCodec() != int(info.video_codec)) m_decoderLock->releaseDecoder(std::move(m_h264));
        if (!m_h264) m_h264 = obtainDecoder(int(info.video_codec));
        VideoPicture picture;
        if (media_detail::decode_frame(*m_h264, frame, m_videoBuffer, picture) && m_isRunThread) {
            m_delegate.call([&](AVDecoderDelegate* d) { d->didReceivedVideoPicture(this, picture, m_dataFlow); });
        }
        const int rate = m_rate;
        const double interval = 1.0 / rate;
        now = m_clock->now();
        if (!recording) {
            const auto next = media_detail::LivePacing::next(m_picturePlace, frame.arrivedAt(), t0, interval, m_adjustment);
            m_picturePlace = next.place;
            return carrySound(next.due > now ? next.due - now : -1, rate, now);
        }
        const double elapsed = now - t0;
        return carrySound(interval > elapsed ? std::max(0.0, interval - elapsed + m_adjustment) : -1, rate, now);
    }
    return {kWaitingForFrames, false}; // stopped: the thread finishes the channel
}

void AVDecoder::finish() {
    releaseSound();
    if (auto s = spare(); s && m_h264) {
        s->give({std::move(m_h264), std::move(m_videoBuffer)});
    } else {
        m_decoderLock->releaseDecoder(std::move(m_h264));
    }
    frameQueue().clear();
}

void AVDecoder::audioLoop() {
    std::vector<uint8_t> pcm;
    while (m_isRunThread) {
        if (m_videoCarriesSound) {
            audioQueue().park([this] { return !m_videoCarriesSound; });
            continue;
        }
        audioTurn(pcm);
    }
    audioQueue().clear();
}
