// The boxes of the movie header (`moov`) of a recording: one H.264 or H.265 video track and, where
// the recording has sound, one AAC sound track, whose samples lie in the media data written before
// it. One writing function per box; each appends its box to the buffer and returns the box's size.
// Container boxes are written with size 0 and patched once their children are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4w {

// One sample: a picture, its slices written one after the other as 4-byte length + unit; or one
// AAC frame as it came.
struct Mp4Sample {
    uint64_t offset = 0; // file offset of its first byte (a picture's first length field)
    uint32_t size = 0;   // bytes, lengths included
    bool idr = false;
};

// Consecutive samples of one duration (an `stts` entry).
struct SttsRun {
    uint32_t count = 0;
    uint32_t delta = 0;
};

enum class TrackKind { Video, Sound };

struct Mp4Track {
    TrackKind kind = TrackKind::Video;
    uint32_t id = 1;                           // track id, 1 and up
    bool hevc = false;                         // H.265: `hvc1` and `hvcC` instead of `avc1` and `avcC`
    uint32_t timestamp = 0;                    // creation and modification time, seconds since 1904
    uint32_t timescale = 0;                    // units a second of the media's times (0: kMediaTimescale)
    uint32_t width = 0, height = 0;            // picture size
    uint32_t sample_duration = 0;              // every sample's duration, when durations is null
    // The samples' durations in their order, covering every sample; null: all last sample_duration.
    const std::vector<SttsRun>* durations = nullptr;
    const std::vector<uint8_t>* sps = nullptr; // first SPS with its header byte, or empty
    const std::vector<uint8_t>* pps = nullptr; // first PPS with its header byte, or empty
    const std::vector<uint8_t>* vps = nullptr; // H.265: first VPS with its header bytes, or empty
    // Sound: AAC (`mp4a` with `esds`), its AudioSpecificConfig, channels and sampling frequency.
    const std::vector<uint8_t>* aac_config = nullptr;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    const std::vector<Mp4Sample>* samples = nullptr;
    // The presentation: `empty_edit` (in kMovieTimescale) of nothing first, then the media from
    // its time `media_start` on, for at most `shown_limit` (kMovieTimescale; 0: to its end). No
    // edit list when all three are 0.
    uint64_t empty_edit = 0;
    uint64_t media_start = 0;
    uint64_t shown_limit = 0;
    uint64_t offset32_limit = 0xFFFFFFFFu; // chunk offsets above this need `co64`
};

// The tracks of a movie (the video first) and what the movie keeps besides.
struct Mp4Movie {
    uint32_t timestamp = 0;
    std::vector<const Mp4Track*> tracks;
    const std::string* comment = nullptr; // user data text (`udta`/`©cmt`), none when empty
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
uint32_t timescale(const Mp4Track& t);
uint64_t media_duration(const Mp4Track& t); // in the track's timescale
uint64_t movie_duration(const Mp4Track& t); // ms, as the edit list shows it (its empty part included)
uint64_t movie_duration(const Mp4Movie& m); // ms, of the longest track
// Version 1 (64-bit times) is needed when a duration does not fit 32 bits.
bool needs_v1(const Mp4Track& t);

uint32_t write_moov(BoxBuf& b, const Mp4Movie& m);
uint32_t write_mvhd(BoxBuf& b, const Mp4Movie& m);
uint32_t write_trak(BoxBuf& b, const Mp4Track& t);
uint32_t write_udta(BoxBuf& b, const std::string& comment);
uint32_t write_tkhd(BoxBuf& b, const Mp4Track& t);
// `edts` with its `elst`: only for a track whose presentation does not begin with its media's start.
uint32_t write_edts(BoxBuf& b, const Mp4Track& t);
uint32_t write_mdia(BoxBuf& b, const Mp4Track& t);
uint32_t write_mdhd(BoxBuf& b, const Mp4Track& t);
uint32_t write_hdlr(BoxBuf& b, const Mp4Track& t);
uint32_t write_minf(BoxBuf& b, const Mp4Track& t);
uint32_t write_vmhd(BoxBuf& b);
uint32_t write_smhd(BoxBuf& b);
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
uint32_t write_mp4a(BoxBuf& b, const Mp4Track& t);
// The elementary stream descriptor: AAC (object type 0x40), its bit rates from the samples, and
// the AudioSpecificConfig.
uint32_t write_esds(BoxBuf& b, const Mp4Track& t);
uint32_t write_stts(BoxBuf& b, const Mp4Track& t);
// Video only: every sound sample is a sync sample.
uint32_t write_stss(BoxBuf& b, const Mp4Track& t);
// Chunks: a picture is a chunk of its own; sound samples that lie one after the other in the file
// make one chunk.
uint32_t write_stsc(BoxBuf& b, const Mp4Track& t);
uint32_t write_stsz(BoxBuf& b, const Mp4Track& t);
// `stco`, or `co64` when an offset is above the track's limit.
uint32_t write_stco(BoxBuf& b, const Mp4Track& t);

} // namespace mp4w
