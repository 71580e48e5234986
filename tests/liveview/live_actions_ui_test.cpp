// The tile-count-independent tool actions against simulated recorders: snapshot, local recording,
// listen default, talk, stream switch, favourites and the PTZ commands as the recorder receives them.
#include "kry/BuildPaths.h"
#include "PlayerRig.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "liveview/LiveActions.h"
#include "platform/services/PhotoAlbum.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using live::PtzControlType;
namespace actions = live::actions;

namespace {

// A microphone that delivers silence at the real rate.
class ClockCapture : public audio::CaptureSource {
public:
    // Restarts the clock and the read count, so a capture that is stopped and started again offers
    // only samples counted from its new start, with no backlog.
    bool start() override {
        m_start = std::chrono::steady_clock::now();
        m_read = 0;
        return true;
    }
    void stop() override {}
    size_t availableSamples() override {
        // Eight samples per elapsed millisecond, 8000 a second: after 250 ms with 1500 already
        // read, 2000 - 1500 = 500 are available. A read count ahead of the clock gives 0 rather
        // than wrapping the unsigned difference.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
        const size_t total = size_t(us.count() * 8 / 1000);
        return total > m_read ? total - m_read : 0;
    }
    // Every read is silence; counting it here keeps availableSamples from offering the same
    // samples twice.
    void read(int16_t* samples, size_t count) override {
        std::fill(samples, samples + count, int16_t(0));
        m_read += count;
    }

private:
    std::chrono::steady_clock::time_point m_start;
    size_t m_read = 0;
};

// The microphone maker handed to TalkSession::make; the status pointer goes to AQRecorder::create
// as given.
std::shared_ptr<audio::AQRecorder> microphone(audio::AQRecorder::Status* s) {
    return audio::AQRecorder::create(std::make_unique<ClockCapture>(), s);
}

// A rig with one four-channel recorder whose channels 1 and 2 play.
struct Playing {
    PlayerRig rig;
    size_t rec = 0;
    int dev = 0;
    // Waits for both carts to play before any test acts, so actions on channels 1 and 2 meet a
    // live stream while channels 3 and 4 stay idle.
    Playing() {
        rec = rig.addRecorder(1, 4);
        dev = rig.devID(rec);
        rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
        EXPECT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    }
    devsim::Device& sim() { return rig.sim(rec); }
};

// Counts the packets a reader gets from the file and writes the first stream's width through
// `width`. Returns -1 when the file will not open, its stream info cannot be read or it has no
// stream; `width` is then left as the caller set it.
int mp4Packets(const fs::path& file, int* width) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) != 0) return -1;
    int packets = -1;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams >= 1) {
        *width = ctx->streams[0]->codecpar->width;
        packets = 0;
        AVPacket* pkt = av_packet_alloc();
        // Each packet is unreferenced after counting so the one AVPacket is reused until
        // av_read_frame reports the end or an error.
        while (av_read_frame(ctx, pkt) >= 0) {
            ++packets;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&ctx);
    return packets;
}

TEST(LiveActions, SnapshotIsReportedOnlyWhenTheStoreWroteIt) {
    PlayerRig rig;
    // The album folder is not created beforehand: its absence after the first snapshot shows that
    // a null album writes nothing there.
    const fs::path album = rig.documents().parent_path() / "album";
    svc::PhotoAlbum::shared().setFolder(album.string());
    const std::vector<uint8_t> rgb(8 * 6 * 3, 200);
    const rt::Image picture = rt::Image::fromRGB24(rgb.data(), 8, 6);
    ASSERT_FALSE(picture.empty());

    // Without an album the picture is filed only through PhotoManager, which gains one path.
    auto r = actions::snapshot(picture, nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.key, "photoSucc");
    EXPECT_EQ(PhotoManager::getArrayByPhotoPath().size(), 1u);
    EXPECT_FALSE(fs::exists(album));

    // With the album, the same picture is filed in both places: a second PhotoManager path and
    // exactly one file in the album folder.
    r = actions::snapshot(picture, &svc::PhotoAlbum::shared());
    EXPECT_EQ(r.key, "photoSucc");
    EXPECT_EQ(PhotoManager::getArrayByPhotoPath().size(), 2u);
    ASSERT_TRUE(fs::exists(album));
    EXPECT_EQ(std::distance(fs::directory_iterator(album), fs::directory_iterator()), 1);

    // Nothing to save, or a store that cannot write: the failure, never "photoSucc".
    EXPECT_EQ(actions::snapshot(rt::Image(), nullptr).key, "photoFail");
    // A plain file put where the photo folder was makes the store's write fail, and that must come
    // back as a failure.
    fs::remove_all(PhotoManager::getFilePathName());
    { std::ofstream(PhotoManager::getFilePathName()) << "not a folder"; }
    r = actions::snapshot(picture, &svc::PhotoAlbum::shared());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.key, "photoFail");
    // Clears the shared album's folder so later tests in the process do not write into this rig's
    // directory.
    svc::PhotoAlbum::shared().setFolder("");
}

