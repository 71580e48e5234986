// The writer module against files made from libx264 clips: box-level checks of what we wrote,
// and libavformat/libavcodec (plus the ffprobe program) as an independent reader.
#include "sdk/media/mp4/Mp4Write.h"
#include "sdk/media/mp4/Mp4Writer.h"

#include "mp4_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace mp4test;
using Bytes = std::vector<uint8_t>;

namespace {

const std::vector<Frame>& clip() {
    static const std::vector<Frame> c = encode_clip(ClipOptions{});
    return c;
}

// Holds one writer slot for a test's lifetime. The destructor stops the slot only while slot_state
// reports 2 (writing), because a writing slot refuses release. It then releases the slot, so every
// test leaves the shared slot table as it found it.
struct Writer {
    Mp4Write w;
    int64_t slot;
    Writer() { slot = w.Instance(); }
    ~Writer() {
        if (mp4w::slot_state(slot) == 2) w.Stop(slot);
        w.ReleaseInstance(slot);
    }
};

// Writes frames into a file the way the recorder does; answers the stop's code.
int64_t write_frames(const std::string& path, const std::vector<Frame>& frames, int fps, int w = 160,
                     int h = 96, const mp4w::Limits* limits = nullptr) {
    // Limits go in before StartWrit, while the slot is only open. Rate and size are set after the
    // file is started. The defaults of 160x96 match the clip. Once Stop has run, the Writer
    // destructor sees a slot that is no longer writing and only releases it.
    Writer wr;
    EXPECT_GE(wr.slot, 0);
    if (limits) {
        EXPECT_EQ(mp4w::set_limits(wr.slot, *limits), 0);
    }
    EXPECT_EQ(wr.w.StartWrit(wr.slot, path), 0);
    EXPECT_EQ(wr.w.SetVideoFrameRate(wr.slot, fps), 0);
    EXPECT_EQ(wr.w.SetVideoSize(wr.slot, w, h), 0);
    for (const auto& f : frames)
        EXPECT_EQ(wr.w.InsertVideoBuffer(wr.slot, f.bytes.data(), int64_t(f.bytes.size())), 0);
    return wr.w.Stop(wr.slot);
}

// Rebuilds each frame from its split units with start codes of the given length (3 or 4), after an
// optional edit of the unit list; a null edit just re-frames the bytes. Key flags are carried over
// unchanged.
std::vector<Frame> map_nals(const std::vector<Frame>& in, int start_code_len,
                            const std::function<void(std::vector<Nal>&)>& edit) {
    std::vector<Frame> out;
    for (const auto& f : in) {
        auto nals = split_nals(f.bytes);
        if (edit) edit(nals);
        out.push_back(Frame{join_nals(nals, start_code_len), f.key});
    }
    return out;
}

// Gives the 1-based sample numbers of the key frames, as a sync-sample table lists them; key
// frames at indices 0, 10 and 20 give {1, 11, 21}.
std::vector<uint32_t> idr_numbers(const std::vector<Frame>& frames) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].key) out.push_back(uint32_t(i + 1));
    return out;
}

} // namespace

class FrameRates : public ::testing::TestWithParam<int> {};

