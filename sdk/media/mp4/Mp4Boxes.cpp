/*
 * Serialises a movie's header box tree into one growing byte buffer. write_moov descends through
 * write_mvhd, write_trak and their children. Each writer opens its box with a zero size and
 * patches the size in end once its contents are written. The sample tables come from the track's
 * sample list and duration runs, and stsc and stco both derive chunks from each_chunk, so they
 * agree. Each box that carries times picks version 1 with 64-bit fields when a duration no longer
 * fits in 32 bits; track durations in the track's timescale are converted to the movie timescale
 * for mvhd, tkhd and elst.
 */
#include "sdk/media/mp4/Mp4Boxes.h"

#include "sdk/media/mp4/ParameterSets.h"

#include <algorithm>

#include "sdk/base/ByteOrder.h"

#include <cstring>

namespace mp4w {

namespace {

// Returned in place of absent lists, so the writers treat a null pointer as an empty list.
const std::vector<Mp4Sample> kNoSamples;
const std::vector<uint8_t> kNoBytes;

const std::vector<Mp4Sample>& samples(const Mp4Track& t) {
    return t.samples ? *t.samples : kNoSamples;
}
const std::vector<uint8_t>& sps(const Mp4Track& t) {
    return t.sps ? *t.sps : kNoBytes;
}
const std::vector<uint8_t>& pps(const Mp4Track& t) {
    return t.pps ? *t.pps : kNoBytes;
}

// Version in the top byte and 24 flag bits below it; flag bits above 24 are masked away.
void full_box_head(BoxBuf& b, uint8_t version, uint32_t flags) {
    b.u32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
}

void unity_matrix(BoxBuf& b) {
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m)
        b.u32(v);
}

// Calls f(offset, samples) for each chunk of the track, in order: a picture is a chunk of its own,
// sound samples that follow one another in the file make one.
template <class F> void each_chunk(const Mp4Track& t, F&& f) {
    const auto& list = samples(t);
    if (t.kind == TrackKind::Video) {
        for (const auto& s : list)
            f(s.offset, 1u);
        return;
    }
    // Example: offsets 100 (size 10), 110 (size 5) and 200 give chunks (100, 2) and (200, 1); any
    // gap between samples starts a new chunk.
    for (size_t i = 0; i < list.size();) {
        size_t j = i + 1;
        while (j < list.size() && list[j].offset == list[j - 1].offset + list[j - 1].size) ++j;
        f(list[i].offset, uint32_t(j - i));
        i = j;
    }
}

// An MPEG-4 descriptor's head: its tag and its size in 7-bit groups, the high bit marking a
// further group.
uint32_t descriptor_size_groups(uint32_t size) {
    // Counts the 7-bit groups the size needs, at most 4 (28 bits); for example, size 200 needs 2
    // groups and is written as 0x81 0x48.
    uint32_t groups = 1;
    while (groups < 4 && (size >> (7 * groups)) != 0) ++groups;
    return groups;
}

void descriptor_head(BoxBuf& b, uint8_t tag, uint32_t size) {
    b.u8(tag);
    const int groups = int(descriptor_size_groups(size));
    for (int g = groups - 1; g >= 0; --g)
        b.u8(uint8_t(((size >> (7 * g)) & 0x7F) | (g > 0 ? 0x80 : 0)));
}

// The tag byte plus the size groups, that is, what descriptor_head writes before the payload;
// enclosing descriptors use it to know their sizes before anything is written.
uint32_t descriptor_head_size(uint32_t size) { return 1 + descriptor_size_groups(size); }

// A time or duration: 32 bits in version 0 boxes, 64 bits in version 1.
void time_field(BoxBuf& b, bool v1, uint64_t v) {
    if (v1)
        b.u64(v);
    else
        b.u32(uint32_t(v));
}

} // namespace

void BoxBuf::u16(uint16_t v) {
    uint8_t x[2];
    kry::put_be16(x, v);
    raw(x, 2);
}
void BoxBuf::u32(uint32_t v) {
    uint8_t x[4];
    kry::put_be32(x, v);
    raw(x, 4);
}
void BoxBuf::u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    u32(uint32_t(v));
}
void BoxBuf::raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), c, c + n);
}
// Writes a zero size and the four-character type and returns where the box starts; end must later
// be called with that value, nested boxes ended before their parents.
size_t BoxBuf::begin(const char (&type)[5]) {
    size_t start = pos();
    u32(0);
    tag(type);
    return start;
}
// Patches the big-endian size at start with everything written since, the eight head bytes
// included.
uint32_t BoxBuf::end(size_t start) {
    uint32_t size = uint32_t(pos() - start);
    kry::put_be32(bytes.data() + start, size);
    return size;
}