TEST(LiveActions, RecordingWritesAFileThatAReaderPlays) {
    Playing t;
    // A channel that is not playing cannot record: the refusal, not a mark.
    auto refused = actions::startRecord(t.rig.sdk(), t.dev, 4);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.key, "record_failed");
    // The facade's negative code is passed through so the caller can tell why the start failed.
    EXPECT_LT(refused.code, 0);

    auto started = actions::startRecord(t.rig.sdk(), t.dev, 2);
    ASSERT_TRUE(started.ok) << started.code;
    // Waits for over 20000 more bytes on channel 2 so the recording holds several frames, enough
    // for the five-packet check below.
    const auto before = t.rig.player().tileState(2).bytes;
    ASSERT_TRUE(t.rig.runUntil([&] { return t.rig.player().tileState(2).bytes > before + 20000; }));
    EXPECT_EQ(actions::stopRecord(t.rig.sdk(), t.dev, 2).key, "videoSucc");

    std::vector<fs::path> files;
    // Searched recursively because recordings are filed in folders under Record; exactly one mp4
    // must result.
    for (auto& e : fs::recursive_directory_iterator(t.rig.documents() / "Record"))
        if (e.path().extension() == ".mp4") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    int width = 0;
    EXPECT_GE(mp4Packets(files[0], &width), 5);
    // The width read back matches the simulated recorder's picture width, so the file holds the
    // stream's video.
    EXPECT_EQ(width, PlayerRig::kWidth);
}

TEST(LiveActions, ARecordingStoppedBeforeItsFirstKeyFrameLeavesNoFile) {
    PlayerRig rig;
    // A key frame every ten seconds: the one that opened the stream has gone by.
    const size_t rec = rig.addRecorder(1, 1, [](devsim::Settings& s) { s.gop = s.loop_frames = 250; });
    const int dev = rig.devID(rec);
    rig.open({rig.cart(rec, 1)});
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    // Waiting for more bytes after the stream starts puts the recording's start past the opening
    // key frame, with the next one still ten seconds away.
    const auto flow = rig.player().tileState(1).bytes;
    ASSERT_TRUE(rig.runUntil([&] { return rig.player().tileState(1).bytes > flow; }));

    ASSERT_TRUE(actions::startRecord(rig.sdk(), dev, 1).ok);
    // Stopped at once, the recording has received no key frame: it reports videoEmpty with ok
    // false.
    const auto r = actions::stopRecord(rig.sdk(), dev, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.key, "videoEmpty");
    // The error_code overload iterates nothing when Record does not exist instead of throwing; any
    // entry found there fails the test.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(rig.documents() / "Record", ec))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST(LiveActions, ListenChoiceBecomesTheNextPlayersDefault) {
    PlayerRig rig; // its settings start with listening on
    // Only monitorAudio changes in the stored settings; the other fields are written back as they
    // were.
    ASSERT_TRUE(actions::setListenDefault(*base::DeviceCatalogue::make(), false));
    EXPECT_EQ(SetInfoSqlite::getItem().monitorAudio, 0);
    EXPECT_EQ(SetInfoSqlite::getItem().alarmAudio, 1); // the rest of the record stays
    const size_t rec = rig.addRecorder(1, 1, {}, false);
    rig.open({rig.cart(rec, 1)});
    // A player opened after the change reads the new default and starts with sound off.
    EXPECT_FALSE(rig.player().isOpenAudio());
    ASSERT_TRUE(actions::setListenDefault(*base::DeviceCatalogue::make(), true));
    EXPECT_EQ(SetInfoSqlite::getItem().monitorAudio, 1);
}

