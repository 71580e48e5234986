// The tool bar of the multi-tile players end to end: panels, snapshot, record, talk, channel list,
// favourite, stream switch, PTZ panel with its number picker, the direction pad and the landscape
// menu, against simulated recorders.
#include "kry/BuildPaths.h"
#include "PlayerRig.h"

#include "base/ExtendView.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "liveview/LiveActions.h"
#include "liveview/LiveToolbar.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Window.h"

#include "base/SavedNotice.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/Toast.h"

#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace player_toolbar_ui_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string text(const std::string& key) { return rt::localizedString(key); }

// A microphone that delivers silence at the real rate.
class ClockCapture : public audio::CaptureSource {
public:
    bool start() override {
        m_start = std::chrono::steady_clock::now();
        m_read = 0;
        return true;
    }
    void stop() override {}
    size_t availableSamples() override {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
        const size_t total = size_t(us.count() * 8 / 1000);
        return total > m_read ? total - m_read : 0;
    }
    void read(int16_t* samples, size_t count) override {
        std::fill(samples, samples + count, int16_t(0));
        m_read += count;
    }

private:
    std::chrono::steady_clock::time_point m_start;
    size_t m_read = 0;
};

struct MicScope {
    explicit MicScope(PlayerRig& rig) : m_rig(rig) {
        m_rig.services().makeRecorder = ([](audio::AQRecorder::Status* s) {
            return audio::AQRecorder::create(std::make_unique<ClockCapture>(), s);
        });
    }
    ~MicScope() { m_rig.services().makeRecorder = nullptr; }
    PlayerRig& m_rig;
};

ui::View* visible(PlayerRig& rig, const std::string& key) {
    for (auto* v : rig.driver().findViews(text(key)))
        if (rig.driver().isVisible(*v)) return v;
    return nullptr;
}

TEST(PlayerToolbar, SnapshotRecordFavouriteAndStream) {
    PlayerRig rig;
    fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo_favorites1.0.sqlite",
                  rig.documents() / "Kavo_favorites1.0.sqlite", fs::copy_options::overwrite_existing);
    const size_t rec = rig.addRecorder(3, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));

    // Snapshot from the tool bar: a file and "photoSucc", said in a notice that names its folder.
    rig.driver().tap(*p.btnToolPic);
    ASSERT_TRUE(rig.runUntil([&] { return PhotoManager::getArrayByPhotoPath().size() == 1; }));
    ASSERT_TRUE(rig.runUntil([&] { return p.lastAlertKey() == "photoSucc"; }));
    auto notice = ui::Toast::currentNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), rt::StringTable::main().format("photoSavedIn", {base::folderForNotice(
                                                                  PhotoManager::getArrayByPhotoPath()[0],
                                                                  rt::Paths::userHome())}));
    EXPECT_TRUE(notice->actionButton());
    rig.screenshot("toolbar_snapshot");
    // An empty tile is not playing: "photoFail" and no file.
    p.btnTileViewClick(4);
    p.btnPhotoClick();
    EXPECT_EQ(p.lastAlertKey(), "photoFail");
    p.cancelTileView(100);
    p.btnPhotoClick();
    EXPECT_EQ(p.lastAlertKey(), "alertMsg17");

    // Record on tile 2; with tile 3 selected the record button finishes tile 2's recording.
    p.btnTileViewClick(2);
    p.btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.get_isRecord(); }));
    EXPECT_FALSE(p.tile(2).recImage->isHidden());
    EXPECT_TRUE(p.btnRecord->isSelected());
    // Pictures of more than a key-frame interval reach the file (one stopped before its first
    // key frame holds nothing and is not kept).
    const uint64_t drawn = p.picturesDrawn();
    ASSERT_TRUE(rig.runUntil([&] { return p.picturesDrawn() > drawn + 60; }));
    p.btnTileViewClick(3);
    p.btnRecordClick();
    EXPECT_FALSE(p.get_isRecord());
    EXPECT_TRUE(p.tile(2).recImage->isHidden());
    // "Saved" is said once the file is finished: it opens at that moment.
    ASSERT_TRUE(rig.runUntil([&] { return p.lastAlertKey() == "videoSucc"; }));
    {
        std::string file;
        for (auto& e : fs::recursive_directory_iterator(rig.documents() / "Record"))
            if (e.path().extension() == ".mp4") file = e.path().string();
        AVFormatContext* saved = nullptr;
        ASSERT_EQ(avformat_open_input(&saved, file.c_str(), nullptr, nullptr), 0) << file;
        EXPECT_GE(avformat_find_stream_info(saved, nullptr), 0);
        avformat_close_input(&saved);
    }
    EXPECT_FALSE(p.tileState(3).recording);
    // Tile 4 has nothing playing: "videoFail", no mark.
    p.btnTileViewClick(4);
    p.btnRecordClick();
    EXPECT_EQ(p.lastAlertKey(), "videoFail");
    EXPECT_TRUE(p.tile(4).recImage->isHidden());

    // Favourite: the selected tile's channel once; an empty tile adds nothing.
    p.btnTileViewClick(2);
    p.btnFavorClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.lastAlertKey() == "alertMsg30"; }));
    p.btnFavorClick();
    p.btnTileViewClick(4);
    p.btnFavorClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.lastAlertKey() == "alertMsg17"; }));
    auto favs = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(favs);
    ASSERT_EQ(favs->size(), 1u);
    EXPECT_EQ((*favs)[0].dev_id, 3);
    EXPECT_EQ((*favs)[0].selectChnNum, 2);

    // Stream switch of the selected tile reaches the recorder; refused while recording.
    p.btnTileViewClick(1);
    p.sgStream->setSelectedSegmentIndex(1);
    p.sgChangeStreamClick();
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(rec).live_streams()[1] == 1 && p.tileState(1).playStatus() == 1; }));
    EXPECT_EQ(rig.sim(rec).live_streams()[2], 0);
    p.btnRecordClick();
    ASSERT_TRUE(rig.runUntil([&] { return p.get_isRecord(); }));
    p.sgStream->setSelectedSegmentIndex(0);
    p.sgChangeStreamClick();
    EXPECT_EQ(p.lastAlertKey(), "alertMsg19");
    EXPECT_EQ(p.sgStream->selectedSegmentIndex(), 1);
    p.btnRecordClick();
    EXPECT_FALSE(p.get_isRecord());
}

