// H.265 recordings: the writer's `hvc1` files against libavformat/libavcodec and the ffprobe
// program, the recorder's key frames for H.265, and the parameter-set readers against clips made
// by libx264 and libx265 at test time.
#include "sdk/media/mp4/Mp4Write.h"
#include "sdk/media/mp4/Mp4Writer.h"
#include "sdk/media/mp4/ParameterSets.h"
#include "sdk/base/RecordFolder.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"

#include "mp4_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mp4test;
namespace fs = std::filesystem;

namespace {

ClipOptions hevcOptions(int w = 160, int h = 96) {
    ClipOptions o;
    o.hevc = true;
    o.width = w;
    o.height = h;
    return o;
}

const std::vector<Frame>& hevcClip() {
    static const std::vector<Frame> c = encode_clip(hevcOptions());
    return c;
}

int hevcType(const Nal& n) { return n.bytes.empty() ? -1 : (n.bytes[0] >> 1) & 0x3F; }

// The first unit of that type in the clip.
std::vector<uint8_t> firstUnit(const std::vector<Frame>& clip, bool hevc, int type) {
    for (const auto& f : clip)
        for (const auto& n : split_nals(f.bytes))
            if ((hevc ? hevcType(n) : n.type()) == type) return n.bytes;
    return {};
}

int64_t writeHevc(const std::string& path, const std::vector<Frame>& frames, int fps = 25) {
    Mp4Write w;
    const int64_t slot = w.Instance();
    EXPECT_GE(slot, 0);
    EXPECT_EQ(w.SetVideoCodec(slot, 1), 0);
    EXPECT_EQ(w.StartWrit(slot, path), 0);
    EXPECT_EQ(w.SetVideoCodec(slot, 0), -1) << "the codec can't change while a file is written";
    EXPECT_EQ(w.SetVideoFrameRate(slot, fps), 0);
    EXPECT_EQ(w.SetVideoSize(slot, 160, 96), 0);
    for (const auto& f : frames) EXPECT_EQ(w.InsertVideoBuffer(slot, f.bytes.data(), int64_t(f.bytes.size())), 0);
    const int64_t r = w.Stop(slot);
    w.ReleaseInstance(slot);
    return r;
}

size_t keyCount(const std::vector<Frame>& frames) {
    size_t n = 0;
    for (const auto& f : frames) n += f.key ? 1 : 0;
    return n;
}

} // namespace

TEST(HevcMp4, FileIsHvc1ThatLibavformatAndFfprobeRead) {
    ASSERT_EQ(hevcClip().size(), 30u);
    ASSERT_EQ(keyCount(hevcClip()), 3u);
    TempDir dir;
    const std::string path = dir.file("hevc.mp4");
    ASSERT_EQ(writeHevc(path, hevcClip()), 0);

    const std::string json = ffprobe_json(path);
    ASSERT_FALSE(json.empty()) << "ffprobe failed";
    EXPECT_NE(json.find("\"codec_name\": \"hevc\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"width\": 160"), std::string::npos) << json;
    EXPECT_NE(json.find("\"height\": 96"), std::string::npos) << json;
    EXPECT_NE(json.find("\"nb_read_frames\": \"30\""), std::string::npos) << json;

    // The sample entry is hvc1: the parameter sets live in hvcC only.
    const auto f = read_file(path);
    Box b;
    ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsd/hvc1", b));
    ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsd/hvc1/hvcC", b));
    EXPECT_GT(b.size, 8u + 23u);

    ProbeResult r = read_mp4(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.codec_id, 173 /* AV_CODEC_ID_HEVC */);
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.height, 96);
    EXPECT_EQ(r.packets, 30);
    EXPECT_EQ(r.key_packets, 3);
    EXPECT_NEAR(r.duration_s, 30.0 / 25, 0.01);
    const auto want = decode_annexb(hevcClip(), true);
    ASSERT_EQ(want.size(), 30u);
    EXPECT_TRUE(r.pictures == want) << "decoded pictures differ from the pushed stream";
}

TEST(HevcMp4, MissingParameterSetsLeaveHvcCEmptyAndTheFileReadable) {
    std::vector<Frame> noVps;
    for (const auto& f : hevcClip()) {
        auto nals = split_nals(f.bytes);
        std::erase_if(nals, [](const Nal& n) { return hevcType(n) == 32; });
        noVps.push_back(Frame{join_nals(nals, 4), f.key});
    }
    TempDir dir;
    const std::string path = dir.file("novps.mp4");
    ASSERT_EQ(writeHevc(path, noVps), 0);
    const auto f = read_file(path);
    Box b;
    ASSERT_TRUE(find_box(f, "moov/trak/mdia/minf/stbl/stsd/hvc1/hvcC", b));
    EXPECT_EQ(b.size, 8u);
    EXPECT_TRUE(read_mp4(path, false).opened);
}

class HevcRecorderTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::shared_ptr<kry::RecordFolder> folder = std::make_shared<kry::RecordFolder>(dir.file("Documents"), "");
};

