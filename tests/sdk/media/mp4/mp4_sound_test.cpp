// The writer's sound track: AAC in `mp4a` with `esds`, placed on the pictures' clock and written in
// chunks between them. Checked box by box (read_movie, independent of the writer), and by
// libavformat/libavcodec and the ffprobe program as outside readers.
#include "sdk/media/mp4/AacConfig.h"
#include "sdk/media/mp4/Mp4Write.h"
#include "sdk/media/mp4/Mp4Writer.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

#include "mp4_test_util.h"
#include "support/FfprobeStreams.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <optional>

// Its own namespace: this file is compiled together with others of its folder.
namespace mp4_sound_test {

using namespace mp4test;
using Bytes = std::vector<uint8_t>;

namespace {

const std::vector<Frame>& clip() {
    static const std::vector<Frame> c = encode_clip(ClipOptions{}); // 30 pictures, 25 a second
    return c;
}

const Bytes kLc8kMono = {0x15, 0x88};
const Bytes kLc16kMono = {0x14, 0x08};

struct Slot {
    Mp4Write w;
    int64_t slot;
    Slot() { slot = w.Instance(); }
    ~Slot() {
        if (mp4w::slot_state(slot) == 2) w.Stop(slot);
        w.ReleaseInstance(slot);
    }
};

// A picture that is one small slice (a key frame when idr).
Bytes tiny_picture(bool idr) {
    return idr ? Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21} : Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x22};
}

// What a file holds, written from pictures and sound frames with their times (µs; -1 unknown).
struct Timed {
    Bytes bytes;
    int64_t time = -1;
    bool sound = false;
};

int64_t write_timed(const std::string& path, const std::vector<Timed>& items, const Bytes& config,
                    const mp4w::Limits* limits = nullptr) {
    Slot s;
    if (limits) {
        EXPECT_EQ(mp4w::set_limits(s.slot, *limits), 0);
    }
    EXPECT_EQ(s.w.StartWrit(s.slot, path), 0);
    EXPECT_EQ(s.w.SetVideoFrameRate(s.slot, 25), 0);
    EXPECT_EQ(s.w.SetVideoSize(s.slot, 160, 96), 0);
    if (!config.empty()) {
        EXPECT_EQ(s.w.SetAudioFormat(s.slot, config, 0), 0);
    }
    for (const auto& it : items) {
        if (it.sound) {
            EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, it.bytes.data(), int64_t(it.bytes.size()), it.time), 0);
        } else {
            EXPECT_EQ(s.w.InsertVideoFrame(s.slot, it.bytes.data(), int64_t(it.bytes.size()), it.time), 0);
        }
    }
    return s.w.Stop(s.slot);
}

// The clip's pictures from `t0` µs on, 40 ms apart, with sound frames of `frame_us` each from
// `sound_t0` on interleaved as a stream brings them (in time order).
std::vector<Timed> clip_with_sound(int64_t t0, const std::vector<Bytes>& sound, int64_t sound_t0, int64_t frame_us) {
    std::vector<Timed> out;
    size_t a = 0;
    for (size_t i = 0; i < clip().size(); ++i) {
        const int64_t tv = t0 + int64_t(i) * 40000;
        while (a < sound.size() && sound_t0 + int64_t(a) * frame_us <= tv) {
            out.push_back({sound[a], sound_t0 + int64_t(a) * frame_us, true});
            ++a;
        }
        out.push_back({clip()[i].bytes, tv, false});
    }
    for (; a < sound.size(); ++a) out.push_back({sound[a], sound_t0 + int64_t(a) * frame_us, true});
    return out;
}

std::vector<Bytes> fake_frames(size_t n, size_t size = 90) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Bytes(size, uint8_t(0x21 + i % 200)));
    return out;
}

