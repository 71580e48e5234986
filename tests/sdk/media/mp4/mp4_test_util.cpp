/*
 * Helpers shared by the MP4 writer's tests. They make H.264, H.265 and AAC test material with
 * libavcodec or the ffmpeg program, and read files back through libavformat, libavcodec and
 * ffprobe. They also walk the box tree by hand, without the writer's code. The box reader is
 * layered: parse_boxes splits a byte range into sibling boxes, find_box and children descend by
 * path or into one box, and read_trak and read_movie gather each track's tables into TrackBoxes
 * and MovieBoxes. They check as they go with non-fatal gtest expectations, so one bad table still
 * lets the rest be read. check_file is a stricter pass for files with one H.264 track.
 */
#include "mp4_test_util.h"

#include <algorithm>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mp4test {

using Bytes = std::vector<uint8_t>;

namespace {

// The libraries' own chatter (encoder statistics, decoder complaints about the test's broken
// streams) would bury the test output.
const int kQuiet = [] {
    // Runs while the program's statics are set up, so before any test starts; kQuiet exists only
    // to make it run.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}();

// Copies a decoded 4:2:0 picture's visible pixels into one buffer, Y then U then V, dropping each
// row's linesize padding so that pictures compare byte for byte. Chroma planes are half size
// rounded up: 161x97 gives 161x97 luma and 81x49 for each chroma plane. One byte per sample and
// three planes are assumed.
Picture pack(const AVFrame* f) {
    Picture p;
    int w = f->width, h = f->height;
    for (int plane = 0; plane < 3; ++plane) {
        int pw = plane ? (w + 1) / 2 : w;
        int ph = plane ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; ++y) {
            const uint8_t* row = f->data[plane] + size_t(y) * size_t(f->linesize[plane]);
            p.insert(p.end(), row, row + pw);
        }
    }
    return p;
}

// Takes every picture the decoder has ready. Callers run it after each packet and once more after
// the null packet that flushes the decoder, so no picture is left inside.
void drain(AVCodecContext* dec, AVFrame* fr, std::vector<Picture>& out) {
    while (avcodec_receive_frame(dec, fr) == 0)
        out.push_back(pack(fr));
}

} // namespace

