#include "sdk/media/mp4/Mp4Writer.h"

#include "sdk/media/mp4/AacConfig.h"
#include "sdk/media/mp4/AnnexBScanner.h"
#include "sdk/media/mp4/Mp4Boxes.h"
#include "sdk/media/mp4/Mp4FileOut.h"
#include "sdk/media/mp4/ParameterSets.h"
#include "sdk/model/KeyFrame.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace mp4w {

namespace {

constexpr int kFree = 0, kOpen = 1, kWriting = 2;
constexpr size_t kMaxParamSet = 0xFFFF; // `avcC` and `hvcC` store parameter set lengths in 16 bits
// Bytes of parameter sets a file keeps for its sample entry; a new one beyond it is dropped.
constexpr size_t kMaxHeldSetBytes = 256 * 1024;

// What the writer tells apart in the units of either codec.
struct UnitRules {
    int header_bytes;              // the unit header: 1 (H.264) or 2 (H.265)
    int (*type)(const uint8_t* head);
    bool (*is_slice)(int type);
    bool (*is_sync)(int type);
    int vps, sps, pps;             // parameter set types (-1: none)
};

// A sample is a sync sample by the one key-frame rule (kry::isKeyPictureUnit).
const UnitRules kH264Rules = {
    1, [](const uint8_t* h) { return kry::nalUnitType(kry::NalCodec::H264, h[0]); },
    [](int t) { return t == 1 || t == 5; }, [](int t) { return kry::isKeyPictureUnit(kry::NalCodec::H264, t); },
    -1, 7, 8};
const UnitRules kH265Rules = {
    2, [](const uint8_t* h) { return kry::nalUnitType(kry::NalCodec::H265, h[0]); },
    [](int t) { return t >= 0 && t <= 31; }, [](int t) { return kry::isKeyPictureUnit(kry::NalCodec::H265, t); },
    32, 33, 34};

// Times further from zero are taken as not known: their differences could not be counted.
constexpr int64_t kMaxTimeUs = int64_t(1) << 50;
// Sound is written once the pictures are this far past its first waiting frame.
constexpr double kSoundChunkSeconds = 0.5;
// Sound waiting longer than this (the pictures stalled) is written without waiting for them.
constexpr double kMaxSoundWaitSeconds = 2.0;

// Microseconds in units of 1/scale s, rounded to the nearest (negative times too).
int64_t to_ticks(int64_t us, uint32_t scale) {
    const int64_t whole = us / 1000000, part = us % 1000000;
    return whole * scale + (part * int64_t(scale) + (part >= 0 ? 500000 : -500000)) / 1000000;
}

void add_duration(std::vector<SttsRun>& runs, uint32_t delta) {
    if (!runs.empty() && runs.back().delta == delta && runs.back().count < 0xFFFFFFFFu) ++runs.back().count;
    else runs.push_back(SttsRun{1, delta});
}

// A sound frame not yet in the file.
struct SoundFrame {
    std::vector<uint8_t> bytes;
    int64_t time_us = -1;
    bool placed = false; // its time in the track is known (tick)
    int64_t tick = 0;
};

struct Slot final : AnnexBScanner::Sink {
    std::mutex mu;
    int state = kFree;
    Limits limits;

    // Per file.
    FileOut out;
    uint32_t timestamp = kFixedTimestamp;
    uint64_t mdat_start = 0; // file offset of the header of the `mdat` being filled
    // The parameter sets of the sample entry, each once by its id, in the order they came.
    ParamSetList sps, pps, vps;
    std::vector<uint32_t> sps_ids, pps_ids, vps_ids;
    size_t held_bytes = 0;
    std::vector<Mp4Sample> samples;
    AnnexBScanner scanner;
    bool bad_input = false; // the current insert met an empty or oversized unit
    std::string comment;
    int64_t last_count = 0; // samples of the last finished file

