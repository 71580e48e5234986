#include "sdk/media/mp4/Mp4Boxes.h"

#include "sdk/media/mp4/ParameterSets.h"

#include <algorithm>

#include "sdk/base/ByteOrder.h"

#include <cstring>

namespace mp4w {

namespace {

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

void full_box_head(BoxBuf& b, uint8_t version, uint32_t flags) {
    b.u32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
}

void unity_matrix(BoxBuf& b) {
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m)
        b.u32(v);
}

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
size_t BoxBuf::begin(const char (&type)[5]) {
    size_t start = pos();
    u32(0);
    tag(type);
    return start;
}
uint32_t BoxBuf::end(size_t start) {
    uint32_t size = uint32_t(pos() - start);
    kry::put_be32(bytes.data() + start, size);
    return size;
}

uint64_t media_duration(const Mp4Track& t) {
    return uint64_t(samples(t).size()) * t.sample_duration;
}
uint64_t movie_duration(const Mp4Track& t) {
    return media_duration(t) / (kMediaTimescale / kMovieTimescale);
}
bool needs_v1(const Mp4Track& t) {
    return media_duration(t) > 0xFFFFFFFFu;
}

uint32_t write_moov(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("moov");
    write_mvhd(b, t);
    write_trak(b, t);
    if (t.comment && !t.comment->empty()) write_udta(b, *t.comment);
    return b.end(start);
}

uint32_t write_udta(BoxBuf& b, const std::string& comment) {
    size_t start = b.begin("udta");
    size_t text = b.begin("\xA9" "cmt");
    const size_t n = std::min<size_t>(comment.size(), 0xFFFF);
    b.u16(uint16_t(n));
    b.u16(0x55C4); // language "und"
    b.raw(comment.data(), n);
    b.end(text);
    return b.end(start);
}

uint32_t write_mvhd(BoxBuf& b, const Mp4Track& t) {
    bool v1 = needs_v1(t);
    size_t start = b.begin("mvhd");
    full_box_head(b, v1, 0);
    time_field(b, v1, t.timestamp);
    time_field(b, v1, t.timestamp);
    b.u32(kMovieTimescale);
    time_field(b, v1, movie_duration(t));
    b.u32(0x00010000); // rate 1.0
    b.u16(0x0100);     // volume 1.0
    b.zeros(2 + 8);
    unity_matrix(b);
    b.zeros(6 * 4);
    b.u32(2); // next track id
    return b.end(start);
}

uint32_t write_trak(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("trak");
    write_tkhd(b, t);
    write_mdia(b, t);
    return b.end(start);
}

uint32_t write_tkhd(BoxBuf& b, const Mp4Track& t) {
    bool v1 = needs_v1(t);
    size_t start = b.begin("tkhd");
    full_box_head(b, v1, 0x00000F);
    time_field(b, v1, t.timestamp);
    time_field(b, v1, t.timestamp);
    b.u32(1); // track id
    b.zeros(4);
    time_field(b, v1, movie_duration(t));
    b.zeros(8);
    b.u16(0); // layer
    b.u16(0); // alternate group
    b.u16(0); // volume
    b.zeros(2);
    unity_matrix(b);
    b.u32(t.width << 16);
    b.u32(t.height << 16);
    return b.end(start);
}

uint32_t write_mdia(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("mdia");
    write_mdhd(b, t);
    write_hdlr(b);
    write_minf(b, t);
    return b.end(start);
}

uint32_t write_mdhd(BoxBuf& b, const Mp4Track& t) {
    bool v1 = needs_v1(t);
    size_t start = b.begin("mdhd");
    full_box_head(b, v1, 0);
    time_field(b, v1, t.timestamp);
    time_field(b, v1, t.timestamp);
    b.u32(kMediaTimescale);
    time_field(b, v1, media_duration(t));
    b.u16(0x55C4); // language "und"
    b.u16(0);
    return b.end(start);
}

uint32_t write_hdlr(BoxBuf& b) {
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
    write_vmhd(b);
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
    write_stss(b, t);
    write_stsc(b, t);
    write_stsz(b, t);
    write_stco(b, t);
    return b.end(start);
}

uint32_t write_stsd(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stsd");
    full_box_head(b, 0, 0);
    b.u32(1);
    if (t.hevc) write_hvc1(b, t);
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
    if (!info || v.size() < 3 || v.size() > 0xFFFF || s.size() > 0xFFFF || p.size() < 3 || p.size() > 0xFFFF)
        return b.end(start);
    b.u8(1); // configurationVersion
    b.u8(uint8_t(info->profile_space << 6 | info->tier_flag << 5 | info->profile_idc));
    b.u32(info->profile_compatibility);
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
        b.u8(uint8_t(0x80 | ((set->front() >> 1) & 0x3F)));
        b.u16(1);
        b.u16(uint16_t(set->size()));
        b.raw(set->data(), set->size());
    }
    return b.end(start);
}

uint32_t write_avcC(BoxBuf& b, const Mp4Track& t) {
    const auto& s = sps(t);
    const auto& p = pps(t);
    size_t start = b.begin("avcC");
    // Profile, compatibility and level come from the SPS, so it needs those three bytes.
    if (s.size() >= 4 && s.size() <= 0xFFFF && !p.empty() && p.size() <= 0xFFFF) {
        b.u8(1);
        b.raw(s.data() + 1, 3);
        b.u8(0xFF); // 4-byte unit lengths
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
    b.u32(1);
    b.u32(uint32_t(samples(t).size()));
    b.u32(t.sample_duration);
    return b.end(start);
}

uint32_t write_stss(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stss");
    full_box_head(b, 0, 0);
    size_t count_at = b.pos();
    b.u32(0);
    uint32_t count = 0;
    const auto& list = samples(t);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].idr) continue;
        b.u32(uint32_t(i + 1));
        ++count;
    }
    kry::put_be32(b.bytes.data() + count_at, count);
    return b.end(start);
}

uint32_t write_stsc(BoxBuf& b, const Mp4Track& t) {
    size_t start = b.begin("stsc");
    full_box_head(b, 0, 0);
    // Every sample is a chunk of its own. Without samples there are no chunks, and an entry
    // naming chunk 1 would contradict the empty offset table (readers refuse such a file).
    if (samples(t).empty()) {
        b.u32(0);
        return b.end(start);
    }
    b.u32(1);
    b.u32(1); // first chunk
    b.u32(1); // samples per chunk
    b.u32(1); // sample description index
    return b.end(start);
}

uint32_t write_stsz(BoxBuf& b, const Mp4Track& t) {
    const auto& list = samples(t);
    size_t start = b.begin("stsz");
    full_box_head(b, 0, 0);
    b.u32(0);
    b.u32(uint32_t(list.size()));
    size_t at = b.pos();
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
    bool wide = !list.empty() && list.back().offset > t.offset32_limit;
    size_t start = wide ? b.begin("co64") : b.begin("stco");
    full_box_head(b, 0, 0);
    b.u32(uint32_t(list.size()));
    size_t at = b.pos();
    b.bytes.resize(at + (wide ? 8 : 4) * list.size());
    uint8_t* p = b.bytes.data() + at;
    for (const auto& s : list) {
        if (wide) {
            kry::put_be32(p, uint32_t(s.offset >> 32));
            kry::put_be32(p + 4, uint32_t(s.offset));
            p += 8;
        } else {
            kry::put_be32(p, uint32_t(s.offset));
            p += 4;
        }
    }
    return b.end(start);
}

} // namespace mp4w