uint32_t timescale(const Mp4Track& t) {
    return t.timescale ? t.timescale : kMediaTimescale;
}

uint64_t media_duration(const Mp4Track& t) {
    // Without duration runs, every sample lasts sample_duration.
    if (!t.durations) return uint64_t(samples(t).size()) * t.sample_duration;
    uint64_t sum = 0;
    for (const auto& r : *t.durations)
        sum += uint64_t(r.count) * r.delta;
    return sum;
}

uint64_t movie_duration(const Mp4Track& t) {
    const uint64_t media = media_duration(t);
    // Media time before media_start is not shown, clamped at zero: media 9000 with media_start
    // 1000 leaves 8000.
    const uint64_t shown = media - std::min(media, t.media_start);
    const uint32_t scale = timescale(t);
    // Whole seconds and the rest apart, so that no product overflows.
    const uint64_t ms = shown / scale * kMovieTimescale + shown % scale * kMovieTimescale / scale;
    // The empty edit comes first in the movie's time; shown_limit, when nonzero, caps only the
    // shown part after it.
    return t.empty_edit + (t.shown_limit != 0 ? std::min(ms, t.shown_limit) : ms);
}

uint64_t movie_duration(const Mp4Movie& m) {
    uint64_t longest = 0;
    // The movie lasts as long as its longest track, in the movie timescale; 0 with no tracks.
    for (const Mp4Track* t : m.tracks)
        longest = std::max(longest, movie_duration(*t));
    return longest;
}

bool needs_v1(const Mp4Track& t) {
    // Either the media or the movie duration passing 32 bits moves the track's timed boxes to
    // version 1.
    return media_duration(t) > 0xFFFFFFFFu || movie_duration(t) > 0xFFFFFFFFu;
}

uint32_t write_moov(BoxBuf& b, const Mp4Movie& m) {
    size_t start = b.begin("moov");
    write_mvhd(b, m);
    for (const Mp4Track* t : m.tracks)
        write_trak(b, *t);
    // The comment box is written only for a non-empty comment.
    if (m.comment && !m.comment->empty()) write_udta(b, *m.comment);
    return b.end(start);
}

uint32_t write_udta(BoxBuf& b, const std::string& comment) {
    size_t start = b.begin("udta");
    size_t text = b.begin("\xA9" "cmt");
    // The text is cut at 65535 bytes to fit its 16-bit length field.
    const size_t n = std::min<size_t>(comment.size(), 0xFFFF);
    b.u16(uint16_t(n));
    b.u16(0x55C4); // language "und"
    b.raw(comment.data(), n);
    b.end(text);
    return b.end(start);
}

uint32_t write_mvhd(BoxBuf& b, const Mp4Movie& m) {
    const uint64_t duration = movie_duration(m);
    // Version 1 when the movie's duration or any track needs 64-bit fields.
    bool v1 = duration > 0xFFFFFFFFu;
    for (const Mp4Track* t : m.tracks)
        v1 = v1 || needs_v1(*t);
    size_t start = b.begin("mvhd");
    full_box_head(b, v1, 0);
    time_field(b, v1, m.timestamp);
    time_field(b, v1, m.timestamp);
    b.u32(kMovieTimescale);
    time_field(b, v1, duration);
    b.u32(0x00010000); // rate 1.0
    b.u16(0x0100);     // volume 1.0
    b.zeros(2 + 8);
    unity_matrix(b);
    b.zeros(6 * 4);
    // The next track id: one past the track count.
    b.u32(uint32_t(m.tracks.size() + 1)); // next track id
    return b.end(start);
}

uint32_t write_trak(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("trak");
    write_tkhd(b, t);
    // An edit list is written only when the track starts late, skips media or is cut short;
    // otherwise none is written.
    if (t.empty_edit != 0 || t.media_start != 0 || t.shown_limit != 0) write_edts(b, t);
    write_mdia(b, t);
    return b.end(start);
}