// The sound of a file as libavformat and libavcodec decode it (edit lists applied): the first
// channel's samples and the time of the first one, seconds from the file's start.
struct Decoded {
    std::vector<float> samples;
    double start = 0;
    int rate = 0;
};
Decoded decode_sound(const std::string& path) {
    Decoded d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&fmt);
        return d;
    }
    AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    dec->pkt_timebase = st->time_base; // as players set it: the edit list's cut is applied to the times
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    bool first = true;
    auto drain = [&] {
        while (avcodec_receive_frame(dec, fr) == 0) {
            if (first && fr->pts != AV_NOPTS_VALUE) d.start = double(fr->pts) * av_q2d(st->time_base);
            first = false;
            d.rate = fr->sample_rate;
            const float* p = reinterpret_cast<const float*>(fr->extended_data[0]);
            d.samples.insert(d.samples.end(), p, p + fr->nb_samples);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(dec, pkt);
            drain();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return d;
}

// Seconds from the file's start at which the tone is first at half its steady level (RMS over
// 5 ms windows).
std::optional<double> tone_onset(const Decoded& d) {
    if (d.rate <= 0) return std::nullopt;
    const size_t w = size_t(d.rate / 200);
    const double steady = 0.3 / std::sqrt(2.0);
    for (size_t at = 0; at + w <= d.samples.size(); at += w) {
        double sum = 0;
        for (size_t i = at; i < at + w; ++i) sum += double(d.samples[i]) * d.samples[i];
        if (std::sqrt(sum / double(w)) > steady / 2) return d.start + double(at) / d.rate;
    }
    return std::nullopt;
}

using testsupport::ffprobeStreams;

} // namespace