namespace {

// libx265 keeps some of its memory to the end of the process, which LeakSanitizer would report
// against the test: the H.265 clip is made by the ffmpeg program instead, and cut into access
// units here by libavcodec's parser.
std::vector<Frame> encode_hevc_clip(const ClipOptions& o) {
    TempDir dir;
    const std::string out = dir.file("clip.hevc");
    // Key frames exactly every gop pictures (equal minimum and maximum interval, no scene cuts),
    // no B-frames so output order is decode order, and parameter sets repeated before each key
    // frame.
    const std::string params = "keyint=" + std::to_string(o.gop) + ":min-keyint=" + std::to_string(o.gop) +
                               ":scenecut=0:bframes=0:repeat-headers=1:open-gop=0:frame-threads=1:pools=none"
                               ":log-level=none:slices=" + std::to_string(o.slices);
    const std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=" + std::to_string(o.width) + "x" +
                            std::to_string(o.height) + ":rate=" + std::to_string(o.fps) + " -frames:v " +
                            std::to_string(o.frames) + " -pix_fmt yuv420p -c:v libx265 -preset ultrafast -x265-params " +
                            params + " -f hevc '" + out + "' >/dev/null 2>&1";
    // Throws when ffmpeg or libx265 is absent, so a test never runs on an empty clip.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the H.265 clip");
    const Bytes stream = read_file(out);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_HEVC);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    std::vector<Frame> frames;
    // The HEVC unit type is bits 1 to 6 of the first header byte. Types 16 to 23 are the
    // random-access pictures, so an access unit holding any of them is marked key; an empty unit
    // gets -1 and never counts.
    auto take = [&](const uint8_t* data, int size) {
        Frame f{Bytes(data, data + size), false};
        for (const auto& n : split_nals(f.bytes)) {
            const int t = n.bytes.empty() ? -1 : (n.bytes[0] >> 1) & 0x3F;
            if (t >= 16 && t <= 23) f.key = true;
        }
        frames.push_back(std::move(f));
    };
    // The parser may read past the bytes it is given, so the copy carries libavcodec's zeroed
    // padding after the real data; left counts only the real bytes.
    Bytes padded = stream;
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t* p = padded.data();
    size_t left = stream.size();
    for (;;) {
        uint8_t* data = nullptr;
        int size = 0;
        // Once all input is used, calls with zero bytes ask the parser for its last buffered
        // access unit, and the loop ends at the first such call that yields nothing. flushing is
        // taken before the call, so the call that consumes the last bytes is not taken for a
        // flush.
        const bool flushing = left == 0;
        const int used = av_parser_parse2(parser, ctx, &data, &size, p, int(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= size_t(used);
        if (size > 0) take(data, size);
        if (flushing && size == 0) break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return frames;
}

} // namespace

// Encodes o.frames synthetic pictures with libx264 into Annex B access units, one Frame per
// packet, keyed by the encoder's own flag; H.265 clips take the ffmpeg route above.
std::vector<Frame> encode_clip(const ClipOptions& o) {
    if (o.hevc) return encode_hevc_clip(o);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("libx264 encoder missing");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = o.width;
    c->height = o.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, o.fps};
    c->framerate = AVRational{o.fps, 1};
    c->gop_size = o.gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    // The same rules as the H.265 clip: fixed key interval, no B-frames, headers at each key
    // frame, and o.slices slices per picture.
    std::string params = "keyint=" + std::to_string(o.gop) + ":min-keyint=" + std::to_string(o.gop) +
                         ":scenecut=0:bframes=0:repeat-headers=1:slices=" + std::to_string(o.slices);
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("cannot open libx264");
    AVFrame* fr = av_frame_alloc();
    fr->format = c->pix_fmt;
    fr->width = c->width;
    fr->height = c->height;
    av_frame_get_buffer(fr, 0);
    AVPacket* pkt = av_packet_alloc();
    std::vector<Frame> out;
    auto take = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            out.push_back(Frame{std::vector<uint8_t>(pkt->data, pkt->data + pkt->size),
                                (pkt->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < o.frames; ++i) {
        av_frame_make_writable(fr);
        // Both the luma and the chroma patterns shift with i, so successive pictures differ and
        // predicted frames carry real data.
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x)
                fr->data[0][y * fr->linesize[0] + x] = uint8_t((x * 3 + y * 2 + i * 5) ^ ((x / 16 + i) * 37));
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < c->height / 2; ++y)
                for (int x = 0; x < c->width / 2; ++x)
                    fr->data[plane][y * fr->linesize[plane] + x] =
                        uint8_t(128 + ((x + y * plane + i) % 40) - 20);
        // pts counts pictures, matching the time base of 1/fps.
        fr->pts = i;
        avcodec_send_frame(c, fr);
        take();
    }
    // The null frame flushes the encoder; take() then collects the packets it was still holding.
    avcodec_send_frame(c, nullptr);
    take();
    av_packet_free(&pkt);
    av_frame_free(&fr);
    avcodec_free_context(&c);
    return out;
}

// Splits at each 00 00 01. Zeros just before a start code count as part of it, so four-byte codes
// and a unit's trailing zeros are left out. For 00 00 00 01 65 88 00 00 01 41 the units are {65
// 88} and {41}. Bytes before the first start code are dropped, and a buffer with no start code
// gives no units.
std::vector<Nal> split_nals(const std::vector<uint8_t>& b) {
    std::vector<Nal> out;
    size_t n = b.size();
    std::vector<size_t> starts; // index of the first byte after each start code
    std::vector<size_t> code_begin;
    for (size_t i = 2; i < n; ++i) {
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0) {
            size_t z = i - 2;
            while (z > 0 && b[z - 1] == 0)
                --z;
            code_begin.push_back(z);
            starts.push_back(i + 1);
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? code_begin[k + 1] : n;
        out.push_back(Nal{std::vector<uint8_t>(b.begin() + long(starts[k]), b.begin() + long(end))});
    }
    return out;
}

// The inverse of split_nals: start_code_len 4 gives 00 00 00 01, and any other value gives 00 00
// 01.
std::vector<uint8_t> join_nals(const std::vector<Nal>& nals, int start_code_len) {
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
        if (start_code_len == 4) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.bytes.begin(), n.bytes.end());
    }
    return out;
}

