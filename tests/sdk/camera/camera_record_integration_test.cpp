// Local recordings of standard cameras keep their sound: GStreamer's test cameras (tools/rtspserver)
// recorded through the SDK for a few seconds each, the files read by ffprobe and libavformat as
// outside readers: an AAC sound stream beside the video, as long as it, holding the cameras' tone.
#include "CameraRig.h"
#include "support/FfprobeStreams.h"

#include "sdk/media/mp4/RecordManager_qxkry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <filesystem>

using namespace camtest;
namespace fs = std::filesystem;

namespace {

// The level of the file's sound (RMS of the first channel over the middle of it, full scale 1) and
// the samples decoded, as libavformat and libavcodec read it.
struct SoundLevel {
    double rms = 0;
    int64_t samples = 0;
};
SoundLevel soundLevel(const std::string& path) {
    SoundLevel out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVStream* st = fmt->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->pkt_timebase = st->time_base;
        avcodec_open2(dec, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* fr = av_frame_alloc();
        std::vector<float> all;
        auto drain = [&] {
            while (avcodec_receive_frame(dec, fr) == 0) {
                const auto* s = reinterpret_cast<const float*>(fr->extended_data[0]);
                all.insert(all.end(), s, s + fr->nb_samples);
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
        out.samples = int64_t(all.size());
        double sum = 0;
        const size_t from = all.size() / 4, to = all.size() * 3 / 4;
        for (size_t i = from; i < to; ++i) sum += double(all[i]) * all[i];
        if (to > from) out.rms = std::sqrt(sum / double(to - from));
        av_frame_free(&fr);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }
    avformat_close_input(&fmt);
    return out;
}

class CameraRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RtspServerPeer::available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
        std::string why;
        ASSERT_TRUE(rig.start({}, &why)) << why;
    }

    // Records the playing camera for `pictures` more pictures; the file it made.
    std::string record(int dev, int pictures) {
        EXPECT_EQ(rig.mgr->devmanager_startRecord_devID(dev, 1), 1);
        const int from = rig.reports.frames;
        EXPECT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= from + pictures; }));
        rig.mgr->devmanager_stopRecord_devID(dev, 1);
        const auto files = rig.recordings();
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : files.back();
    }

    // The file holds the video and an AAC sound stream of `rate` Hz, mono, as long as the video
    // (within a sound frame and a picture), of about as many samples as its length holds, and
    // the cameras' tone (a sine at 0.3 of full scale) in it.
    static void expectSound(const std::string& file, int rate) {
        const auto streams = testsupport::ffprobeStreams(file);
        const auto* v = testsupport::firstStream(streams, "video");
        const auto* a = testsupport::firstStream(streams, "audio");
        ASSERT_TRUE(v && a) << file << ": " << streams.size() << " streams";
        EXPECT_EQ(a->text("codec_name"), "aac");
        EXPECT_EQ(a->text("codec_tag_string"), "mp4a");
        EXPECT_EQ(a->number("sample_rate"), rate);
        EXPECT_EQ(a->number("channels"), 1);
        const double video = v->number("duration"), sound = a->number("duration");
        EXPECT_GT(video, 1.5);
        EXPECT_NEAR(sound, video, 1024.0 / rate + 0.04) << "sound and pictures cover the same time";
        // 1024 samples a frame; the frames cover the sound's length (the first one partly hidden).
        EXPECT_NEAR(a->number("nb_read_frames") * 1024 / rate, sound, 2 * 1024.0 / rate);
        const SoundLevel level = soundLevel(file);
        EXPECT_NEAR(double(level.samples) / rate, sound, 2 * 1024.0 / rate);
        EXPECT_NEAR(level.rms, 0.3 / std::sqrt(2.0), 0.06) << "the tone";
    }

    CameraRig rig;
};

} // namespace