TEST(PlayerToolbar, TalkReachesTheRecorderAndStopsWhereItWasOpened) {
    PlayerRig rig;
    MicScope mic(rig);
    const size_t a = rig.addRecorder(1, 2);
    const size_t b = rig.addRecorder(2, 2);
    rig.open({rig.cart(a, 1), rig.cart(b, 1)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));

    rig.driver().tap(*p.btnToolAudio);
    ASSERT_TRUE(rig.runUntil([&] { return p.talkDevID() == rig.devID(a); }));
    EXPECT_TRUE(p.btnToolAudio->isSelected());
    EXPECT_TRUE(p.get_isOpenVoiceTalk());
    ASSERT_TRUE(rig.runUntil([&] { return rig.sim(a).talk_frames().size() >= 3; }));

    // Another device's tile is selected now: the talk still closes on the first device.
    p.btnTileViewClick(2);
    p.btnVoiceTalkClick();
    EXPECT_FALSE(p.get_isOpenVoiceTalk());
    EXPECT_FALSE(p.btnToolAudio->isSelected());
    ASSERT_TRUE(rig.runUntil([&] { return !rig.sim(a).talk_open(); }));
    EXPECT_EQ(rig.sim(b).count(devsim::cmd::kTalk), 0u);

    // A refusing device: the failure alert, the talk closed again.
    devsim::Faults f;
    f.silent.insert(devsim::cmd::kTalk);
    rig.sim(b).set_faults(f);
    p.btnVoiceTalkClick();
    EXPECT_TRUE(p.get_isOpenVoiceTalk()); // being opened: live sound is muted
    ASSERT_TRUE(rig.runUntil([&] { return p.lastAlertKey() == "monitor_open_talk_fail"; }, 30s));
    EXPECT_FALSE(p.get_isOpenVoiceTalk());
}