// Decodes the frames as one continuous byte stream and lets libavcodec's parser find the
// access-unit boundaries. The result therefore does not depend on how the bytes were split between
// Frame entries. Pictures come back packed, in output order.
std::vector<Picture> decode_annexb(const std::vector<Frame>& frames, bool hevc) {
    const AVCodecID id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    dec->thread_count = 1;
    avcodec_open2(dec, codec, nullptr);
    AVCodecParserContext* parser = av_parser_init(id);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    std::vector<Picture> out;
    std::vector<uint8_t> all;
    for (const auto& f : frames)
        all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    // The same padding as for the H.265 clip; size counts only the real bytes.
    all.resize(all.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    size_t size = all.size() - AV_INPUT_BUFFER_PADDING_SIZE;
    const uint8_t* p = all.data();
    while (true) {
        uint8_t* data = nullptr;
        int dsize = 0;
        bool flushing = size == 0;
        int used =
            av_parser_parse2(parser, dec, &data, &dsize, p, int(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        size -= size_t(used);
        if (dsize > 0) {
            pkt->data = data;
            pkt->size = dsize;
            avcodec_send_packet(dec, pkt);
            drain(dec, fr, out);
        }
        if (flushing && dsize == 0) break;
    }
    avcodec_send_packet(dec, nullptr);
    drain(dec, fr, out);
    av_frame_free(&fr);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&dec);
    return out;
}

// Reports on the file's first stream: codec, size, extradata size and duration in seconds from its
// time base. It counts every packet read and those flagged key. With decode set, packets also go
// to a decoder for that stream and the packed pictures are collected. A file that won't open
// leaves opened false and everything else at its defaults.
ProbeResult read_mp4(const std::string& path, bool decode) {
    ProbeResult r;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
    r.opened = true;
    avformat_find_stream_info(fmt, nullptr);
    r.streams = int(fmt->nb_streams);
    if (fmt->nb_streams == 0) {
        avformat_close_input(&fmt);
        return r;
    }
    AVStream* st = fmt->streams[0];
    r.codec_id = st->codecpar->codec_id;
    r.width = st->codecpar->width;
    r.height = st->codecpar->height;
    r.extradata_size = st->codecpar->extradata_size;
    // duration_s keeps its default when the container gives no duration.
    if (st->duration != AV_NOPTS_VALUE) r.duration_s = double(st->duration) * av_q2d(st->time_base);
    AVCodecContext* dec = nullptr;
    AVFrame* fr = av_frame_alloc();
    if (decode) {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->thread_count = 1;
        avcodec_open2(dec, codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        ++r.packets;
        if (pkt->flags & AV_PKT_FLAG_KEY) ++r.key_packets;
        if (dec) {
            avcodec_send_packet(dec, pkt);
            drain(dec, fr, r.pictures);
        }
        av_packet_unref(pkt);
    }
    if (dec) {
        avcodec_send_packet(dec, nullptr);
        drain(dec, fr, r.pictures);
        avcodec_free_context(&dec);
    }
    av_packet_free(&pkt);
    av_frame_free(&fr);
    avformat_close_input(&fmt);
    return r;
}

// With -count_frames, ffprobe decodes each stream to fill nb_read_frames. The JSON comes back
// through a pipe, and an empty string means the command could not start or exited with an error.
std::string ffprobe_json(const std::string& path) {
    std::string cmd = "ffprobe -v error -count_frames -show_entries "
                      "stream=codec_name,width,height,nb_read_frames,duration,avg_frame_rate -of json '" +
                      path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

// Encodes a sine tone of amplitude 0.3 at freq Hz with libavcodec's AAC encoder. The global-header
// flag puts the AudioSpecificConfig in extradata, kept as config, and initial_padding is the count
// of priming samples before the first input sample. Input goes in whole frames, so the length
// rounds up: 1.6 s at 8 kHz is 12800 samples, sent as 13 frames of 1024 (13312 samples). The flush
// then adds the packets still held back.
AacClip encode_aac(int rate, int channels, double seconds, double freq) {
    AacClip clip;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) throw std::runtime_error("libavcodec's AAC encoder missing");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = rate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, channels);
    // 32 kbit/s for each channel.
    c->bit_rate = 32000 * channels;
    c->time_base = AVRational{1, rate};
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("cannot open the AAC encoder");
    clip.config.assign(c->extradata, c->extradata + c->extradata_size);
    clip.rate = rate;
    clip.channels = channels;
    clip.frame_samples = c->frame_size;
    clip.priming = c->initial_padding;
    AVFrame* fr = av_frame_alloc();
    fr->format = c->sample_fmt;
    fr->nb_samples = c->frame_size;
    av_channel_layout_copy(&fr->ch_layout, &c->ch_layout);
    av_frame_get_buffer(fr, 0);
    AVPacket* pkt = av_packet_alloc();
    auto take = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            clip.frames.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    const int64_t total = int64_t(seconds * rate);
    for (int64_t at = 0; at < total; at += c->frame_size) {
        av_frame_make_writable(fr);
        for (int ch = 0; ch < channels; ++ch) {
            float* out = reinterpret_cast<float*>(fr->data[ch]);
            for (int i = 0; i < c->frame_size; ++i)
                out[i] = float(0.3 * std::sin(2 * M_PI * freq * double(at + i) / rate));
        }
        fr->pts = at;
        avcodec_send_frame(c, fr);
        take();
    }
    avcodec_send_frame(c, nullptr);
    take();
    av_packet_free(&pkt);
    av_frame_free(&fr);
    avcodec_free_context(&c);
    return clip;
}

// The first track whose handler type matches (such as vide or soun), or null when none does. The
// pointer points into tracks and lives as long as this MovieBoxes.
const TrackBoxes* MovieBoxes::track(const std::string& handler) const {
    for (const auto& t : tracks)
        if (t.handler == handler) return &t;
    return nullptr;
}

namespace {

// The children of a box (after `skip` bytes of its own fields).
std::vector<Box> children(const Bytes& f, const Box& b, uint64_t skip = 0) {
    std::vector<Box> out;
    // When a size does not fit, the failure is recorded, but the boxes parsed before it are still
    // returned.
    EXPECT_TRUE(parse_boxes(f, b.body() + skip, b.end(), out)) << "children of " << b.type << " do not add up";
    return out;
}

const Box* child(const std::vector<Box>& list, const std::string& type) {
    for (const auto& b : list)
        if (b.type == type) return &b;
    return nullptr;
}

// An MPEG-4 descriptor: its tag, where its body begins and how long it is.
bool descriptor(const Bytes& f, uint64_t at, uint64_t end, uint8_t& tag, uint64_t& body, uint64_t& size) {
    if (at >= end) return false;
    tag = f[at++];
    size = 0;
    // The size is in MPEG-4's expandable form: up to four bytes of seven bits each, the high bit
    // set while more follow. 81 12 gives 1 << 7 | 18 = 146. The descriptor is refused when its
    // body would run past end.
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const uint8_t b = f[at++];
        size = size << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    body = at;
    return body + size <= end;
}

// Walks ES_Descriptor (tag 3), DecoderConfigDescriptor (tag 4) and DecoderSpecificInfo (tag 5),
// whose body is the AudioSpecificConfig. A failed ASSERT returns from this function only, so the
// track keeps what was read before it.
void read_esds(const Bytes& f, const Box& esds, TrackBoxes& t) {
    uint8_t tag = 0;
    uint64_t body = 0, size = 0;
    // The esds body opens with four bytes of version and flags.
    ASSERT_TRUE(descriptor(f, esds.body() + 4, esds.end(), tag, body, size));
    ASSERT_EQ(tag, 0x03);
    const uint64_t es_end = body + size;
    // The ES descriptor begins with a two-byte ES_ID. The flag byte after it tells which optional
    // fields come before the next descriptor.
    const uint8_t flags = f[body + 2];
    uint64_t at = body + 3;
    if (flags & 0x80) at += 2;              // depends on
    if (flags & 0x40) at += 1 + f[at];      // URL
    if (flags & 0x20) at += 2;              // OCR stream
    ASSERT_TRUE(descriptor(f, at, es_end, tag, body, size));
    ASSERT_EQ(tag, 0x04);
    t.object_type = f[body];
    // The stream type is the top six bits of the second byte, and 5 means audio.
    EXPECT_EQ(f[body + 1] >> 2, 5) << "not an audio stream";
    // The 13 bytes skipped are the decoder config's fixed fields: object type, stream-type byte, a
    // 3-byte buffer size, and 4-byte maximum and average bit rates.
    ASSERT_TRUE(descriptor(f, body + 13, body + size, tag, body, size));
    ASSERT_EQ(tag, 0x05);
    t.config.assign(f.begin() + long(body), f.begin() + long(body + size));
}

// Reads one trak into TrackBoxes: ids and durations from tkhd and mdhd, the edit list, the
// handler, and the sample entry (with channels, rate and esds for mp4a). From the sample tables it
// rebuilds each sample's decode time and file offset. A missing box is reported, and reading stops
// with what was gathered.
TrackBoxes read_trak(const Bytes& f, const Box& trak) {
    TrackBoxes t;
    const auto kids = children(f, trak);
    const Box* tkhd = child(kids, "tkhd");
    EXPECT_TRUE(tkhd);
    if (!tkhd) return t;
    const bool tv1 = f[tkhd->body()] == 1;
    // tkhd version 1 has 64-bit creation and modification times. They move track_ID from 12 to 20,
    // and the duration, after a reserved word, from 20 to 28.
    t.id = be32(f, tkhd->body() + (tv1 ? 20 : 12));
    t.tkhd_duration = tv1 ? be64(f, tkhd->body() + 28) : be32(f, tkhd->body() + 20);
    if (const Box* edts = child(kids, "edts")) {
        const auto e = children(f, *edts);
        const Box* elst = child(e, "elst");
        EXPECT_TRUE(elst);
        if (elst) {
            const bool v1 = f[elst->body()] == 1;
            const uint32_t n = be32(f, elst->body() + 4);
            uint64_t at = elst->body() + 8;
            for (uint32_t i = 0; i < n && at < elst->end(); ++i) {
                TrackBoxes::Edit ed;
                ed.duration = v1 ? be64(f, at) : be32(f, at);
                // media_time is signed, and -1 marks an empty edit. Entries are 12 bytes in
                // version 0 and 20 in version 1, and each rate must be 1.0 in 16.16 fixed point.
                ed.media_time = v1 ? int64_t(be64(f, at + 8)) : int64_t(int32_t(be32(f, at + 4)));
                EXPECT_EQ(be32(f, at + (v1 ? 16 : 8)), 0x00010000u) << "edit rate";
                t.edits.push_back(ed);
                at += v1 ? 20 : 12;
            }
            // The entry count must account for the box's length exactly.
            EXPECT_EQ(at, elst->end());
        }
    }
    const Box* mdia = child(kids, "mdia");
    EXPECT_TRUE(mdia);
    if (!mdia) return t;
    const auto m = children(f, *mdia);
    const Box* mdhd = child(m, "mdhd");
    const Box* hdlr = child(m, "hdlr");
    const Box* minf = child(m, "minf");
    EXPECT_TRUE(mdhd && hdlr && minf);
    if (!mdhd || !hdlr || !minf) return t;
    const bool mv1 = f[mdhd->body()] == 1;
    t.timescale = be32(f, mdhd->body() + (mv1 ? 20 : 12));
    t.media_duration = mv1 ? be64(f, mdhd->body() + 24) : be32(f, mdhd->body() + 16);
    // hdlr holds version and flags, then a pre-defined word, then the four-character handler type.
    t.handler.assign(reinterpret_cast<const char*>(&f[hdlr->body() + 8]), 4);
    const auto mi = children(f, *minf);
    EXPECT_TRUE(child(mi, t.handler == "soun" ? "smhd" : "vmhd")) << t.handler;
    const Box* stbl = child(mi, "stbl");
    EXPECT_TRUE(stbl);
    if (!stbl) return t;
    const auto st = children(f, *stbl);
    const Box* stsd = child(st, "stsd");
    EXPECT_TRUE(stsd);
    if (stsd) {
        // stsd's children begin after its version, flags and entry count.
        const auto entries = children(f, *stsd, 8);
        EXPECT_EQ(entries.size(), 1u);
        if (!entries.empty()) {
            t.entry = entries[0].type;
            if (t.entry == "mp4a") {
                const uint64_t e = entries[0].body();
                // After the 8-byte sample-entry header come 8 reserved bytes. Channel count and
                // sample size share the word at 16, and the rate sits at 24 as 16.16 fixed point.
                // Child boxes start at 28.
                t.channels = uint16_t(be32(f, e + 16) >> 16);
                t.entry_rate = be32(f, e + 24) >> 16;
                const auto inner = children(f, entries[0], 28);
                const Box* esds = child(inner, "esds");
                EXPECT_TRUE(esds);
                if (esds) read_esds(f, *esds, t);
            }
        }
    }
    // Each sample's decode time is a running sum of the stts deltas. Runs {2,1024},{1,4096} give
    // 0, 1024 and 2048, and the total of 6144 must equal mdhd's duration.
    uint64_t time = 0;
    if (const Box* stts = child(st, "stts")) {
        const uint32_t n = be32(f, stts->body() + 4);
        // Eight bytes of box header, version/flags and count, then 8 bytes per run.
        EXPECT_EQ(stts->size, 16u + 8u * n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t count = be32(f, stts->body() + 8 + 8 * i), delta = be32(f, stts->body() + 12 + 8 * i);
            t.stts.emplace_back(count, delta);
            for (uint32_t k = 0; k < count; ++k) {
                t.times.push_back(time);
                time += delta;
            }
        }
    } else {
        ADD_FAILURE() << "no stts";
    }
    EXPECT_EQ(time, t.media_duration) << t.handler;
    if (const Box* stss = child(st, "stss")) {
        t.has_stss = true;
        // stss lists 1-based sample numbers.
        const uint32_t n = be32(f, stss->body() + 4);
        for (uint32_t i = 0; i < n; ++i) t.sync.push_back(be32(f, stss->body() + 8 + 4 * i));
    }
    if (const Box* stsc = child(st, "stsc")) {
        const uint32_t n = be32(f, stsc->body() + 4);
        EXPECT_EQ(stsc->size, 16u + 12u * n);
        for (uint32_t i = 0; i < n; ++i)
            t.stsc.push_back({be32(f, stsc->body() + 8 + 12 * i), be32(f, stsc->body() + 12 + 12 * i),
                              be32(f, stsc->body() + 16 + 12 * i)});
    }
    if (const Box* stsz = child(st, "stsz")) {
        // The count follows version/flags and the shared sample_size word; each sample's own size
        // is then read from the table.
        const uint32_t n = be32(f, stsz->body() + 8);
        for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(be32(f, stsz->body() + 12 + 4 * i));
    }
    const Box* co = child(st, "stco");
    // stco is read when present, otherwise co64 with 8-byte offsets.
    const bool wide = !co;
    if (!co) co = child(st, "co64");
    EXPECT_TRUE(co);
    if (co) {
        const uint32_t n = be32(f, co->body() + 4);
        for (uint32_t i = 0; i < n; ++i)
            t.chunk_offsets.push_back(wide ? be64(f, co->body() + 8 + 8 * i) : be32(f, co->body() + 8 + 4 * i));
    }
    // Each chunk's samples from the sample-to-chunk runs.
    size_t sample = 0;
    for (size_t c = 0; c < t.chunk_offsets.size(); ++c) {
        // per is samples_per_chunk from the last stsc run whose first_chunk is at or before this
        // chunk. With runs {1,5} and {3,2}, chunks 1 and 2 hold 5 samples and each later chunk
        // holds 2. A chunk's samples lie back to back, so each offset is the previous one plus its
        // size.
        uint32_t per = 0;
        for (const auto& e : t.stsc)
            if (e[0] <= c + 1) per = e[1];
        EXPECT_GT(per, 0u) << "chunk " << c + 1 << " has no samples";
        uint64_t at = t.chunk_offsets[c];
        for (uint32_t k = 0; k < per && sample < t.sizes.size(); ++k, ++sample) {
            t.offsets.push_back(at);
            at += t.sizes[sample];
        }
    }
    EXPECT_EQ(t.offsets.size(), t.sizes.size()) << t.handler << ": chunks and samples disagree";
    EXPECT_EQ(t.times.size(), t.sizes.size()) << t.handler << ": times and samples disagree";
    return t;
}

} // namespace

// Reads the whole file, lists its top-level mdat boxes, and reads mvhd and every trak in moov. It
// then checks that each sample lies inside one mdat's body and that no two samples share a byte,
// by sorting all spans by start and comparing neighbours.
MovieBoxes read_movie(const std::string& path) {
    MovieBoxes m;
    const Bytes f = read_file(path);
    std::vector<Box> top;
    EXPECT_TRUE(parse_boxes(f, 0, f.size(), top)) << "top-level sizes do not add up";
    const Box* moov = nullptr;
    for (const auto& b : top) {
        // With more than one moov, the last is used.
        if (b.type == "mdat") m.mdats.push_back(b);
        else if (b.type == "moov") moov = &b;
    }
    EXPECT_TRUE(moov);
    if (!moov) return m;
    const auto kids = children(f, *moov);
    const Box* mvhd = child(kids, "mvhd");
    EXPECT_TRUE(mvhd);
    if (!mvhd) return m;
    const bool v1 = f[mvhd->body()] == 1;
    m.timescale = be32(f, mvhd->body() + (v1 ? 20 : 12));
    m.duration = v1 ? be64(f, mvhd->body() + 24) : be32(f, mvhd->body() + 16);
    // next_track_ID is the last word of mvhd in both versions.
    m.next_track = be32(f, mvhd->end() - 4);
    for (const auto& b : kids)
        if (b.type == "trak") m.tracks.push_back(read_trak(f, b));
    // Every sample inside an mdat; no two samples share a byte.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const auto& t : m.tracks)
        for (size_t i = 0; i < std::min(t.offsets.size(), t.sizes.size()); ++i) {
            const uint64_t a = t.offsets[i], e = a + t.sizes[i];
            EXPECT_TRUE(std::any_of(m.mdats.begin(), m.mdats.end(),
                                    [&](const Box& d) { return a >= d.body() && e <= d.end(); }))
                << t.handler << " sample " << i << " outside the media data";
            spans.emplace_back(a, e);
        }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "samples overlap at " << spans[i].first;
    return m;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::vector<uint8_t>& f, uint64_t at) {
    // A read past the vector gives 0 instead of touching memory beyond it.
    if (at + 4 > f.size()) return 0;
    return (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3];
}
uint64_t be64(const std::vector<uint8_t>& f, uint64_t at) {
    return (uint64_t(be32(f, at)) << 32) | be32(f, at + 4);
}

// Splits [begin, end) into sibling boxes, which must fill it exactly. A size of 1 means a 64-bit
// size follows the type, with a 16-byte header. A size below the header or one reaching past end
// returns false and leaves the boxes read so far in out, which is cleared first.
bool parse_boxes(const std::vector<uint8_t>& f, uint64_t begin, uint64_t end, std::vector<Box>& out) {
    out.clear();
    uint64_t at = begin;
    while (at < end) {
        // A box header must fit before end.
        if (at + 8 > end) return false;
        Box b;
        b.offset = at;
        b.size = be32(f, at);
        b.type.assign(reinterpret_cast<const char*>(&f[at + 4]), 4);
        if (b.size == 1) {
            b.header = 16;
            b.size = be64(f, at + 8);
        }
        if (b.size < b.header || at + b.size > end) return false;
        out.push_back(b);
        at += b.size;
    }
    return true;
}

// Follows a path such as moov/trak/mdia/hdlr, taking the first box of each type at every level, so
// only a file's first track is reachable. Some boxes have fields before their children: stsd and
// dref have 8 bytes of version, flags and count, and avc1 and hvc1 have 78 bytes of visual sample
// entry.
bool find_box(const std::vector<uint8_t>& f, const std::string& path, Box& out) {
    uint64_t begin = 0, end = f.size();
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string want = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::vector<Box> boxes;
        if (!parse_boxes(f, begin, end, boxes)) return false;
        bool found = false;
        for (const auto& b : boxes) {
            if (b.type == want) {
                out = b;
                found = true;
                break;
            }
        }
        if (!found) return false;
        if (slash == std::string::npos) return true;
        begin = out.body();
        if (want == "stsd" || want == "dref") begin += 8;
        if (want == "avc1" || want == "hvc1") begin += 78;
        end = out.end();
        start = slash + 1;
    }
}

// mkdtemp replaces the six X with a unique name and creates the directory, so it needs a writable,
// nul-terminated copy.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mp4test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    path = buf.data();
}

