/*
 * Builds the simulator's media: a CRC-32 and an A-law tone for audio, the tagged frame wrapper
 * that carries both audio and video, and H.264 video encoded with libavcodec's libx264. Test
 * pictures are drawn by draw_pattern and draw_text into a YUV420 picture. They are either encoded
 * once into a looping VideoLoop, which video_loop caches by size, rate, GOP, length and label, or
 * encoded one at a time by a StampedEncoder, which also draws a stamp on each picture. Both paths
 * open the encoder through open_encoder, with no B pictures and key frames forced every gop
 * pictures.
 */
#include "tools/devsim/Media.h"

#include "tools/devsim/Stamp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace devsim {

// Table-driven reflected CRC-32 with an all-ones start and final XOR; the table is built once, on
// the first call.
uint32_t crc32_ieee(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Empty input gives 0, the same result the full computation would give.
    if (n == 0) return 0;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The 13-bit magnitude picks a segment and four bits within it, and the mask adds the sign and
// inverts alternate bits. E.g. 0 gives 0xD5, and -8 gives 0x55.
uint8_t alaw_encode(int16_t sample) {
    static const int seg_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int v = sample >> 3;
    int mask;
    if (v >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = 0;
    while (seg < 8 && v > seg_end[seg]) ++seg;
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    int a = seg << 4;
    a |= (seg < 2 ? (v >> 1) : (v >> seg)) & 0x0F;
    return uint8_t(a ^ mask);
}

const std::vector<uint8_t>& tone_block() {
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b(320);
        for (size_t i = 0; i < b.size(); ++i) {
            // A 400 Hz tone at 8000 samples/s: 320 samples are 40 ms, exactly 16 cycles of 20
            // samples, so the block repeats without a jump.
            double s = 6000.0 * std::sin(2.0 * M_PI * 400.0 * double(i) / 8000.0);
            b[i] = alaw_encode(int16_t(std::lround(s)));
        }
        return b;
    }();
    return block;
}

void append_frame(std::vector<uint8_t>& out, const FrameSpec& spec, const uint8_t* payload, size_t n) {
    // The frame is a 24-byte header, then ext bytes of tags (plus an 8-byte CRC tag when asked),
    // the payload, and an 8-byte trailer that repeats the total. A 320-byte tone with the 4-byte
    // audio tag gives 24 + 4 + 320 + 8 = 356, or 364 with the CRC tag.
    const size_t ext = spec.tags.size() + (spec.crc_tag ? 8 : 0);
    const uint32_t total = uint32_t(24 + ext + n + 8);
    const size_t at = out.size();
    out.resize(at + total, 0);
    uint8_t* f = out.data() + at;
    memcpy(f, "QXAV", 4);
    f[4] = spec.type;
    f[6] = spec.channel;
    kry::put_le32(f + 8, spec.sequence);
    kry::put_le32(f + 12, total);
    kry::put_le32(f + 16, spec.date);
    // The extension length is one byte, so the tags and the CRC tag together must stay under 256.
    f[22] = uint8_t(ext);
    unsigned sum = 0;
    // The checksum covers bytes 0 to 22, so it is taken after byte 22 is set; bytes not written
    // stay zero from the resize.
    for (int i = 0; i < 23; ++i) sum += f[i];
    f[23] = uint8_t(sum);
    uint8_t* e = f + 24;
    if (!spec.tags.empty()) memcpy(e, spec.tags.data(), spec.tags.size());
    if (spec.crc_tag) {
        uint8_t* t = e + spec.tags.size();
        // The CRC tag holds the payload's CRC in bytes 1 to 4 and 2 in byte 7, with the rest zero;
        // handle_talk reads this same form.
        t[0] = 0x88;
        kry::put_le32(t + 1, crc32_ieee(payload, n));
        t[7] = 2;
    }
    if (n) memcpy(f + 24 + ext, payload, n);
    memcpy(f + total - 8, "qxav", 4);
    kry::put_le32(f + total - 4, total);
}

std::vector<uint8_t> video_tags(int width, int height, int fps) {
    // Sizes are stored as one byte each in units of 8, so 2040, the largest size accepted by
    // video_loop, gives 255.
    return {0x80, kEncodeH264, uint8_t(width / 8), uint8_t(height / 8), 0x81, 0, kEncodeH264, uint8_t(fps)};
}

std::vector<uint8_t> video_tags_wide(int width, int height, int fps) {
    // The wide form puts fps in its own tag and stores the sizes, still in units of 8, as 16-bit
    // fields.
    std::vector<uint8_t> t = {0x81, 0, kEncodeH264, uint8_t(fps), 0x82, 0, 0, 0, 0, 0, 0, 0};
    kry::put_le16(&t[8], uint16_t(width / 8));
    kry::put_le16(&t[10], uint16_t(height / 8));
    return t;
}

std::vector<uint8_t> audio_tags() { return {0x83, 1, kAudioALaw, kAudio8kHz}; }

namespace {

// 5x7 glyphs, one byte per row, bit 4 leftmost.
const uint8_t* glyph(char c) {
    static const uint8_t digits[10][7] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
    static const uint8_t C[7] = {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E};
    static const uint8_t H[7] = {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
    static const uint8_t Z[7] = {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F};
    static const uint8_t P[7] = {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10};
    static const uint8_t colon[7] = {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00};
    static const uint8_t dot[7] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C};
    if (c >= '0' && c <= '9') return digits[c - '0'];
    switch (c) {
    case 'C': return C;
    case 'H': return H;
    case 'Z': return Z;
    case 'P': return P;
    case ':': return colon;
    case '.': return dot;
    default: return nullptr;
    }
}

void draw_text(AVFrame* f, int x0, int y0, int scale, const std::string& text) {
    // Each character cell is 6 by 9 glyph pixels times scale. A dark box (luma 16) starts one
    // scale step up and left of the glyph, and each set glyph bit becomes a scale × scale square
    // of luma 235.
    const int cw = 6 * scale, chh = 9 * scale;
    for (size_t k = 0; k < text.size(); ++k) {
        const int cx = x0 + int(k) * cw;
        // dark box behind each character
        for (int y = y0 - scale; y < y0 + chh - scale && y < f->height; ++y)
            for (int x = cx - scale; x < cx + cw - scale && x < f->width; ++x)
                if (x >= 0 && y >= 0) f->data[0][y * f->linesize[0] + x] = 16;
        const uint8_t* g = glyph(text[k]);
        // A character without a glyph keeps only its dark box.
        if (!g) continue;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                if (!(g[r] & (0x10 >> c))) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const int x = cx + c * scale + dx, y = y0 + r * scale + dy;
                        if (x < f->width && y < f->height) f->data[0][y * f->linesize[0] + x] = 235;
                    }
            }
    }
}

