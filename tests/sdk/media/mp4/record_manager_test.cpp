#include "sdk/media/mp4/Mp4Writer.h"
#include "sdk/media/mp4/RecordManager_qxkry.h"
#include "sdk/base/RecordFolder.h"

#include "mp4_test_util.h"
#include "support/FfprobeStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace record_manager_test {

using namespace mp4test;
namespace fs = std::filesystem;

namespace {

const std::vector<Frame>& clip() {
    static const std::vector<Frame> c = encode_clip(ClipOptions{});
    return c;
}

constexpr std::time_t kT = 1700000000; // 2023-11-14 22:13:20 UTC

class RecordManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        docs = dir.file("home/Documents");
        folder = std::make_shared<kry::RecordFolder>(docs, "");
    }

    std::string record_dir() const { return docs + "/Record"; }
    static void touch(const std::string& path) { std::ofstream(path) << "x"; }

    // Pushes the clip as the device object does: tags on the I-frames only.
    static void push_clip(RecordManager_qxkry& r, size_t from = 0, int fps = 25) {
        for (size_t i = from; i < clip().size(); ++i) {
            const auto& f = clip()[i];
            int tag = f.key ? 1 : 0;
            EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), tag * 160, tag * 96, tag * fps), 1)
                << i;
        }
    }

    TempDir dir;
    std::string docs;
    // The recordings folder of the runtime the recorders belong to.
    std::shared_ptr<kry::RecordFolder> folder;
};

} // namespace

TEST_F(RecordManagerTest, FolderIsMadeAndListedByExtension) {
    EXPECT_EQ(RecordManager_qxkry::getFilePathName(*folder), record_dir());
    ASSERT_TRUE(RecordManager_qxkry::createRecordFolder(*folder));
    EXPECT_TRUE(fs::is_directory(record_dir()));
    EXPECT_TRUE(RecordManager_qxkry::createRecordFolder(*folder)); // already there
    for (const char* n : {"b.mp4", "a.mp4", "notes.txt", "upper.MP4", "mp4"})
        touch(record_dir() + "/" + n);
    EXPECT_EQ(RecordManager_qxkry::getArray(*folder),
              (std::vector<std::string>{record_dir() + "/a.mp4", record_dir() + "/b.mp4"}));
}

TEST_F(RecordManagerTest, WithoutDocumentsFolderNothingStarts) {
    folder->setDocuments("");
    EXPECT_EQ(RecordManager_qxkry::getFilePathName(*folder), "");
    EXPECT_FALSE(RecordManager_qxkry::createRecordFolder(*folder));
    EXPECT_TRUE(RecordManager_qxkry::getArray(*folder).empty());
    RecordManager_qxkry r(folder);
    EXPECT_EQ(r.startRecord(), -1);
    EXPECT_FALSE(r.isRecording());
}

TEST_F(RecordManagerTest, AFileInPlaceOfTheFolderIsLeftAloneAndTheRecordingFails) {
    fs::create_directories(docs);
    touch(record_dir());
    EXPECT_FALSE(RecordManager_qxkry::createRecordFolder(*folder));
    RecordManager_qxkry r(folder);
    EXPECT_EQ(r.startRecord(), -1);
    EXPECT_EQ(fs::file_size(record_dir()), 1u);
    EXPECT_EQ(r.stopRecord(), -1);
}

