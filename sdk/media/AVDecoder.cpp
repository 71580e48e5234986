#include "sdk/media/AVDecoder.h"

#include "sdk/media/qxh264dec.h"

#include <limits>
#include <utility>
#include <vector>

AVDecoder::AVDecoder(AVDecoderDelegate* delegate, std::shared_ptr<AVDecoderDelegate> held,
                     std::shared_ptr<MediaClock> clock)
    : PacedPipeline(delegate, std::move(held), std::move(clock)) {}

void AVDecoder::inputToDecoder_data(const uint8_t* data, int length) {
    m_pParser.feed(
        data, length, [this] { return m_isRunThread.load(); },
        [this](FrameInfo& info) {
            media_detail::correct_picture_size(info, media_detail::SizeRows::Live);
            queueFrame(info, false);
        });
}

void AVDecoder::inputFrame(const FrameInfo& info) {
    if (!m_isRunThread || !info.frame || info.frame_size == 0) return;
    queueFrame(info, true);
}

bool AVDecoder::mayServeHere() const {
    // Pictures that take more than half an interval go to the pacing thread, which decodes them
    // while the feeder reads on: a backlog then shows in the queue, and is caught up.
    const int r = m_rate;
    return !m_recordingPacing && r > 0 && m_pictureSeconds.load(std::memory_order_relaxed) < 0.5 / r;
}