TEST_P(FrameRates, ClipFileIsConsistentAndReadsBackAsPushed) {
    const int fps = GetParam();
    TempDir dir;
    std::string path = dir.file("clip.mp4");
    // The file is written once per parameter and then checked twice: box by box with check_file,
    // and by libavformat/libavcodec through read_mp4.
    ASSERT_EQ(write_frames(path, clip(), fps), 0);

    Parsed p = check_file(path);
    ASSERT_EQ(p.sizes.size(), clip().size()); // the last frame's unit is written at the stop too
    EXPECT_EQ(p.sync, idr_numbers(clip()));
    EXPECT_EQ(p.sync, (std::vector<uint32_t>{1, 11, 21}));
    // Media time runs at 30000 units per second, so one frame at 25 fps lasts 30000 / 25 = 1200
    // units.
    EXPECT_EQ(p.delta, uint32_t(30000 / fps));
    // Movie time is in thousandths of a second: 30 frames at 25 fps give 30 * 30000 / 25 / 30 =
    // 1200.
    EXPECT_EQ(p.mvhd_duration, uint64_t(clip().size()) * 30000 / fps / 30);
    EXPECT_EQ(p.width, 160u);
    EXPECT_EQ(p.height, 96u);
    EXPECT_EQ(p.tkhd_width, 160u);
    EXPECT_EQ(p.tkhd_height, 96u);
    EXPECT_EQ(p.mdat_count, 1);
    // avcC from the first SPS and PPS of the clip.
    auto nals = split_nals(clip()[0].bytes);
    Bytes sps, pps;
    for (auto& n : nals) {
        if (n.type() == 7 && sps.empty()) sps = n.bytes;
        if (n.type() == 8 && pps.empty()) pps = n.bytes;
    }
    ASSERT_FALSE(sps.empty());
    // Builds the expected avcC record. Version 1 comes first, then the profile, compatibility and
    // level bytes copied from SPS bytes 1 to 3. 0xFF declares 4-byte unit lengths and 0xE1 one
    // SPS. A 16-bit big-endian SPS length precedes the SPS. Then come a count of one PPS, its
    // 16-bit length and the PPS itself.
    Bytes avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.insert(avcc.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
    avcc.insert(avcc.end(), pps.begin(), pps.end());
    EXPECT_EQ(p.avcc, avcc);

    ProbeResult r = read_mp4(path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.streams, 1);
    EXPECT_EQ(r.codec_id, 27 /* AV_CODEC_ID_H264 */);
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.height, 96);
    EXPECT_EQ(r.packets, int64_t(clip().size()));
    EXPECT_EQ(r.key_packets, 3);
    EXPECT_NEAR(r.duration_s, double(clip().size()) / fps, 0.01);
    auto want = decode_annexb(clip());
    ASSERT_EQ(want.size(), clip().size());
    // The decoded pictures of the file must equal those decoded straight from the pushed Annex B
    // stream. This proves no unit was lost, reordered or altered.
    EXPECT_TRUE(r.pictures == want) << "decoded pictures differ from the pushed stream";
}

// 30000 divides evenly by each of these rates, so the expected deltas and durations are exact
// integers.
INSTANTIATE_TEST_SUITE_P(Mp4Writer, FrameRates, ::testing::Values(25, 30, 15));

TEST(Mp4Writer, FfprobeReadsTheFile) {
    TempDir dir;
    std::string path = dir.file("probe.mp4");
    ASSERT_EQ(write_frames(path, clip(), 25), 0);
    std::string json = ffprobe_json(path);
    ASSERT_FALSE(json.empty()) << "ffprobe failed";
    EXPECT_NE(json.find("\"codec_name\": \"h264\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"width\": 160"), std::string::npos) << json;
    EXPECT_NE(json.find("\"height\": 96"), std::string::npos) << json;
    EXPECT_NE(json.find("\"nb_read_frames\": \"30\""), std::string::npos) << json;
    // 30 frames at 25 fps make 1.2 seconds.
    EXPECT_NE(json.find("\"duration\": \"1.200000\""), std::string::npos) << json;
}

TEST(Mp4Writer, StopRightAfterTheFirstIFrameKeepsIt) {
    TempDir dir;
    std::string path = dir.file("one.mp4");
    // With a single frame, the writer has no following start code to end the frame's unit. The
    // test still expects one sample, so that unit must be written when the writer stops.
    ASSERT_EQ(write_frames(path, {clip()[0]}, 25), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes.size(), 1u);
    EXPECT_EQ(p.sync, (std::vector<uint32_t>{1}));
    ProbeResult r = read_mp4(path);
    auto want = decode_annexb({clip()[0]});
    ASSERT_EQ(want.size(), 1u);
    EXPECT_TRUE(r.pictures == want);
}