TEST(PlayerToolbar, ChannelListFollowsTheSelectedDevice) {
    PlayerRig rig(true);
    const size_t small = rig.addRecorder(1, 4);
    const size_t big = rig.addRecorder(2, 16);
    rig.open({rig.cart(big, 1), rig.cart(small, 1)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    rig.driver().tap(*p.btnToolChn);
    EXPECT_EQ(p.openPanel(), p.svVideoView);
    EXPECT_FALSE(p.svVideoView->isHidden());
    EXPECT_TRUE(p.svPlayView->isHidden());

    auto buttons = p.channelButtons();
    ASSERT_EQ(buttons.size(), 16u); // two pages of eight
    EXPECT_EQ(buttons[0]->frame(), ui::Rect(32, 7, 43, 33));
    EXPECT_EQ(buttons[4]->frame(), ui::Rect(32, 44, 43, 33));
    EXPECT_EQ(buttons[9]->frame(), ui::Rect(320 + 69 + 32, 7, 43, 33));
    rig.screenshot("toolbar_channels");

    // The 4-channel device: its four buttons only (the old rows are gone).
    p.btnTileViewClick(2);
    buttons = p.channelButtons();
    ASSERT_EQ(buttons.size(), 4u);
    size_t inPanel = 0;
    for (auto& v : p.svVideoView->subviews())
        inPanel += std::dynamic_pointer_cast<ui::Button>(v) ? 1 : 0;
    EXPECT_EQ(inPanel, 4u);

    rig.driver().tap(*buttons[2]);
    // Playing and free again: until its connect has finished the tile answers "busy" to anything.
    ASSERT_TRUE(rig.runUntil([&] {
        return p.tileState(2).chnNum() == 3 && p.tileState(2).playStatus() == 1 &&
               !p.tileState(2).busy();
    })) << p.tileState(2).chnNum() << " " << p.tileState(2).playStatus() << " " << p.lastAlertKey();
    EXPECT_EQ(rig.sim(small).live_streams().count(3), 1u);
    EXPECT_TRUE(p.channelButtons()[2]->isSelected());
    // The channel shown already (in this tile or another), or one past the device's count.
    p.btnChannelClick(3);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg35");
    p.btnChannelClick(9);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg10");
}

// The PTZ request the recorder read: channel, code and the number parameter.
std::vector<std::array<int, 3>> ptzSeen(devsim::Device& sim) {
    std::vector<std::array<int, 3>> out;
    for (auto& c : sim.commands(devsim::cmd::kPtz))
        out.push_back({c.header[9] + 1, c.header[10], c.header[12] ? c.header[12] : c.header[11]});
    return out;
}

TEST(PlayerToolbar, PtzPanelPickerAndPad) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    p.btnTileViewClick(2);
    rig.driver().tap(*p.btnToolPtz);
    ASSERT_FALSE(p.svPTZVIew->isHidden());
    rig.sim(rec).clear_commands();

    const std::pair<const char*, int> panel[] = {{"ptz_up", 0},      {"ptz_down", 1},      {"ptz_left", 2},
                                                 {"ptz_right", 3},   {"ptz_zoom_in", 4},   {"ptz_zoom_out", 5},
                                                 {"ptz_focus_in", 7}, {"ptz_focus_out", 8}, {"ptz_iris_out", 9},
                                                 {"ptz_iris_in", 10}};
    std::vector<std::array<int, 3>> want;
    for (auto& [key, code] : panel) {
        auto* b = visible(rig, key);
        ASSERT_TRUE(b) << key;
        rig.driver().tap(*b);
        want.push_back({2, code, 5});
    }
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kPtz, want.size(), 5s));
    EXPECT_EQ(ptzSeen(rig.sim(rec)), want);
    rig.screenshot("toolbar_ptz");

    // Preset call with an empty number field sends 0.
    rig.sim(rec).clear_commands();
    rig.driver().tap(*p.ptzFunc1Btn);
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kPtz, 1, 5s));
    EXPECT_EQ(ptzSeen(rig.sim(rec)).back(), (std::array<int, 3>{2, 16, 0}));

    // Cruise mode retitles the function buttons and selects only its button.
    rig.driver().tap(*p.cruiseBtn);
    EXPECT_EQ(p.advancedPTZType(), 2);
    EXPECT_EQ(p.ptzFunc1Btn->currentTitle(), text("cruise_start"));
    EXPECT_EQ(p.ptzFunc2Btn->currentTitle(), text("cruise_stop"));
    EXPECT_TRUE(p.cruiseBtn->isSelected());
    EXPECT_FALSE(p.presetBtn->isSelected());
    EXPECT_FALSE(p.patternBtn->isSelected());

    // The picker: 255 rows; OK takes the row, cancel keeps the field; a dismissed picker is gone.
    rig.driver().tap(*p.ptzNumTF);
    ASSERT_TRUE(p.ptzPickerView());
    EXPECT_EQ(p.ptzPickerView()->superview(), &p);
    ASSERT_EQ(p.ptzPicker()->numberOfRows(0), 255);
    p.ptzPicker()->selectRow(254, 0, false);
    rig.screenshot("toolbar_ptz_picker");
    rig.driver().tap(*rig.driver().findView(text("picker_ok")));
    EXPECT_EQ(p.ptzNumberText(), "255");
    EXPECT_FALSE(p.ptzPickerView());
    p.showPtzPicerView();
    auto first = p.ptzPickerView();
    p.showPtzPicerView(); // a second opening replaces the first
    EXPECT_EQ(first->superview(), nullptr);
    p.ptzPicker()->selectRow(3, 0, false);
    rig.driver().tap(*rig.driver().findView(text("picker_cancel")));
    EXPECT_EQ(p.ptzNumberText(), "255");
    EXPECT_FALSE(p.ptzPickerView());
    rig.sim(rec).clear_commands();
    rig.driver().tap(*p.ptzFunc2Btn);
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kPtz, 1, 5s));
    auto cmd = rig.sim(rec).commands(devsim::cmd::kPtz).back();
    EXPECT_EQ(cmd.header[10], 15);  // cruise
    EXPECT_EQ(cmd.header[11], 255); // the picked number
    EXPECT_EQ(cmd.header[16], 96);  // stop

    // Direction pad: tags clockwise from up-left; down-right is 35, down-left 34.
    rig.sim(rec).clear_commands();
    for (int tag : {804, 806, 800, 999})
        p.btnPTZCtrNewDirection(tag);
    ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kPtz, 3, 5s));
    auto seen = ptzSeen(rig.sim(rec));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0][1], 35);
    EXPECT_EQ(seen[1][1], 34);
    EXPECT_EQ(seen[2][1], 32);

    // No selection: the panel refuses.
    p.cancelTileView(100);
    rig.driver().tap(*visible(rig, "ptz_up"));
    EXPECT_EQ(p.lastAlertKey(), "alertMsg17");
}