void AVDecoder::queueFrame(const FrameInfo& info, bool ownThread) {
    if (!m_isRevIFrame) {
        if (info.kind == kFrameKindVideo && info.sub_kind == kFrameSubKindI) {
            m_isRevIFrame = true;
        } else if (info.kind != kFrameKindAudio) {
            return; // video before the first I-frame
        }
    }
    if (info.kind == kFrameKindVideo) {
        frameQueue().insertCopy(info, m_clock->now());
        frameArrived(ownThread && mayServeHere());
    } else if (info.kind == kFrameKindAudio) {
        audioQueue().insertCopy(info, m_clock->now());
        m_soundCame.store(true, std::memory_order_relaxed);
        // Sound the pictures carry goes at their wake-ups; a feeder of its own serves it as it
        // comes, when the channel waits for its next picture.
        const bool serves = ownThread && mayServeHere();
        m_soundFeederServes.store(serves, std::memory_order_relaxed);
        if (serves && m_videoCarriesSound) frameArrived(true);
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

void AVDecoder::useDecoderLock(std::shared_ptr<AVDecoderLock> lock) {
    std::lock_guard<std::mutex> l(m_spareLock);
    m_decoderLock = std::move(lock);
}

std::shared_ptr<AVDecoderLock> AVDecoder::decoderLock() {
    std::lock_guard<std::mutex> l(m_spareLock);
    if (m_spare) return m_spare->decoderLock();
    if (!m_decoderLock) m_decoderLock = std::make_shared<AVDecoderLock>();
    return m_decoderLock;
}

std::unique_ptr<qxh264dec> AVDecoder::obtainDecoder(int videoCodec) {
    m_h264Lock = decoderLock();
    if (auto s = spare()) {
        DecoderSpare::Parts parts = s->take();
        if (parts.decoder && parts.decoder->videoCodec() == videoCodec) {
            if (m_videoBuffer.empty()) m_videoBuffer = std::move(parts.picture);
            return std::move(parts.decoder);
        }
        m_h264Lock->releaseDecoder(std::move(parts.decoder)); // of the other codec
    }
    return m_h264Lock->makeDecoder(videoCodec);
}

void AVDecoder::threadsStarted(const std::shared_ptr<AVDecoder>& self) {
    startPacing(std::shared_ptr<PacedChannel>(self, static_cast<PacedChannel*>(self.get())), *m_clock);
}

AVDecoder::~AVDecoder() {
    if (m_h264 && m_h264Lock) m_h264Lock->releaseDecoder(std::move(m_h264)); // never served to the end
}

double AVDecoder::earlyBy() const {
    const int r = m_rate;
    return r > 0 ? 0.5 / r : 0;
}

AVDecoder::Due AVDecoder::serve(double& now) {
    if (!m_recordingPacing) return serveLive(now);
    if (m_pictureAt > now + earlyBy()) return soundBetween(now);
    for (bool first = true; m_isRunThread; first = false) {
        FrameCopy frame;
        int n = 0;
        expectFrames();
        if (!frameQueue().take(&frame, &n)) {
            releaseSound(); // no picture to pace: the audio thread paces the sound again
            m_pictureAt = -std::numeric_limits<double>::infinity();
            return {kWaitingForFrames, false};
        }
        frameTaken();
        const FrameInfo& info = frame.info();
        m_dataFlow += info.payload_size;

        const int r = m_rate;
        if (r > 0) {
            if (n < r) {
                m_adjustment = 0.1 / r;
            } else if (n == r) {
                m_adjustment = 0;
            } else {
                m_adjustment = -0.1 / r;
                if (n > 2 * r) m_isFrameDataFull = true;
            }
        }
        if (info.kind != kFrameKindVideo) continue;

        const double t0 = first ? now : m_clock->now();
        if (!showFrame(frame, t0, r, false)) {
            carrySound(-1, m_rate, now);
            continue;
        }
        const int rate = m_rate;
        const double interval = 1.0 / rate;
        now = m_clock->now();
        const double elapsed = now - t0;
        return carrySound(interval > elapsed ? std::max(0.0, interval - elapsed + m_adjustment) : -1, rate, now);
    }
    return {kWaitingForFrames, false}; // stopped: the thread finishes the channel
}

AVDecoder::Due AVDecoder::serveLive(double& now) {
    for (bool first = true; m_isRunThread; first = false) {
        // Looked at after the channel says it waits: a frame queued from then on is served by its
        // feeder or wakes the thread.
        expectFrames();
        // Nothing to show: the channel waits for frames. The pacing keeps its place for the next
        // picture.
        if (frameQueue().length() == 0) return waitForFrames(now);
        if (m_pictureAt > now + earlyBy()) {
            frameTaken(); // a picture waits for its time (bunched frames): the thread wakes for it
            return soundBetween(now);
        }
        FrameCopy frame;
        int n = 0;
        if (!frameQueue().take(&frame, &n)) continue;
        frameTaken();
        const FrameInfo& info = frame.info();
        m_dataFlow += info.payload_size;
        const int r = m_rate;
        if (r > 0 && n > 2 * r) m_isFrameDataFull = true;
        if (info.kind != kFrameKindVideo) continue;

        const double t0 = first ? now : m_clock->now();
        if (!showFrame(frame, t0, r, true)) {
            // Dropped while catching up: the next picture goes at once.
            m_pictureAt = m_picturePlace = -std::numeric_limits<double>::infinity();
            continue;
        }
        const int rate = m_rate;
        now = m_clock->now();
        const auto next = media_detail::LivePacing::next(m_picturePlace, frame.arrivedAt(), t0, 1.0 / rate, m_adjustment);
        m_picturePlace = next.place;
        m_pictureAt = next.due;
        carryLiveSound(rate, now);
        // One picture a turn, so that a thread's channels take turns (a backlog of one does not
        // hold up the others). What is left is looked at again at once, or when it is due.
        expectFrames();
        if (frameQueue().length() == 0) return waitForFrames(now);
        frameTaken();
        if (m_pictureAt > now + earlyBy()) return soundBetween(now);
        return {now, false};
    }
    return {kWaitingForFrames, false}; // stopped: the thread finishes the channel
}

bool AVDecoder::showFrame(FrameCopy& frame, double t0, int rate, bool live) {
    const FrameInfo& info = frame.info();
    const bool iframe = info.sub_kind == kFrameSubKindI;
    if (iframe && info.frame_rate != 0) m_rate = int(info.frame_rate);
    m_delegate.call([&](AVDecoderDelegate* d) {
        d->didReceivedRecordData(this, info.payload, int(info.payload_size), info.width, info.height,
                                 int(info.frame_rate));
    });
    if (m_isFrameDataFull) {
        if (!iframe) return false; // catching up: P-frames are dropped until the next I-frame
        m_isFrameDataFull = false;
    }
    if (live && rate > 0) m_adjustment = m_videoPacing.served(frame.arrivedAt(), t0, rate);
    // The decoder is made (or taken from the channel's spare) for the first picture, and made
    // again should the stream change its codec.
    if (m_h264 && m_h264->videoCodec() != int(info.video_codec)) m_h264Lock->releaseDecoder(std::move(m_h264));
    const bool opened = !m_h264; // a picture that opens the decoder says little of the others
    if (!m_h264) m_h264 = obtainDecoder(int(info.video_codec));
    const double before = live ? m_clock->now() : 0;
    VideoPicture picture;
    if (media_detail::decode_frame(*m_h264, frame, m_videoBuffer, picture) && m_isRunThread) {
        picture.rate = live ? m_rate.load() : 0;
        m_delegate.call([&](AVDecoderDelegate* d) { d->didReceivedVideoPicture(this, picture, m_dataFlow); });
    }
    if (live && !opened) {
        // How long a picture takes, on average over the last few.
        const double took = m_clock->now() - before;
        const double was = m_pictureSeconds.load(std::memory_order_relaxed);
        m_pictureSeconds.store(was == 0 ? took : was + (took - was) / 8, std::memory_order_relaxed);
    }
    return true;
}

void AVDecoder::finish() {
    releaseSound();
    if (auto s = spare(); s && m_h264) {
        s->give({std::move(m_h264), std::move(m_videoBuffer)});
    } else if (m_h264) {
        m_h264Lock->releaseDecoder(std::move(m_h264));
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
