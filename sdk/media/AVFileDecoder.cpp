/*
 * Decodes a recorded file's stream: bytes fed in are parsed into frames, queued from the first
 * video I-frame on, and served by a video thread and an audio thread. The video thread gives the
 * delegate each frame's payload for recording, then its decoded picture with its file position,
 * and paces by the frame rate as the play control asks. Each turn of that thread also checks the
 * video queue's size, asking the delegate to pause or resume the sender.
 */
#include "sdk/media/AVFileDecoder.h"

#include <utility>
#include <vector>

#include "sdk/media/qxh264dec.h"

AVFileDecoder::AVFileDecoder(AVFileDecoderDelegate* delegate, std::shared_ptr<AVFileDecoderDelegate> held,
                             std::shared_ptr<MediaClock> clock)
    : PacedPipeline(delegate, std::move(held), std::move(clock)) {}

void AVFileDecoder::useDecoderLock(std::shared_ptr<AVDecoderLock> lock) {
    std::lock_guard<std::mutex> l(m_decoderLockLock);
    m_decoderLock = std::move(lock);
}

// Play control codes: 0 pause, 1 normal, 2 slow, 3 quick; videoLoop paces only 1 and 2, so quick
// shows frames as fast as they decode.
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
            // Every frame, sound included, is dropped until the first video I-frame; after it all
            // video and audio frames are queued.
            if (!m_isRevIFrame) {
                if (info.kind != kFrameKindVideo || info.sub_kind != kFrameSubKindI) return;
                m_isRevIFrame = true;
            }
            if (info.kind == kFrameKindVideo) {
                frameQueue().insertCopy(info);
            } else if (info.kind == kFrameKindAudio) {
                audioQueue().insertCopy(info);
            }
        });
}

void AVFileDecoder::checkBackPressure() {
    const uint32_t bytes = frameQueue().dataLength();
    // Pause at 4 MiB queued, resume only below 1 MiB; at 2 MiB nothing changes, and m_isPaused
    // keeps each notice from repeating.
    if (bytes >= kFilePauseBytes && !m_isPaused) {
        m_delegate.call([&](AVFileDecoderDelegate* d) { d->isPauseFileData(this, true); });
        m_isPaused = true;
    } else if (bytes < kFileResumeBytes && m_isPaused) {
        m_delegate.call([&](AVFileDecoderDelegate* d) { d->isPauseFileData(this, false); });
        m_isPaused = false;
    }
}

void AVFileDecoder::videoLoop() {
    std::shared_ptr<AVDecoderLock> lock;
    {
        std::lock_guard<std::mutex> l(m_decoderLockLock);
        if (!m_decoderLock) m_decoderLock = std::make_shared<AVDecoderLock>();
        lock = m_decoderLock;
    }
    auto h264 = lock->makeDecoder();

    while (m_isRunThread) {
        // The back-pressure check keeps running during a user pause, so the queue stays bounded.
        checkBackPressure();
        // A user pause polls every 0.1 s rather than waiting on the queue.
        if (m_isPauseThread) {
            m_clock->sleep(0.1);
            continue;
        }
        FrameCopy frame;
        if (!frameQueue().take(&frame)) {
            idle(frameQueue());
            continue;
        }
        const FrameInfo& info = frame.info();
        if (info.kind == kFrameKindVideo) {
            const double t0 = m_clock->now();
            const double position = media_detail::file_position(info, startTime(), endTime());
            // The rate, 25 until then, changes only at I-frames carrying a nonzero frame rate.
            if (info.sub_kind == kFrameSubKindI && info.frame_rate != 0) m_rate = int(info.frame_rate);
            m_delegate.call([&](AVFileDecoderDelegate* d) {
                d->didReceivedRecordData(this, info.payload, int(info.payload_size), info.width, info.height,
                                         int(info.frame_rate));
            });
            VideoPicture picture;
            if (media_detail::decode_frame(*h264, frame, m_videoBuffer, picture) && m_isRunThread) {
                m_delegate.call(
                    [&](AVFileDecoderDelegate* d) { d->didReceivedVideoPicture(this, picture, position); });
            }
            const int control = m_playControl;
            // At 25 fps the interval is 0.04 s: a frame that took 0.01 s waits 0.03 s more; slow
            // adds a full 0.04 s, about half speed.
            if (control == 1 || control == 2) {
                const double interval = 1.0 / m_rate;
                const double elapsed = m_clock->now() - t0;
                if (interval > elapsed) pace(frameQueue(), interval - elapsed);
                if (control == 2) pace(frameQueue(), interval);
            }
        }
    }

    lock->releaseDecoder(std::move(h264));
    // Frames still queued at the stop are discarded.
    frameQueue().clear();
}

void AVFileDecoder::audioLoop() {
    std::vector<uint8_t> pcm;
    decoderAudioLoop(audioQueue(), m_rate, false, [&](const FrameInfo& info) { deliverPcm(info, pcm); });
}