uint32_t write_tkhd(BoxBuf& b, const Mp4Track& t) {
    // Each track picks its own version from its own durations, whatever mvhd chose.
    bool v1 = needs_v1(t);
    const bool sound = t.kind == TrackKind::Sound;
    size_t start = b.begin("tkhd");
    // Enabled and in the movie; a picture track also in its preview and poster.
    full_box_head(b, v1, sound ? 0x000003 : 0x00000F);
    time_field(b, v1, t.timestamp);
    time_field(b, v1, t.timestamp);
    b.u32(t.id);
    b.zeros(4);
    time_field(b, v1, movie_duration(t));
    b.zeros(8);
    b.u16(0);                  // layer
    b.u16(0);                  // alternate group
    b.u16(sound ? 0x0100 : 0); // volume
    b.zeros(2);
    unity_matrix(b);
    // Width and height in 16.16 fixed point; 0 for sound.
    b.u32(sound ? 0 : t.width << 16);
    b.u32(sound ? 0 : t.height << 16);
    return b.end(start);
}

uint32_t write_edts(BoxBuf& b, const Mp4Track& t) {
    // movie_duration includes empty_edit, so subtracting it leaves the shown part, capped by
    // shown_limit.
    const uint64_t shown = movie_duration(t) - t.empty_edit;
    // media_start is written as a signed media time, so beyond 31 bits it needs version 1.
    const bool v1 = t.empty_edit > 0xFFFFFFFFu || shown > 0xFFFFFFFFu || t.media_start > 0x7FFFFFFFu;
    size_t start = b.begin("edts");
    size_t list = b.begin("elst");
    full_box_head(b, v1, 0);
    // Two entries when an empty edit precedes the shown part, else one.
    b.u32(t.empty_edit != 0 ? 2 : 1);
    auto entry = [&](uint64_t duration, int64_t media_time) {
        time_field(b, v1, duration);
        time_field(b, v1, uint64_t(media_time)); // -1: nothing is shown
        b.u16(1); // rate 1.0
        b.u16(0);
    };
    if (t.empty_edit != 0) entry(t.empty_edit, -1);
    entry(shown, int64_t(t.media_start));
    b.end(list);
    return b.end(start);
}

uint32_t write_mdia(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("mdia");
    write_mdhd(b, t);
    write_hdlr(b, t);
    write_minf(b, t);
    return b.end(start);
}

uint32_t write_mdhd(BoxBuf& b, const Mp4Track& t) {
    // The media header's times are in the track's own timescale, unlike tkhd's movie-timescale
    // duration.
    bool v1 = needs_v1(t);
    size_t start = b.begin("mdhd");
    full_box_head(b, v1, 0);
    time_field(b, v1, t.timestamp);
    time_field(b, v1, t.timestamp);
    b.u32(timescale(t));
    time_field(b, v1, media_duration(t));
    b.u16(0x55C4); // language "und"
    b.u16(0);
    return b.end(start);
}

uint32_t write_hdlr(BoxBuf& b, const Mp4Track& t) {
    if (t.kind == TrackKind::Sound) {
        static const char kSound[] = "SoundHandler";
        size_t start = b.begin("hdlr");
        full_box_head(b, 0, 0);
        b.zeros(4); // pre-defined
        b.tag("soun");
        b.zeros(12);
        b.raw(kSound, sizeof kSound); // with its zero byte
        return b.end(start);
    }
    static const char kName[] = "Apple Video Media Handler";
    size_t start = b.begin("hdlr");
    full_box_head(b, 0, 0);
    const uint8_t component[4] = {0x6D, 0x68, 0x6C, 0x72};
    b.raw(component, 4);
    b.tag("vide");
    const uint8_t maker[4] = {0x61, 0x70, 0x70, 0x6C};
    b.raw(maker, 4);
    b.zeros(8);
    b.raw(kName, sizeof kName); // with its zero byte
    return b.end(start);
}

uint32_t write_minf(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("minf");
    if (t.kind == TrackKind::Sound) write_smhd(b);
    else write_vmhd(b);
    write_dinf(b);
    write_stbl(b, t);
    return b.end(start);
}

uint32_t write_vmhd(BoxBuf& b) {
    size_t start = b.begin("vmhd");
    full_box_head(b, 0, 1);
    b.u16(0);   // graphics mode
    b.zeros(6); // colour
    return b.end(start);
}