    // The pictures' times. The movie starts at the first picture's stream time.
    bool pictures_began = false;
    bool video_timed = false;  // the first picture came with a time
    int64_t origin_us = 0;     // its stream time
    int64_t video_tick = 0;    // the last picture's time in the file, 1/kMediaTimescale s
    int64_t video_shift = 0;   // added to stream times since a jump of the stream's clock
    std::vector<SttsRun> video_durations; // of the pictures before the last (timed files)
    int64_t feed_time = -1;    // time of the picture being inserted

    // Sound.
    bool sound_on = false;
    std::vector<uint8_t> sound_config;
    AacInfo sound_info;
    int sound_channels = 0;
    std::deque<SoundFrame> sound_waiting;
    size_t sound_waiting_bytes = 0;
    bool sound_began = false;
    int64_t sound_first_tick = 0; // the first frame's time, 1/rate s from the first picture
    int64_t sound_tick = 0;       // the last placed frame's
    int64_t sound_shift = 0;
    std::vector<SttsRun> sound_durations;
    std::vector<Mp4Sample> sound_samples;
    int64_t last_sound_count = 0;

    // Carried over between files.
    uint32_t width = 0, height = 0;
    uint32_t sample_duration = kDefaultSampleDuration;
    VideoCodec codec = VideoCodec::H264;
    const UnitRules* rules = &kH264Rules;

    // The unit being scanned. Its header and the first byte after it are held back until the unit
    // is known to be kept and whether it continues the picture of the last sample.
    bool u_active = false, u_open = false, u_skip = false, u_cont = false;
    // A parameter set is never part of a sample: each one (by its id) goes into the sample entry,
    // and none is written into the media data. Written there, a sender's repeats between the slices
    // of one key frame would cut that picture into several samples.
    bool u_param = false;
    uint8_t head[3] = {};
    int head_n = 0;
    int u_type = 0;
    uint64_t u_pos = 0; // offset of its length field
    uint64_t u_len = 0;
    int64_t u_time = -1; // the stream time of the picture it belongs to
    std::vector<uint8_t>* u_capture = nullptr; // the parameter set being read (u_set)
    std::vector<uint8_t> u_set;

    void clear_file_state() {
        timestamp = kFixedTimestamp;
        mdat_start = 0;
        sps.clear();
        pps.clear();
        vps.clear();
        sps_ids.clear();
        pps_ids.clear();
        vps_ids.clear();
        held_bytes = 0;
        samples.clear();
        samples.shrink_to_fit();
        scanner.reset();
        u_active = u_open = u_skip = u_cont = u_param = false;
        head_n = 0;
        u_capture = nullptr;
        comment.clear();
        pictures_began = video_timed = false;
        origin_us = video_tick = video_shift = 0;
        video_durations.clear();
        video_durations.shrink_to_fit();
        feed_time = -1;
        sound_on = false;
        sound_config.clear();
        sound_info = AacInfo{};
        sound_channels = 0;
        sound_waiting.clear();
        sound_waiting_bytes = 0;
        sound_began = false;
        sound_first_tick = sound_tick = sound_shift = 0;
        sound_durations.clear();
        sound_durations.shrink_to_fit();
        sound_samples.clear();
        sound_samples.shrink_to_fit();
    }

    // ---- Times ----

    // Where a picture at stream time t (-1: not known) goes in the file, and the shift of the
    // stream's clock from then on. Nothing changes until commit_picture.
    int64_t picture_tick(int64_t t, int64_t& shift) const {
        shift = video_shift;
        if (!pictures_began) return 0;
        const int64_t next = video_tick + sample_duration;
        if (!video_timed || t < 0) return next;
        const int64_t tick = to_ticks(t - origin_us, kMediaTimescale) + video_shift;
        const int64_t d = tick - video_tick;
        if (d > 0 && d <= kMaxGapSeconds * kMediaTimescale) return tick;
        shift = video_shift + next - tick; // the stream's clock jumped: go on from the last picture
        return next;
    }