TempDir::~TempDir() {
    // The error-code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// A stricter check for files with one H.264 track: mdat first and moov last, each mdat filled
// exactly by 4-byte length-prefixed units, fixed box sizes, and samples made of whole slice units
// (types 1 and 5). What it reads comes back in Parsed.
Parsed check_file(const std::string& path) {
    Parsed p;
    Bytes f = read_file(path);
    std::vector<Box> top;
    EXPECT_TRUE(parse_boxes(f, 0, f.size(), top)) << "top-level sizes do not add up";
    if (top.empty()) return p;
    EXPECT_EQ(top.front().type, "mdat");
    EXPECT_EQ(top.back().type, "moov");
    std::vector<Box> mdats;
    for (const auto& b : top) {
        if (b.type == "mdat") {
            mdats.push_back(b);
        } else {
            EXPECT_EQ(b.type, "moov");
        }
    }
    p.mdat_count = int(mdats.size());
    // Media data: length-prefixed units filling each mdat exactly.
    for (const auto& m : mdats) {
        uint64_t at = m.body();
        while (at < m.end()) {
            uint32_t len = be32(f, at);
            EXPECT_LE(at + 4 + len, m.end()) << "unit runs past its mdat";
            EXPECT_GT(len, 0u);
            // Stops before indexing past the file when a length runs beyond it.
            if (at + 4 >= f.size()) break;
            // The low five bits of an H.264 unit's first byte are its type.
            p.mdat_unit_types.push_back(f[at + 4] & 0x1F);
            at += 4 + len;
        }
        EXPECT_EQ(at, m.end());
    }
    const std::string stbl = "moov/trak/mdia/minf/stbl/";
    Box b;
    EXPECT_TRUE(find_box(f, "moov/mvhd", b));
    // 108 and 120 are mvhd's sizes in version 0 and version 1.
    EXPECT_TRUE(b.size == 108 || b.size == 120);
    bool v1 = f[b.body()] == 1;
    p.mvhd_duration = v1 ? be64(f, b.body() + 24) : be32(f, b.body() + 16);
    EXPECT_EQ(be32(f, b.body() + (v1 ? 20 : 12)), 1000u);
    EXPECT_TRUE(find_box(f, "moov/trak/tkhd", b));
    EXPECT_EQ(b.size, v1 ? 104u : 92u);
    // tkhd ends with width and height as 16.16 fixed point.
    p.tkhd_width = be32(f, b.end() - 8) >> 16;
    p.tkhd_height = be32(f, b.end() - 4) >> 16;
    EXPECT_TRUE(find_box(f, "moov/trak/mdia/mdhd", b));
    EXPECT_EQ(b.size, v1 ? 44u : 32u);
    p.mdhd_duration = v1 ? be64(f, b.body() + 24) : be32(f, b.body() + 16);
    EXPECT_TRUE(find_box(f, "moov/trak/mdia/hdlr", b));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[b.body() + 8]), 4), "vide");
    EXPECT_TRUE(find_box(f, "moov/trak/mdia/minf/vmhd", b));
    EXPECT_EQ(b.size, 20u);
    EXPECT_TRUE(find_box(f, "moov/trak/mdia/minf/dinf/dref", b));
    EXPECT_EQ(b.size, 28u);
    EXPECT_TRUE(find_box(f, stbl + "stsd/avc1", b));
    // avc1's width and height follow the 8-byte sample-entry header and 16 pre-defined or reserved
    // bytes.
    p.width = be32(f, b.body() + 24) >> 16;
    p.height = be32(f, b.body() + 24) & 0xFFFF;
    EXPECT_TRUE(find_box(f, stbl + "stsd/avc1/avcC", b));
    p.avcc.assign(f.begin() + long(b.body()), f.begin() + long(b.end()));
    EXPECT_TRUE(find_box(f, stbl + "stts", b));
    // 24 bytes means exactly one stts run, so every sample has the same delta.
    EXPECT_EQ(b.size, 24u);
    p.stts_count = be32(f, b.body() + 8);
    p.delta = be32(f, b.body() + 12);
    EXPECT_TRUE(find_box(f, stbl + "stsc", b));
    // One stsc run (28 bytes) when there are samples, and none (16 bytes) when the track is empty.
    EXPECT_EQ(b.size, p.stts_count ? 28u : 16u);
    EXPECT_TRUE(find_box(f, stbl + "stss", b));
    uint32_t n = be32(f, b.body() + 4);
    EXPECT_EQ(b.size, 16u + 4u * n);
    for (uint32_t i = 0; i < n; ++i)
        p.sync.push_back(be32(f, b.body() + 8 + 4 * i));
    EXPECT_TRUE(find_box(f, stbl + "stsz", b));
    n = be32(f, b.body() + 8);
    EXPECT_EQ(b.size, 20u + 4u * n);
    for (uint32_t i = 0; i < n; ++i)
        p.sizes.push_back(be32(f, b.body() + 12 + 4 * i));
    p.co64 = find_box(f, stbl + "co64", b);
    if (!p.co64) {
        EXPECT_TRUE(find_box(f, stbl + "stco", b));
    }
    n = be32(f, b.body() + 4);
    EXPECT_EQ(b.size, 16u + (p.co64 ? 8u : 4u) * n);
    for (uint32_t i = 0; i < n; ++i)
        p.offsets.push_back(p.co64 ? be64(f, b.body() + 8 + 8 * i) : be32(f, b.body() + 8 + 4 * i));
    EXPECT_EQ(p.sizes.size(), p.offsets.size());
    EXPECT_EQ(p.stts_count, p.sizes.size());
    // Each sample lies inside one mdat and is made of whole units, all slices.
    for (size_t i = 0; i < std::min(p.sizes.size(), p.offsets.size()); ++i) {
        uint64_t off = p.offsets[i], end = off + p.sizes[i];
        bool inside = std::any_of(mdats.begin(), mdats.end(),
                                  [&](const Box& m) { return off >= m.body() && end <= m.end(); });
        EXPECT_TRUE(inside) << "sample " << i << " outside the media data";
        if (!inside) continue;
        p.first_type.push_back(f[off + 4] & 0x1F);
        uint64_t at = off;
        while (at < end) {
            int t = f[at + 4] & 0x1F;
            EXPECT_TRUE(t == 1 || t == 5) << "sample " << i << " holds unit type " << t;
            at += 4 + be32(f, at);
        }
        EXPECT_EQ(at, end) << "sample " << i << " does not end on a unit";
    }
    // Sync samples are exactly those that start with an IDR slice.
    std::vector<uint32_t> idr;
    for (size_t i = 0; i < p.first_type.size(); ++i)
        if (p.first_type[i] == 5) idr.push_back(uint32_t(i + 1));
    EXPECT_EQ(p.sync, idr);
    // The media duration is the one run times its delta. The movie's, on its 1000-a-second clock,
    // must be that divided by 30: 30 pictures of 1200 ticks give 36000 / 30 = 1200 ms.
    EXPECT_EQ(p.mdhd_duration, uint64_t(p.stts_count) * p.delta);
    EXPECT_EQ(p.mvhd_duration, uint64_t(p.stts_count) * p.delta / 30);
    return p;
}

} // namespace mp4test
