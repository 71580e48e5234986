// The MP4 writer module: a process-wide table of writer slots, each writing one H.264 or H.265
// video-only MP4 file at a time (sample entry `avc1` with `avcC`, or `hvc1` with `hvcC`). The media data (`mdat`) come first and are written as the frames arrive; the
// movie header (`moov`) is written at the end when the file is stopped.
//
// Every operation takes the slot number first and answers 0 for success, -1 for failure. Slots
// are made as needed (there is no fixed number) and kept for the life of the process; a released
// slot is reused. Operations on one slot are serialised, so a start, an insert and a stop may come
// from different threads.
#pragma once

#include <cstdint>
#include <string>

namespace mp4w {

// Creation and modification time written into the headers (seconds since 1904-01-01).
constexpr uint32_t kFixedTimestamp = 0xC6BFDE31u;
// Sample duration of a new slot, in 1/30000 s: 25 frames per second.
constexpr uint32_t kDefaultSampleDuration = 1200;

// The stream's codec (H.264 for a new slot).
enum class VideoCodec { H264, H265 };

struct Limits {
    // Largest H.264 unit kept; a larger one is dropped (and the insert fails).
    uint64_t max_unit = 64ull << 20;
    // Largest `mdat` box, header included; the media data continue in a further `mdat` beyond it.
    uint64_t mdat_limit = 0xFFFFFFFFull;
    // Chunk offsets above this are written as `co64` rather than `stco`.
    uint64_t offset32_limit = 0xFFFFFFFFull;
    // Write buffer of the file.
    uint64_t io_buffer = 1u << 20;
};

// Slot number, or -1 when no memory is left.
int64_t instance();
// Frees a slot that is open (not writing).
int release_instance(int64_t slot);
// Creates (or truncates) the file and writes the media data header; the slot is then writing.
// Width, height and sample duration carry over from the slot's previous file.
int start_write(int64_t slot, const std::string& path);
// Appends Annex B bytes. Slices (H.264 types 1 and 5; H.265 types 0-31) become samples, the
// slices of one picture one sample; the parameter sets (H.264 SPS and PPS, 7 and 8; H.265 VPS, SPS
// and PPS, 32-34) go into the media data, the first of each also into `avcC` or `hvcC`; other
// units are skipped. Sync samples: H.264 IDR pictures (5), H.265 random access pictures (16-23). A unit stays open until the next start code or the stop. -1 when the slot is
// not writing, the file failed, or the bytes held an empty or oversized unit (the rest is kept).
int insert_video(int64_t slot, const uint8_t* data, int64_t len);
// Sample duration = 30000 / rate (1 to 30000).
int set_frame_rate(int64_t slot, int64_t rate);
// Picture size for the headers (1 to 65535 each).
int set_video_size(int64_t slot, int64_t width, int64_t height);
// The codec of the files the slot writes from its next start on; -1 while it is writing. Carries
// over to later files like the size.
int set_video_codec(int64_t slot, VideoCodec codec);
// A short text kept with the file being written (its user data comment, which movie readers
// show); at most 255 bytes. -1 when the slot is not writing.
int set_comment(int64_t slot, const std::string& text);
// Completes the open unit, writes the headers and closes the file; the slot is open again.
// -1 when the slot was not writing or the file could not be written completely.
int stop(int64_t slot);
// Limits of a slot that is not writing; -1 when they make no sense (mdat_limit must leave room
// for a maximal unit, and stay within 32 bits).
int set_limits(int64_t slot, const Limits& limits);

// State of a slot: 0 free, 1 open, 2 writing; -1 for a slot number never handed out.
int slot_state(int64_t slot);
// Samples written so far by the slot's current (or last) file.
int64_t sample_count(int64_t slot);

} // namespace mp4w