TEST(LiveActions, TalkSendsTheMicrophoneToTheDeviceItWasOpenedWith) {
    PlayerRig rig;
    const size_t a = rig.addRecorder(1, 2);
    const size_t b = rig.addRecorder(2, 2);
    rig.open({rig.cart(a, 1), rig.cart(b, 1)});
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    // The session gets its microphone through the given maker and plays through the shared audio
    // session.
    auto talk = live::TalkSession::make(rig.sdk(), microphone, &audio::AudioSession::shared());
    auto r = talk->open(rig.devID(a));
    ASSERT_TRUE(r.ok) << r.key << " " << r.code;
    EXPECT_TRUE(talk->isActive());
    EXPECT_EQ(talk->devID(), rig.devID(a));
    EXPECT_TRUE(rig.sim(a).talk_open());
    // While a talk is open, opening another device is refused with the talking key; device b is
    // checked below to have received no talk frames.
    EXPECT_EQ(talk->open(rig.devID(b)).key, "monitor_alertMsg_talking");
    // Up to ten seconds for five frames, because the clock capture delivers samples only as real
    // time passes.
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(a).talk_frames().size() >= 5; }, 10s));
    for (auto& f : rig.sim(a).talk_frames()) {
        EXPECT_TRUE(f.well_formed);
        EXPECT_TRUE(f.during_talk);
    }
    EXPECT_GT(talk->bytesSent(), 0u);
    EXPECT_TRUE(rig.sim(b).talk_frames().empty());

    // Closing names the device the talk was opened with, whatever is selected now.
    rig.player().btnTileViewClick(2);
    talk->close();
    EXPECT_FALSE(talk->isActive());
    // A closed session reports device 0.
    EXPECT_EQ(talk->devID(), 0);
    ASSERT_TRUE(rig.runUntil([&] { return !rig.sim(a).talk_open(); }, 5s));
    // Device b never received a talk command, neither an open nor a close.
    EXPECT_EQ(rig.sim(b).count(devsim::cmd::kTalk), 0u);
    talk->close(); // closing a closed talk does nothing

    // The same session talks again (the capture is paused, not lost, in between).
    ASSERT_TRUE(talk->open(rig.devID(b)).ok);
    ASSERT_TRUE(rig.runUntil([&] { return !rig.sim(b).talk_frames().empty(); }, 10s));
    talk->close();
}

TEST(LiveActions, TalkFailuresSayWhyAndLeaveTheTalkClosed) {
    PlayerRig rig;
    const size_t refusing = rig.addRecorder(1, 1, [](devsim::Settings& s) { s.refuse_talk = true; });
    const size_t ok = rig.addRecorder(2, 1);
    rig.open({rig.cart(refusing, 1), rig.cart(ok, 1)});
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));

    auto talk = live::TalkSession::make(rig.sdk(), microphone, &audio::AudioSession::shared());
    auto r = talk->open(rig.devID(refusing));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.key, "monitor_open_talk_fail");
    EXPECT_FALSE(talk->isActive());
    // A device id the facade does not know gives the same open failure.
    EXPECT_EQ(talk->open(-5).key, "monitor_open_talk_fail");

    // No microphone: the device's talk is opened, then closed again at once.
    auto mute = live::TalkSession::make(rig.sdk(), [](audio::AQRecorder::Status* s) {
        if (s) *s = audio::AQRecorder::Status::NoCaptureDevice;
        return std::shared_ptr<audio::AQRecorder>();
    }, &audio::AudioSession::shared());
    r = mute->open(rig.devID(ok));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.key, "monitor_talk_no_mic");
    EXPECT_FALSE(mute->isActive());
    // At least two talk commands reach the device, the open and the close, and its talk ends
    // closed.
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(ok).count(devsim::cmd::kTalk) >= 2 && !rig.sim(ok).talk_open(); }, 5s));
}