void draw_pattern(AVFrame* f, int index, int frames, int fps, const std::string& label) {
    const int w = f->width, h = f->height;
    // The label's hash fixes the chroma, so each label gets its own tint.
    unsigned hash = 0;
    for (char c : label) hash = hash * 31 + uint8_t(c);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        // The luma gradient shifts 4 pixels per picture and stays within 48 to 175.
        for (int x = 0; x < w; ++x) row[x] = uint8_t(48 + ((x + y + 4 * index) & 127));
    }
    // A bright bar w/16 wide crosses the picture once every frames pictures.
    const int bar = (index * w / (frames > 0 ? frames : 1)) % (w > 0 ? w : 1);
    for (int y = 0; y < h; ++y)
        for (int x = bar; x < bar + w / 16 && x < w; ++x) f->data[0][y * f->linesize[0] + x] = 220;
    const uint8_t u = uint8_t(64 + (hash & 127)), v = uint8_t(64 + ((hash >> 7) & 127));
    for (int y = 0; y < h / 2; ++y) {
        memset(f->data[1] + y * f->linesize[1], u, size_t(w / 2));
        memset(f->data[2] + y * f->linesize[2], v, size_t(w / 2));
    }
    // Text scale grows with height: 720 rows give 15, and small pictures get at least 2.
    const int scale = std::max(2, h / 48);
    draw_text(f, 2 * scale, 2 * scale, scale, label);
    char clock[32];
    // The clock shows seconds and the frame within the second: index 37 at 25 fps shows 1.12.
    snprintf(clock, sizeof clock, "%d.%02d", index / fps, index % fps);
    draw_text(f, 2 * scale, 2 * scale + 10 * scale, scale, clock);
}

// An H.264 encoder as the loops use it (no B pictures, no delay, parameter sets on every key
// frame) and a picture buffer of its size. False, with the reason, when it can't be had.
bool open_encoder(int width, int height, int fps, int gop, AVCodecContext*& c, AVFrame*& f, AVPacket*& pkt,
                  std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "the libx264 encoder is not available";
        return false;
    }
    // Library logging is lowered to warnings only when it is at info or above; a quieter level is
    // left alone.
    if (av_log_get_level() >= AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
    c = avcodec_alloc_context3(codec);
    f = av_frame_alloc();
    pkt = av_packet_alloc();
    // On failure, whatever was allocated stays in c, f and pkt, for the caller to free.
    bool ok = c && f && pkt;
    if (ok) {
        c->width = width;
        c->height = height;
        c->time_base = AVRational{1, fps};
        c->framerate = AVRational{fps, 1};
        c->gop_size = gop;
        // With keyint_min equal to gop_size and scenecut off, key frames fall only where they are
        // forced; repeat-headers puts the parameter sets before every key frame.
        c->keyint_min = gop;
        c->max_b_frames = 0;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->thread_count = 1;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "x264-params", "scenecut=0:repeat-headers=1:threads=1", 0);
        ok = avcodec_open2(c, codec, nullptr) >= 0;
        if (!ok) error = "the H.264 encoder could not be opened";
    }
    if (ok) {
        f->format = AV_PIX_FMT_YUV420P;
        f->width = width;
        f->height = height;
        ok = av_frame_get_buffer(f, 0) >= 0;
    }
    return ok;
}