TEST_F(RecordManagerTest, DeleteOnlyRemovesEntriesOfTheRecordingsFolder) {
    ASSERT_TRUE(RecordManager_qxkry::createRecordFolder(*folder));
    const std::string rec = record_dir();
    touch(rec + "/a.mp4");
    touch(docs + "/outside.mp4");
    fs::create_directories(rec + "/sub");
    touch(rec + "/sub/inner.mp4");
    fs::create_symlink(docs + "/outside.mp4", rec + "/link.mp4");
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {rec + "/../outside.mp4", false},
        {docs + "/outside.mp4", false},
        {"Record/a.mp4", false}, // relative
        {rec, false},
        {rec + "/sub", false},
        {rec + "/sub/inner.mp4", false},
        {rec + "/missing.mp4", false},
        {rec + "/sub/../a.mp4", true},
        {rec + "/link.mp4", true}, // the link goes, not what it points at
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordManager_qxkry::deleteFilePath(*folder, c.path), c.ok) << c.path;
    EXPECT_FALSE(fs::exists(rec + "/a.mp4"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(rec + "/link.mp4")));
    EXPECT_TRUE(fs::exists(docs + "/outside.mp4"));
    EXPECT_TRUE(fs::exists(rec + "/sub/inner.mp4"));
}

TEST_F(RecordManagerTest, RecordingIsNamedAfterLocalStartTimeAndReadsBack) {
    RecordManager_qxkry r(folder);
    r.setClock([] { return kT; });
    ASSERT_EQ(r.startRecord(), 1);
    EXPECT_EQ(r.currentFilePath(), record_dir() + "/2023-11-14_22-13-20.mp4");
    push_clip(r, 0, 30);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(RecordManager_qxkry::getArray(*folder), std::vector<std::string>{r.currentFilePath()});
    Parsed p = check_file(r.currentFilePath());
    EXPECT_EQ(p.sizes.size(), clip().size());
    EXPECT_EQ(p.delta, 1000u);
    EXPECT_EQ(p.width, 160u);
    ProbeResult pr = read_mp4(r.currentFilePath());
    EXPECT_TRUE(pr.pictures == decode_annexb(clip()));
}

// The comment ffprobe reads from a movie's tags ("" when none, "(failed)" when it could not run).
static std::string ffprobeComment(const std::string& path) {
    const std::string cmd =
        "ffprobe -v error -show_entries format_tags=comment -of default=nw=1:nk=1 '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "(failed)";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return "(failed)";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The channel a recording shows is kept in its file as a comment that movie readers give back
// (the recordings list reads it); a recording without one has none.
TEST_F(RecordManagerTest, ARecordingKeepsItsChannelWhereMovieReadersFindIt) {
    RecordManager_qxkry r(folder);
    EXPECT_EQ(r.setChannel(3), -1) << "nothing is recording";
    r.setClock([] { return kT; });
    ASSERT_EQ(r.startRecord(), 1);
    EXPECT_EQ(r.setChannel(0), -1);
    EXPECT_EQ(r.setChannel(3), 1);
    push_clip(r);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(ffprobeComment(r.currentFilePath()), "channel 3");
    ProbeResult pr = read_mp4(r.currentFilePath());
    EXPECT_EQ(pr.packets, int64_t(clip().size()));

    r.setClock([] { return kT + 60; });
    ASSERT_EQ(r.startRecord(), 1);
    push_clip(r);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(ffprobeComment(r.currentFilePath()), "");
}

TEST_F(RecordManagerTest, FramesBeforeSizeAndRateAreKnownAreDropped) {
    RecordManager_qxkry r(folder);
    ASSERT_EQ(r.startRecord(), 1);
    // Untagged frames, then a frame that carries only part of the tags: not recorded.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(r.pushData(clip()[i].bytes.data(), int(clip()[i].bytes.size()), 0, 0, 0), 0);
    EXPECT_EQ(r.pushData(clip()[9].bytes.data(), int(clip()[9].bytes.size()), 160, 96, 0), 0);
    push_clip(r, 10); // from the second I-frame on
    ASSERT_EQ(r.stopRecord(), 1);
    Parsed p = check_file(r.currentFilePath());
    EXPECT_EQ(p.sizes.size(), clip().size() - 10);
    EXPECT_EQ(p.sync, (std::vector<uint32_t>{1, 11}));
    std::vector<Frame> tail(clip().begin() + 10, clip().end());
    EXPECT_TRUE(read_mp4(r.currentFilePath()).pictures == decode_annexb(tail));
}

// A device that tags every frame: the recording still begins at the next key frame, so the file
// opens and every picture in it decodes.
TEST_F(RecordManagerTest, RecordingBeginsAtTheFirstKeyFrame) {
    RecordManager_qxkry r(folder);
    ASSERT_EQ(r.startRecord(), 1);
    ASSERT_FALSE(clip()[3].key);
    ASSERT_TRUE(clip()[10].key);
    for (size_t i = 3; i < clip().size(); ++i) {
        const auto& f = clip()[i];
        EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), 160, 96, 25), i < 10 ? 0 : 1) << i;
    }
    ASSERT_EQ(r.stopRecord(), 1);
    Parsed p = check_file(r.currentFilePath());
    EXPECT_EQ(p.sizes.size(), clip().size() - 10);
    EXPECT_EQ(p.sync, (std::vector<uint32_t>{1, 11}));
    std::vector<Frame> tail(clip().begin() + 10, clip().end());
    ProbeResult pr = read_mp4(r.currentFilePath());
    EXPECT_TRUE(pr.opened);
    EXPECT_EQ(pr.pictures.size(), tail.size());
    EXPECT_TRUE(pr.pictures == decode_annexb(tail));

    // The next recording of the same recorder waits for a key frame again.
    ASSERT_EQ(r.startRecord(), 1);
    EXPECT_EQ(r.pushData(clip()[1].bytes.data(), int(clip()[1].bytes.size()), 160, 96, 25), 0);
    EXPECT_EQ(r.pushData(clip()[0].bytes.data(), int(clip()[0].bytes.size()), 160, 96, 25), 1);
    EXPECT_EQ(r.pushData(clip()[1].bytes.data(), int(clip()[1].bytes.size()), 160, 96, 25), 1);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(check_file(r.currentFilePath()).sizes.size(), 2u);
}

