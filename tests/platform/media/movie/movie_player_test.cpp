// The movie player on MP4 files written by our own recorder from a clip that libx264 encodes here.
#include "platform/media/MoviePlayer.h"
#include "platform/media/MovieProbe.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Make.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using media::MoviePlayer;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 160, kH = 96, kFps = 25;

// Frame i: black, with a white 16x16 block whose left edge is at x = 8 + 4 i.
int blockX(int i) { return 8 + 4 * i; }

// Encodes `frames` pictures of the moving-block clip with libx264 and returns each packet's bytes
// in output order. It returns an empty list when the encoder is missing or cannot be opened.
// record() expects exactly one packet per picture and fails the test on any other count.
std::vector<std::vector<uint8_t>> encodeClip(int frames) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kW;
    c->height = kH;
    // With a time base of 1/25, pts i is frame i's time. For example, frame 15 is at 0.6 s and
    // frame 24 at 0.96 s, the times the seek and end checks below expect.
    c->time_base = {1, kFps};
    c->framerate = {kFps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // A keyframe comes at most every 10 frames, so seek targets such as frames 15 and 23 lie
    // between keyframes rather than on them.
    c->gop_size = 10;
    // With no B-frames, packets leave the encoder in display order, so the packet order is the
    // frame order the recorder is fed.
    c->max_b_frames = 0;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // repeat-headers makes x264 put its stream headers in every keyframe packet. The recorder gets
    // only packet bytes, sizes and dimensions, never the codec context's extradata.
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = kW;
    f->height = kH;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    // Pulls every packet the encoder has ready. Each one is copied out before av_packet_unref
    // releases its buffer for the next receive.
    auto drain = [&] {
        while (avcodec_receive_packet(c, p) == 0) {
            out.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(f);
        // Luma is video-range black (16) with a 235 block on rows 40 to 55, starting at column
        // blockX(i). Row 48, which blockIn scans, crosses the block's middle.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                f->data[0][y * f->linesize[0] + x] = (x >= blockX(i) && x < blockX(i) + 16 && y >= 40 && y < 56) ? 235 : 16;
        // Chroma planes are half size in 4:2:0, and 128 in both makes every pixel grey, so only
        // the block stands out.
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x)
                f->data[1][y * f->linesize[1] + x] = f->data[2][y * f->linesize[2] + x] = 128;
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    // A null frame starts the encoder's flush, and the drain that follows collects whatever
    // packets were still held back.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// A file of flat grey raw pictures (Matroska), one at each of these times in milliseconds, as a
// damaged or hostile file may carry them; false when it could not be written.
bool writeTimedPictures(const std::string& path, const std::vector<int64_t>& ms) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0)
        return false;
    AVStream* st = avformat_new_stream(out, nullptr);
    // A millisecond time base lets the given times go in as pts unchanged.
    st->time_base = {1, 1000};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    st->codecpar->format = AV_PIX_FMT_YUV420P;
    st->codecpar->width = kW;
    st->codecpar->height = kH;
    st->codecpar->codec_tag = avcodec_pix_fmt_to_codec_tag(AV_PIX_FMT_YUV420P);
    // avio_open must succeed before the header is written; the && skips the header when it fails.
    bool ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kW, kH, 1);
    for (size_t i = 0; ok && i < ms.size(); ++i) {
        AVPacket* p = av_packet_alloc();
        ok = av_new_packet(p, size) == 0;
        if (ok) {
            // Each picture gets its own flat value (40, 80, 120, 160 for four), so successive
            // pictures differ.
            std::memset(p->data, int(40 + 40 * i), size_t(size));
            // Rescaling into st->time_base keeps each time right even if writing the header
            // changed the stream's time base.
            p->pts = p->dts = av_rescale_q(ms[i], {1, 1000}, st->time_base);
            p->duration = av_rescale_q(40, {1, 1000}, st->time_base);
            p->flags = AV_PKT_FLAG_KEY;
            ok = av_interleaved_write_frame(out, p) == 0;
        }
        av_packet_free(&p);
    }
    // The trailer is written only when every packet went in; the output file and context are
    // released either way.
    ok = ok && av_write_trailer(out) == 0;
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

class MoviePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place and creates the directory, which is why tmpl is a
        // writable array. Each test gets a fresh directory.
        char tmpl[] = "/tmp/kry-movie-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        // Lets pending main-loop work finish before the directory and the files the players read
        // are removed.
        rt::RunLoop::main().runUntilIdle();
        rt::Files::removeRecursive(dir);
    }
    // A recording of `frames` pictures made by the recorder the live view uses.
    std::string record(int frames) {
        RecordManager_qxkry rec(std::make_shared<kry::RecordFolder>(dir, ""));
        EXPECT_EQ(rec.startRecord(), 1);
        auto clip = encodeClip(frames);
        EXPECT_EQ(int(clip.size()), frames) << "libx264 is needed for this test";
        for (auto& f : clip)
            EXPECT_EQ(rec.pushData(f.data(), int(f.size()), kW, kH, kFps), 1);
        EXPECT_EQ(rec.stopRecord(), 1);
        return rec.currentFilePath();
    }
    // Stops after 30 s. Tests assert the result, so a player that never reaches the condition
    // fails the test instead of hanging it.
    bool runUntil(const std::function<bool()>& pred) { return rt::RunLoop::main().runUntil(pred, 30s); }

    std::string dir;
};

// Where the white block of a shown picture is (its left edge), -1 when none.
int blockIn(const rt::Image& img) {
    // Scans row 48 from the left; the first column with red above 128 is the block's left edge.
    // For frame 24 that is column 104.
    for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, 48).r > 128)
            return x;
    return -1;
}

} // namespace

TEST_F(MoviePlayerTest, PlaysEveryFrameIntoAnImageViewAndEnds) {
    const std::string path = record(25);
    auto view = ui::make<ui::ImageView>();
    auto player = MoviePlayer::create();
    bool ended = false, framesOnMain = true;
    double lastTime = -1;
    bool inOrder = true;
    player->onFrame = [&](const rt::Image& img, double t) {
        framesOnMain = framesOnMain && rt::RunLoop::isMainThread();
        inOrder = inOrder && t > lastTime;
        lastTime = t;
        view->setImage(img);
    };
    player->onEnd = [&] { ended = true; };
    std::string error;
    ASSERT_TRUE(player->open(path, &error)) << error;
    EXPECT_EQ(player->width(), kW);
    EXPECT_EQ(player->height(), kH);
    EXPECT_EQ(player->frameCount(), 25);
    EXPECT_NEAR(player->duration(), 1.0, 0.05);
    EXPECT_EQ(player->state(), MoviePlayer::State::Playing);
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(player->state(), MoviePlayer::State::Ended);
    EXPECT_EQ(player->framesDecoded(), 25);
    // A player may skip pictures to keep time, so only between 1 and 25 of the 25 decoded pictures
    // need to have been shown.
    EXPECT_GE(player->framesShown(), 1);
    EXPECT_LE(player->framesShown(), 25);
    EXPECT_TRUE(framesOnMain);
    EXPECT_TRUE(inOrder);
    EXPECT_NEAR(player->currentPlaybackTime(), 24.0 / kFps, 0.01);
    ASSERT_FALSE(view->image().empty());
    EXPECT_EQ(view->image().pixels().width(), kW);
    // blockX(24) is 104. The tolerance of 2 allows for the encoder blurring the block's edge.
    EXPECT_NEAR(blockIn(view->image().pixels()), blockX(24), 2) << "the last picture is shown at the end";
}