    // A picture was added at stream time t.
    void commit_picture(int64_t t) {
        if (!pictures_began) {
            pictures_began = true;
            video_timed = t >= 0;
            origin_us = video_timed ? t : 0;
            video_tick = 0;
            // The sound that waited for the movie's start now has its place.
            for (auto it = sound_waiting.begin(); it != sound_waiting.end();) {
                if (place_sound(*it)) {
                    ++it;
                } else {
                    sound_waiting_bytes -= it->bytes.size();
                    it = sound_waiting.erase(it);
                }
            }
            return;
        }
        int64_t shift = 0;
        const int64_t tick = picture_tick(t, shift);
        if (video_timed) add_duration(video_durations, uint32_t(tick - video_tick));
        video_tick = tick;
        video_shift = shift;
    }

    // Gives a sound frame its time in the track (once the first picture is there); false for a
    // frame that ends before the first picture and is not the one right before it (which the
    // decoder needs to decode the next one whole, and the edit list hides).
    bool place_sound(SoundFrame& f) {
        const uint32_t rate = sound_info.sample_rate;
        const int64_t n = sound_info.frame_samples;
        const bool timed = video_timed && f.time_us >= 0;
        if (!sound_began) {
            const int64_t tick = timed ? to_ticks(f.time_us - origin_us, rate) : 0;
            if (tick + 2 * n <= 0) return false;
            sound_began = true;
            sound_first_tick = sound_tick = tick;
            f.placed = true;
            f.tick = tick;
            return true;
        }
        const int64_t expected = sound_tick + n;
        int64_t tick = expected;
        if (timed) {
            const int64_t t = to_ticks(f.time_us - origin_us, rate) + sound_shift;
            const int64_t d = t - expected;
            const int64_t max_gap = kMaxGapSeconds * int64_t(rate);
            // Within half a frame, or earlier (frames of one packet share its time): right after
            // the frame before. Later: frames are missing, the gap stays. Far off: the clock jumped.
            if (d > n / 2 && d <= max_gap) tick = t;
            else if (d > max_gap || d < -max_gap) sound_shift += expected - t;
        }
        add_duration(sound_durations, uint32_t(tick - sound_tick));
        sound_tick = tick;
        f.placed = true;
        f.tick = tick;
        return true;
    }

    // Writes waiting sound: all of it, or (when the pictures are at least a chunk past it) the
    // frames up to the picture at video tick `until`.
    void write_sound(bool all, int64_t until) {
        if (sound_waiting.empty() || !sound_waiting.front().placed) return;
        const double rate = sound_info.sample_rate;
        const double picture_s = double(until) / kMediaTimescale;
        if (!all && double(sound_waiting.front().tick) / rate > picture_s - kSoundChunkSeconds) return;
        while (!sound_waiting.empty() && sound_waiting.front().placed) {
            SoundFrame& f = sound_waiting.front();
            if (!all && double(f.tick) / rate > picture_s) break;
            const uint64_t len = f.bytes.size();
            if (out.pos() - mdat_start + len > limits.mdat_limit) {
                close_mdat();
                open_mdat();
            }
            sound_samples.push_back(Mp4Sample{out.pos(), uint32_t(len), true});
            out.write(f.bytes.data(), len);
            sound_waiting_bytes -= len;
            sound_waiting.pop_front();
        }
    }

    void open_mdat() {
        mdat_start = out.pos();
        out.write_be32(0);
        out.write("mdat", 4);
    }
    void close_mdat() { out.patch_be32(mdat_start, uint32_t(out.pos() - mdat_start)); }

    void append(const uint8_t* p, size_t n) {
        if (n == 0) return;
        if (u_param) {
            u_len += n;
            if (u_capture) {
                if (u_capture->size() + n > kMaxParamSet) {
                    u_capture->clear();
                    u_capture = nullptr;
                } else {
                    u_capture->insert(u_capture->end(), p, p + n);
                }
            }
            return;
        }
        if (u_len + n > limits.max_unit) {
            // Too large to keep: drop what was written of it.
            out.rewind(u_pos);
            u_skip = true;
            bad_input = true;
            if (u_capture) u_capture->clear();
            u_capture = nullptr;
            return;
        }
        out.write(p, n);
        u_len += n;
        if (u_capture) {
            if (u_capture->size() + n > kMaxParamSet) {
                u_capture->clear();
                u_capture = nullptr;
            } else {
                u_capture->insert(u_capture->end(), p, p + n);
            }
        }
    }

