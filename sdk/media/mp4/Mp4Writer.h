// The MP4 writer module: a process-wide table of writer slots, each writing one MP4 file at a
// time: an H.264 or H.265 video track (sample entry `avc1` with `avcC`, or `hvc1` with `hvcC`)
// and, when the file is given a sound format, an AAC sound track (`mp4a` with `esds`). The media
// data (`mdat`) come first and are written as the frames arrive; the movie header (`moov`) is
// written at the end when the file is stopped.
//
// Times: pictures given with their times (insert_video_at) last until the next picture's time, so
// a stream whose rate wanders keeps its clock; without times every picture lasts 1/rate
// (set_frame_rate). The movie is the time of its pictures. Sound frames are placed on the same
// clock: sound from before the first picture is cut at it (an edit list skips what precedes it;
// one frame before it is kept for the decoder to start from), sound after the last picture is not
// shown, sound that begins later starts after an empty edit, and a gap in the sound's times stays
// a gap. A time that jumps by more than kMaxGapSeconds (a stream's clock reset) or runs backwards
// continues where the track was. Sound waits in memory until the pictures' times pass it and is
// then written in chunks of at least half a second between pictures, so a player reads the file
// front to back.
//
// Every operation takes the slot number first and answers 0 for success, -1 for failure. Slots
// are made as needed (there is no fixed number) and kept for the life of the process; a released
// slot is reused. Operations on one slot are serialised, so a start, an insert and a stop may come
// from different threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4w {

// Creation and modification time written into the headers (seconds since 1904-01-01).
constexpr uint32_t kFixedTimestamp = 0xC6BFDE31u;
// Sample duration of a new slot, in 1/30000 s: 25 frames per second.
constexpr uint32_t kDefaultSampleDuration = 1200;

// The stream's codec (H.264 for a new slot).
enum class VideoCodec { H264, H265 };

// A time that moves further than this from the one before is a jump of the stream's clock, not a gap.
constexpr int64_t kMaxGapSeconds = 10;
// Largest AAC frame kept (the codec's own bound is 768 bytes a channel).
constexpr int64_t kMaxSoundFrame = 8192;
// Sound waiting to be written (before the first picture, or while pictures are behind): at most
// this many frames and bytes.
constexpr size_t kMaxPendingSoundFrames = 1024;
constexpr size_t kMaxPendingSoundBytes = 1u << 20;
// Largest AudioSpecificConfig kept.
constexpr size_t kMaxSoundConfig = 64;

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
// One whole picture (access unit) in Annex B, shown at time_us (microseconds on the stream's
// clock; -1 when not known: right after the picture before). Its units end with these bytes. The
// pictures of a file are timed when its first one came with a time. Results as insert_video.
int insert_video_at(int64_t slot, const uint8_t* data, int64_t len, int64_t time_us);
// The sound track of the file being written: AAC with this AudioSpecificConfig; channels counts
// only where the configuration names none. Once a file, before its first sound frame. -1 when the
// slot is not writing, the track is set already, or the configuration can't be read
// (aac_config_info) or is longer than kMaxSoundConfig.
int set_sound(int64_t slot, const std::vector<uint8_t>& aac_config, int channels);
// One AAC frame (a raw access unit, no ADTS header) at time_us on the pictures' clock (-1 when not
// known: right after the frame before). 0 kept (or ignored: the file has no sound track); -1 when
// the slot is not writing, the file failed, the frame is empty or larger than kMaxSoundFrame, or
// no room is left for it while the pictures lag behind. Sound before the file's first picture
// waits for it (the oldest goes beyond the bounds) and is dropped when none comes.
int insert_sound(int64_t slot, const uint8_t* data, int64_t len, int64_t time_us);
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
// Sound frames written so far by the slot's current (or last) file (those still waiting not counted).
int64_t sound_sample_count(int64_t slot);

} // namespace mp4w