TEST_F(MoviePlayerTest, SeekShowsThePictureOfThatTimeWhilePaused) {
    const std::string path = record(25);
    auto player = MoviePlayer::create();
    // Set before open, so open leaves the player Paused; only the first picture is expected.
    player->shouldAutoplay = false;
    rt::Image shown;
    double shownAt = -1;
    player->onFrame = [&](const rt::Image& img, double t) {
        shown = img;
        shownAt = t;
    };
    ASSERT_TRUE(player->open(path));
    EXPECT_EQ(player->state(), MoviePlayer::State::Paused);
    ASSERT_TRUE(runUntil([&] { return !shown.empty(); })) << "the first picture is shown before playing";
    EXPECT_EQ(shownAt, 0);
    EXPECT_NEAR(blockIn(shown), blockX(0), 2);

    // Seconds map to the picture showing at that time. 0.6 gives frame 15 and 0.93 gives frame 23
    // (0.92 s, the last one not later). 5.0, past the end, gives the last frame, 24. -3 gives
    // frame 0.
    struct Case {
        double seconds;
        int frame;
    } cases[] = {{0.6, 15}, {0.2, 5}, {0.93, 23}, {5.0, 24}, {-3, 0}};
    for (const auto& c : cases) {
        shownAt = -1;
        player->seek(c.seconds);
        ASSERT_TRUE(runUntil([&] { return shownAt >= 0; })) << c.seconds;
        EXPECT_NEAR(shownAt, c.frame / double(kFps), 0.001) << c.seconds;
        EXPECT_NEAR(player->currentPlaybackTime(), c.frame / double(kFps), 0.001);
        EXPECT_NEAR(blockIn(shown), blockX(c.frame), 2) << c.seconds;
        EXPECT_EQ(player->state(), MoviePlayer::State::Paused);
    }
    // Seeking does not start playing.
    rt::RunLoop::main().runUntilIdle();
    // After five seeks the count is still the one picture from open, so pictures shown by seeking
    // are not counted as decoded here.
    EXPECT_EQ(player->framesDecoded(), 1);
}

TEST_F(MoviePlayerTest, PauseHoldsThePositionAndPlayGoesOnToTheEnd) {
    const std::string path = record(25);
    auto player = MoviePlayer::create();
    bool ended = false;
    int ends = 0;
    player->onEnd = [&] {
        ended = true;
        ++ends;
    };
    ASSERT_TRUE(player->open(path));
    // Waiting for three decoded pictures makes the pause land inside the file rather than before
    // playback starts.
    ASSERT_TRUE(runUntil([&] { return player->framesDecoded() >= 3; }));
    player->pause();
    EXPECT_EQ(player->state(), MoviePlayer::State::Paused);
    rt::RunLoop::main().runUntilIdle();
    int64_t atPause = player->framesDecoded();
    double position = player->currentPlaybackTime();
    // Nothing moves while paused: let the main loop serve for a while (no frame may arrive).
    rt::RunLoop::main().runUntil([] { return false; }, 200ms);
    // One picture already on its way when pause() ran may still arrive, hence the +1 and the
    // one-frame-time slack.
    EXPECT_LE(player->framesDecoded(), atPause + 1);
    EXPECT_LE(player->currentPlaybackTime(), position + 1.0 / kFps + 1e-9);
    EXPECT_FALSE(ended);
    player->play();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(ends, 1);
    // Playing after the end starts from the beginning.
    ended = false;
    // After Ended, play() must start over. The later check of 25 decoded pictures holds only if
    // the count restarts with it.
    player->play();
    EXPECT_EQ(player->state(), MoviePlayer::State::Playing);
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(player->framesDecoded(), 25);
}

TEST_F(MoviePlayerTest, StopGoesBackToTheStartAndReopeningPlaysAgain) {
    const std::string path = record(10);
    auto player = MoviePlayer::create();
    rt::Image shown;
    double shownAt = -1;
    player->onFrame = [&](const rt::Image& img, double t) {
        shown = img;
        shownAt = t;
    };
    ASSERT_TRUE(player->open(path));
    // A shown time above 0.1 s means at least frame 3 (0.12 s) has been shown before stop.
    ASSERT_TRUE(runUntil([&] { return shownAt > 0.1; }));
    player->stop();
    EXPECT_EQ(player->state(), MoviePlayer::State::Stopped);
    ASSERT_TRUE(runUntil([&] { return shownAt == 0; }));
    EXPECT_NEAR(blockIn(shown), blockX(0), 2);
    bool ended = false;
    player->onEnd = [&] { ended = true; };
    ASSERT_TRUE(player->open(path));
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(player->framesDecoded(), 10);
    // Leaving while it plays does not hang.
    ASSERT_TRUE(player->open(path));
    // Destroying the player while it plays must not leave work that keeps runUntilIdle from
    // returning.
    player.reset();
    rt::RunLoop::main().runUntilIdle();
}

