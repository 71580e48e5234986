// The live decoder's sound: paced by the audio thread, or carried by the pictures while both are
// paced (see AVDecoder.h).
//
// The audio pacing gives every block its time: the previous block's time plus 1/r and an
// adjustment: for a live stream the one its sound's waits give (LivePacing.h), for a recording 4 ms
// more while fewer than 25 blocks wait and 4 ms less while more do. The audio thread sleeps until
// that time after each block. The pictures' thread, which wakes once a frame anyway, delivers a block at the
// wake-up that lies within half a frame interval of the block's time (SoundSchedule): the sound
// keeps the pacing's rate, each block at most half a frame interval early or late. A block due
// more than half an interval before the next picture gets a wake-up of its own.
#include "sdk/media/AVDecoder.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int kSoundPacedFrom = 21; // audio is paced from this frame rate on
constexpr int kSoundQueueTarget = 25;
constexpr double kSoundAdjustment = 0.004;

double queueAdjustment(int queued) {
    return queued < kSoundQueueTarget ? kSoundAdjustment : queued == kSoundQueueTarget ? 0 : -kSoundAdjustment;
}
} // namespace

double AVDecoder::soundAdjustment(int n, double arrivedAt, double now, int rate) {
    if (m_recordingPacing) return queueAdjustment(n);
    return m_soundPacing.served(arrivedAt, now, rate);
}

void AVDecoder::audioTurn(std::vector<uint8_t>& pcm) {
    double pause = -1;
    {
        std::unique_lock<std::mutex> turn(m_soundTurn);
        if (m_videoCarriesSound) return;
        if (m_soundHandedBack) {
            // The pictures gave the sound back: the next block keeps the time it had.
            m_soundHandedBack = false;
            const double wait = m_sound.due - m_clock->now();
            if (wait > 0) {
                turn.unlock();
                pace(audioQueue(), wait);
                return;
            }
        }
        FrameCopy frame;
        int n = 0;
        if (!audioQueue().take(&frame, &n)) {
            turn.unlock();
            idle(audioQueue());
            return;
        }
        const FrameInfo& info = frame.info();
        if (!media_detail::is_paced_sound(info)) return;
        const int r = m_rate;
        const double t0 = m_clock->now();
        const double adjustment = r >= kSoundPacedFrom ? soundAdjustment(n, frame.arrivedAt(), t0, r) : 0;
        deliverPcm(info, pcm);
        if (r >= kSoundPacedFrom && !m_recordingPacing) {
            const double now = m_clock->now();
            const auto next = media_detail::LivePacing::next(m_sound.due, frame.arrivedAt(), t0, 1.0 / r, adjustment);
            m_sound.due = next.place;
            if (next.due > now) pause = next.due - now;
        } else if (r >= kSoundPacedFrom) {
            const double interval = 1.0 / r;
            const double elapsed = m_clock->now() - t0;
            m_sound.due = t0 + interval + adjustment;
            if (interval > elapsed) pause = std::max(0.0, interval - elapsed + adjustment);
        } else {
            m_sound.due = 0;
        }
    }
    if (pause >= 0) pace(audioQueue(), pause);
}

bool AVDecoder::claimSound() {
    std::lock_guard<std::mutex> turn(m_soundTurn);
    // No sound (yet): nothing to carry. Whether the queue holds a block right now is not asked:
    // the audio thread, woken by each block, may take every one before a picture is shown.
    if (!m_soundCame.load(std::memory_order_relaxed)) return false;
    m_videoCarriesSound = true;
    return true;
}

void AVDecoder::releaseSound() {
    {
        std::lock_guard<std::mutex> turn(m_soundTurn);
        if (!m_videoCarriesSound) return;
        m_videoCarriesSound = false;
        m_soundHandedBack = true;
    }
    audioQueue().unpark();
}

double AVDecoder::serveSound(double now, double early, int rate) {
    std::lock_guard<std::mutex> turn(m_soundTurn);
    constexpr double kNone = std::numeric_limits<double>::infinity();
    // Only the first block may go early; more go together only when they are overdue.
    for (double slack = early; m_sound.mayGo(now, slack); slack = 0) {
        FrameCopy frame;
        int n = 0;
        if (!audioQueue().take(&frame, &n)) return kNone;
        const FrameInfo& info = frame.info();
        if (!media_detail::is_paced_sound(info)) continue; // not paced
        deliverPcm(info, m_videoPcm);
        const double adjustment = soundAdjustment(n, frame.arrivedAt(), now, rate);
        if (m_recordingPacing) m_sound.sent(now, early, 1.0 / rate, adjustment);
        else m_sound.sentLive(now, early, frame.arrivedAt(), 1.0 / rate, adjustment);
    }
    return audioQueue().length() > 0 ? m_sound.due : kNone;
}

AVDecoder::Due AVDecoder::carrySound(double pause, int rate, double& now) {
    const bool paces = pause >= 0;
    const Due atOnce{now, false};
    if (!m_videoCarriesSound) {
        if (!paces || rate < kSoundPacedFrom || !claimSound()) {
            if (!paces) return atOnce;
            m_pictureAt = now + pause;
            return {m_pictureAt, true};
        }
    } else if (rate < kSoundPacedFrom) {
        releaseSound(); // sound is no longer paced: the audio thread delivers it as it comes
        if (!paces) return atOnce;
        m_pictureAt = now + pause;
        return {m_pictureAt, true};
    }
    m_carryRate = rate;
    now = m_clock->now();
    m_pictureAt = now + (paces ? pause : 0);
    const double next = serveSound(now, 0.5 / rate, rate);
    if (!paces || !m_isRunThread) return {now, false};
    return nextWake(next);
}

void AVDecoder::carryLiveSound(int rate, double now) {
    if (rate < kSoundPacedFrom) {
        if (m_videoCarriesSound) releaseSound(); // no longer paced: the audio thread delivers it as it comes
        return;
    }
    if (!m_videoCarriesSound && !claimSound()) return;
    m_carryRate = rate;
    serveSound(now, 0.5 / rate, rate);
}

AVDecoder::Due AVDecoder::waitForFrames(double now) {
    if (!m_videoCarriesSound || m_carryRate <= 0) return {kWaitingForFrames, false};
    const double soundAt = serveSound(now, 0.5 / m_carryRate, m_carryRate);
    if (soundAt == kWaitingForFrames) return {kWaitingForFrames, false};
    // The next picture, when it comes about its time, takes the next block along; the channel's
    // thread wakes for the block only when it cannot wait for that picture, or the picture is
    // more than an interval overdue (the pictures stopped).
    const double interval = 1.0 / m_carryRate;
    const bool pictureComing = now < m_pictureAt + interval;
    // Sound that a feeder of its own brings serves the block as it comes should the picture not;
    // other sound is looked at again at the pacing thread's idle poll.
    if (pictureComing && !media_detail::SoundSchedule{soundAt}.needsWakeBefore(m_pictureAt, interval / 2))
        return {kWaitingForFrames, false, !m_soundFeederServes};
    return {soundAt, true};
}

AVDecoder::Due AVDecoder::soundBetween(double now) {
    if (!m_videoCarriesSound || m_carryRate <= 0) return {m_pictureAt, true};
    return nextWake(serveSound(now, 0.5 / m_carryRate, m_carryRate));
}

AVDecoder::Due AVDecoder::nextWake(double soundAt) const {
    // The picture's wake-up serves the sound unless the sound cannot wait for it.
    if (media_detail::SoundSchedule{soundAt}.needsWakeBefore(m_pictureAt, 0.5 / m_carryRate)) return {soundAt, true};
    return {m_pictureAt, true};
}