// A device that sends its parameter sets in front of every picture: a frame of parameter sets and
// a picture that needs earlier ones is no key frame, and the recording begins at the IDR.
TEST_F(RecordManagerTest, ParameterSetsInFrontOfAPictureDoNotMakeItAKeyFrame) {
    // The key frame's units before its IDR slice (its SPS and PPS).
    const auto& first = clip()[0].bytes;
    size_t idr = 0;
    for (size_t i = 0; i + 3 < first.size(); ++i)
        if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && (first[i + 3] & 0x1F) == 5) {
            idr = i > 0 && first[i - 1] == 0 ? i - 1 : i;
            break;
        }
    ASSERT_GT(idr, 0u);
    const std::vector<uint8_t> sets(first.begin(), first.begin() + long(idr));
    RecordManager_qxkry r(folder);
    ASSERT_EQ(r.startRecord(), 1);
    for (size_t i = 3; i < 10; ++i) {
        ASSERT_FALSE(clip()[i].key);
        std::vector<uint8_t> f = sets;
        f.insert(f.end(), clip()[i].bytes.begin(), clip()[i].bytes.end());
        EXPECT_EQ(r.pushData(f.data(), int(f.size()), 160, 96, 25), 0) << i;
    }
    push_clip(r, 10);
    ASSERT_EQ(r.stopRecord(), 1);
    Parsed p = check_file(r.currentFilePath());
    EXPECT_EQ(p.sizes.size(), clip().size() - 10);
    EXPECT_EQ(p.sync, (std::vector<uint32_t>{1, 11}));
    std::vector<Frame> tail(clip().begin() + 10, clip().end());
    EXPECT_TRUE(read_mp4(r.currentFilePath()).pictures == decode_annexb(tail));
}