    int head_wanted() const { return rules->header_bytes + 1; }

    // ---- Parameter sets ----

    // The list of a parameter set type, with its ids and the least length of a set of it.
    struct SetKind {
        ParamSetList* sets;
        std::vector<uint32_t>* ids;
        size_t least, most;
    };
    SetKind kind_of(int type) {
        const bool hevc = codec == VideoCodec::H265;
        if (type == rules->sps) return {&sps, &sps_ids, 4, hevc ? 16 : kMaxAvcSps};
        if (type == rules->pps) return {&pps, &pps_ids, hevc ? 3u : 1u, hevc ? 64 : kMaxAvcPps};
        return {&vps, &vps_ids, 3, 16};
    }

    // Where the file holds a set of that type and id: its index, -1 when it holds none.
    static int held_index(const SetKind& k, uint32_t id) {
        for (size_t i = 0; i < k.ids->size(); ++i)
            if ((*k.ids)[i] == id) return int(i);
        return -1;
    }

    // A parameter set read whole: kept when the file holds none of its id yet. One that a set of
    // the same id already in the file contradicts can't join it (the pictures after it need a
    // file of their own) and is dropped, as are unreadable ones.
    void hold_set(int type, const std::vector<uint8_t>& unit) {
        SetKind k = kind_of(type);
        if (unit.size() < k.least) return;
        const auto id = parameter_set_id(unit.data(), unit.size(), codec == VideoCodec::H265);
        if (!id || held_index(k, *id) >= 0) return;
        if (k.sets->size() >= k.most || held_bytes + unit.size() > kMaxHeldSetBytes) return;
        k.sets->push_back(unit);
        k.ids->push_back(*id);
        held_bytes += unit.size();
    }

    // The units of an access unit (Annex B) include a parameter set that another of the same type
    // and id held by the file contradicts.
    bool contradicts_sets(const uint8_t* p, size_t n) {
        bool found = false;
        for_each_unit(p, n, [&](const uint8_t* unit, size_t len) {
            if (found || len < size_t(rules->header_bytes)) return;
            const int type = rules->type(unit);
            if (type != rules->sps && type != rules->pps && type != rules->vps) return;
            SetKind k = kind_of(type);
            const auto id = parameter_set_id(unit, len, codec == VideoCodec::H265);
            if (!id || len < k.least) return;
            const int at = held_index(k, *id);
            found = at >= 0 && ((*k.sets)[size_t(at)].size() != len ||
                                !std::equal(unit, unit + len, (*k.sets)[size_t(at)].begin()));
        });
        return found;
    }

    // Calls f(unit, length) for each unit of Annex B bytes (start codes of 3 or 4 bytes; the zeros
    // before the next start code are not the unit's).
    template <class F> static void for_each_unit(const uint8_t* p, size_t n, F&& f) {
        auto after_start = [&](size_t from) -> size_t {
            for (size_t k = from; k + 2 < n; ++k)
                if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) return k + 3;
            return n;
        };
        for (size_t i = after_start(0); i < n;) {
            const size_t next = after_start(i);
            size_t end = next == n ? n : next - 3;
            while (end > i && p[end - 1] == 0) --end;
            if (end > i) f(p + i, end - i);
            i = next;
        }
    }

