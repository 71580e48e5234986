// Test helpers for the MP4 writer: H.264 clips made by libx264 at test time, an independent
// reader (libavformat/libavcodec, and the ffprobe program), a small box walker and temp folders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

struct Frame {
    std::vector<uint8_t> bytes; // Annex B
    bool key = false;
};

struct ClipOptions {
    int width = 160, height = 96;
    int frames = 30;
    int fps = 25;
    int gop = 10;
    int slices = 1;
    bool hevc = false; // libx265 instead of libx264
};

// Encodes a deterministic moving picture with libx264 (no B-frames, SPS/PPS before every IDR), or
// with libx265 through the ffmpeg program (no B-frames, VPS/SPS/PPS before every key frame, IDR key
// frames), one access unit a frame.
std::vector<Frame> encode_clip(const ClipOptions& o);

// One H.264 unit of an Annex B stream, without its start code.
struct Nal {
    std::vector<uint8_t> bytes;
    int type() const { return bytes.empty() ? -1 : bytes[0] & 0x1F; }
};
std::vector<Nal> split_nals(const std::vector<uint8_t>& annexb);
// Joins units with the given start code length (3 or 4).
std::vector<uint8_t> join_nals(const std::vector<Nal>& nals, int start_code_len);

// Decoded pictures, each its planes packed one after the other.
using Picture = std::vector<uint8_t>;
std::vector<Picture> decode_annexb(const std::vector<Frame>& frames, bool hevc = false);

struct ProbeResult {
    bool opened = false;
    int streams = 0;
    int codec_id = 0;
    int width = 0, height = 0;
    int extradata_size = 0;
    int64_t packets = 0;
    int64_t key_packets = 0;
    double duration_s = 0; // of the video stream
    std::vector<Picture> pictures;
};
// Reads (and decodes) an MP4 file with libavformat and libavcodec.
ProbeResult read_mp4(const std::string& path, bool decode = true);

// Runs the ffprobe program; answers its JSON output ("" when it failed).
std::string ffprobe_json(const std::string& path);

// Box walker.
struct Box {
    std::string type;
    uint64_t offset = 0; // of the header
    uint64_t size = 0;   // header included
    uint64_t header = 8;
    uint64_t body() const { return offset + header; }
    uint64_t end() const { return offset + size; }
};
std::vector<uint8_t> read_file(const std::string& path);
// Children of the region [begin, end); false when a size is inconsistent.
bool parse_boxes(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end, std::vector<Box>& out);
// Finds a box by path such as "moov/trak/mdia/minf/stbl/stsz" (stsd and avc1 are looked into).
bool find_box(const std::vector<uint8_t>& f, const std::string& path, Box& out);
uint32_t be32(const std::vector<uint8_t>& f, uint64_t at);
uint64_t be64(const std::vector<uint8_t>& f, uint64_t at);

// What the box walk found in a file.
struct Parsed {
    std::vector<uint32_t> sizes;   // stsz
    std::vector<uint64_t> offsets; // stco / co64
    std::vector<uint32_t> sync;    // stss
    std::vector<int> first_type;   // unit type of each sample's first unit
    uint32_t delta = 0, stts_count = 0;
    uint64_t mdhd_duration = 0, mvhd_duration = 0;
    uint32_t width = 0, height = 0; // avc1
    uint32_t tkhd_width = 0, tkhd_height = 0;
    std::vector<uint8_t> avcc; // avcC body
    int mdat_count = 0;
    bool co64 = false;
    std::vector<int> mdat_unit_types; // every unit in the media data, in order
};

// Walks the whole file and checks that every size and offset is consistent (gtest failures
// otherwise); answers the tables for the caller's own checks.
Parsed check_file(const std::string& path);

// ---- Files with sound ----

// AAC frames made by libavcodec's own encoder from a sine tone: raw access units, their
// AudioSpecificConfig, and the encoder's priming (the samples before the tone's start that the
// first frames carry).
struct AacClip {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config;
    int rate = 0, channels = 0, frame_samples = 1024, priming = 0;
};
AacClip encode_aac(int rate, int channels, double seconds, double freq = 440);

// One track of a movie as its boxes say, read independently of the writer.
struct TrackBoxes {
    std::string handler; // hdlr: "vide", "soun"
    std::string entry;   // stsd's first entry: "avc1", "hvc1", "mp4a"
    uint32_t id = 0, timescale = 0;
    uint64_t media_duration = 0, tkhd_duration = 0;
    uint16_t channels = 0;
    uint32_t entry_rate = 0;     // mp4a's sample rate (integer part)
    uint8_t object_type = 0;     // esds
    std::vector<uint8_t> config; // esds DecoderSpecificInfo
    std::vector<std::pair<uint32_t, uint32_t>> stts;
    std::vector<std::array<uint32_t, 3>> stsc;
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunk_offsets;
    std::vector<uint64_t> offsets; // each sample's, from stsc, stco and stsz
    std::vector<uint64_t> times;   // each sample's decoding time, from stts
    std::vector<uint32_t> sync;    // stss, empty when absent
    bool has_stss = false;
    struct Edit {
        uint64_t duration = 0; // movie timescale
        int64_t media_time = 0;
    };
    std::vector<Edit> edits;
};
struct MovieBoxes {
    uint32_t timescale = 0;
    uint64_t duration = 0;
    uint32_t next_track = 0;
    std::vector<TrackBoxes> tracks;
    std::vector<Box> mdats;
    const TrackBoxes* track(const std::string& handler) const;
};
// Walks a movie of any tracks and checks (gtest failures otherwise) that the tables agree with one
// another, that every sample lies inside one mdat and that no two samples of any tracks overlap.
MovieBoxes read_movie(const std::string& path);

struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

} // namespace mp4test