TEST(Mp4Writer, SeiDelimitersAndOtherUnitsNeverReachTheFile) {
    // An access unit delimiter before every frame, an extra SEI and a filler unit after the slices.
    auto frames = map_nals(clip(), 4, [](std::vector<Nal>& n) {
        // Unit types 9 (access unit delimiter), 6 (SEI) and 12 (filler), taken from the low five
        // bits of each first byte, are added around each frame's slices.
        n.insert(n.begin(), Nal{{0x09, 0xF0}});
        n.push_back(Nal{{0x06, 0x05, 0x01, 0x42, 0x80}});
        n.push_back(Nal{{0x0C, 0xFF, 0xFF, 0x80}});
    });
    TempDir dir;
    std::string path = dir.file("sei.mp4");
    ASSERT_EQ(write_frames(path, frames, 25), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes.size(), clip().size());
    for (int t : p.mdat_unit_types)
        EXPECT_TRUE(t == 1 || t == 5 || t == 7 || t == 8) << "unit type " << t;
    EXPECT_TRUE(read_mp4(path).pictures == decode_annexb(clip()));
}

TEST(Mp4Writer, ThreeByteStartCodesAreWrittenLikeFourByteOnes) {
    TempDir dir;
    std::string four = dir.file("four.mp4"), three = dir.file("three.mp4");
    ASSERT_EQ(write_frames(four, map_nals(clip(), 4, nullptr), 25), 0);
    ASSERT_EQ(write_frames(three, map_nals(clip(), 3, nullptr), 25), 0);
    // The two files must match byte for byte, so start-code length leaves no trace in the output.
    EXPECT_EQ(read_file(three), read_file(four));
    EXPECT_EQ(check_file(three).sizes.size(), clip().size());
}

// The whole clip is pushed as one concatenated stream cut into equal pieces, every piece marked
// non-key. The writer therefore has to find unit boundaries, frame boundaries and key frames from
// the bytes alone. Each result must equal the frame-aligned file byte for byte.
TEST(Mp4Writer, HowTheBytesAreCutDoesNotChangeTheFile) {
    Bytes all;
    for (const auto& f : clip())
        all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    TempDir dir;
    std::string framed = dir.file("framed.mp4");
    ASSERT_EQ(write_frames(framed, clip(), 25), 0);
    for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
        std::vector<Frame> cut;
        // std::min shortens the last piece when the stream length is not a multiple of the piece
        // size.
        for (size_t i = 0; i < all.size(); i += piece)
            cut.push_back(Frame{
                Bytes(all.begin() + long(i), all.begin() + long(std::min(all.size(), i + piece))), false});
        std::string path = dir.file("cut" + std::to_string(piece) + ".mp4");
        ASSERT_EQ(write_frames(path, cut, 25), 0);
        EXPECT_EQ(read_file(path), read_file(framed)) << "pieces of " << piece;
    }
}

TEST(Mp4Writer, MissingSpsOrPpsLeavesAvcCEmptyAndTheFileReadable) {
    // Removes every SPS (7) or every PPS (8) from the stream. Without both, no avcC is written,
    // yet every frame still becomes a sample.
    for (int drop : {7, 8}) {
        SCOPED_TRACE(drop);
        auto frames = map_nals(clip(), 4, [drop](std::vector<Nal>& n) {
            n.erase(std::remove_if(n.begin(), n.end(), [drop](const Nal& x) { return x.type() == drop; }),
                    n.end());
        });
        TempDir dir;
        std::string path = dir.file("noparam.mp4");
        ASSERT_EQ(write_frames(path, frames, 25), 0);
        Parsed p = check_file(path);
        EXPECT_TRUE(p.avcc.empty());
        EXPECT_EQ(p.sizes.size(), clip().size());
        ProbeResult r = read_mp4(path, false);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.streams, 1);
        EXPECT_EQ(r.packets, int64_t(clip().size()));
    }
}