    void open_unit() {
        if (head_n < rules->header_bytes) {
            u_skip = true; // shorter than its own header: nothing a file can use
            return;
        }
        u_type = rules->type(head);
        const bool param = u_type == rules->vps || u_type == rules->sps || u_type == rules->pps;
        if (!rules->is_slice(u_type) && !param) {
            u_skip = true; // SEI, delimiters and the rest carry nothing the file needs
            return;
        }
        u_param = param;
        u_open = true;
        u_len = 0;
        u_cont = false;
        if (param) {
            u_set.clear();
            u_capture = &u_set;
            append(head, size_t(head_n));
            return;
        }
        // The slice header's first bit after the unit header: H.264's first_mb_in_slice begins with
        // a 1 bit when it is 0, H.265's first_slice_segment_in_pic_flag is 1; either way, a new
        // picture.
        const int hb = rules->header_bytes;
        u_cont = head_n > hb && (head[hb] & 0x80) == 0;
        u_time = feed_time;
        if (!u_cont && pictures_began) {
            // The sound the new picture's time has passed goes before it.
            int64_t shift = 0;
            write_sound(false, picture_tick(u_time, shift));
        }
        if (out.pos() - mdat_start + 4 + limits.max_unit > limits.mdat_limit) {
            close_mdat();
            open_mdat();
        }
        u_pos = out.pos();
        out.write_be32(0);
        u_open = true;
        u_len = 0;
        u_capture = nullptr;
        append(head, size_t(head_n));
    }

    void unit_begin() override {
        u_active = true;
        u_open = u_skip = u_cont = u_param = false;
        head_n = 0;
        u_len = 0;
        u_capture = nullptr;
    }

    void unit_data(const uint8_t* p, size_t n) override {
        if (u_skip) return;
        if (!u_open) {
            while (head_n < head_wanted() && n > 0) {
                head[head_n++] = *p++;
                --n;
            }
            if (head_n < head_wanted()) return;
            open_unit();
            if (u_skip) return;
        }
        append(p, n);
    }

    void unit_end() override {
        if (!u_active) return;
        u_active = false;
        if (u_skip) return;
        if (!u_open) {
            if (head_n == 0) {
                bad_input = true; // empty unit
                return;
            }
            open_unit();
            if (u_skip) return;
        }
        if (!u_param) out.patch_be32(u_pos, uint32_t(u_len));
        if (u_capture) {
            hold_set(u_type, *u_capture);
            u_capture = nullptr;
        }
        if (!rules->is_slice(u_type)) return;
        uint64_t size = 4 + u_len;
        if (u_cont && !samples.empty()) {
            Mp4Sample& last = samples.back();
            if (last.offset + last.size == u_pos && last.size + size <= 0xFFFFFFFFu) {
                last.size += uint32_t(size);
                return;
            }
        }
        commit_picture(u_time);
        samples.push_back(Mp4Sample{u_pos, uint32_t(size), rules->is_sync(u_type)});
    }
};

struct Table {
    std::mutex mu;
    std::vector<std::unique_ptr<Slot>> slots;
};

// Kept for the life of the process: never destroyed, so no exit-time ordering matters.
Table& table() {
    static Table* t = new Table;
    return *t;
}

Slot* find(int64_t slot) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (slot < 0 || uint64_t(slot) >= t.slots.size()) return nullptr;
    return t.slots[size_t(slot)].get();
}

void reset_slot(Slot& s) {
    s.clear_file_state();
    s.width = s.height = 0;
    s.sample_duration = kDefaultSampleDuration;
    s.codec = VideoCodec::H264;
    s.rules = &kH264Rules;
    s.limits = Limits{};
}

} // namespace

int64_t instance() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (size_t i = 0; i < t.slots.size(); ++i) {
        Slot& s = *t.slots[i];
        std::lock_guard<std::mutex> slock(s.mu);
        if (s.state != kFree) continue;
        reset_slot(s);
        s.state = kOpen;
        return int64_t(i);
    }
    try {
        t.slots.push_back(std::make_unique<Slot>());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    Slot& s = *t.slots.back();
    std::lock_guard<std::mutex> slock(s.mu);
    reset_slot(s);
    s.state = kOpen;
    return int64_t(t.slots.size() - 1);
}

int release_instance(int64_t slot) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kOpen) return -1;
    s->clear_file_state();
    s->state = kFree;
    return 0;
}

int start_write(int64_t slot, const std::string& path) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kOpen || path.empty()) return -1;
    s->clear_file_state();
    if (!s->out.open(path, size_t(s->limits.io_buffer))) return -1;
    s->open_mdat();
    s->state = kWriting;
    return 0;
}

