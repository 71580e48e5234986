// Media of the simulated recorder: "QXAV" frames, G.711 A-law, and pre-encoded H.264 loops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/Wire.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace devsim {

constexpr uint8_t kFrameVideoI = 0xfd;
constexpr uint8_t kFrameVideoP = 0xfc;
constexpr uint8_t kFrameAudio = 0xf0;
constexpr uint8_t kEncodeH264 = 2;  // encode type byte in the picture and playback tags
constexpr uint8_t kAudioALaw = 14;  // audio format byte: G.711 A-law
constexpr uint8_t kAudio8kHz = 2;   // frequency code: 8000 Hz

// CRC-32 (IEEE 802.3, reflected, initial all ones, final complement; 0 for no bytes).
uint32_t crc32_ieee(const uint8_t* p, size_t n);

// G.711 A-law of one 16-bit sample.
uint8_t alaw_encode(int16_t sample);
// 320 A-law bytes of a 400 Hz tone at 8000 Hz: a whole number of periods, so the block loops.
const std::vector<uint8_t>& tone_block();

struct FrameSpec {
    uint8_t type = kFrameVideoP;
    uint8_t channel = 0;
    uint32_t sequence = 0;
    uint32_t date = 0;       // packed date word
    std::vector<uint8_t> tags; // extension area, tag bytes with their data
    bool crc_tag = false;    // append tag 0x88 with the payload's CRC-32
};

// Appends one frame: 24-byte header, extension area, payload, "qxav" and the total length.
void append_frame(std::vector<uint8_t>& out, const FrameSpec& spec, const uint8_t* payload, size_t n);

// Tags of a video frame: picture size (0x80) and frame rate (0x81).
std::vector<uint8_t> video_tags(int width, int height, int fps);
// The same with the 16-bit size tag: 0x81, then 0x82 with three zero bytes and width / 8 and
// height / 8 as 16-bit values.
std::vector<uint8_t> video_tags_wide(int width, int height, int fps);
// Tag of an audio frame (0x83): track 1, A-law, 8000 Hz.
std::vector<uint8_t> audio_tags();

// A few seconds of H.264 (Annex B access units, in-band parameter sets on every key frame) of a
// moving test pattern with a label, encoded once and looped by every stream of that size.
struct VideoLoop {
    int width = 0;
    int height = 0;
    int fps = 25;
    std::vector<std::vector<uint8_t>> units;
    std::vector<bool> key;
};

// The loop for a size and label, encoded on first use and shared by the whole process. Null when
// the encoder is missing or fails (the reason goes to *error when given).
std::shared_ptr<const VideoLoop> video_loop(int width, int height, int fps, int gop, int frames,
                                            const std::string& label, std::string* error = nullptr);

// The pictures of one live stream encoded as they go out, each showing when it was made (the
// clock of Stamp.h along its bottom) over the loops' moving pattern and label: a key frame every
// `gop` pictures (the first one too), each picture's access unit out at once.
class StampedEncoder {
public:
    // Null when the encoder is missing or fails (the reason goes to *error when given).
    static std::unique_ptr<StampedEncoder> make(int width, int height, int fps, int gop, int frames,
                                                const std::string& label, std::string* error = nullptr);
    ~StampedEncoder();
    StampedEncoder(const StampedEncoder&) = delete;
    StampedEncoder& operator=(const StampedEncoder&) = delete;

    // The next picture, showing `stamp`: its access unit (Annex B, parameter sets in front of a
    // key frame), valid until the next call, and whether it is a key frame. Empty when the
    // encoding failed.
    const std::vector<uint8_t>& next(uint32_t stamp, bool* key);

private:
    StampedEncoder() = default;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_fps = 25, m_gop = 25, m_frames = 50;
    std::string m_label;
    uint64_t m_index = 0;
    std::vector<uint8_t> m_unit;
};

} // namespace devsim