TEST(Mp4Writer, SlicesOfOnePictureMakeOneSample) {
    ClipOptions o;
    o.slices = 4;
    o.frames = 12;
    auto frames = encode_clip(o);
    // Frame 1 must split into at least four units, otherwise the encoder ignored the slice setting
    // and the test would prove nothing.
    ASSERT_GE(split_nals(frames[1].bytes).size(), 4u) << "encoder made no slices";
    TempDir dir;
    std::string path = dir.file("slices.mp4");
    ASSERT_EQ(write_frames(path, frames, 25), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes.size(), frames.size());
    EXPECT_EQ(p.sync, idr_numbers(frames));
    ProbeResult r = read_mp4(path);
    EXPECT_EQ(r.packets, int64_t(frames.size()));
    EXPECT_TRUE(r.pictures == decode_annexb(frames));
}

// An RTP sender that repeats the parameter sets before every key-frame unit puts them between the
// slices of one picture; the picture is still one sample, so a clip keeps its length.
TEST(Mp4Writer, ParameterSetsRepeatedBetweenSlicesKeepOnePicturePerSample) {
    ClipOptions o;
    o.slices = 4;
    o.frames = 12;
    auto frames = encode_clip(o);
    std::vector<Nal> params;
    for (const auto& n : split_nals(frames[0].bytes))
        if (n.type() == 7 || n.type() == 8) params.push_back(n);
    ASSERT_EQ(params.size(), 2u);
    // Strips the encoder's own parameter sets and inserts a copy of SPS and PPS in front of every
    // IDR slice. With four slices, an IDR picture then carries parameter sets between its slices.
    auto repeated = map_nals(frames, 4, [&](std::vector<Nal>& nals) {
        std::vector<Nal> out;
        for (const auto& n : nals) {
            if (n.type() == 5) out.insert(out.end(), params.begin(), params.end());
            if (n.type() != 7 && n.type() != 8) out.push_back(n);
        }
        nals = out;
    });
    TempDir dir;
    std::string path = dir.file("repeated.mp4");
    ASSERT_EQ(write_frames(path, repeated, 25), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes.size(), frames.size());
    EXPECT_EQ(p.sync, idr_numbers(frames));
    ProbeResult r = read_mp4(path);
    EXPECT_EQ(r.packets, int64_t(frames.size()));
    EXPECT_TRUE(r.pictures == decode_annexb(frames));
}

TEST(Mp4Writer, RecordingWithoutFramesIsAValidEmptyFile) {
    TempDir dir;
    std::string path = dir.file("empty.mp4");
    // Stop still succeeds when no frame was ever pushed.
    ASSERT_EQ(write_frames(path, {}, 25), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes.size(), 0u);
    EXPECT_TRUE(p.avcc.empty());
    EXPECT_EQ(p.mvhd_duration, 0u);
    Bytes f = read_file(path);
    // The file's first box is a bare 8-byte header.
    EXPECT_EQ(be32(f, 0), 8u);
    ProbeResult r = read_mp4(path, false);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.streams, 1);
    EXPECT_EQ(r.packets, 0);
}

TEST(Mp4Writer, LargeFilesSpillIntoFurtherMdatBoxesAnd64BitOffsets) {
    // The 4 GiB limits, scaled down: every mdat box and every 32-bit offset is kept small here.
    size_t biggest = 0;
    for (const auto& f : clip())
        for (const auto& n : split_nals(f.bytes))
            biggest = std::max(biggest, n.bytes.size());
    mp4w::Limits l;
    l.max_unit = biggest;
    // Each mdat box holds the largest unit plus 12 and 500 more bytes, so the clip needs more than
    // two of them. Offsets past 4000 cannot use 32-bit chunk offsets, which forces a co64 box. The
    // 1024-byte I/O buffer makes the writer flush many times along the way.
    l.mdat_limit = biggest + 12 + 500;
    l.offset32_limit = 4000;
    l.io_buffer = 1024;
    TempDir dir;
    std::string path = dir.file("big.mp4");
    ASSERT_EQ(write_frames(path, clip(), 25, 160, 96, &l), 0);
    Parsed p = check_file(path);
    EXPECT_GT(p.mdat_count, 2);
    EXPECT_TRUE(p.co64);
    EXPECT_EQ(p.sizes.size(), clip().size());
    ProbeResult r = read_mp4(path);
    EXPECT_EQ(r.packets, int64_t(clip().size()));
    EXPECT_TRUE(r.pictures == decode_annexb(clip()));
}