TEST_F(RecordManagerTest, RecordingsStartedInTheSameSecondGetDistinctFiles) {
    RecordManager_qxkry a(folder), b(folder);
    a.setClock([] { return kT; });
    b.setClock([] { return kT; });
    ASSERT_EQ(a.startRecord(), 1);
    ASSERT_EQ(b.startRecord(), 1);
    EXPECT_EQ(b.currentFilePath(), record_dir() + "/2023-11-14_22-13-20_1.mp4");
    push_clip(a);
    push_clip(b);
    ASSERT_EQ(a.stopRecord(), 1);
    ASSERT_EQ(b.stopRecord(), 1);
    ASSERT_EQ(a.startRecord(), 1); // the same recorder again, still in that second
    EXPECT_EQ(a.currentFilePath(), record_dir() + "/2023-11-14_22-13-20_2.mp4");
    ASSERT_EQ(a.stopRecord(), 1);
    EXPECT_EQ(RecordManager_qxkry::getArray(*folder).size(), 3u);
    EXPECT_EQ(check_file(record_dir() + "/2023-11-14_22-13-20.mp4").sizes.size(), clip().size());
    EXPECT_EQ(check_file(record_dir() + "/2023-11-14_22-13-20_1.mp4").sizes.size(), clip().size());
}

// A recording whose stream changes under it (a switch to a stream of another picture size, or
// the same stream opened anew): pictures of parameter sets that contradict the file's go on in a
// new file, named after the time as recordings are; sets of other ids join the file. Every file
// reads back and decodes each of its pictures without an error.
TEST_F(RecordManagerTest, AStreamWhoseParameterSetsChangeGoesOnInANewFile) {
    ClipOptions other = ClipOptions{};
    other.width = 96;
    other.height = 64;
    ClipOptions renumbered = ClipOptions{}; // the first clip's size, its SPS and PPS numbered 1
    renumbered.sps_id = 1;
    ClipOptions hevc = ClipOptions{}, hevcOther = other;
    hevc.hevc = hevcOther.hevc = true;
    const std::vector<Frame> small = encode_clip(other), second = encode_clip(renumbered);
    const std::vector<Frame> hevcBig = encode_clip(hevc), hevcSmall = encode_clip(hevcOther);
    ASSERT_NE(small[0].bytes, clip()[0].bytes);
    using Size = std::array<int, 2>;
    const Size big{160, 96}, little{96, 64};
    struct Part {
        const std::vector<Frame>* frames;
        Size size;
    };
    struct File {
        size_t pictures;
        std::vector<Size> sizes; // the sizes its pictures have, in order of appearance
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        std::vector<File> files;
        int codec = 0;
    };
    const size_t n = clip().size();
    const Case cases[] = {
        {"the same stream again", {{&clip(), big}, {&clip(), big}}, {{2 * n, {big}}}},
        {"another picture size", {{&clip(), big}, {&small, little}}, {{n, {big}}, {small.size(), {little}}}},
        {"and back", {{&clip(), big}, {&small, little}, {&clip(), big}},
         {{n, {big}}, {small.size(), {little}}, {n, {big}}}},
        {"sets of other ids", {{&clip(), big}, {&second, big}}, {{n + second.size(), {big}}}},
        {"H.265, another picture size", {{&hevcBig, big}, {&hevcSmall, little}},
         {{hevcBig.size(), {big}}, {hevcSmall.size(), {little}}}, 1},
        {"H.265, the same stream again", {{&hevcBig, big}, {&hevcBig, big}}, {{2 * hevcBig.size(), {big}}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(record_dir());
        RecordManager_qxkry r(folder);
        r.setClock([] { return kT; });
        ASSERT_EQ(r.startRecord(c.codec), 1);
        for (const Part& part : c.parts)
            for (size_t i = 0; i < part.frames->size(); ++i) {
                const auto& f = (*part.frames)[i];
                EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), part.size[0], part.size[1], 25), 1) << i;
            }
        ASSERT_EQ(r.stopRecord(), 1);
        const auto files = RecordManager_qxkry::getArray(*folder);
        ASSERT_EQ(files.size(), c.files.size());
        EXPECT_EQ(r.currentFilePath(), files.back());
        for (size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(files[k]);
            EXPECT_EQ(files[k], record_dir() + "/2023-11-14_22-13-20" + (k ? "_" + std::to_string(k) : "") + ".mp4");
            if (c.codec == 0) check_file(files[k]); // its walk knows H.264's units
            const ProbeResult pr = read_mp4(files[k]);
            EXPECT_EQ(pr.packets, int64_t(c.files[k].pictures));
            EXPECT_EQ(pr.pictures.size(), c.files[k].pictures) << "every picture decodes";
            EXPECT_EQ(pr.decode_errors, 0);
            EXPECT_EQ(pr.key_packets * 10, pr.packets) << "a key frame every ten, from the first picture on";
            std::vector<Size> sizes;
            for (const Size& s : pr.picture_sizes)
                if (sizes.empty() || sizes.back() != s) sizes.push_back(s);
            EXPECT_EQ(sizes, c.files[k].sizes);
        }
    }
}