TEST(LiveActions, StreamSwitchReachesTheRecorder) {
    Playing t;
    // live_streams maps each channel to its stream kind; switchStream's last two arguments move
    // channel 1 from kind 0 to kind 1 and then back.
    ASSERT_EQ(t.sim().live_streams().at(1), 0);
    auto r = actions::switchStream(t.rig.sdk(), t.dev, 1, 0, 1);
    ASSERT_TRUE(r.ok) << r.code;
    EXPECT_EQ(t.sim().live_streams().at(1), 1);
    ASSERT_TRUE(actions::switchStream(t.rig.sdk(), t.dev, 1, 1, 0).ok);
    EXPECT_EQ(t.sim().live_streams().at(1), 0);
    // A device id unknown to the facade fails the switch.
    EXPECT_FALSE(actions::switchStream(t.rig.sdk(), 999, 1, 0, 1).ok);
}

TEST(LiveActions, FavouriteIsFiledOnceAndNeedsAChannel) {
    PlayerRig rig;
    // A fresh copy of the favourites database from the build tree, overwriting any earlier one,
    // gives the test a known starting file.
    fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo_favorites1.0.sqlite",
                  rig.documents() / "Kavo_favorites1.0.sqlite", fs::copy_options::overwrite_existing);
    const size_t rec = rig.addRecorder(7, 4, {}, false);
    auto catalogue = base::DeviceCatalogue::make();
    // Filing the same cart twice succeeds both times but leaves one row, as checked below.
    for (int i = 0; i < 2; ++i) {
        auto r = actions::addFavourite(*catalogue, rig.cart(rec, 3));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.key, "alertMsg30");
    }
    auto list = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].dev_id, 7);
    EXPECT_EQ((*list)[0].selectChnNum, 3);

    // No cart, an empty cart and channel 0 are all refused with alertMsg17, and the group still
    // holds its one row.
    EXPECT_EQ(actions::addFavourite(*catalogue, std::nullopt).key, "alertMsg17");
    EXPECT_EQ(actions::addFavourite(*catalogue, DevCart{}).key, "alertMsg17");
    EXPECT_EQ(actions::addFavourite(*catalogue, rig.cart(rec, 0)).key, "alertMsg17");
    EXPECT_EQ(FavoritesSqlite::getChnListFromFavoriteGroup(1)->size(), 1u);
}

// The header bytes the recorder reads from a PTZ request: channel - 1, code, three parameters.
struct PtzWire {
    int chn, code, p1, p2, p3;
    bool operator==(const PtzWire&) const = default;
};
// Header byte 9 holds the channel minus one, so 1 is added back; bytes 10, 11, 12 and 16 are the
// code and the three parameters.
std::vector<PtzWire> ptzReceived(devsim::Device& sim) {
    std::vector<PtzWire> out;
    for (auto& c : sim.commands(devsim::cmd::kPtz))
        out.push_back({c.header[9] + 1, c.header[10], c.header[11], c.header[12], c.header[16]});
    return out;
}
std::ostream& operator<<(std::ostream& o, const PtzWire& w) {
    return o << "{chn " << w.chn << " code " << w.code << " " << w.p1 << "," << w.p2 << "," << w.p3 << "}";
}