TEST(Mp4Writer, OversizedUnitIsDroppedAndTheRestKept) {
    mp4w::Limits l;
    l.max_unit = 1000;
    l.mdat_limit = 100000;
    // Builds a four-byte start code followed by a non-IDR slice header (0x41 0x80) and len filler
    // bytes. Each stored sample is then 4 bytes of length prefix plus len + 2 bytes of unit.
    auto slice = [](size_t len) {
        Bytes b = {0, 0, 0, 1, 0x41, 0x80};
        b.resize(b.size() + len, 0x11);
        return b;
    };
    Writer wr;
    ASSERT_EQ(mp4w::set_limits(wr.slot, l), 0);
    TempDir dir;
    std::string path = dir.file("oversize.mp4");
    ASSERT_EQ(wr.w.StartWrit(wr.slot, path), 0);
    Bytes a = slice(100), big = slice(5000), c = slice(200);
    EXPECT_EQ(wr.w.InsertVideoBuffer(wr.slot, a.data(), int64_t(a.size())), 0);
    // The 5002-byte unit exceeds max_unit of 1000. This push reports -1, while the pushes before
    // and after it are stored normally.
    EXPECT_EQ(wr.w.InsertVideoBuffer(wr.slot, big.data(), int64_t(big.size())), -1);
    EXPECT_EQ(wr.w.InsertVideoBuffer(wr.slot, c.data(), int64_t(c.size())), 0);
    EXPECT_EQ(wr.w.Stop(wr.slot), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes, (std::vector<uint32_t>{4 + 102, 4 + 202}));
}