uint32_t write_smhd(BoxBuf& b) {
    size_t start = b.begin("smhd");
    full_box_head(b, 0, 0);
    b.u16(0); // balance: centre
    b.u16(0);
    return b.end(start);
}

uint32_t write_dinf(BoxBuf& b) {
    size_t start = b.begin("dinf");
    write_dref(b);
    return b.end(start);
}

uint32_t write_dref(BoxBuf& b) {
    size_t start = b.begin("dref");
    full_box_head(b, 0, 0);
    b.u32(1);
    size_t alis = b.begin("alis");
    full_box_head(b, 0, 1); // the data are in this file
    b.end(alis);
    return b.end(start);
}

uint32_t write_stbl(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stbl");
    write_stsd(b, t);
    write_stts(b, t);
    // Sync-sample table only for pictures; with no stss, every sample of a sound track counts as a
    // sync sample.
    if (t.kind == TrackKind::Video) write_stss(b, t);
    write_stsc(b, t);
    write_stsz(b, t);
    write_stco(b, t);
    return b.end(start);
}

uint32_t write_stsd(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stsd");
    full_box_head(b, 0, 0);
    b.u32(1);
    if (t.kind == TrackKind::Sound) write_mp4a(b, t);
    else if (t.hevc) write_hvc1(b, t);
    else write_avc1(b, t);
    return b.end(start);
}

namespace {
// The visual sample entry's fields before its configuration box.
void visual_entry_head(BoxBuf& b, const Mp4Track& t, const char (&compressor)[6]) {
    b.zeros(6);
    b.u16(1); // data reference index
    b.zeros(16);
    b.u16(uint16_t(t.width));
    b.u16(uint16_t(t.height));
    b.u32(0x00480000); // 72 dpi
    b.u32(0x00480000);
    b.zeros(4);
    b.u16(1); // frame count
    // A length-prefixed name: 5 in the first byte, then the compressor's five characters,
    // zero-padded to 32 bytes.
    uint8_t name[32] = {5};
    for (int i = 0; i < 5; ++i) name[1 + i] = uint8_t(compressor[i]);
    b.raw(name, sizeof name);
    b.u16(0x0018); // depth
    b.u16(0xFFFF); // pre-defined
}
} // namespace

uint32_t write_avc1(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("avc1");
    visual_entry_head(b, t, "H.264");
    write_avcC(b, t);
    return b.end(start);
}

uint32_t write_hvc1(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("hvc1");
    visual_entry_head(b, t, "H.265");
    write_hvcC(b, t);
    return b.end(start);
}

uint32_t write_hvcC(BoxBuf& b, const Mp4Track& t) {
    const auto& v = t.vps ? *t.vps : kNoBytes;
    const auto& s = sps(t);
    const auto& p = pps(t);
    size_t start = b.begin("hvcC");
    const auto info = hevc_sps_info(s.data(), s.size());
    // An unreadable SPS, or sets too short or too long for their 16-bit lengths, leave an hvcC box
    // with no contents.
    if (!info || v.size() < 3 || v.size() > 0xFFFF || s.size() > 0xFFFF || p.size() < 3 || p.size() > 0xFFFF)
        return b.end(start);
    b.u8(1); // configurationVersion
    // Profile space in the top two bits, the tier flag next, the profile idc in the low five.
    b.u8(uint8_t(info->profile_space << 6 | info->tier_flag << 5 | info->profile_idc));
    b.u32(info->profile_compatibility);
    // The 48 constraint flag bits: the top 16 as a u16, the low 32 as a u32.
    b.u16(uint16_t(info->constraint_flags >> 32));
    b.u32(uint32_t(info->constraint_flags));
    b.u8(info->level_idc);
    b.u16(0xF000); // reserved, min_spatial_segmentation_idc 0 (unknown)
    b.u8(0xFC);    // reserved, parallelismType 0 (unknown)
    b.u8(uint8_t(0xFC | info->chroma_format_idc));
    b.u8(uint8_t(0xF8 | info->bit_depth_luma_minus8));
    b.u8(uint8_t(0xF8 | info->bit_depth_chroma_minus8));
    b.u16(0); // avgFrameRate unknown
    // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3.
    b.u8(uint8_t((info->max_sub_layers & 7) << 3 | (info->temporal_id_nesting ? 1 : 0) << 2 | 3));
    b.u8(3); // arrays: VPS, SPS, PPS, each complete (the samples carry none)
    for (const auto* set : {&v, &s, &p}) {
        // Array head: completeness bit set, and the NAL unit type taken from bits 1 to 6 of the
        // set's first byte.
        b.u8(uint8_t(0x80 | ((set->front() >> 1) & 0x3F)));
        b.u16(1);
        b.u16(uint16_t(set->size()));
        b.raw(set->data(), set->size());
    }
    return b.end(start);
}