int insert_video(int64_t slot, const uint8_t* data, int64_t len) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting || len < 0 || (!data && len > 0) || s->out.failed()) return -1;
    s->bad_input = false;
    s->scanner.feed(data, size_t(len), *s);
    return (s->bad_input || s->out.failed()) ? -1 : 0;
}

int insert_video_at(int64_t slot, const uint8_t* data, int64_t len, int64_t time_us) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting || len < 0 || (!data && len > 0) || s->out.failed()) return -1;
    s->bad_input = false;
    s->feed_time = time_us >= 0 && time_us <= kMaxTimeUs ? time_us : -1;
    s->scanner.finish(*s); // bytes an earlier insert left open end before this picture
    s->scanner.feed(data, size_t(len), *s);
    s->scanner.finish(*s);
    s->feed_time = -1;
    return (s->bad_input || s->out.failed()) ? -1 : 0;
}

int changes_parameter_sets(int64_t slot, const uint8_t* data, int64_t len) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting || len < 0 || (!data && len > 0)) return -1;
    return s->contradicts_sets(data, size_t(len)) ? 1 : 0;
}

int set_sound(int64_t slot, const std::vector<uint8_t>& aac_config, int channels) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting || s->sound_on || aac_config.size() > kMaxSoundConfig) return -1;
    const auto info = aac_config_info(aac_config.data(), aac_config.size());
    if (!info) return -1;
    const int ch = info->channels > 0 ? info->channels : channels;
    if (ch < 1 || ch > 0xFFFF) return -1;
    s->sound_on = true;
    s->sound_config = aac_config;
    s->sound_info = *info;
    s->sound_channels = ch;
    return 0;
}

int insert_sound(int64_t slot, const uint8_t* data, int64_t len, int64_t time_us) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting || s->out.failed()) return -1;
    if (!s->sound_on) return 0;
    if (!data || len <= 0 || len > kMaxSoundFrame) return -1;
    // A unit an insert_video left open may still grow: nothing else goes into the file meanwhile.
    const bool can_write = s->pictures_began && !s->scanner.in_unit();
    auto full = [&] {
        return s->sound_waiting.size() >= kMaxPendingSoundFrames ||
               s->sound_waiting_bytes + size_t(len) > kMaxPendingSoundBytes;
    };
    if (full() && can_write) s->write_sound(true, 0);
    while (full() && !s->pictures_began) { // before the first picture the oldest goes
        s->sound_waiting_bytes -= s->sound_waiting.front().bytes.size();
        s->sound_waiting.pop_front();
    }
    if (full()) return -1;
    try {
        s->sound_waiting.push_back(SoundFrame{std::vector<uint8_t>(data, data + len),
                                              time_us >= 0 && time_us <= kMaxTimeUs ? time_us : -1});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    s->sound_waiting_bytes += size_t(len);
    if (s->pictures_began && !s->place_sound(s->sound_waiting.back())) {
        s->sound_waiting_bytes -= size_t(len);
        s->sound_waiting.pop_back(); // before the movie's start
        return 0;
    }
    // Pictures that stalled don't hold the sound back for long.
    if (can_write && s->sound_waiting.back().placed &&
        double(s->sound_waiting.back().tick - s->sound_waiting.front().tick) >=
            kMaxSoundWaitSeconds * s->sound_info.sample_rate)
        s->write_sound(true, 0);
    return s->out.failed() ? -1 : 0;
}

int set_frame_rate(int64_t slot, int64_t rate) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state == kFree || rate <= 0 || rate > int64_t(kMediaTimescale)) return -1;
    s->sample_duration = uint32_t(kMediaTimescale / uint64_t(rate));
    return 0;
}

int set_video_size(int64_t slot, int64_t width, int64_t height) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state == kFree || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return -1;
    s->width = uint32_t(width);
    s->height = uint32_t(height);
    return 0;
}

int set_video_codec(int64_t slot, VideoCodec codec) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kOpen) return -1;
    s->codec = codec;
    s->rules = codec == VideoCodec::H265 ? &kH265Rules : &kH264Rules;
    return 0;
}