TEST(LiveActions, EachPtzCommandArrivesWithItsParameters) {
    Playing t;
    t.sim().clear_commands();
    const PtzControlType all[] = {PtzControlType::Up,        PtzControlType::Down,       PtzControlType::Left,
                                  PtzControlType::Right,     PtzControlType::ZoomIn,     PtzControlType::ZoomOut,
                                  PtzControlType::FocusPlus, PtzControlType::FocusMinus, PtzControlType::IrisMinus,
                                  PtzControlType::IrisPlus,  PtzControlType::UpLeft,     PtzControlType::UpRight,
                                  PtzControlType::DownLeft,  PtzControlType::DownRight};
    std::vector<PtzWire> want;
    for (auto type : all) {
        // Each direction on channel 2 returns 1 and is expected on the wire with its enum value as
        // the code and parameters 5, 5 and 0.
        EXPECT_EQ(actions::ptz(t.rig.sdk(), t.dev, 2, type), 1);
        want.push_back({2, int(type), 5, 5, 0});
    }
    // Waits for all fourteen commands, then compares them in the order they were sent.
    ASSERT_TRUE(t.sim().wait_for_command(devsim::cmd::kPtz, want.size(), 5s));
    EXPECT_EQ(ptzReceived(t.sim()), want);

    // A channel that does not play sends nothing.
    EXPECT_LT(actions::ptz(t.rig.sdk(), t.dev, 4, PtzControlType::Up), 0);

    // Preset, cruise and pattern with the picked number.
    t.sim().clear_commands();
    // Per mode and function, the code and parameters expected on channel 1: mode 1 carries the
    // number in the second parameter, modes 2 and 3 in the first, and mode 2's two functions share
    // a code and differ only in the third parameter.
    struct Case {
        int mode, function, number;
        PtzWire wire;
    } cases[] = {
        {1, 1, 9, {1, 16, 0, 9, 0}},   {1, 2, 255, {1, 17, 0, 255, 0}}, {2, 1, 3, {1, 15, 3, 0, 76}},
        {2, 2, 3, {1, 15, 3, 0, 96}}, {3, 1, 4, {1, 47, 4, 0, 0}},     {3, 2, 0, {1, 48, 0, 0, 0}},
    };
    want.clear();
    for (auto& c : cases) {
        EXPECT_EQ(actions::advancedPtz(t.rig.sdk(), t.dev, 1, c.mode, c.function, c.number), 1);
        want.push_back(c.wire);
    }
    // Mode 4 and function 3 are out of range: both return 0 and send nothing, which the exact
    // count and the list compared below confirm.
    EXPECT_EQ(actions::advancedPtz(t.rig.sdk(), t.dev, 1, 4, 1, 1), 0);
    EXPECT_EQ(actions::advancedPtz(t.rig.sdk(), t.dev, 1, 1, 3, 1), 0);
    ASSERT_TRUE(t.sim().wait_for_command(devsim::cmd::kPtz, want.size(), 5s));
    EXPECT_EQ(ptzReceived(t.sim()), want);
}

TEST(LiveActions, PadTagsTitlesAndTheNumberField) {
    // Tags 800 to 807 go round the pad clockwise from up-left; 799 and 808, just outside that
    // range, map to no direction.
    const std::pair<int, std::optional<PtzControlType>> pad[] = {
        {800, PtzControlType::UpLeft},    {801, PtzControlType::Up},       {802, PtzControlType::UpRight},
        {803, PtzControlType::Right},     {804, PtzControlType::DownRight}, {805, PtzControlType::Down},
        {806, PtzControlType::DownLeft},  {807, PtzControlType::Left},     {799, std::nullopt},
        {808, std::nullopt}};
    for (auto& [tag, dir] : pad)
        EXPECT_EQ(actions::padDirection(tag), dir) << tag;
    EXPECT_EQ(actions::advancedTitleKey(2, 1), "cruise_start");
    EXPECT_EQ(actions::advancedTitleKey(2, 2), "cruise_stop");
    // Mode 0 has no title key.
    EXPECT_EQ(actions::advancedTitleKey(0, 1), "");
    EXPECT_EQ(actions::pickerTitleKey(3), "pattern_select");
    // Text that is empty, not a number or negative gives 0; anything above 255 is clamped to 255.
    const std::pair<const char*, int> numbers[] = {{"", 0}, {"255", 255}, {"7", 7}, {"x", 0}, {"-3", 0}, {"999", 255}};
    for (auto& [text, n] : numbers)
        EXPECT_EQ(actions::ptzNumber(text), n) << text;
}

} // namespace