TEST(Mp4Writer, UnitsLargerThanAFrameBufferAreWrittenWhole) {
    // 4 MB in one slice, arriving in uneven pieces: far beyond a 1920x1080 frame's worth.
    Bytes big = {0, 0, 0, 1, 0x65, 0x88};
    for (size_t i = 0; i < 4000000; ++i)
        big.push_back(uint8_t(i % 251 + 2));
    big.insert(big.end(), {0, 0, 0, 1, 0x41, 0x80, 0x33});
    Writer wr;
    TempDir dir;
    std::string path = dir.file("bigunit.mp4");
    ASSERT_EQ(wr.w.StartWrit(wr.slot, path), 0);
    // Pieces of uneven length, the second of them three bytes that split the leading start code.
    size_t cuts[] = {0, 3, 1555200, 1555201, 3999999, big.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
        ASSERT_EQ(wr.w.InsertVideoBuffer(wr.slot, big.data() + cuts[i], int64_t(cuts[i + 1] - cuts[i])), 0);
    ASSERT_EQ(wr.w.Stop(wr.slot), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes, (std::vector<uint32_t>{4 + 4000002, 4 + 3}));
    EXPECT_EQ(p.sync, (std::vector<uint32_t>{1}));
    Bytes f = read_file(path);
    ASSERT_GE(f.size(), p.offsets[0] + p.sizes[0]);
    // Skips the start code in the source and the 4-byte length prefix in the file, and leaves out
    // the trailing unit. The big unit must then sit in the file whole and in order.
    EXPECT_TRUE(std::equal(big.begin() + 4, big.end() - 7, f.begin() + long(p.offsets[0]) + 4));
}

TEST(Mp4Writer, EmptyUnitIsReportedAndTheRestKept) {
    Writer wr;
    TempDir dir;
    std::string path = dir.file("emptyunit.mp4");
    ASSERT_EQ(wr.w.StartWrit(wr.slot, path), 0);
    // A three-byte start code directly followed by a four-byte one leaves an empty unit between
    // two 3-byte slices. The push reports -1, yet both slices are kept as 4 + 3 = 7-byte samples.
    Bytes b = {0, 0, 0, 1, 0x41, 0x80, 1, 0, 0, 1, 0, 0, 0, 1, 0x41, 0x80, 2};
    EXPECT_EQ(wr.w.InsertVideoBuffer(wr.slot, b.data(), int64_t(b.size())), -1);
    EXPECT_EQ(wr.w.Stop(wr.slot), 0);
    EXPECT_EQ(check_file(path).sizes, (std::vector<uint32_t>{7, 7}));
}

TEST(Mp4Writer, SlotsAreNotLimitedToFourAndAreReused) {
    std::vector<std::unique_ptr<Writer>> writers;
    for (int i = 0; i < 6; ++i)
        writers.push_back(std::make_unique<Writer>());
    std::vector<int64_t> slots;
    for (auto& w : writers)
        slots.push_back(w->slot);
    std::sort(slots.begin(), slots.end());
    EXPECT_GE(slots.front(), 0);
    // On the sorted list, std::unique returns the end only when all six slot numbers differ.
    EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end());
    // All six write at once.
    TempDir dir;
    for (size_t i = 0; i < writers.size(); ++i)
        ASSERT_EQ(writers[i]->w.StartWrit(writers[i]->slot, dir.file(std::to_string(i) + ".mp4")), 0);
    for (auto& w : writers)
        EXPECT_EQ(w->w.InsertVideoBuffer(w->slot, clip()[0].bytes.data(), int64_t(clip()[0].bytes.size())),
                  0);
    for (auto& w : writers)
        EXPECT_EQ(w->w.Stop(w->slot), 0);
    int64_t freed = writers[3]->slot;
    writers[3].reset();
    Mp4Write again;
    // The other five slots are still held, and a fresh Mp4Write object is handed the freed number.
    // Slot numbers therefore belong to a table shared across Mp4Write objects.
    EXPECT_EQ(again.Instance(), freed);
    EXPECT_EQ(again.ReleaseInstance(freed), 0);
}

TEST(Mp4Writer, OperationsCheckTheSlotState) {
    Mp4Write w;
    uint8_t byte = 0;
    // Walks through negative and far out-of-range slot numbers; every operation must reject them
    // with -1.
    for (int64_t bad : {int64_t(-1), int64_t(1) << 40}) {
        EXPECT_EQ(w.ReleaseInstance(bad), -1);
        EXPECT_EQ(w.StartWrit(bad, "/tmp/x.mp4"), -1);
        EXPECT_EQ(w.InsertVideoBuffer(bad, &byte, 1), -1);
        EXPECT_EQ(w.InsertAudioBuffer(bad, &byte, 1), -1);
        EXPECT_EQ(w.StartRead(bad, "/tmp/x.mp4"), -1);
        EXPECT_EQ(w.SetVideoFrameRate(bad, 25), -1);
        EXPECT_EQ(w.SetVideoSize(bad, 16, 16), -1);
        EXPECT_EQ(w.Stop(bad), -1);
    }
    int64_t s = w.Instance();
    ASSERT_GE(s, 0);
    EXPECT_EQ(w.InsertVideoBuffer(s, &byte, 1), -1); // open, not writing
    EXPECT_EQ(w.Stop(s), -1);
    // Audio data is accepted with 0 on a slot that is merely open.
    EXPECT_EQ(w.InsertAudioBuffer(s, &byte, 1), 0);
    // Rates of 0 and 30001, and sizes with a zero or a 70000-pixel side, are rejected.
    EXPECT_EQ(w.SetVideoFrameRate(s, 0), -1);
    EXPECT_EQ(w.SetVideoFrameRate(s, 30001), -1);
    EXPECT_EQ(w.SetVideoSize(s, 0, 10), -1);
    EXPECT_EQ(w.SetVideoSize(s, 70000, 10), -1);
    TempDir dir;
    ASSERT_EQ(w.StartWrit(s, dir.file("a.mp4")), 0);
    EXPECT_EQ(w.StartWrit(s, dir.file("b.mp4")), -1); // already writing
    EXPECT_EQ(w.InsertVideoBuffer(s, nullptr, 5), -1);
    EXPECT_EQ(w.InsertVideoBuffer(s, &byte, -1), -1);
    EXPECT_EQ(w.ReleaseInstance(s), -1); // a writing slot is not released
    EXPECT_EQ(w.Stop(s), 0);
    EXPECT_EQ(w.ReleaseInstance(s), 0);
    EXPECT_EQ(w.ReleaseInstance(s), -1);
    EXPECT_EQ(w.SetVideoFrameRate(s, 25), -1); // free
}