// The AudioSpecificConfig fields the track is made from, and the configurations refused.
TEST(AacConfig, ReadsRateChannelsAndFrameLength) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        int type;
        uint32_t rate;
        int channels;
        uint32_t frame;
    };
    const Case cases[] = {
        {"LC 44.1 kHz stereo", {0x12, 0x10}, true, 2, 44100, 2, 1024},
        {"LC 8 kHz mono", kLc8kMono, true, 2, 8000, 1, 1024},
        {"LC 16 kHz mono", kLc16kMono, true, 2, 16000, 1, 1024},
        {"LC 960-sample frames", {0x11, 0x94}, true, 2, 48000, 2, 960},
        {"HE-AAC, SBR signalled", {0x2B, 0x11, 0x88, 0x00}, true, 2, 24000, 2, 1024},
        {"frequency given itself", {0x17, 0x80, 0x15, 0x88, 0x88}, true, 2, 11025, 1, 1024},
        {"ELD (escaped type), 480", {0xF8, 0xE6, 0x30}, true, 39, 48000, 1, 480},
        {"LD, 512", {0xBA, 0x88}, true, 23, 32000, 1, 512},
        {"channels in a program config element", {0x12, 0x00}, true, 2, 44100, 0, 1024},
        {"configuration 7: eight channels", {0x11, 0xB8}, true, 2, 48000, 8, 1024},
        {"empty", {}, false, 0, 0, 0, 0},
        {"one byte", {0x12}, false, 0, 0, 0, 0},
        {"object type 0", {0x00, 0x10}, false, 0, 0, 0, 0},
        {"reserved frequency index", {0x16, 0x88}, false, 0, 0, 0, 0},
        {"frequency 0", {0x17, 0x80, 0x00, 0x00, 0x08}, false, 0, 0, 0, 0},
        {"frequency cut short", {0x17, 0x80}, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = mp4w::aac_config_info(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(info.has_value(), c.ok);
        if (!info) continue;
        EXPECT_EQ(info->object_type, c.type);
        EXPECT_EQ(info->sample_rate, c.rate);
        EXPECT_EQ(info->channels, c.channels);
        EXPECT_EQ(info->frame_samples, c.frame);
    }
}

// Each kind of AAC a camera sends becomes one `mp4a` track: its configuration kept as it came, the
// media timed at its core rate, a frame lasting its frame length. (The frames are stand-ins: what
// decoders make of real ones is checked below.)
TEST(Mp4Sound, SampleEntryOfEachConfiguration) {
    struct Case {
        const char* what;
        Bytes config;
        int channels_hint;
        uint32_t rate;
        uint16_t channels;
        uint32_t frame;
    };
    const Case cases[] = {
        {"LC 8 kHz mono", kLc8kMono, 0, 8000, 1, 1024},
        {"LC 48 kHz stereo, 960", {0x11, 0x94}, 0, 48000, 2, 960},
        {"HE-AAC 24/48 kHz stereo", {0x2B, 0x11, 0x88, 0x00}, 0, 24000, 2, 1024},
        // 5.1 in a program config element: front centre, front pair, back pair, LFE.
        {"channels from the stream", {0x12, 0x00, 0x05, 0x08, 0x05, 0x00, 0x01, 0x08, 0x80, 0x00}, 6, 44100, 6, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("s.mp4");
        const int64_t frame_us = int64_t(c.frame) * 1000000 / c.rate;
        std::vector<Timed> items;
        Slot s;
        ASSERT_EQ(s.w.StartWrit(s.slot, path), 0);
        ASSERT_EQ(s.w.SetAudioFormat(s.slot, c.config, c.channels_hint), 0);
        ASSERT_EQ(s.w.SetVideoSize(s.slot, 160, 96), 0);
        for (int i = 0; i < 30; ++i) {
            const Bytes& p = clip()[size_t(i)].bytes;
            ASSERT_EQ(s.w.InsertVideoFrame(s.slot, p.data(), int64_t(p.size()), i * 40000), 0);
        }
        const auto frames = fake_frames(8, 100 + 10 * c.channels);
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_EQ(s.w.InsertAudioBuffer(s.slot, frames[i].data(), int64_t(frames[i].size()), int64_t(i) * frame_us), 0);
        ASSERT_EQ(s.w.Stop(s.slot), 0);

        const MovieBoxes m = read_movie(path);
        ASSERT_EQ(m.tracks.size(), 2u);
        EXPECT_EQ(m.next_track, 3u);
        const TrackBoxes* t = m.track("soun");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->id, 2u);
        EXPECT_EQ(t->entry, "mp4a");
        EXPECT_EQ(t->object_type, 0x40);
        EXPECT_EQ(t->config, c.config);
        EXPECT_EQ(t->channels, c.channels);
        EXPECT_EQ(t->entry_rate, c.rate);
        EXPECT_EQ(t->timescale, c.rate);
        EXPECT_FALSE(t->has_stss) << "every sound frame is a sync sample";
        EXPECT_EQ(t->stts, (std::vector<std::pair<uint32_t, uint32_t>>{{8, c.frame}}));
        EXPECT_EQ(t->sizes, std::vector<uint32_t>(8, uint32_t(100 + 10 * c.channels)));
        EXPECT_TRUE(t->edits.empty()) << "the sound starts with the first picture and ends before the last";
        // The frames follow one another in the file: one chunk.
        EXPECT_EQ(t->chunk_offsets.size(), 1u);
        const auto probe = ffprobeStreams(path);
        ASSERT_EQ(probe.size(), 2u);
        EXPECT_EQ(probe[1].text("codec_name"), "aac");
        EXPECT_EQ(probe[1].text("codec_tag_string"), "mp4a");
    }
}

// Real AAC at the rates cameras send, the sound starting with the first picture and going on after
// the last: ffprobe and libavcodec read a sound stream exactly as long as the video, and the tone
// starts with the movie (the encoder's priming, which precedes the first picture, is skipped by
// the edit list).
class SoundRates : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(SoundRates, TrackReadsBackInTimeWithThePictures) {
    const auto [rate, channels] = GetParam();
    const AacClip aac = encode_aac(rate, channels, 1.6);
    const int64_t frame_us = int64_t(aac.frame_samples) * 1000000 / rate;
    const int64_t t0 = 7000000; // the stream's clock at the first picture
    // The tone's first sample goes with the first picture: the priming before it.
    const int64_t sound_t0 = t0 - int64_t(aac.priming) * 1000000 / rate;
    TempDir dir;
    const std::string path = dir.file("sound.mp4");
    ASSERT_EQ(write_timed(path, clip_with_sound(t0, aac.frames, sound_t0, frame_us), aac.config), 0);

    const MovieBoxes m = read_movie(path);
    const TrackBoxes* v = m.track("vide");
    const TrackBoxes* a = m.track("soun");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->stts, (std::vector<std::pair<uint32_t, uint32_t>>{{30, 1200}}));
    ASSERT_EQ(a->edits.size(), 1u);
    EXPECT_EQ(a->edits[0].media_time, aac.priming);
    EXPECT_EQ(a->edits[0].duration, 1200u) << "shown for the pictures' time";
    EXPECT_EQ(a->sizes.size(), aac.frames.size()) << "the frames are all in the file";
    EXPECT_EQ(a->config, aac.config);
    EXPECT_EQ(a->channels, channels);

    const auto probe = ffprobeStreams(path);
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[1].text("codec_type"), "audio");
    EXPECT_EQ(probe[1].text("codec_name"), "aac");
    EXPECT_EQ(probe[1].number("sample_rate"), rate);
    EXPECT_EQ(probe[1].number("channels"), channels);
    EXPECT_NEAR(probe[0].number("duration"), 1.2, 0.001);
    EXPECT_NEAR(probe[1].number("duration"), 1.2, 0.001);
    // The frames shown: the priming one and those of the pictures' time.
    EXPECT_GE(probe[1].number("nb_read_packets"), 1 + std::floor(1.2 * rate / aac.frame_samples));

    const Decoded d = decode_sound(path);
    ASSERT_EQ(d.rate, rate);
    EXPECT_NEAR(d.start, 0, 0.001);
    const auto onset = tone_onset(d);
    ASSERT_TRUE(onset);
    EXPECT_NEAR(*onset, 0, 0.015) << "the tone starts with the first picture";
}

