#include "sdk/media/mp4/Mp4Writer.h"

#include "sdk/media/mp4/AnnexBScanner.h"
#include "sdk/media/mp4/Mp4Boxes.h"
#include "sdk/media/mp4/Mp4FileOut.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace mp4w {

namespace {

constexpr int kFree = 0, kOpen = 1, kWriting = 2;
constexpr size_t kMaxParamSet = 0xFFFF; // `avcC` and `hvcC` store parameter set lengths in 16 bits

// What the writer tells apart in the units of either codec.
struct UnitRules {
    int header_bytes;              // the unit header: 1 (H.264) or 2 (H.265)
    int (*type)(const uint8_t* head);
    bool (*is_slice)(int type);
    bool (*is_sync)(int type);
    int vps, sps, pps;             // parameter set types (-1: none)
};

const UnitRules kH264Rules = {
    1, [](const uint8_t* h) { return h[0] & 0x1F; }, [](int t) { return t == 1 || t == 5; },
    [](int t) { return t == 5; }, -1, 7, 8};
const UnitRules kH265Rules = {
    2, [](const uint8_t* h) { return (h[0] >> 1) & 0x3F; }, [](int t) { return t >= 0 && t <= 31; },
    [](int t) { return t >= 16 && t <= 23; }, 32, 33, 34};

struct Slot final : AnnexBScanner::Sink {
    std::mutex mu;
    int state = kFree;
    Limits limits;

    // Per file.
    FileOut out;
    uint32_t timestamp = kFixedTimestamp;
    uint64_t mdat_start = 0; // file offset of the header of the `mdat` being filled
    std::vector<uint8_t> sps, pps;
    bool have_sps = false, have_pps = false;
    std::vector<Mp4Sample> samples;
    AnnexBScanner scanner;
    bool bad_input = false; // the current insert met an empty or oversized unit
    std::string comment;
    int64_t last_count = 0; // samples of the last finished file

    std::vector<uint8_t> vps;
    bool have_vps = false;

    // Carried over between files.
    uint32_t width = 0, height = 0;
    uint32_t sample_duration = kDefaultSampleDuration;
    VideoCodec codec = VideoCodec::H264;
    const UnitRules* rules = &kH264Rules;

    // The unit being scanned. Its header and the first byte after it are held back until the unit
    // is known to be kept and whether it continues the picture of the last sample.
    bool u_active = false, u_open = false, u_skip = false, u_cont = false;
    uint8_t head[3] = {};
    int head_n = 0;
    int u_type = 0;
    uint64_t u_pos = 0; // offset of its length field
    uint64_t u_len = 0;
    std::vector<uint8_t>* u_capture = nullptr; // first SPS or PPS being kept for `avcC`

    void clear_file_state() {
        timestamp = kFixedTimestamp;
        mdat_start = 0;
        sps.clear();
        pps.clear();
        vps.clear();
        have_sps = have_pps = have_vps = false;
        samples.clear();
        samples.shrink_to_fit();
        scanner.reset();
        u_active = u_open = u_skip = u_cont = false;
        head_n = 0;
        u_capture = nullptr;
        comment.clear();
    }

    void open_mdat() {
        mdat_start = out.pos();
        out.write_be32(0);
        out.write("mdat", 4);
    }
    void close_mdat() { out.patch_be32(mdat_start, uint32_t(out.pos() - mdat_start)); }

    void append(const uint8_t* p, size_t n) {
        if (n == 0) return;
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
        if (out.pos() - mdat_start + 4 + limits.max_unit > limits.mdat_limit) {
            close_mdat();
            open_mdat();
        }
        u_pos = out.pos();
        out.write_be32(0);
        u_open = true;
        u_len = 0;
        // The slice header's first bit after the unit header: H.264's first_mb_in_slice begins with
        // a 1 bit when it is 0, H.265's first_slice_segment_in_pic_flag is 1; either way, a new
        // picture.
        const int hb = rules->header_bytes;
        u_cont = rules->is_slice(u_type) && head_n > hb && (head[hb] & 0x80) == 0;
        u_capture = nullptr;
        if (u_type == rules->sps && !have_sps) u_capture = &sps;
        if (u_type == rules->pps && !have_pps) u_capture = &pps;
        if (u_type == rules->vps && !have_vps) u_capture = &vps;
        if (u_capture) u_capture->clear();
        append(head, size_t(head_n));
    }

    void unit_begin() override {
        u_active = true;
        u_open = u_skip = u_cont = false;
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
        out.patch_be32(u_pos, uint32_t(u_len));
        if (u_capture) {
            if (u_type == rules->sps && u_capture->size() >= 4) have_sps = true;
            if (u_type == rules->pps && u_capture->size() >= size_t(rules->header_bytes)) have_pps = true;
            if (u_type == rules->vps && u_capture->size() >= 3) have_vps = true;
            if (!have_sps && u_type == rules->sps) sps.clear();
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
    s->close_mdat();
    Mp4Track track;
    track.hevc = s->codec == VideoCodec::H265;
    track.timestamp = s->timestamp;
    track.width = s->width;
    track.height = s->height;
    track.sample_duration = s->sample_duration;
    track.sps = &s->sps;
    track.pps = &s->pps;
    track.vps = &s->vps;
    std::vector<uint8_t> none;
    if (!s->have_sps || !s->have_pps || (track.hevc && !s->have_vps)) track.sps = track.pps = track.vps = &none;
    track.samples = &s->samples;
    track.offset32_limit = s->limits.offset32_limit;
    track.comment = &s->comment;
    bool ok = true;
    try {
        BoxBuf moov;
        moov.bytes.reserve(1024 + s->samples.size() * 12);
        write_moov(moov, track);
        s->out.write(moov.bytes.data(), moov.bytes.size());
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ok = s->out.close() && ok;
    int64_t count = int64_t(s->samples.size());
    s->clear_file_state();
    s->last_count = count;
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

} // namespace mp4w