// The tools a tile's device can't serve are greyed with the reason of its kind: a recorder has
// them all; a camera that only streams has no talk and no PTZ; an ONVIF camera has PTZ when it
// offers a PTZ service and says which of its talk is missing. The cameras have no device in the
// facade (their tiles fail): what greys the tool bar is the record, not a connection. A press on a
// greyed tool saying its reason is shown by the camera journeys.
TEST(PlayerToolbar, ToolsADeviceCannotServeAreGreyedWithItsKindsReason) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 1);
    auto camera = [](const char* kind, const char* caps) {
        auto d = std::make_shared<DeviceInfo>();
        d->setKind(kind);
        d->setIsP2P("0");
        d->setDevname(std::string("cam ") + kind + " " + caps);
        d->setIpaddr("127.0.0.1");
        d->setNPort("1");
        d->setNChnNum("1");
        d->setMainAddress("rtsp://127.0.0.1:1/main");
        d->setCaps(caps);
        DevCart c;
        c.setDevInfo(d);
        c.setChnNum(1);
        return c;
    };
    rig.open({rig.cart(rec, 1), camera("1", ""), camera("2", "ptz,events"), camera("2", "events,talk")});
    auto& p = rig.player();
    auto toolbar = p.toolbar();
    ASSERT_TRUE(toolbar);
    using R = std::optional<std::string>;
    struct Case {
        int tile;
        R ptz, talk;
    };
    const Case cases[] = {
        {1, std::nullopt, std::nullopt},
        {2, "live_cameraNoPtz", "live_cameraNoTalk"},
        {3, std::nullopt, "live_onvifNoTalk"},
        {4, "live_onvifNoPtz", std::nullopt},
        {1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        p.btnTileViewClick(c.tile);
        rig.driver().runUntilIdle();
        EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Ptz), c.ptz) << "tile " << c.tile;
        EXPECT_EQ(toolbar->unavailableReason(live::LiveTool::Talk), c.talk) << "tile " << c.tile;
        EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Snapshot)) << "tile " << c.tile;
        EXPECT_FALSE(toolbar->unavailableReason(live::LiveTool::Record)) << "tile " << c.tile;
    }
}

TEST(PlayerToolbar, LandscapeMenuAndPanels) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4, {}, false);
    rig.open({rig.cart(rec, 1)});
    auto& p = rig.player();
    EXPECT_EQ(p.openPanel(), p.svPlayView);
    rig.driver().tap(*p.btnToolPtz);
    EXPECT_TRUE(p.svPlayView->isHidden());
    EXPECT_TRUE(p.btnToolPtz->isSelected());
    EXPECT_FALSE(p.btnToolVideo->isSelected());
    rig.driver().tap(*p.btnToolPtz); // the open panel closes
    EXPECT_TRUE(p.svPTZVIew->isHidden());

    rig.driver().rotate(ui::Orientation::LandscapeLeft);
    ASSERT_TRUE(p.extendView());
    EXPECT_EQ(p.extendView()->buttons().size(), 5u);
    EXPECT_TRUE(p.toorBarView->isHidden());
    p.extendView()->operatMenuAction();
    EXPECT_TRUE(p.extendView()->isOpen());
    rig.screenshot("player4_landscape_menu");
    rig.driver().rotate(ui::Orientation::Portrait);
    EXPECT_FALSE(p.extendView());
    EXPECT_FALSE(p.toorBarView->isHidden());
}

} // namespace

}  // namespace player_toolbar_ui_test