// The file a recording goes on in keeps its channel and its sound, on the recording's clock.
TEST_F(RecordManagerTest, TheNewFileKeepsTheChannelAndTheSound) {
    ClipOptions other = ClipOptions{};
    other.width = 96;
    other.height = 64;
    const std::vector<Frame> small = encode_clip(other);
    const AacClip aac = encode_aac(8000, 1, 3.0);
    RecordManager_qxkry r(folder);
    r.setClock([] { return kT; });
    ASSERT_EQ(r.startRecord(), 1);
    ASSERT_EQ(r.setChannel(3), 1);
    ASSERT_EQ(r.setSound(aac.config, 1), 1);
    std::vector<const Frame*> pictures;
    for (const auto& f : clip()) pictures.push_back(&f);
    for (const auto& f : small) pictures.push_back(&f);
    size_t a = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int64_t t = int64_t(i) * 40000;
        for (; a < aac.frames.size() && int64_t(a) * 128000 <= t; ++a)
            EXPECT_EQ(r.pushSound(aac.frames[a].data(), int(aac.frames[a].size()), int64_t(a) * 128000), 1);
        const bool first = i < clip().size();
        EXPECT_EQ(r.pushData(pictures[i]->bytes.data(), int(pictures[i]->bytes.size()), first ? 160 : 96,
                             first ? 96 : 64, 25, t),
                  1)
            << i;
    }
    ASSERT_EQ(r.stopRecord(), 1);
    const auto files = RecordManager_qxkry::getArray(*folder);
    ASSERT_EQ(files.size(), 2u);
    const size_t pictures_in[] = {clip().size(), small.size()};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(files[k]);
        EXPECT_EQ(ffprobeComment(files[k]), "channel 3");
        const auto probe = testsupport::ffprobeStreams(files[k]);
        ASSERT_EQ(probe.size(), 2u);
        EXPECT_EQ(probe[0].number("nb_read_frames"), double(pictures_in[k]));
        EXPECT_EQ(probe[1].text("codec_name"), "aac");
        // As long as its pictures, within a sound frame or two (the change cuts one).
        EXPECT_NEAR(probe[1].number("duration"), double(pictures_in[k]) * 0.04, 0.26);
        EXPECT_EQ(read_mp4(files[k]).decode_errors, 0);
    }
}

TEST_F(RecordManagerTest, SecondStartFailsAndTheRunningRecordingContinues) {
    RecordManager_qxkry r(folder);
    ASSERT_EQ(r.startRecord(), 1);
    std::string first = r.currentFilePath();
    push_clip(r);
    EXPECT_EQ(r.startRecord(), -1);
    EXPECT_EQ(r.currentFilePath(), first);
    // Untagged frames go on being recorded: the stored size and rate were not forgotten.
    push_clip(r, 1);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(check_file(first).sizes.size(), 2 * clip().size() - 1);
    EXPECT_EQ(RecordManager_qxkry::getArray(*folder).size(), 1u);
}

