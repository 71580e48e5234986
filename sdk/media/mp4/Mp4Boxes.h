// The boxes of the movie header (`moov`) of a recording: one H.264 or H.265 video track whose
// samples lie in the media data written before it. One writing function per box; each appends its box to the
// buffer and returns the box's size. Container boxes are written with size 0 and patched once
// their children are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4w {

// One sample: a picture, its slices written one after the other as 4-byte length + unit.
struct Mp4Sample {
    uint64_t offset = 0; // file offset of its first length field
    uint32_t size = 0;   // bytes, lengths included
    bool idr = false;
};

struct Mp4Track {
    bool hevc = false;                         // H.265: `hvc1` and `hvcC` instead of `avc1` and `avcC`
    uint32_t timestamp = 0;                    // creation and modification time, seconds since 1904
    uint32_t width = 0, height = 0;            // picture size
    uint32_t sample_duration = 0;              // in 1/30000 s
    const std::vector<uint8_t>* sps = nullptr; // first SPS with its header byte, or empty
    const std::vector<uint8_t>* pps = nullptr; // first PPS with its header byte, or empty
    const std::vector<uint8_t>* vps = nullptr; // H.265: first VPS with its header bytes, or empty
    const std::vector<Mp4Sample>* samples = nullptr;
    uint64_t offset32_limit = 0xFFFFFFFFu; // chunk offsets above this need `co64`
    const std::string* comment = nullptr;  // user data text (`udta`/`©cmt`), none when empty
};

constexpr uint32_t kMovieTimescale = 1000;
constexpr uint32_t kMediaTimescale = 30000;

// Big-endian byte buffer for boxes.
class BoxBuf {
public:
    std::vector<uint8_t> bytes;

    size_t pos() const { return bytes.size(); }
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void tag(const char (&t)[5]) { raw(t, 4); }
    void raw(const void* p, size_t n);
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Starts a box: size 0 for now, then the type.
    size_t begin(const char (&type)[5]);
    // Patches the size of the box begun at start and returns it.
    uint32_t end(size_t start);
};

// Durations of the track.
uint64_t media_duration(const Mp4Track& t); // 1/30000 s
uint64_t movie_duration(const Mp4Track& t); // ms
// Version 1 (64-bit times) is needed when a duration does not fit 32 bits.
bool needs_v1(const Mp4Track& t);

uint32_t write_moov(BoxBuf& b, const Mp4Track& t);
uint32_t write_mvhd(BoxBuf& b, const Mp4Track& t);
uint32_t write_trak(BoxBuf& b, const Mp4Track& t);
uint32_t write_udta(BoxBuf& b, const std::string& comment);
uint32_t write_tkhd(BoxBuf& b, const Mp4Track& t);
uint32_t write_mdia(BoxBuf& b, const Mp4Track& t);
uint32_t write_mdhd(BoxBuf& b, const Mp4Track& t);
uint32_t write_hdlr(BoxBuf& b);
uint32_t write_minf(BoxBuf& b, const Mp4Track& t);
uint32_t write_vmhd(BoxBuf& b);
uint32_t write_dinf(BoxBuf& b);
uint32_t write_dref(BoxBuf& b);
uint32_t write_stbl(BoxBuf& b, const Mp4Track& t);
uint32_t write_stsd(BoxBuf& b, const Mp4Track& t);
uint32_t write_avc1(BoxBuf& b, const Mp4Track& t);
uint32_t write_avcC(BoxBuf& b, const Mp4Track& t);
uint32_t write_hvc1(BoxBuf& b, const Mp4Track& t);
// Empty when a parameter set is missing or the SPS can't be read: the file stays readable as a
// file, its pictures not decodable (as with an empty `avcC`).
uint32_t write_hvcC(BoxBuf& b, const Mp4Track& t);
uint32_t write_stts(BoxBuf& b, const Mp4Track& t);
uint32_t write_stss(BoxBuf& b, const Mp4Track& t);
uint32_t write_stsc(BoxBuf& b, const Mp4Track& t);
uint32_t write_stsz(BoxBuf& b, const Mp4Track& t);
// `stco`, or `co64` when an offset is above the track's limit.
uint32_t write_stco(BoxBuf& b, const Mp4Track& t);

} // namespace mp4w
