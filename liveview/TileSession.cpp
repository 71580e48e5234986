/*
 * Carries out TileSession's transitions on the single TileState value m_s. Each event method
 * checks the phase, the wait and the ticket, rewrites the state, and answers TileEffects built
 * from streamEffects, so any stop names the stream held before the change. The ticket grows on
 * every hand-off, so connected and routeRetry can spot late results. The epoch grows each time a
 * stream starts playing, so tick ignores readings of older streams. Failures go through fail,
 * which picks Lost when keepTrying is set and Failed otherwise; tick drives the back-off of Lost
 * tiles and the link and silence watches of Playing ones.
 */
#include "liveview/TileSession.h"

#include <algorithm>

namespace live {

namespace {
// What a lost link shows: the device unreachable, the channel's link failed, or (the facade's code of
// a stream that ended by itself) the stream restarting.
constexpr int kDeviceGone = -3, kChannelGone = -2, kStreamEnded = -55;
} // namespace

const char* phaseName(TilePhase phase) {
    switch (phase) {
    case TilePhase::Idle: return "idle";
    case TilePhase::BringingUp: return "bringing up";
    case TilePhase::Requesting: return "requesting";
    case TilePhase::Playing: return "playing";
    case TilePhase::Stopped: return "stopped";
    case TilePhase::Lost: return "lost";
    case TilePhase::Failed: return "failed";
    case TilePhase::Retrying: return "retrying";
    }
    // Reached only for a value outside the enum.
    return "?";
}

// Callers take this before changing m_s, so the effects name the old stream.
TileEffects TileSession::streamEffects() const {
    TileEffects e;
    e.devID = m_s.devID;
    e.channel = m_s.chnNum();
    e.stream = m_s.stream;
    return e;
}

// Clears only the watches; the rate history is left as it is.
void TileSession::resetWatch() {
    m_s.lostTicks = 0;
    m_s.silenceMark = 0;
    m_s.silentTicks = 0;
}

void TileSession::assign(const DevCart& cart, int stream, int devID, int deviceCode) {
    // The ticket and epoch survive the reset. Readings of epoch N stay stale because the next
    // stream to play runs as N+1.
    const int ticket = m_s.ticket, epoch = m_s.epoch;
    m_s = TileState{};
    m_s.cart = cart;
    m_s.stream = stream;
    m_s.devID = devID;
    m_s.deviceCode = deviceCode;
    // Work handed off for the earlier content stays stale.
    m_s.ticket = ticket + 1;
    m_s.epoch = epoch;
}

TileEffects TileSession::clear() {
    TileEffects e = streamEffects();
    e.stopRecording = m_s.recording;
    // A Stopped tile's stream was already stopped, so only a Playing tile with a devID and a
    // channel asks for a stop.
    e.stopStream = m_s.phase == TilePhase::Playing && e.devID > 0 && e.channel > 0;
    e.clearPicture = true;
    const int ticket = m_s.ticket, epoch = m_s.epoch;
    m_s = TileState{};
    m_s.ticket = ticket + 1;
    m_s.epoch = epoch;
    return e;
}

void TileSession::bringingUp() {
    if (!m_s.cart) return;
    // The new ticket makes any channel result still pending stale.
    ++m_s.ticket;
    // A playing tile brought up again turns on keepTrying, so the phase below becomes Retrying.
    if (m_s.phase == TilePhase::Playing) keepTrying(); // its links go with the device's
    m_s.phase = m_s.keepTrying || m_s.phase == TilePhase::Retrying ? TilePhase::Retrying : TilePhase::BringingUp;
    m_s.wait = TileWait::Device;
    m_s.deviceCode = 0;
    resetWatch();
}

TileEffects TileSession::deviceResult(int devID, int code, StatusStep failedAt) {
    TileEffects e;
    // This path carries no ticket, so only a tile waiting on its device takes the result.
    if (!m_s.cart || m_s.wait != TileWait::Device) return e;
    m_s.devID = devID;
    m_s.deviceCode = code;
    // The wait stays Device until beginConnect sets Channel.
    if (code > 0) {
        e.connect = true;
        return e;
    }
    fail(failedAt, code);
    return e;
}

TileEffects TileSession::beginConnect() {
    TileEffects e = streamEffects();
    // With no channel, connect stays false and the ticket stays 0.
    if (!m_s.cart || m_s.chnNum() < 1) return e;
    if (m_s.phase != TilePhase::Retrying) m_s.phase = TilePhase::Requesting;
    m_s.wait = TileWait::Channel;
    e.connect = true;
    e.ticket = ++m_s.ticket;
    return e;
}

bool TileSession::takeReopen() {
    const bool reopen = m_s.reopenLink;
    m_s.reopenLink = false;
    return reopen;
}

TileEffects TileSession::connected(int ticket, StatusStep step, int code) {
    TileEffects e;
    // A stale result is one whose ticket moved on, that was not awaited, or that came to a tile no
    // longer busy. Its effects name no stream, only release, and release is set only for a
    // successful request.
    if (ticket != m_s.ticket || m_s.wait != TileWait::Channel || !m_s.busy()) {
        // The tile has moved on: a stream this work started goes back.
        e.release = step == StatusStep::Request && code >= 1;
        return e;
    }
    m_s.wait = TileWait::None;
    // A played stream starts a new epoch and ends any back-off.
    if (code >= 1 && step == StatusStep::Request) {
        m_s.phase = TilePhase::Playing;
        ++m_s.epoch;
        m_s.keepTrying = false;
        m_s.retryWait = m_s.retryCountdown = 0;
        resetWatch();
        return e;
    }
    if (code >= 1) {
        // A link without a request is no stream (the controller asks for one).
        m_s.wait = TileWait::Channel;
        return e;
    }
    // A code of 0 or below on either step fails the tile.
    fail(step, code);
    return e;
}

TileEffects TileSession::stop() {
    TileEffects e = streamEffects();
    // A Stopped tile may be stopped again, which resends the stop and the clear.
    if (m_s.phase != TilePhase::Playing && m_s.phase != TilePhase::Stopped) return e;
    m_s.phase = TilePhase::Stopped;
    resetWatch();
    e.stopStream = e.devID > 0 && e.channel > 0;
    e.clearPicture = true;
    return e;
}

TileEffects TileSession::play() {
    TileEffects e = streamEffects();
    if (m_s.phase != TilePhase::Stopped) return e;
    // Only a request is asked for here, not a new link.
    m_s.phase = TilePhase::Requesting;
    m_s.wait = TileWait::Channel;
    e.request = true;
    e.ticket = ++m_s.ticket;
    return e;
}

TileEffects TileSession::changeChannel(int chn) {
    TileEffects e = streamEffects();
    // Refused when there is no cart, while busy, or when the channel is unchanged.
    if (!m_s.cart || m_s.busy() || chn == m_s.chnNum()) return e;
    e.stopStream = e.devID > 0 && e.channel > 0;
    e.clearPicture = true;
    // The effects taken above still name the old channel for the stop.
    m_s.cart->setChnNum(chn);
    m_s.keepTrying = false;
    m_s.retryWait = m_s.retryCountdown = 0;
    m_s.reopenLink = false;
    // Zeroed so the first rateTick does not count the old channel's bytes.
    m_s.bytes = m_s.bytesAtTick = 0;
    resetWatch();
    // Connected once the old stream's stop has gone out.
    m_s.phase = TilePhase::Requesting;
    m_s.wait = TileWait::Channel;
    e.connect = true;
    e.ticket = ++m_s.ticket;
    return e;
}

TileEffects TileSession::retry() {
    TileEffects e = streamEffects();
    // A refusal answers ticket 0.
    if (!m_s.cart || m_s.busy()) return e;
    if (m_s.phase == TilePhase::Playing) keepTrying();
    m_s.phase = TilePhase::Retrying;
    // The tile waits on Route until routeRetry picks the device or the channel.
    m_s.wait = TileWait::Route;
    resetWatch();
    e.ticket = ++m_s.ticket;
    return e;
}

bool TileSession::routeRetry(int ticket, TileWait wait) {
    // Accepts only the current ticket of a retry that is still unrouted.
    if (ticket != m_s.ticket || m_s.phase != TilePhase::Retrying || m_s.wait != TileWait::Route) return false;
    m_s.wait = wait;
    return true;
}

void TileSession::keepTrying() {
    if (m_s.keepTrying) return; // tried by itself already: its wait goes on growing
    m_s.keepTrying = true;
    m_s.retryWait = kRetryTicksFirst;
    m_s.retryCountdown = kRetryTicksFirst;
}

void TileSession::fail(StatusStep step, int code) {
    // A tile that was live becomes Lost and is retried by tick; any other becomes Failed.
    m_s.phase = m_s.keepTrying ? TilePhase::Lost : TilePhase::Failed;
    m_s.wait = TileWait::None;
    m_s.step = step;
    m_s.code = code;
    resetWatch();
}

TileEffects TileSession::lose(bool deviceLost, bool streamEnded) {
    TileEffects e = streamEffects();
    // The file keeps what came before the loss; the decoder goes with the stream; a frozen
    // picture would pass for a live one.
    e.stopRecording = m_s.recording;
    e.stopStream = true;
    e.clearPicture = true;
    m_s.recording = false;
    // keepTrying must come before fail, so that fail picks Lost.
    keepTrying();
    if (deviceLost) {
        // The device is marked down too, not only the channel.
        m_s.deviceCode = kDeviceGone;
        fail(StatusStep::Login, kDeviceGone);
    } else {
        fail(StatusStep::VideoConnect, streamEnded ? kStreamEnded : kChannelGone);
    }
    return e;
}

TileEffects TileSession::tick(const std::optional<LinkReading>& reading) {
    TileEffects e;
    if (m_s.phase == TilePhase::Lost) {
        // Traced: keepTrying sets the wait and countdown to 2. On the second tick the retry fires
        // and the wait becomes 4, then 8, then 10 (kRetryTicksMax) after each further failure.
        if (--m_s.retryCountdown <= 0) {
            m_s.retryWait = std::min(m_s.retryWait * 2, kRetryTicksMax);
            m_s.retryCountdown = m_s.retryWait;
            e.retry = true;
        }
        return e;
    }
    // A stale or missing reading does nothing; the watches reset only when the tile is not
    // playing.
    if (m_s.phase != TilePhase::Playing || !reading || reading->epoch != m_s.epoch) {
        if (m_s.phase != TilePhase::Playing) resetWatch();
        return e;
    }
    if (reading->channelLost) {
        m_s.silenceMark = 0;
        m_s.silentTicks = 0;
        // Needs kLostTicks (2) lost readings in a row; a single one only counts.
        if (++m_s.lostTicks < kLostTicks) return e;
        return lose(reading->deviceLost, reading->streamEnded);
    }
    // An open reading breaks the run of lost readings.
    m_s.lostTicks = 0;
    // Silence counts only on a stream that has brought bytes.
    if (m_s.bytes == 0 || m_s.bytes != m_s.silenceMark) {
        m_s.silenceMark = m_s.bytes;
        m_s.silentTicks = 0;
        return e;
    }
    // After 10 ticks with the same nonzero byte count, the tile is lost.
    if (++m_s.silentTicks < kSilentTicks) return e;
    e = lose(false);
    // Set after lose, since fail does not touch it; takeReopen hands it to the next connect.
    m_s.reopenLink = true;
    return e;
}

uint64_t TileSession::rateTick() {
    // A count that went down gives 0: bytes 1500 against 1000 at the last tick give 500.
    const uint64_t delta = m_s.bytes > m_s.bytesAtTick ? m_s.bytes - m_s.bytesAtTick : 0;
    m_s.bytesAtTick = m_s.bytes;
    while (m_s.seconds.size() >= kRateSeconds)
        m_s.seconds.pop_front();
    m_s.seconds.push_back(delta);
    uint64_t sum = 0;
    for (uint64_t d : m_s.seconds)
        sum += d;
    // The integer mean of up to six deltas; the deque holds at least one after the push.
    m_s.rate = sum / m_s.seconds.size();
    return delta;
}

} // namespace live
