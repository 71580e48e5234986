// PlayerController's media: its media sink and the channels it watches, the pictures it hands to
// the view, the sound that plays, the alarms of the playing tiles, the watch list the rate thread
// reads, the link and silence watches, the rate and the thumbnails due.
#include "liveview/PlayerController.h"

#include "platform/runtime/Dispatch.h"

#include <algorithm>

namespace live {

// Runs the media sink for the controller's tiles and answers its worker-side hooks. Every hook
// holds only a weak reference, so a controller that is gone gets no pictures, plays no sound and
// lists no targets. updateInterest tells the sink which channels and sounds to deliver, and does
// nothing until startMediaSink has made the sink. publishWatchList copies the playing tiles under
// m_watchMu so the sink's thread can read them. Each tick, watchLinks reads link loss from that
// copy and posts the readings to the main thread, where applyWatch advances every tile's session
// and reports the rate.
void PlayerController::startMediaSink() {
    m_sink = std::make_unique<MediaSink>(MediaSink::configFor(m_services));
    std::weak_ptr<PlayerController> weak = weak_from_this();
    // A worker-side hook lets the controller go on the main thread.
    auto letGo = [](std::shared_ptr<PlayerController> c) {
        // A null controller needs no hand-off; otherwise the empty task only carries the last
        // reference to the main thread.
        if (c) runOnMain(std::move(c), [] {});
    };
    MediaSink::Hooks h;
    h.onPicture = [weak](const base::LivePicture& p) {
        if (auto c = weak.lock()) c->takePicture(p);
    };
    h.playsSound = [weak](const base::SoundBlock& b) {
        auto c = weak.lock();
        // A controller that is gone plays nothing, so the sink drops the block.
        return c && c->playsSound(b);
    };
    h.alarmTargets = [weak](const base::AlarmEvent& a) {
        auto c = weak.lock();
        return c ? c->alarmTargets(a) : std::vector<MediaSink::AlarmTarget>{};
    };
    h.onAlarm = [weak](AlarmInfo info) {
        auto c = weak.lock();
        if (!c) return;
        if (c->on_alarm) c->on_alarm(std::move(info));
        // The alarm sound follows the handler, and only when a sound is set.
        if (c->m_sound) c->m_sound->play();
    };
    h.everyTick = [weak, letGo] {
        auto c = weak.lock();
        if (c) c->watchLinks();
        letGo(std::move(c));
    };
    h.thumbnailChannels = [weak, letGo] {
        auto c = weak.lock();
        // Without a controller no thumbnails are due, and an empty list is returned.
        auto due = c ? c->thumbnailChannels() : std::vector<MediaSink::ThumbnailChannel>{};
        letGo(std::move(c));
        return due;
    };
    // Every hook is set before start, so the sink never sees a partial set.
    m_sink->start(std::move(h));
}

void PlayerController::updateInterest() {
    // Without a sink the interest is not even built. Each call rebuilds it from the tiles, so
    // channels no tile shows any more are dropped.
    if (!m_sink) return;
    base::Interest in;
    for (const auto& t : m_tiles) {
        const int d = t.state().devID, c = t.state().chnNum();
        // A tile without a device or channel (0 or less) asks for nothing.
        if (d > 0 && c > 0) in.channel(d, c);
    }
    // While talking, the talk device is watched whole unless a tile's channel already watches it.
    if (m_talking && m_talkDevID > 0 && !in.watchesDevice(m_talkDevID)) in.device(m_talkDevID);
    // Only the selected tile's sound is played (playsSound): the other channels' is dropped before
    // it is copied for the main thread.
    in.noLiveSound();
    if (m_listening && !m_talking && valid(m_selected)) {
        const auto& t = tile(m_selected);
        if (t.devID > 0 && t.chnNum() > 0) in.liveSoundOf(t.devID, t.chnNum());
    }
    m_sink->watch(std::move(in));
}

void PlayerController::publishWatchList() {
    std::vector<Watched> list;
    for (int n = 1; n <= tileCount(); ++n) {
        const auto& t = tile(n);
        // Only playing tiles are listed, numbered from 1 like the tiles. The last value comes from
        // the cart's device record, or 0 without one.
        if (t.phase == TilePhase::Playing && t.devID > 0 && t.chnNum() > 0)
            list.push_back({n, t.epoch, t.devID, t.chnNum(),
                            t.cart && t.cart->devInfo() ? kry::intValue(t.cart->devInfo()->djLsh()) : 0});
    }
    // The list is built outside the lock, which is held only for the swap, so the rate thread
    // waits briefly.
    std::lock_guard<std::mutex> lock(m_watchMu);
    m_watchList = std::move(list);
}

void PlayerController::takeBytes(int n, uint64_t count) {
    if (valid(n)) session(n).tookBytes(count);
}

void PlayerController::takePicture(const base::LivePicture& p) {
    if (leaving()) return;
    // Every tile on the picture's device and channel takes it, so two tiles on one channel each
    // count its bytes. Bytes are counted in any phase, but only playing tiles pass the picture to
    // the view.
    for (int n = 1; n <= tileCount(); ++n) {
        const auto& t = tile(n);
        if (t.devID != p.devID || t.chnNum() != p.channel) continue;
        takeBytes(n, p.dataFlow);
        if (t.phase == TilePhase::Playing && on_picture) on_picture(n, p.picture);
    }
}

bool PlayerController::playsSound(const base::SoundBlock& s) const {
    if (leaving() || !valid(m_selected)) return false;
    const auto& t = tile(m_selected);
    // Live sound plays only for the selected tile's channel, while listening and not talking.
    if (s.source == base::SoundSource::Live)
        return m_listening && !m_talking && t.devID == s.devID && t.chnNum() == s.channel;
    // Talk sound plays only from the talk device while talking. Any other source is dropped.
    if (s.source == base::SoundSource::Talk) return m_talking && m_talkDevID > 0 && s.devID == m_talkDevID;
    return false;
}

std::vector<MediaSink::AlarmTarget> PlayerController::alarmTargets(const base::AlarmEvent& a) const {
    std::vector<MediaSink::AlarmTarget> out;
    if (!m_alarmList || leaving()) return out;
    for (const auto& tile : m_tiles) {
        const auto& t = tile.state();
        const int chn = t.chnNum();
        // Channel n is bit n-1 of the mask: channel 3 needs bit 2 (mask 0x4). Channels outside
        // 1..32 never match.
        if (t.devID != a.devID || chn < 1 || chn > 32 || !((a.channelMask >> (chn - 1)) & 1u)) continue;
        // Only tiles that play list their channel's alarms: a stopped, failed or connecting tile
        // shows nothing of the channel.
        if (t.phase != TilePhase::Playing) continue;
        MediaSink::AlarmTarget target;
        if (t.cart && t.cart->devInfo()) target.devName = t.cart->devInfo()->devname();
        target.channel = chn;
        out.push_back(std::move(target));
    }
    return out;
}

std::optional<rt::Image> PlayerController::lastPicture(int n) const {
    // Invalid tile numbers, tiles not playing and a missing sink give no picture.
    if (!valid(n) || tile(n).phase != TilePhase::Playing || !m_sink) return std::nullopt;
    return m_sink->lastPicture(tile(n).devID, tile(n).chnNum());
}

std::vector<MediaSink::ThumbnailChannel> PlayerController::thumbnailChannels() const {
    std::vector<MediaSink::ThumbnailChannel> out;
    const bool cloud = cloudList();
    std::lock_guard<std::mutex> lock(m_watchMu);
    for (const Watched& w : m_watchList)
        if (w.row > 0) out.push_back({w.devID, w.channel, w.row, cloud});
    return out;
}

void PlayerController::watchLinks() {
    if (leaving()) return;
    std::vector<Watched> list;
    {
        std::lock_guard<std::mutex> lock(m_watchMu);
        // A copy is taken, so the sessions are asked without holding the mutex.
        list = m_watchList;
    }
    std::vector<std::pair<int, LinkReading>> readings;
    for (const Watched& w : list) {
        // Without sessions, an empty set of readings is still posted.
        if (!m_sessions) break;
        const auto loss = m_sessions->linkLoss(w.devID, w.channel);
        readings.push_back({w.tile, LinkReading{w.epoch, loss.channel, loss.device, loss.streamEnded}});
    }
    onMain([readings = std::move(readings)](PlayerController& c) { c.applyWatch(readings); });
}

void PlayerController::applyWatch(const std::vector<std::pair<int, LinkReading>>& readings) {
    if (leaving()) return;
    // The rate is taken once per tick, before the sessions advance.
    const std::string rate = rateTick();
    for (int n = 1; n <= tileCount(); ++n) {
        std::optional<LinkReading> reading;
        // A tile with no reading (not in the watch list) ticks with none. If a tile appears twice,
        // the last reading wins.
        for (const auto& [tile, r] : readings)
            if (tile == n) reading = r;
        const TilePhase before = tile(n).phase;
        const TileEffects e = session(n).tick(reading);
        // Listeners hear only of phase changes. The tools are told when recording stops along with
        // such a change.
        if (tile(n).phase != before) {
            changed(n);
            if (e.stopRecording) toolsChanged();
        }
        if (e.any()) apply(n, e);
    }
    if (on_rate) on_rate(rate);
}

std::string PlayerController::rateTick() {
    uint64_t sum = 0;
    for (auto& t : m_tiles)
        sum += t.rateTick();
    m_totalBytes += sum;
    // Example: tiles taking 100 and 200 bytes with none selected show 300, and the total grows by
    // 300.
    const uint64_t rate = valid(m_selected) ? tile(m_selected).rate : sum;
    return rateText(rate, m_totalBytes);
}

} // namespace live