uint32_t write_mp4a(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("mp4a");
    b.zeros(6);
    b.u16(1); // data reference index
    b.zeros(8);
    b.u16(t.channels);
    b.u16(16); // sample size
    b.u16(0);  // pre-defined
    b.u16(0);
    // 16.16 fixed point; a rate beyond its range is named by the configuration alone.
    b.u32(t.sample_rate <= 0xFFFF ? t.sample_rate << 16 : 0);
    write_esds(b, t);
    return b.end(start);
}

uint32_t write_esds(BoxBuf& b, const Mp4Track& t) {
    const auto& config = t.aac_config ? *t.aac_config : kNoBytes;
    const auto& list = samples(t);
    // Bit rates: the average over the track, the largest over any whole second of it; the buffer
    // holds the largest frame.
    const uint32_t scale = timescale(t);
    uint64_t total = 0, second_bytes = 0, max_second = 0, second = 0, time = 0;
    uint32_t largest = 0;
    size_t run = 0;
    // left counts the samples still due in the current duration run, and run indexes that run.
    uint32_t left = t.durations && !t.durations->empty() ? (*t.durations)[0].count : 0;
    for (const auto& s : list) {
        total += s.size;
        largest = std::max(largest, s.size);
        // A sample goes to the second its start time falls in; when that second changes, the
        // finished second's bytes update the maximum.
        if (time / scale != second) {
            max_second = std::max(max_second, second_bytes);
            second_bytes = 0;
            second = time / scale;
        }
        second_bytes += s.size;
        if (!t.durations) {
            time += t.sample_duration;
            continue;
        }
        while (left == 0 && run + 1 < t.durations->size()) left = (*t.durations)[++run].count;
        if (left == 0) continue;
        time += (*t.durations)[run].delta;
        --left;
    }
    max_second = std::max(max_second, second_bytes);
    const uint64_t media = media_duration(t);
    // Average bits a second: bytes × 8 × timescale / duration; 16000 bytes over 96000 ticks at
    // 48000 give 64000.
    const uint64_t avg = media ? total * 8 * scale / media : 0;

    // Sizes are built inside out: DecoderSpecificInfo, then the DecoderConfigDescriptor's 13 fixed
    // bytes plus it, then the ES_Descriptor's 3 bytes plus both heads and the SL descriptor.
    const uint32_t info = descriptor_head_size(uint32_t(config.size())) + uint32_t(config.size());
    const uint32_t decoder = 13 + info;
    const uint32_t sl = descriptor_head_size(1) + 1;
    const uint32_t es = 3 + descriptor_head_size(decoder) + decoder + sl;
    size_t start = b.begin("esds");
    full_box_head(b, 0, 0);
    descriptor_head(b, 0x03, es);      // ES_Descriptor
    b.u16(0);                          // ES_ID
    b.u8(0);                           // no dependence, URL or priority
    descriptor_head(b, 0x04, decoder); // DecoderConfigDescriptor
    b.u8(0x40);                        // ISO/IEC 14496-3 audio
    b.u8(0x15);                        // an audio stream, not upstream, the reserved bit
    // Buffer size as a 24-bit field: the largest sample's third byte, then its low 16 bits.
    b.u8(uint8_t(largest >> 16));
    b.u16(uint16_t(largest));
    // The peak over any second, then the average, each capped at 32 bits.
    b.u32(uint32_t(std::min<uint64_t>(max_second * 8, 0xFFFFFFFFu)));
    b.u32(uint32_t(std::min<uint64_t>(avg, 0xFFFFFFFFu)));
    descriptor_head(b, 0x05, uint32_t(config.size())); // DecoderSpecificInfo
    b.raw(config.data(), config.size());
    descriptor_head(b, 0x06, 1); // SLConfigDescriptor
    b.u8(0x02);                  // pre-defined: MP4 files
    return b.end(start);
}