TEST_F(MoviePlayerTest, GapsInTheTimestampsAreNotWaitedOut) {
    // A jump past what a clock counts in nanoseconds (about 292 years), and one well inside it:
    // neither holds the pictures back, and the file plays to its end.
    for (int64_t gapMs : {int64_t(20000000000000), int64_t(1000000000000)}) {
        // 20000000000000 ms is 2e19 ns, past the 9.22e18 that int64 nanoseconds hold.
        // 1000000000000 ms is 1e18 ns, inside that range.
        SCOPED_TRACE(gapMs);
        const std::string path = dir + "/gap.mkv";
        ASSERT_TRUE(writeTimedPictures(path, {0, 40, gapMs, gapMs + 40}));
        auto player = MoviePlayer::create();
        bool ended = false;
        std::vector<double> times;
        player->onFrame = [&](const rt::Image&, double t) { times.push_back(t); };
        player->onEnd = [&] { ended = true; };
        std::string error;
        ASSERT_TRUE(player->open(path, &error)) << error;
        ASSERT_TRUE(runUntil([&] { return ended; }));
        EXPECT_EQ(player->framesDecoded(), 4);
        ASSERT_FALSE(times.empty());
        // The last picture's time in seconds, for example 20000000000.04 for the first gap, within
        // one second.
        EXPECT_NEAR(times.back(), double(gapMs + 40) / 1000, 1.0);
    }
}

TEST_F(MoviePlayerTest, FilesThatCannotBePlayedFailClearly) {
    std::ofstream(dir + "/junk.mp4") << "this is not a movie";
    // A file that is not a movie and a path with no file must both fail with a reason containing
    // "cannot open".
    struct Case {
        std::string path, reason;
    } cases[] = {{dir + "/junk.mp4", "cannot open"}, {dir + "/missing.mp4", "cannot open"}};
    for (const auto& c : cases) {
        auto player = MoviePlayer::create();
        std::string error;
        EXPECT_FALSE(player->open(c.path, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(player->state(), MoviePlayer::State::Failed);
        // Calls on a failed player must leave it Failed.
        player->play();
        player->seek(1);
        EXPECT_EQ(player->state(), MoviePlayer::State::Failed);
    }
}

TEST_F(MoviePlayerTest, TheProbeCountsTheFramesOfAFinishedRecordingOnly) {
    const std::string good = record(25);
    // A recording cut off before it was finished: the frames are there, the index is not.
    const auto open = std::make_shared<kry::RecordFolder>(dir + "/open", "");
    std::string unfinished;
    {
        RecordManager_qxkry rec(open);
        ASSERT_EQ(rec.startRecord(), 1);
        // Pictures are pushed without stopRecord. The file is copied while the recorder is still
        // alive, so the copy lacks whatever finishing the recording would add.
        for (auto& f : encodeClip(25)) rec.pushData(f.data(), int(f.size()), kW, kH, kFps);
        unfinished = dir + "/unfinished.mp4";
        std::filesystem::copy_file(rec.currentFilePath(), unfinished);
    }
    // A recording that received no picture at all.
    std::string empty;
    {
        // A second recorder is started and stopped at once, so its file holds no picture.
        RecordManager_qxkry rec(open);
        ASSERT_EQ(rec.startRecord(), 1);
        EXPECT_EQ(rec.stopRecord(), 1);
        empty = rec.currentFilePath();
    }
    std::ofstream(dir + "/junk.mp4") << "this is not a movie";
    // Creates a file of zero bytes.
    std::ofstream(dir + "/zero.mp4").flush();
    EXPECT_EQ(media::videoFrameCount(good), 25);
    struct Case {
        std::string path;
        bool readable;
    } cases[] = {
        {good, true},
        {unfinished, false},
        {empty, false},
        {dir + "/junk.mp4", false},
        {dir + "/zero.mp4", false},
        {dir + "/missing.mp4", false},
        {"", false},
    };
    // Readability must match each case. For unreadable ones the frame count must also be zero or
    // negative, never a count of pictures.
    for (const auto& c : cases) {
        EXPECT_EQ(media::isReadableMovie(c.path), c.readable) << c.path;
        if (!c.readable) {
            EXPECT_LE(media::videoFrameCount(c.path), 0) << c.path;
        }
    }
}