int stop(int64_t slot) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting) return -1;
    s->scanner.finish(*s); // the last unit is complete now
    if (s->pictures_began) s->write_sound(true, 0);
    s->close_mdat();
    bool ok = true;
    try {
        Mp4Movie movie;
        movie.timestamp = s->timestamp;
        movie.comment = &s->comment;

        Mp4Track video;
        video.hevc = s->codec == VideoCodec::H265;
        video.timestamp = s->timestamp;
        video.width = s->width;
        video.height = s->height;
        video.sample_duration = s->sample_duration;
        video.sps = &s->sps;
        video.pps = &s->pps;
        video.vps = &s->vps;
        video.samples = &s->samples;
        video.offset32_limit = s->limits.offset32_limit;
        if (s->video_timed) {
            // The last picture lasts as long as the one before it.
            const uint32_t last = s->video_durations.empty() ? s->sample_duration : s->video_durations.back().delta;
            add_duration(s->video_durations, last);
            video.durations = &s->video_durations;
        }
        movie.tracks.push_back(&video);

        Mp4Track sound;
        if (s->sound_on && !s->sound_samples.empty()) {
            const uint32_t rate = s->sound_info.sample_rate;
            add_duration(s->sound_durations, s->sound_info.frame_samples);
            sound.kind = TrackKind::Sound;
            sound.id = 2;
            sound.timestamp = s->timestamp;
            sound.timescale = rate;
            sound.sample_rate = rate;
            sound.channels = uint16_t(s->sound_channels);
            sound.aac_config = &s->sound_config;
            sound.durations = &s->sound_durations;
            sound.samples = &s->sound_samples;
            sound.offset32_limit = s->limits.offset32_limit;
            if (s->sound_first_tick > 0)
                sound.empty_edit = uint64_t((s->sound_first_tick * int64_t(kMovieTimescale) + rate / 2) / rate);
            else
                sound.media_start = uint64_t(-s->sound_first_tick);
            // The recording is the time of its pictures: sound beyond the last one is not shown.
            const uint64_t pictures = movie_duration(video);
            if (!s->samples.empty() && movie_duration(sound) > pictures && pictures > sound.empty_edit)
                sound.shown_limit = pictures - sound.empty_edit;
            movie.tracks.push_back(&sound);
        }

        BoxBuf moov;
        moov.bytes.reserve(1024 + s->samples.size() * 12 + s->sound_samples.size() * 4 +
                           (s->video_durations.size() + s->sound_durations.size()) * 8);
        write_moov(moov, movie);
        s->out.write(moov.bytes.data(), moov.bytes.size());
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ok = s->out.close() && ok;
    int64_t count = int64_t(s->samples.size());
    int64_t sound_count = int64_t(s->sound_samples.size());
    s->clear_file_state();
    s->last_count = count;
    s->last_sound_count = sound_count;
    s->state = kOpen;
    return ok ? 0 : -1;
}

int set_comment(int64_t slot, const std::string& text) {
    Slot* s = find(slot);
    if (!s || text.size() > 255) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kWriting) return -1;
    s->comment = text;
    return 0;
}

int set_limits(int64_t slot, const Limits& limits) {
    Slot* s = find(slot);
    if (!s) return -1;
    if (limits.max_unit == 0 || limits.mdat_limit > 0xFFFFFFFFull ||
        limits.mdat_limit < limits.max_unit + 12 || limits.io_buffer < 64 || limits.io_buffer > (1ull << 30))
        return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->state != kOpen) return -1;
    s->limits = limits;
    return 0;
}

int slot_state(int64_t slot) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    return s->state;
}

int64_t sample_count(int64_t slot) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    return s->state == kWriting ? int64_t(s->samples.size()) : s->last_count;
}

int64_t sound_sample_count(int64_t slot) {
    Slot* s = find(slot);
    if (!s) return -1;
    std::lock_guard<std::mutex> lock(s->mu);
    return s->state == kWriting ? int64_t(s->sound_samples.size()) : s->last_sound_count;
}

} // namespace mp4w