uint32_t write_avcC(BoxBuf& b, const Mp4Track& t) {
    const auto& s = sps(t);
    const auto& p = pps(t);
    size_t start = b.begin("avcC");
    // Profile, compatibility and level come from the SPS, so it needs those three bytes.
    if (s.size() >= 4 && s.size() <= 0xFFFF && !p.empty() && p.size() <= 0xFFFF) {
        b.u8(1);
        // Bytes 1 to 3 of the SPS: profile, compatibility flags and level.
        b.raw(s.data() + 1, 3);
        b.u8(0xFF); // 4-byte unit lengths
        // Three reserved bits set, then an SPS count of 1 in the low five.
        b.u8(0xE1); // one SPS
        b.u16(uint16_t(s.size()));
        b.raw(s.data(), s.size());
        b.u8(1); // one PPS
        b.u16(uint16_t(p.size()));
        b.raw(p.data(), p.size());
    }
    return b.end(start);
}

uint32_t write_stts(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stts");
    full_box_head(b, 0, 0);
    // Without runs, one entry covers every sample at sample_duration.
    if (!t.durations) {
        b.u32(1);
        b.u32(uint32_t(samples(t).size()));
        b.u32(t.sample_duration);
        return b.end(start);
    }
    b.u32(uint32_t(t.durations->size()));
    for (const auto& r : *t.durations) {
        b.u32(r.count);
        b.u32(r.delta);
    }
    return b.end(start);
}

uint32_t write_stss(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stss");
    full_box_head(b, 0, 0);
    // The count is written as 0 and patched after the loop, once the IDR samples are counted.
    size_t count_at = b.pos();
    b.u32(0);
    uint32_t count = 0;
    const auto& list = samples(t);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].idr) continue;
        // Sample numbers count from 1.
        b.u32(uint32_t(i + 1));
        ++count;
    }
    kry::put_be32(b.bytes.data() + count_at, count);
    return b.end(start);
}

uint32_t write_stsc(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stsc");
    full_box_head(b, 0, 0);
    // One entry for each run of chunks of the same number of samples. Without samples there are
    // no chunks, and an entry naming chunk 1 would contradict the empty offset table (readers
    // refuse such a file).
    size_t count_at = b.pos();
    b.u32(0);
    uint32_t entries = 0, chunk = 0, last = 0;
    each_chunk(t, [&](uint64_t, uint32_t n) {
        ++chunk;
        // A chunk with the same sample count as the previous one adds no entry: chunks of 3, 3 and
        // 1 samples give entries (1, 3) and (3, 1).
        if (entries != 0 && n == last) return;
        b.u32(chunk);
        b.u32(n);
        b.u32(1); // sample description index
        ++entries;
        last = n;
    });
    kry::put_be32(b.bytes.data() + count_at, entries);
    return b.end(start);
}

uint32_t write_stsz(BoxBuf& b, const Mp4Track& t) {
    const auto& list = samples(t);
    size_t start = b.begin("stsz");
    full_box_head(b, 0, 0);
    b.u32(0);
    b.u32(uint32_t(list.size()));
    size_t at = b.pos();
    // Sizes are written straight into the buffer after one resize rather than appended one by one.
    b.bytes.resize(at + 4 * list.size());
    uint8_t* p = b.bytes.data() + at;
    for (const auto& s : list) {
        kry::put_be32(p, s.size);
        p += 4;
    }
    return b.end(start);
}

uint32_t write_stco(BoxBuf& b, const Mp4Track& t) {
    const auto& list = samples(t);
    // The last sample's offset decides: beyond offset32_limit, every chunk offset is written in 64
    // bits in a co64 box.
    bool wide = !list.empty() && list.back().offset > t.offset32_limit;
    size_t start = wide ? b.begin("co64") : b.begin("stco");
    full_box_head(b, 0, 0);
    size_t count_at = b.pos();
    b.u32(0);
    uint32_t count = 0;
    // One offset per chunk from the same each_chunk walk as stsc, so both tables count the same
    // chunks.
    each_chunk(t, [&](uint64_t offset, uint32_t) {
        if (wide) b.u64(offset);
        else b.u32(uint32_t(offset));
        ++count;
    });
    kry::put_be32(b.bytes.data() + count_at, count);
    return b.end(start);
}

} // namespace mp4w