INSTANTIATE_TEST_SUITE_P(Mp4Sound, SoundRates,
                         ::testing::Values(std::pair{8000, 1}, std::pair{16000, 1}, std::pair{48000, 2}));

// Sound that begins after the first picture starts after an empty edit; sound that began before it
// is cut at it. Either way the tone is heard when the stream played it.
TEST(Mp4Sound, SoundStartingBeforeOrAfterThePicturesKeepsItsPlace) {
    const AacClip aac = encode_aac(16000, 1, 2.0);
    const int64_t frame_us = int64_t(aac.frame_samples) * 1000000 / 16000;
    const int64_t priming_us = int64_t(aac.priming) * 1000000 / 16000;
    const int64_t t0 = 1000000;
    struct Case {
        const char* what;
        int64_t tone_at; // µs from the first picture
    };
    for (const Case c : {Case{"300 ms after", 300000}, Case{"500 ms before", -500000}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("s.mp4");
        const int64_t sound_t0 = t0 + c.tone_at - priming_us;
        ASSERT_EQ(write_timed(path, clip_with_sound(t0, aac.frames, sound_t0, frame_us), aac.config), 0);
        const MovieBoxes m = read_movie(path);
        const TrackBoxes* a = m.track("soun");
        ASSERT_TRUE(a);
        ASSERT_FALSE(a->edits.empty());
        const Decoded d = decode_sound(path);
        if (c.tone_at > 0) {
            ASSERT_EQ(a->edits.size(), 2u);
            EXPECT_EQ(a->edits[0].media_time, -1);
            EXPECT_NEAR(double(a->edits[0].duration), double(sound_t0 - t0) / 1000, 1);
            EXPECT_EQ(a->edits[1].media_time, 0);
            const auto onset = tone_onset(d);
            ASSERT_TRUE(onset);
            EXPECT_NEAR(*onset, c.tone_at / 1e6, 0.015);
        } else {
            // Frames that end before the first picture are not kept but for the last of them (the
            // decoder starts from it); the edit list skips it and the part before the picture.
            ASSERT_EQ(a->edits.size(), 1u);
            EXPECT_GE(a->edits[0].media_time, aac.frame_samples);
            EXPECT_LT(a->edits[0].media_time, 2 * aac.frame_samples);
            const int64_t cut = (t0 - sound_t0) / frame_us - 1;
            EXPECT_EQ(a->sizes.size(), aac.frames.size() - size_t(cut));
            EXPECT_NEAR(d.start, 0, 0.001);
            // The tone plays from the start.
            const auto onset = tone_onset(d);
            ASSERT_TRUE(onset);
            EXPECT_NEAR(*onset, 0, 0.006);
        }
        const auto probe = ffprobeStreams(path);
        ASSERT_EQ(probe.size(), 2u);
        EXPECT_EQ(probe[1].text("codec_name"), "aac");
    }
}

// Times as streams bring them: gaps stay gaps, frames that share a packet's time follow one
// another, a clock that jumps or runs backwards goes on where the track was.
TEST(Mp4Sound, FrameDurationsFollowTheStreamsTimes) {
    const int64_t f = 128000; // one frame at 8 kHz
    struct Case {
        const char* what;
        std::vector<int64_t> times;
        std::vector<std::pair<uint32_t, uint32_t>> stts;
    };
    const Case cases[] = {
        {"steady", {0, f, 2 * f, 3 * f}, {{4, 1024}}},
        {"three frames lost", {0, f, 5 * f, 6 * f}, {{1, 1024}, {1, 4096}, {2, 1024}}},
        {"two frames a packet", {0, 0, 2 * f, 2 * f, 4 * f}, {{5, 1024}}},
        {"a little late", {0, f + 30000, 2 * f}, {{3, 1024}}},
        {"the clock jumps an hour", {0, f, 3600000000, 3600000000 + f}, {{4, 1024}}},
        {"the clock runs back", {0, f, 2 * f, 0, f}, {{5, 1024}}},
        {"times not known", {0, -1, -1, 3 * f}, {{4, 1024}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Timed> items;
        for (int i = 0; i < 60; ++i) items.push_back({tiny_picture(i == 0), i * 40000, false});
        for (int64_t t : c.times) items.push_back({Bytes(50, 0x21), t, true});
        TempDir dir;
        const std::string path = dir.file("t.mp4");
        ASSERT_EQ(write_timed(path, items, kLc8kMono), 0);
        const MovieBoxes m = read_movie(path);
        const TrackBoxes* a = m.track("soun");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->stts, c.stts);
    }
}

// Pictures last until the next one's time, so a stream whose rate wanders keeps its clock; a jump
// of the clock, or a time that runs backwards, lasts one frame at the set rate.
TEST(Mp4Sound, PictureDurationsFollowTheStreamsTimes) {
    struct Case {
        const char* what;
        std::vector<int64_t> times;
        std::vector<std::pair<uint32_t, uint32_t>> stts;
    };
    const Case cases[] = {
        {"25 a second", {0, 40000, 80000, 120000}, {{4, 1200}}},
        {"29.97 a second", {0, 33367, 66733, 100100}, {{4, 1001}}},
        {"one late", {0, 40000, 90000, 120000}, {{1, 1200}, {1, 1500}, {2, 900}}},
        {"the clock jumps", {0, 40000, 600000000, 600040000}, {{4, 1200}}},
        {"the clock runs back", {5000000, 5040000, 1000000, 1040000}, {{4, 1200}}},
        {"times not known", {0, -1, 80000}, {{3, 1200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Timed> items;
        for (size_t i = 0; i < c.times.size(); ++i) items.push_back({tiny_picture(i == 0), c.times[i], false});
        TempDir dir;
        const std::string path = dir.file("v.mp4");
        ASSERT_EQ(write_timed(path, items, {}), 0);
        const MovieBoxes m = read_movie(path);
        ASSERT_EQ(m.tracks.size(), 1u) << "no sound track without sound";
        EXPECT_EQ(m.tracks[0].stts, c.stts);
    }
}

// Read front to back, the file brings sound and pictures of about the same time together: the
// sound goes in chunks of at least half a second, each before the first picture after it.
TEST(Mp4Sound, SoundIsInterleavedWithThePicturesByTime) {
    std::vector<Timed> items;
    const int64_t f = 64000; // 1024 samples at 16 kHz
    for (int i = 0; i < 125; ++i) { // five seconds of pictures, sound arriving with them
        const int64_t tv = i * 40000;
        items.push_back({tiny_picture(i % 25 == 0), tv, false});
        for (int64_t ta = (tv + f - 1) / f * f; ta < tv + 40000; ta += f) items.push_back({Bytes(60, 0x33), ta, true});
    }
    TempDir dir;
    const std::string path = dir.file("i.mp4");
    ASSERT_EQ(write_timed(path, items, kLc16kMono), 0);
    const MovieBoxes m = read_movie(path);
    const TrackBoxes* v = m.track("vide");
    const TrackBoxes* a = m.track("soun");
    ASSERT_TRUE(v && a);
    EXPECT_GE(a->sizes.size(), 78u);
    // Chunks of the sound: several, each of at least half a second (but the last).
    EXPECT_GE(a->chunk_offsets.size(), 6u);
    EXPECT_LE(a->chunk_offsets.size(), 10u);
    // In file order, nothing comes more than a chunk (plus a picture) after what follows it in time.
    struct Item {
        uint64_t offset;
        double time;
    };
    std::vector<Item> order;
    for (size_t i = 0; i < v->offsets.size(); ++i) order.push_back({v->offsets[i], double(v->times[i]) / v->timescale});
    for (size_t i = 0; i < a->offsets.size(); ++i) order.push_back({a->offsets[i], double(a->times[i]) / a->timescale});
    std::sort(order.begin(), order.end(), [](const Item& x, const Item& y) { return x.offset < y.offset; });
    double latest = 0;
    for (const auto& it : order) {
        EXPECT_GE(it.time, latest - 0.55) << "at offset " << it.offset;
        latest = std::max(latest, it.time);
    }
}

// Sound that arrives before the first picture waits for it, within its bounds (the oldest goes);
// without any picture the file has no sound track.
TEST(Mp4Sound, SoundBeforeThePicturesWaitsWithinItsBounds) {
    const int64_t f = 128000;
    {
        // More frames than may wait, all of them after the first picture's time.
        const size_t n = mp4w::kMaxPendingSoundFrames + 76;
        std::vector<Timed> items;
        for (size_t i = 0; i < n; ++i) items.push_back({Bytes(20, 0x44), int64_t(i) * f, true});
        items.push_back({tiny_picture(true), 0, false});
        items.push_back({tiny_picture(false), 40000, false});
        TempDir dir;
        const std::string path = dir.file("w.mp4");
        ASSERT_EQ(write_timed(path, items, kLc8kMono), 0);
        const MovieBoxes m = read_movie(path);
        const TrackBoxes* a = m.track("soun");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->sizes.size(), mp4w::kMaxPendingSoundFrames);
        ASSERT_EQ(a->edits.size(), 2u);
        EXPECT_EQ(a->edits[0].duration, 76u * 128u) << "the newest frames are kept, in their place";
    }
    {
        std::vector<Timed> items;
        for (int i = 0; i < 10; ++i) items.push_back({Bytes(20, 0x44), i * f, true});
        TempDir dir;
        const std::string path = dir.file("none.mp4");
        ASSERT_EQ(write_timed(path, items, kLc8kMono), 0);
        const MovieBoxes m = read_movie(path);
        EXPECT_EQ(m.tracks.size(), 1u);
        ASSERT_EQ(ffprobeStreams(path).size(), 1u);
    }
}

// Large files: the sound's chunks spill into further mdat boxes and 64-bit offsets like the
// pictures, and readers still find every frame.
TEST(Mp4Sound, SoundSpillsIntoFurtherMdatBoxesAnd64BitOffsets) {
    const AacClip aac = encode_aac(8000, 1, 1.0);
    size_t biggest = 0;
    for (const auto& fr : clip())
        for (const auto& n : split_nals(fr.bytes)) biggest = std::max(biggest, n.bytes.size());
    mp4w::Limits l;
    l.max_unit = biggest;
    l.mdat_limit = biggest + 12 + 500;
    l.offset32_limit = 4000;
    l.io_buffer = 1024;
    TempDir dir;
    const std::string path = dir.file("big.mp4");
    ASSERT_EQ(write_timed(path, clip_with_sound(0, aac.frames, 0, 128000), aac.config, &l), 0);
    const MovieBoxes m = read_movie(path);
    EXPECT_GT(m.mdats.size(), 2u);
    const TrackBoxes* a = m.track("soun");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sizes.size(), aac.frames.size());
    const auto probe = ffprobeStreams(path);
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[1].number("nb_read_frames"), double(aac.frames.size()));
    EXPECT_EQ(probe[0].number("nb_read_frames"), double(clip().size()));
}

TEST(Mp4Sound, OperationsCheckTheirInput) {
    Slot s;
    TempDir dir;
    const Bytes frame(100, 0x21);
    EXPECT_EQ(s.w.SetAudioFormat(s.slot, kLc8kMono, 0), -1) << "no file";
    ASSERT_EQ(s.w.StartWrit(s.slot, dir.file("a.mp4")), 0);
    // No sound track: sound is ignored.
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, frame.data(), int64_t(frame.size()), 0), 0);
    EXPECT_EQ(s.w.SetAudioFormat(s.slot, {0x16, 0x88}, 0), -1) << "reserved frequency";
    EXPECT_EQ(s.w.SetAudioFormat(s.slot, {0x12, 0x00}, 0), -1) << "no channel count anywhere";
    EXPECT_EQ(s.w.SetAudioFormat(s.slot, Bytes(mp4w::kMaxSoundConfig + 1, 0x12), 0), -1) << "too long";
    ASSERT_EQ(s.w.SetAudioFormat(s.slot, kLc8kMono, 0), 0);
    EXPECT_EQ(s.w.SetAudioFormat(s.slot, kLc8kMono, 0), -1) << "set already";
    const Bytes big(size_t(mp4w::kMaxSoundFrame) + 1, 0x21);
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, big.data(), int64_t(big.size()), 0), -1);
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, frame.data(), 0, 0), -1);
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, nullptr, 10, 0), -1);
    const Bytes p = tiny_picture(true);
    ASSERT_EQ(s.w.InsertVideoFrame(s.slot, p.data(), int64_t(p.size()), 0), 0);
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, frame.data(), int64_t(frame.size()), 0), 0);
    // A time no clock can count is a time not known.
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, frame.data(), int64_t(frame.size()), INT64_MAX), 0);
    ASSERT_EQ(s.w.InsertVideoFrame(s.slot, p.data(), int64_t(p.size()), INT64_MAX), 0);
    ASSERT_EQ(s.w.Stop(s.slot), 0);
    EXPECT_EQ(mp4w::sound_sample_count(s.slot), 2);
    EXPECT_EQ(s.w.InsertAudioBuffer(s.slot, frame.data(), int64_t(frame.size()), 0), 0) << "open slot: ignored";
    const MovieBoxes m = read_movie(dir.file("a.mp4"));
    const TrackBoxes* a = m.track("soun");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->stts, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1024}}));
}