TEST(Mp4Writer, FileThatCannotBeCreatedFailsAndLeavesTheSlotOpen) {
    Writer wr;
    TempDir dir;
    // The parent directory does not exist, so the file cannot be created. The slot remains open
    // (state 1) rather than writing, and it can start again with a valid path.
    EXPECT_EQ(wr.w.StartWrit(wr.slot, dir.file("missing/x.mp4")), -1);
    EXPECT_EQ(mp4w::slot_state(wr.slot), 1);
    EXPECT_EQ(wr.w.InsertVideoBuffer(wr.slot, clip()[0].bytes.data(), int64_t(clip()[0].bytes.size())), -1);
    EXPECT_EQ(wr.w.StartWrit(wr.slot, dir.file("x.mp4")), 0);
}

TEST(Mp4Writer, FullDiskIsReportedAsFailure) {
    mp4w::Limits l;
    // A 256-byte I/O buffer makes the writer flush to /dev/full, where every write fails, before
    // the clip runs out.
    l.io_buffer = 256;
    Writer wr;
    ASSERT_EQ(mp4w::set_limits(wr.slot, l), 0);
    ASSERT_EQ(wr.w.StartWrit(wr.slot, "/dev/full"), 0);
    int64_t last = 0;
    for (const auto& f : clip())
        last = wr.w.InsertVideoBuffer(wr.slot, f.bytes.data(), int64_t(f.bytes.size()));
    // Only the result of the last push is checked. The write error must be reported by then, and
    // again by Stop. The slot falls back to open, so the Writer destructor only releases it.
    EXPECT_EQ(last, -1);
    EXPECT_EQ(wr.w.Stop(wr.slot), -1);
    EXPECT_EQ(mp4w::slot_state(wr.slot), 1);
}

TEST(Mp4Writer, VeryLongRecordingsUse64BitTimes) {
    // At 1 frame per second a sample lasts 30000 units: 143,166 samples overflow 32 bits.
    const uint32_t count = 143200;
    Bytes all;
    for (uint32_t i = 0; i < count; ++i)
        all.insert(all.end(), {0, 0, 1, 0x41, 0x80, 0x22});
    Writer wr;
    TempDir dir;
    std::string path = dir.file("long.mp4");
    ASSERT_EQ(wr.w.StartWrit(wr.slot, path), 0);
    ASSERT_EQ(wr.w.SetVideoFrameRate(wr.slot, 1), 0);
    ASSERT_EQ(wr.w.InsertVideoBuffer(wr.slot, all.data(), int64_t(all.size())), 0);
    ASSERT_EQ(wr.w.Stop(wr.slot), 0);
    Parsed p = check_file(path);
    EXPECT_EQ(p.sizes.size(), count);
    // The media duration counts 30000 units per sample, and the movie duration counts 1000 per
    // second.
    EXPECT_EQ(p.mdhd_duration, uint64_t(count) * 30000);
    EXPECT_EQ(p.mvhd_duration, uint64_t(count) * 1000);
    ProbeResult r = read_mp4(path, false);
    EXPECT_NEAR(r.duration_s, double(count), 1.0);
}