// The recorder of a camera's H.265 stream begins at the first random access picture, and what it
// keeps decodes as the stream did from there.
TEST_F(HevcRecorderTest, RecordingBeginsAtTheFirstKeyFrame) {
    RecordManager_qxkry r(folder);
    ASSERT_EQ(r.startRecord(1), 1);
    const auto& clip = hevcClip();
    ASSERT_TRUE(clip[10].key);
    for (size_t i = 3; i < clip.size(); ++i)
        EXPECT_EQ(r.pushData(clip[i].bytes.data(), int(clip[i].bytes.size()), 160, 96, 25), i < 10 ? 0 : 1) << i;
    ASSERT_EQ(r.stopRecord(), 1);
    const std::vector<Frame> tail(clip.begin() + 10, clip.end());
    ProbeResult p = read_mp4(r.currentFilePath());
    EXPECT_EQ(p.codec_id, 173);
    EXPECT_EQ(p.packets, int64_t(tail.size()));
    EXPECT_TRUE(p.pictures == decode_annexb(tail, true));

    // The same recorder records H.264 next, as an avc1 file.
    const auto h264 = encode_clip(ClipOptions{});
    ASSERT_EQ(r.startRecord(0), 1);
    for (const auto& f : h264) EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), 160, 96, 25), 1);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(read_mp4(r.currentFilePath(), false).codec_id, 27);
}

// Stopped before its first key frame, an H.265 recording is a movie with a video track and no
// frame, which the screens know as an empty recording (and remove), as they do an H.264 one.
TEST_F(HevcRecorderTest, StoppedBeforeTheFirstKeyFrameIsAnEmptyMovie) {
    RecordManager_qxkry r(folder);
    ASSERT_EQ(r.startRecord(1), 1);
    const auto& clip = hevcClip();
    for (size_t i = 1; i < 10; ++i)
        EXPECT_EQ(r.pushData(clip[i].bytes.data(), int(clip[i].bytes.size()), 160, 96, 25), 0) << i;
    EXPECT_EQ(r.stopRecord(), 1);
    const ProbeResult p = read_mp4(r.currentFilePath(), false);
    EXPECT_TRUE(p.opened);
    EXPECT_EQ(p.streams, 1);
    EXPECT_EQ(p.packets, 0);
}

TEST(ParameterSets, PictureSizeOfClipsOfEitherCodec) {
    struct Case {
        int w, h;
        bool hevc;
    };
    // Sizes that are not whole blocks exercise the cropping of either codec.
    for (const Case c : {Case{160, 96, false}, Case{162, 98, false}, Case{320, 180, false}, Case{160, 96, true},
                         Case{162, 98, true}, Case{320, 180, true}}) {
        ClipOptions o;
        o.width = c.w;
        o.height = c.h;
        o.frames = 1;
        o.hevc = c.hevc;
        const auto clip = encode_clip(o);
        const auto sps = firstUnit(clip, c.hevc, c.hevc ? 33 : 7);
        ASSERT_FALSE(sps.empty());
        if (c.hevc) {
            const auto info = mp4w::hevc_sps_info(sps.data(), sps.size());
            ASSERT_TRUE(info) << c.w << "x" << c.h;
            EXPECT_EQ(info->size.width, c.w);
            EXPECT_EQ(info->size.height, c.h);
            EXPECT_EQ(info->profile_idc, 1) << "Main";
            EXPECT_EQ(info->chroma_format_idc, 1);
            EXPECT_EQ(info->bit_depth_luma_minus8, 0);
            EXPECT_TRUE(info->profile_compatibility & (1u << 30)) << "compatible with Main";
            EXPECT_FALSE(mp4w::h264_picture_size(sps.data(), sps.size())) << "not an H.264 SPS";
        } else {
            const auto size = mp4w::h264_picture_size(sps.data(), sps.size());
            ASSERT_TRUE(size) << c.w << "x" << c.h;
            EXPECT_EQ(size->width, c.w);
            EXPECT_EQ(size->height, c.h);
            EXPECT_FALSE(mp4w::hevc_sps_info(sps.data(), sps.size())) << "not an H.265 SPS";
        }
    }
}

// A unit cut short anywhere, or filled with ones, is answered with nothing, read within its bytes.
TEST(ParameterSets, ShortAndMalformedUnitsAnswerNothing) {
    const auto h264 = firstUnit(encode_clip(ClipOptions{}), false, 7);
    const auto hevc = firstUnit(hevcClip(), true, 33);
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(hevc.empty());
    // Exact lengths, so that AddressSanitizer sees a read past the unit.
    for (size_t n = 0; n < h264.size(); ++n) {
        std::vector<uint8_t> cut(h264.begin(), h264.begin() + long(n));
        const auto size = mp4w::h264_picture_size(cut.data(), cut.size());
        if (n < 5) {
            EXPECT_FALSE(size) << n;
        }
        if (size) {
            EXPECT_EQ(size->width, 160) << n; // whatever it answers is right
        }
    }
    for (size_t n = 0; n < hevc.size(); ++n) {
        std::vector<uint8_t> cut(hevc.begin(), hevc.begin() + long(n));
        const auto info = mp4w::hevc_sps_info(cut.data(), cut.size());
        if (n < 16) {
            EXPECT_FALSE(info) << n;
        }
        if (info) {
            EXPECT_EQ(info->size.width, 160) << n;
        }
    }
    // Exp-Golomb numbers of more than 32 bits.
    std::vector<uint8_t> zeros(64, 0);
    zeros[0] = 0x67;
    zeros[1] = 66;
    EXPECT_FALSE(mp4w::h264_picture_size(zeros.data(), zeros.size()));
    zeros[0] = 0x42;
    zeros[1] = 0x01;
    EXPECT_FALSE(mp4w::hevc_sps_info(zeros.data(), zeros.size()));
    // Eight sub-layers, one more than there may be.
    std::vector<uint8_t> ones(64, 0xFF);
    ones[0] = 0x42;
    ones[1] = 0x01;
    EXPECT_FALSE(mp4w::hevc_sps_info(ones.data(), ones.size()));
    EXPECT_FALSE(mp4w::h264_picture_size(nullptr, 10));
}