// The recorder keeps the sound it is given from the recording's first picture on.
TEST(Mp4Sound, RecorderKeepsTheSoundOfItsRecording) {
    TempDir dir;
    const AacClip aac = encode_aac(8000, 1, 2.0);
    RecordManager_qxkry r(std::make_shared<kry::RecordFolder>(dir.file("Documents"), ""));
    const Bytes frame(50, 0x21);
    EXPECT_EQ(r.pushSound(frame.data(), int(frame.size()), 0), -1) << "nothing recording";
    ASSERT_EQ(r.startRecord(), 1);
    EXPECT_EQ(r.pushSound(frame.data(), int(frame.size()), 0), 0) << "no sound track yet";
    ASSERT_EQ(r.setSound(aac.config, 1), 1);
    EXPECT_EQ(r.setSound(aac.config, 1), -1);
    const int64_t t0 = 2000000, sound_t0 = t0 - 500000;
    size_t a = 0;
    for (size_t i = 0; i < clip().size(); ++i) {
        const int64_t tv = t0 + int64_t(i) * 40000;
        for (; a < aac.frames.size() && sound_t0 + int64_t(a) * 128000 <= tv; ++a)
            EXPECT_EQ(r.pushSound(aac.frames[a].data(), int(aac.frames[a].size()), sound_t0 + int64_t(a) * 128000), 1);
        const auto& f = clip()[i];
        EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), 160, 96, 25, tv), 1);
    }
    ASSERT_EQ(r.stopRecord(), 1);
    const auto probe = ffprobeStreams(r.currentFilePath());
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[1].text("codec_name"), "aac");
    // The sound before the first picture (half a second of it) is not part of the recording.
    EXPECT_NEAR(probe[1].number("duration"), 1.2, 0.13);
}

} // namespace mp4_sound_test