TEST_F(RecordManagerTest, PushAndStopWithoutARecordingFail) {
    RecordManager_qxkry r(folder);
    const auto& f = clip()[0];
    EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), 160, 96, 25), -1);
    EXPECT_EQ(r.stopRecord(), -1);
    ASSERT_EQ(r.startRecord(), 1);
    EXPECT_EQ(r.pushData(nullptr, 10, 160, 96, 25), -1);
    EXPECT_EQ(r.pushData(f.bytes.data(), -1, 160, 96, 25), -1);
    ASSERT_EQ(r.stopRecord(), 1);
    EXPECT_EQ(r.pushData(f.bytes.data(), int(f.bytes.size()), 160, 96, 25), -1);
}

TEST_F(RecordManagerTest, FiveRecordersRecordAtOnce) {
    std::vector<std::unique_ptr<RecordManager_qxkry>> rs;
    for (int i = 0; i < 5; ++i) {
        rs.push_back(std::make_unique<RecordManager_qxkry>(folder));
        ASSERT_GE(rs.back()->_mp4Handle, 0);
        ASSERT_EQ(rs.back()->startRecord(), 1);
    }
    for (auto& r : rs)
        push_clip(*r);
    for (auto& r : rs)
        ASSERT_EQ(r->stopRecord(), 1);
    EXPECT_EQ(RecordManager_qxkry::getArray(*folder).size(), 5u);
    for (auto& r : rs)
        EXPECT_EQ(read_mp4(r->currentFilePath(), false).packets, int64_t(clip().size()));
}

TEST_F(RecordManagerTest, DestroyingTheRecorderFinishesItsFileAndFreesTheSlot) {
    std::string path;
    int64_t slot;
    {
        RecordManager_qxkry r(folder);
        slot = r._mp4Handle;
        ASSERT_EQ(r.startRecord(), 1);
        path = r.currentFilePath();
        push_clip(r);
    }
    EXPECT_EQ(mp4w::slot_state(slot), 0);
    EXPECT_EQ(check_file(path).sizes.size(), clip().size());
}

TEST_F(RecordManagerTest, PushRacingStopLeavesAValidFile) {
    for (int round = 0; round < 5; ++round) {
        RecordManager_qxkry r(folder);
        ASSERT_EQ(r.startRecord(), 1);
        std::atomic<int> pushed{0};
        std::thread pusher([&] {
            for (size_t i = 0;; i = (i + 1) % clip().size()) {
                const auto& f = clip()[i];
                int tag = f.key ? 1 : 0;
                if (r.pushData(f.bytes.data(), int(f.bytes.size()), tag * 160, tag * 96, tag * 25) < 0) break;
                ++pushed;
            }
        });
        while (pushed.load() < 5 + round * 7)
            std::this_thread::yield();
        ASSERT_EQ(r.stopRecord(), 1);
        pusher.join();
        Parsed p = check_file(r.currentFilePath());
        EXPECT_EQ(int(p.sizes.size()), pushed.load());
        EXPECT_EQ(read_mp4(r.currentFilePath()).pictures.size(), p.sizes.size());
    }
}

// The folder the application chose (its settings, passed down by the facade) takes the
// recordings; without one they go to "Record" under Documents, as before.
TEST_F(RecordManagerTest, RecordingsGoToTheFolderTheApplicationChose) {
    const std::string chosen = dir.file("Videos/krymobile");
    folder->setChosen(chosen);
    EXPECT_EQ(RecordManager_qxkry::getFilePathName(*folder), chosen);
    {
        RecordManager_qxkry r(folder);
        r.setClock([] { return kT; });
        ASSERT_EQ(r.startRecord(), 1);
        push_clip(r);
        ASSERT_EQ(r.stopRecord(), 1);
        EXPECT_EQ(fs::path(r.currentFilePath()).parent_path(), fs::path(chosen));
    }
    EXPECT_EQ(RecordManager_qxkry::getArray(*folder).size(), 1u);
    EXPECT_FALSE(fs::exists(record_dir()));
    folder->setChosen("");
    EXPECT_EQ(RecordManager_qxkry::getFilePathName(*folder), record_dir());
}

}  // namespace record_manager_test