// Each test camera's sound: G.711 of either law encoded to AAC at 8 kHz, AAC kept at its 16 kHz,
// beside H.264 and H.265. The sound is recorded though nobody listens to it.
TEST_F(CameraRecordTest, RecordingsKeepTheSoundOfEachCamera) {
    struct Case {
        const char* path;
        const char* video;
        int rate;
    };
    for (const Case c : {Case{"/main", "h264", 8000}, Case{"/sub", "h264", 8000}, Case{"/hevc", "hevc", 16000},
                         Case{"/aac", "h264", 16000}}) {
        SCOPED_TRACE(c.path);
        rig.reports.reset();
        const int dev = rig.mgr->devmanager_createDevice_deviceInfo(rig.record(c.path));
        ASSERT_EQ(rig.play(dev), 1);
        const std::string file = record(dev, 75);
        ASSERT_FALSE(file.empty());
        const auto streams = testsupport::ffprobeStreams(file);
        const auto* v = testsupport::firstStream(streams, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->text("codec_name"), c.video);
        expectSound(file, c.rate);
        fs::remove(file);
        rig.mgr->devmanager_deleteDevice_devID(dev);
    }
}

// A recording that goes on while the camera's stream is opened anew (here: its sub stream, the
// same address) keeps one sound track as long as its pictures: the new stream's times go on
// from where the first stream's ended.
TEST_F(CameraRecordTest, SoundGoesOnAcrossAChangeOfStream) {
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(rig.record("/main", "/main"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_EQ(rig.mgr->devmanager_startRecord_devID(dev, 1), 1);
    // A recording starts at the stream's next key frame (one a second) while the pictures shown
    // go on: fifty pictures from the first one recorded.
    int from = rig.reports.frames;
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= from + 75; }));
    ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(dev, 1, 1), 1);
    from = rig.reports.frames;
    ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= from + 50; }));
    rig.mgr->devmanager_stopRecord_devID(dev, 1);
    const auto files = rig.recordings();
    ASSERT_EQ(files.size(), 1u);
    expectSound(files[0], 8000);
    const auto streams = testsupport::ffprobeStreams(files[0]);
    const auto* v = testsupport::firstStream(streams, "video");
    ASSERT_TRUE(v);
    EXPECT_GT(v->number("duration"), 3.5);
}

// A recording across switches between the main stream (320x240, its parameter sets in the stream)
// and the sub stream (160x120, its parameter sets in the description only): each stream's pictures
// go into a file of their own, since one file's sample entry can't describe both, and every picture
// of each file decodes without an error at its stream's size, beside its sound.
TEST_F(CameraRecordTest, ASwitchToAStreamOfAnotherSizeGoesOnInANewFile) {
    const int dev = rig.mgr->devmanager_createDevice_deviceInfo(rig.record("/main", "/sub"));
    ASSERT_EQ(rig.play(dev), 1);
    ASSERT_EQ(rig.mgr->devmanager_startRecord_devID(dev, 1), 1);
    for (const int sub : {1, 0, -1}) {
        // The recording starts at the stream's next key frame (one a second) while the pictures
        // shown go on; after a switch, both wait for the new stream's first one.
        const int from = rig.reports.frames;
        const int pictures = sub == 1 ? 85 : 60;
        ASSERT_TRUE(rig.reports.waitFor([&] { return rig.reports.frames >= from + pictures; }));
        if (sub >= 0) {
            ASSERT_EQ(rig.mgr->devmanager_requestVideoFromDevice_devID(dev, 1, sub), 1);
        }
    }
    rig.mgr->devmanager_stopRecord_devID(dev, 1);
    const auto files = rig.recordings();
    using Size = std::pair<int, int>;
    const std::vector<std::vector<Size>> expected = {{{320, 240}}, {{160, 120}}, {{320, 240}}};
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        const auto decoded = testsupport::decodeVideo(files[k]);
        ASSERT_TRUE(decoded.ran);
        EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.size() << " errors, the first: " << decoded.errors.front();
        const auto streams = testsupport::ffprobeStreams(files[k]);
        const auto* v = testsupport::firstStream(streams, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ(double(decoded.sizes.size()), v->number("nb_read_packets")) << "every picture decodes";
        EXPECT_GE(decoded.sizes.size(), 40u);
        if (k < expected.size()) {
            EXPECT_EQ(decoded.sizeRuns(), expected[k]);
        }
        expectSound(files[k], 8000);
    }
    EXPECT_EQ(files.size(), expected.size());
}
