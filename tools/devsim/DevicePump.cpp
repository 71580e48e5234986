// The media pump: on every tick, one frame of each running live stream, the zero channel, the
// device's audio and a playback (or as many download frames as fit), cut into packets of random
// sizes so that packet boundaries fall anywhere inside the frames.
#include "tools/devsim/Device.h"

#include <algorithm>

#include "tools/devsim/DeviceInternals.h"
#include "tools/devsim/Media.h"
#include "tools/devsim/Stamp.h"

namespace devsim {

namespace {

// Packs data into packets of random sizes. Unless flushing, the last piece may be held back in
// data (for the next call), so that packet boundaries fall anywhere inside the media frames.
void packetize(std::vector<uint8_t>& out, std::vector<uint8_t>& data, uint8_t code, uint8_t channel, bool flush,
               size_t max_piece, uint32_t& rng) {
    // pos walks through data; rest receives any tail held back and replaces data at the end, so
    // after a flush data is left empty.
    size_t pos = 0;
    // The floor of 64 keeps the modulus below positive: piece sizes are drawn from 64 to max_piece
    // inclusive, e.g. max_piece 1000 gives 64 + r % 937.
    max_piece = std::max<size_t>(max_piece, 64);
    std::vector<uint8_t> rest;
    while (pos < data.size()) {
        size_t piece = 64 + xorshift(rng) % (max_piece - 63);
        const size_t left = data.size() - pos;
        // The drawn size reaches the end. Without flush, a coin flip keeps the tail for the next
        // call, even when it fits exactly; otherwise it goes out as a shorter last packet. E.g.
        // 300 bytes with max_piece 64 give four packets of 64, then 44 bytes that are sent or
        // held.
        if (piece >= left) {
            if (!flush && (xorshift(rng) & 1)) {
                rest.assign(data.begin() + ptrdiff_t(pos), data.end());
                break;
            }
            piece = left;
        }
        Header h = make_header(code);
        // Header byte 8 carries the flow's channel on every packet.
        h[8] = channel;
        append_packet(out, h, data.data() + pos, piece);
        pos += piece;
    }
    data.swap(rest);
}

} // namespace

// The flag is set under the pump mutex, so the wait predicate in pump_loop cannot miss it; the
// pump runs one extra tick at once.
void Device::tick_now() {
    std::lock_guard<std::mutex> pl(m_pump_mu);
    m_tick_now = true;
    m_pump_cv.notify_all();
}

void Device::pump_loop() {
    // The tick period is tick_ms when set, else one frame time (fps 25 gives 40 ms), and never
    // less than 1 ms.
    const int interval_ms = m_settings.tick_ms > 0 ? m_settings.tick_ms : 1000 / m_settings.fps;
    const auto interval = std::chrono::milliseconds(std::max(1, interval_ms));
    // next is an absolute deadline advanced by a fixed interval, so the time spent in media_tick
    // does not stretch the beat.
    auto next = Clock::now();
    int64_t tick = 0;
    std::unique_lock<std::mutex> l(m_pump_mu);
    while (m_running) {
        // The pump mutex is released during a tick, so tick_now callers never wait on media work.
        // While m_stall is set, ticks pass with no media and tick does not advance.
        l.unlock();
        if (!m_stall) media_tick(tick++);
        l.lock();
        next += interval;
        const auto now = Clock::now();
        // After falling more than five intervals behind, the beat restarts from now instead of
        // firing a burst of catch-up ticks.
        if (now > next + 5 * interval) next = now;
        // wait_until returns true only when the predicate holds. A stop ends both loops; a
        // tick_now request runs an extra tick and then waits again for the same deadline; a
        // timeout returns false for the regular tick.
        while (m_pump_cv.wait_until(l, next, [&] { return !m_running || m_tick_now; }) && m_running) {
            // A live start: one extra tick now, the clock keeps its beat.
            m_tick_now = false;
            l.unlock();
            if (!m_stall) media_tick(tick++);
            l.lock();
        }
    }
}

// Each connection's bytes for the tick are gathered in outs and enqueued only at the end, after
// m_mu is released, with one enqueue per connection however many flows share it.
void Device::media_tick(int64_t /*tick*/) {
    struct Out {
        std::shared_ptr<Conn> conn;
        std::vector<uint8_t> bytes;
    };
    std::vector<Out> outs;
    auto out_for = [&](const std::shared_ptr<Conn>& c) -> std::vector<uint8_t>& {
        for (auto& o : outs)
            if (o.conn == c) return o.bytes;
        outs.push_back({c, {}});
        return outs.back().bytes;
    };
    // Faults are read once, so every frame of a tick sees the same settings.
    const Faults faults = current_faults();
    const size_t limit = m_settings.send_queue_limit;
    const auto& tone = tone_block();
    const int fps = m_settings.fps;

    // A live flow's next picture, made now with the moment on it (Settings::stamp_pictures):
    // null when the encoder fails.
    auto stamped_picture = [&](Flow& f, bool* key) -> const std::vector<uint8_t>* {
        // The encoder is made on first use and kept in the flow. If making it fails, this tick
        // sends no picture and the next tick tries again.
        if (!f.stamped) {
            const auto& loop = *f.loop;
            f.stamped = StampedEncoder::make(loop.width, loop.height, loop.fps, m_settings.gop, m_settings.loop_frames,
                                             m_settings.label_channels ? "CH" + std::to_string(f.channel) : "CH");
            if (!f.stamped) return nullptr;
        }
        // The pointer refers to the encoder's own buffer, valid only until this flow's next
        // stamped picture.
        const auto& unit = f.stamped->next(stamp_now(), key);
        return unit.empty() ? nullptr : &unit;
    };
    // One video frame (and its audio) of a flow into data; a live flow's is stamped when asked.
    auto video_frame = [&](Flow& f, uint32_t date, bool with_audio, std::vector<uint8_t>& data, bool live = false) {
        const auto& loop = *f.loop;
        const size_t i = f.index % loop.units.size();
        bool key = loop.key[i];
        const std::vector<uint8_t>* unit = &loop.units[i];
        if (live && m_settings.stamp_pictures) unit = stamped_picture(f, &key);
        // With no picture, nothing is appended and index stays put, so the flow neither advances
        // nor uses a sequence number.
        if (!unit) return;
        FrameSpec spec;
        spec.type = key ? kFrameVideoI : kFrameVideoP;
        spec.channel = f.channel;
        // Every frame, video or audio, takes the flow's next sequence number, so a video frame
        // with audio uses two.
        spec.sequence = ++f.sequence;
        spec.date = date;
        spec.tags = m_settings.wide_size_tag ? video_tags_wide(loop.width, loop.height, loop.fps)
                                             : video_tags(loop.width, loop.height, loop.fps);
        spec.crc_tag = faults.crc_tags;
        append_frame(data, spec, unit->data(), unit->size());
        f.index = (i + 1) % loop.units.size();
        if (with_audio) {
            FrameSpec a;
            a.type = kFrameAudio;
            a.channel = f.channel;
            a.sequence = ++f.sequence;
            a.date = date;
            a.tags = audio_tags();
            a.crc_tag = faults.crc_tags;
            append_frame(data, a, tone.data(), tone.size());
        }
        // Fault: 37 filler bytes follow the frame inside the stream.
        if (faults.garbage_in_streams) data.insert(data.end(), 37, 0xA5);
    };
    // Settings::bunch_frames: a flow's frames after its first wait until that many are there.
    const int bunch = m_settings.bunch_frames;
    // Returns true when the frame has been held and nothing should go out now. With bunch 3, the
    // first two calls hold and return true, and the third moves all three frames into data and
    // returns false. Empty data returns false, so a pending carry still goes out.
    auto bunched = [&](Flow& f, std::vector<uint8_t>& data) {
        if (bunch <= 1 || data.empty()) return false;
        f.held.insert(f.held.end(), data.begin(), data.end());
        data.clear();
        if (++f.held_frames < bunch) return true;
        data.swap(f.held);
        f.held_frames = 0;
        return false;
    };
    auto emit = [&](Flow& f, std::vector<uint8_t>& data, uint8_t code, const std::shared_ptr<Conn>& c, bool flush) {
        if (f.carry.empty() && data.empty()) return;
        // The tail held back by the last packetize goes first, so bytes stay in order across
        // ticks. packetize leaves its new tail in all, which becomes the carry.
        std::vector<uint8_t> all = std::move(f.carry);
        all.insert(all.end(), data.begin(), data.end());
        packetize(out_for(c), all, code, f.channel, flush, m_settings.max_piece, f.rng);
        f.carry = std::move(all);
    };

    {
        std::lock_guard<std::mutex> l(m_mu);
        // One date for the whole tick, so every frame made now carries the same moment.
        const uint32_t now_date = pack_date(local_now(m_clock_offset));
        for (auto& sp : m_sessions) {
            Session& s = *sp;
            auto control = s.control.lock();
            if (!control || control->closed) continue;
            const bool single = m_settings.single_connection;
            // With a single connection, the zero channel, device audio and files share the control
            // connection. A closed aux is dropped, so those flows wait.
            auto aux = single ? control : s.aux.lock();
            if (aux && aux->closed) aux.reset();

            for (auto& [ch, f] : s.live) {
                std::shared_ptr<Conn> c = control;
                if (!single) {
                    auto it = s.live_conns.find(ch);
                    c = it == s.live_conns.end() ? nullptr : it->second.lock();
                }
                if (!c || c->closed) continue;
                std::vector<uint8_t> data;
                // A full send queue skips the frame outright rather than delaying it; the carry
                // below still goes out.
                if (f.on && f.loop && c->queued_bytes() < limit) video_frame(f, now_date, m_settings.audio, data, true);
                // A stream's first frame is sent whole; later ones may hold their tail back a tick,
                // except stamped pictures, which go out whole at their tick (when they were made).
                const bool whole = f.fresh && !data.empty();
                // Bunching is bypassed for a first frame and while the flow is off; a held frame
                // means no packet this tick.
                if (!whole && f.on && bunched(f, data)) continue;
                emit(f, data, cmd::kLiveData, c, !f.on || whole || m_settings.stamp_pictures);
                // fresh clears only once a frame has been sent, so a first tick skipped for a full
                // queue keeps the next frame whole.
                if (whole) f.fresh = false;
            }
            if (aux) {
                // This also runs while the flow is off with a tail left, so a stopped flow's last
                // frame is completed.
                if (s.zero.on || !s.zero.carry.empty()) {
                    std::vector<uint8_t> data;
                    if (s.zero.on && s.zero.loop && aux->queued_bytes() < limit)
                        video_frame(s.zero, now_date, false, data);
                    emit(s.zero, data, cmd::kLiveData, aux, !s.zero.on);
                }
                if (s.device_audio.on || !s.device_audio.carry.empty()) {
                    std::vector<uint8_t> data;
                    // Device audio is one tone block per tick, sent with the talk code and no
                    // channel set.
                    if (s.device_audio.on) {
                        FrameSpec a;
                        a.type = kFrameAudio;
                        a.sequence = ++s.device_audio.sequence;
                        a.date = now_date;
                        a.tags = audio_tags();
                        a.crc_tag = faults.crc_tags;
                        append_frame(data, a, tone.data(), tone.size());
                    }
                    emit(s.device_audio, data, cmd::kTalk, aux, !s.device_audio.on);
                }
                FileJob& j = s.file;
                if (j.active && !j.finished && !j.paused && j.flow.loop) {
                    std::vector<uint8_t> data;
                    if (j.download) {
                        int made = 0;
                        // A download sends as fast as the queue allows: at most 256 frames per
                        // tick, and only while the aux queue plus this tick's bytes stay under the
                        // limit.
                        while (j.frames_left > 0 && made < 256 && aux->queued_bytes() + data.size() < limit) {
                            // Fault: sending stops after that many frames, and the download never
                            // finishes.
                            if (faults.download_stall_after > 0 && j.sent >= faults.download_stall_after) break;
                            ++j.sent;
                            // Each frame is dated at the file's start plus t, cut to whole
                            // seconds; t moves by step and never passes the duration.
                            const uint32_t date = pack_date(from_seconds(j.start_s + int64_t(j.t)));
                            video_frame(j.flow, date, false, data);
                            j.t = std::min(j.t + j.step, double(j.duration_s));
                            --j.frames_left;
                            ++made;
                        }
                        const bool end = j.frames_left <= 0;
                        emit(j.flow, data, cmd::kFileData, aux, end);
                        // After the last frame is flushed, an empty file-data packet with header
                        // byte 15 set follows it. The job is marked finished, so later ticks leave
                        // it alone.
                        if (end) {
                            Header h = make_header(cmd::kFileData);
                            h[15] = 0x12;
                            append_packet(out_for(aux), h, nullptr, 0);
                            j.finished = true;
                        }
                    } else {
                        // Playback makes playback_speed frames per tick: speed 2 gives two frames
                        // a tick, and 0.5 gives one every second tick.
                        j.credit += m_settings.playback_speed;
                        int made = 0;
                        while (j.credit >= 1.0 && made < 50 && aux->queued_bytes() + data.size() < limit) {
                            j.credit -= 1.0;
                            if (j.t >= double(j.duration_s)) {
                                j.finished = true;
                                break;
                            }
                            const uint32_t date = pack_date(from_seconds(j.start_s + int64_t(j.t)));
                            video_frame(j.flow, date, m_settings.audio, data);
                            j.t += 1.0 / fps;
                            ++made;
                        }
                        // Credit is capped at 4, so ticks starved by a full queue don't later
                        // release a burst of frames.
                        if (j.credit > 4) j.credit = 4;
                        emit(j.flow, data, cmd::kFileData, aux, j.finished);
                    }
                } else if (!j.flow.carry.empty() && (!j.active || j.finished)) {
                    std::vector<uint8_t> none;
                    emit(j.flow, none, cmd::kFileData, aux, true);
                }
            }
        }
    }
    // Raw streams: each connection's own stream as raw H.264, an access unit delimiter after each
    // access unit, so that a reader that cuts the bytes into pictures has each whole at once.
    if (m_settings.raw_stream) {
        static const uint8_t kDelimiter[] = {0, 0, 0, 1, 9, 0x10};
        std::lock_guard<std::mutex> l(m_mu);
        for (const auto& c : m_conns) {
            if (c->role != Role::Raw || c->closed) continue;
            // Raw flows are kept per connection id and made on first use. They start fresh, so
            // their first picture goes out unbunched.
            auto& f = m_raw_flows[c->id];
            if (!f) {
                f = std::make_shared<Flow>();
                f->fresh = true;
                f->stamped = StampedEncoder::make(m_settings.main_width, m_settings.main_height, fps, m_settings.gop,
                                                  m_settings.loop_frames, m_settings.label_channels ? "CH1" : "CH");
            }
            // With no encoder or a full queue there is no picture this tick; nothing is carried,
            // since raw bytes aren't packetized.
            if (!f->stamped || c->queued_bytes() >= limit) continue;
            bool key = false;
            std::vector<uint8_t> data = f->stamped->next(stamp_now(), &key);
            if (data.empty()) continue;
            data.insert(data.end(), std::begin(kDelimiter), std::end(kDelimiter));
            // The bytes go straight into the connection's buffer, without packet headers; after
            // the first picture, bunching applies as it does for live flows.
            if (f->fresh || !bunched(*f, data)) out_for(c).insert(out_for(c).end(), data.begin(), data.end());
            f->fresh = false;
        }
        // Flows of connections that are gone or closed are dropped, which frees their encoders.
        std::erase_if(m_raw_flows, [&](const auto& e) {
            return std::none_of(m_conns.begin(), m_conns.end(),
                                [&](const auto& c) { return c->id == e.first && !c->closed; });
        });
    }
    for (auto& o : outs) o.conn->enqueue(std::move(o.bytes));
}

} // namespace devsim