std::shared_ptr<const VideoLoop> encode_loop(int width, int height, int fps, int gop, int frames,
                                             const std::string& label, std::string& error) {
    AVCodecContext* c = nullptr;
    AVFrame* f = nullptr;
    AVPacket* pkt = nullptr;
    auto loop = std::make_shared<VideoLoop>();
    loop->width = width;
    loop->height = height;
    loop->fps = fps;
    // Takes every packet the encoder has ready; EAGAIN and end of stream are the normal stops.
    auto drain = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_packet(c, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            loop->units.emplace_back(pkt->data, pkt->data + pkt->size);
            loop->key.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(pkt);
        }
    };
    bool ok = open_encoder(width, height, fps, gop, c, f, pkt, error);
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_frame_make_writable(f) >= 0;
        if (!ok) break;
        draw_pattern(f, i, frames, fps, label);
        f->pts = i;
        // Every picture at a multiple of gop is forced to be a key frame.
        f->pict_type = (i % gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        ok = avcodec_send_frame(c, f) >= 0 && drain();
    }
    // A null frame flushes the encoder so the last pictures come out.
    if (ok) ok = avcodec_send_frame(c, nullptr) >= 0 && drain();
    // The loop must start with a key frame, because playback and seeks restart at index 0.
    if (ok && (loop->units.empty() || !loop->key[0])) {
        ok = false;
        error = "the encoded loop does not begin with a key frame";
    }
    if (!ok && error.empty()) error = "H.264 encoding failed";
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return ok ? loop : nullptr;
}

} // namespace

std::unique_ptr<StampedEncoder> StampedEncoder::make(int width, int height, int fps, int gop, int frames,
                                                     const std::string& label, std::string* error) {
    std::unique_ptr<StampedEncoder> e(new StampedEncoder);
    std::string err;
    // The same limits as video_loop apply, except the frame count, which here only sets the
    // pattern's cycle length.
    if (width < 16 || height < 16 || width > 2040 || height > 2040 || (width | height) & 7 || fps < 1 || fps > 60 ||
        gop < 1 || frames < 1) {
        err = "unsupported picture size or rate";
    } else if (open_encoder(width, height, fps, gop, e->m_codec, e->m_frame, e->m_packet, err)) {
        e->m_fps = fps;
        e->m_gop = gop;
        e->m_frames = frames;
        e->m_label = label;
        return e;
    }
    // On failure, e is destroyed on return and its destructor frees whatever open_encoder
    // allocated.
    if (error) *error = err;
    return nullptr;
}

StampedEncoder::~StampedEncoder() {
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_codec);
}

const std::vector<uint8_t>& StampedEncoder::next(uint32_t stamp, bool* key) {
    // The returned reference is to m_unit, which the next call overwrites; an empty unit means the
    // picture failed.
    m_unit.clear();
    if (key) *key = false;
    if (av_frame_make_writable(m_frame) < 0) return m_unit;
    // The pattern repeats every m_frames pictures, while m_index keeps counting for pts and key
    // frames.
    draw_pattern(m_frame, int(m_index % uint64_t(m_frames)), m_frames, m_fps, m_label);
    draw_stamp(m_frame->data[0], m_frame->width, m_frame->height, m_frame->linesize[0], stamp);
    m_frame->pts = int64_t(m_index);
    m_frame->pict_type = m_index % uint64_t(m_gop) == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    ++m_index;
    if (avcodec_send_frame(m_codec, m_frame) < 0) return m_unit;
    // No delay: the picture's access unit comes out at once.
    while (avcodec_receive_packet(m_codec, m_packet) >= 0) {
        m_unit.insert(m_unit.end(), m_packet->data, m_packet->data + m_packet->size);
        // key is set if any packet of the unit is a key frame.
        if (key && (m_packet->flags & AV_PKT_FLAG_KEY)) *key = true;
        av_packet_unref(m_packet);
    }
    return m_unit;
}

std::shared_ptr<const VideoLoop> video_loop(int width, int height, int fps, int gop, int frames,
                                            const std::string& label, std::string* error) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const VideoLoop>> cache;
    // Sizes must be multiples of 8 from 16 to 2040, fps from 1 to 60, and loops at most 1000
    // pictures.
    if (width < 16 || height < 16 || width > 2040 || height > 2040 || (width | height) & 7 || fps < 1 ||
        fps > 60 || gop < 1 || frames < 1 || frames > 1000) {
        if (error) *error = "unsupported picture size or rate";
        return nullptr;
    }
    const std::string key = std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(fps) +
                            "/" + std::to_string(gop) + "/" + std::to_string(frames) + "/" + label;
    // Encoding happens under the cache lock, so callers asking at the same time wait and then
    // share one result. Failures are not cached, so they are tried again.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::string err;
    auto loop = encode_loop(width, height, fps, gop, frames, label, err);
    if (!loop) {
        if (error) *error = err;
        return nullptr;
    }
    cache[key] = loop;
    return loop;
}

} // namespace devsim
