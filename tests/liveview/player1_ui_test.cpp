// The single-channel player against simulated recorders on loopback, through the facade and the
// screens' event adapter, in a headless window.
#include "kry/BuildPaths.h"
#include "PlayerRig.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "platform/audio/AudioSession.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/AlertView.h"
#include "sdk/device/facade/qxkry.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <filesystem>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace player1_ui_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string text(const std::string& key) { return rt::localizedString(key); }

struct Host1 {
    int alarmSignals = 0;
};

// A microphone that always has a tone ready.
class ToneMic : public audio::CaptureSource {
public:
    bool start() override { return true; }
    void stop() override {}
    size_t availableSamples() override { return 320; }
    void read(int16_t* out, size_t n) override {
        for (size_t i = 0; i < n; ++i)
            out[i] = int16_t((m_i++ % 40) * 500 - 10000);
    }

private:
    size_t m_i = 0;
};

// The shared rig with one single-channel player in its window.
class Rig1 {
public:
    explicit Rig1(bool shortScreen = false) : rig(shortScreen) {
        live::GridView::registerClasses();
        const fs::path docs = rig.documents();
        fs::copy_file(fs::path(KRY_BINARY_DIR) / "resources" / "databases" / "Kavo_favorites1.0.sqlite",
                      docs / "Kavo_favorites1.0.sqlite", fs::copy_options::overwrite_existing);
        audio::AudioSession::shared().setInputProbe([] { return true; });
        rig.services().makeRecorder = ([made = recordersMade](audio::AQRecorder::Status* st) {
            ++*made;
            return audio::AQRecorder::create(std::make_unique<ToneMic>(), st);
        });
    }
    ~Rig1() {
        close();
        rig.services().makeRecorder = nullptr;
        audio::AudioSession::shared().reset();
    }

    live::GridView& open(const DevCart& cart, bool start = true) {
        const bool shortScreen = ui::Screen::main().isShort();
        auto view = live::GridView::load(1, rig.services());
        player = std::dynamic_pointer_cast<live::GridView>(view);
        EXPECT_TRUE(player) << "no one-tile player in its layout";
        if (!player) std::abort();
        player->setFrame(ui::Rect(0, 20, 320, shortScreen ? 460 : 548));
        rig.host().root->addSubview(player);
        carts = std::make_shared<std::vector<DevCart>>(1, cart);
        std::weak_ptr<Host1> weak = host;
        player->on_alarm_info = [weak](live::GridView&, int) {
            if (auto h = weak.lock()) ++h->alarmSignals;
        };
        player->init(carts);
        // The settings arrive from a global queue; the tests look at what they set.
        EXPECT_TRUE(rig.runUntil([&] { return player->settingsLoaded(); }, 10s));
        if (start) player->start();
        return *player;
    }

    bool playing() {
        return player->get_isPlayStatus() && player->get_isCanChangeChn() && !player->playImage->image().empty();
    }
    bool waitPlaying(std::chrono::milliseconds limit = 20s) { return rig.runUntil([&] { return playing(); }, limit); }
    bool statusShows(const std::string& key) {
        return !player->lbStatus->isHidden() && player->lbStatus->text() == text(key);
    }

    void rotate(bool landscape) {
        ASSERT_TRUE(rig.driver().window().deviceOrientationChanged(landscape ? ui::Orientation::LandscapeLeft
                                                                            : ui::Orientation::Portrait));
        if (landscape) {
            player->hideToorBar();
            player->transformViewFrameToLandscape();
        } else {
            player->showToorBar();
            player->returnViewFrameFromLandscape();
        }
        rig.driver().runUntilIdle(1);
    }

    // Leaves and waits until no worker block holds the player.
    void close() {
        if (!player) return;
        std::weak_ptr<live::GridView> weak = player;
        // The player is its view and its controller, whose work may outlive the view.
        std::weak_ptr<live::PlayerController> controller = player->controller().weak_from_this();
        player->exitDeleteDevice();
        // Its rate and thumbnail threads have ended with the exit.
        if (auto* sink = player->mediaSink()) {
            EXPECT_EQ(sink->threadsRunning(), 0);
        }
        player->removeFromSuperview();
        player.reset();
        EXPECT_TRUE(rig.runUntil([&] { return weak.expired() && controller.expired(); }, 30s))
            << "worker blocks still hold the player";
    }

    PlayerRig rig;
    std::shared_ptr<Host1> host = std::make_shared<Host1>();
    std::shared_ptr<live::GridView> player;
    std::shared_ptr<std::vector<DevCart>> carts;
    std::shared_ptr<std::atomic<int>> recordersMade = std::make_shared<std::atomic<int>>(0);
};

void dismissAlerts() {
    for (auto& a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex(0, false);
}

ui::Button* buttonTitled(ui::View& root, const std::string& title) {
    for (auto& v : root.subviews()) {
        if (auto* b = dynamic_cast<ui::Button*>(v.get()); b && b->currentTitle() == title) return b;
        if (auto* b = buttonTitled(*v, title)) return b;
    }
    return nullptr;
}

TEST(Player1View, PlaysChannelChangesBySwipeAndChannelPageAndRetriesAfterADrop) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    auto& p = r.open(r.rig.cart(rec, 2));
    EXPECT_TRUE(r.statusShows("connecting"));
    EXPECT_FALSE(p.activity->isHidden());
    EXPECT_FALSE(p.get_isCanChangeChn());
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();

    const rt::Image pic = p.playImage->image().pixels();
    EXPECT_EQ(pic.width(), PlayerRig::kWidth);
    EXPECT_EQ(pic.height(), PlayerRig::kHeight);
    EXPECT_TRUE(p.lbStatus->isHidden());
    EXPECT_TRUE(p.activity->isHidden());
    EXPECT_TRUE(p.btnPlus->isHidden());
    EXPECT_TRUE(p.sgStream->isEnabled());
    EXPECT_FALSE(p.btnClose->isEnabled()) << "the single player's close button stays disabled";
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "1");
    EXPECT_EQ(r.rig.sim(rec).alarm_subscriptions().size(), 5u);
    EXPECT_EQ(r.rig.sim(rec).live_streams(), (std::map<int, int>{{2, 0}}));
    EXPECT_TRUE(r.rig.runUntil([&] { return p.lbDataSpeed->text().rfind("Rate: ", 0) == 0 && p.totalDataFlow() > 0; }));

    // Swipes: left to the next channel, right to the previous one.
    r.rig.driver().swipe(*p.fullView, ui::kSwipeLeft);
    EXPECT_EQ(p.chnNum(), 3);
    EXPECT_EQ(r.carts->front().chnNum(), 3) << "the screen's cart follows";
    EXPECT_TRUE(p.playImage->image().empty()) << "a channel change clears the picture at once";
    ASSERT_TRUE(r.waitPlaying());
    EXPECT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).live_streams() == std::map<int, int>{{3, 0}}; }));
    r.rig.driver().swipe(*p.fullView, ui::kSwipeRight);
    EXPECT_EQ(p.chnNum(), 2);
    ASSERT_TRUE(r.waitPlaying());

    // The channel page: one button per channel; tapping 4 opens channel 4.
    r.rig.driver().tap(*p.btnToolChn);
    ASSERT_FALSE(p.svVideoView->isHidden());
    ASSERT_EQ(p.channelButtons().size(), 4u);
    r.rig.driver().tap(*p.channelButtons()[3]);
    EXPECT_EQ(p.chnNum(), 4);
    ASSERT_TRUE(r.waitPlaying());
    EXPECT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).live_streams() == std::map<int, int>{{4, 0}}; }));
    // The last channel: a leftward swipe does nothing; a channel beyond the count is refused.
    r.rig.driver().swipe(*p.fullView, ui::kSwipeLeft);
    EXPECT_EQ(p.chnNum(), 4);
    p.btnChannelClick(9);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg10");
    EXPECT_EQ(p.chnNum(), 4);
    dismissAlerts();

    // The recorder drops every connection: the retry logs in again and the channel plays again.
    for (auto role : {devsim::Role::Control, devsim::Role::Aux, devsim::Role::Live})
        r.rig.sim(rec).drop_connections(role);
    ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sdk()->devmanager_isConnectMainToDevice(p.devID()) == 2; }));
    const uint64_t drawn = p.picturesDrawn();
    const size_t logins = r.rig.sim(rec).count(devsim::cmd::kLogin);
    p.btnPlusDevClick();
    ASSERT_TRUE(r.rig.runUntil([&] { return r.playing() && p.picturesDrawn() > drawn + 2; })) << p.lastAlertKey();
    EXPECT_GT(r.rig.sim(rec).count(devsim::cmd::kLogin), logins);
    r.close();
    EXPECT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).live_streams().empty(); }, 10s));
    EXPECT_TRUE(r.rig.sim(rec).alarm_subscriptions().empty());
}

TEST(Player1View, FailedStepsShowTheirTextAndTheRetryBringsThePictureUp) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4, {}, false);
    // The channel's last thumbnail stands in until a picture arrives.
    std::vector<uint8_t> rgb(8 * 6 * 3, 200);
    const rt::Image thumb = rt::Image::fromRGB24(rgb.data(), 8, 6);
    ASSERT_TRUE(ThumbnailManager::writeImage(thumb, 1, 1));
    auto& p = r.open(r.rig.cart(rec, 1));
    EXPECT_TRUE(r.rig.runUntil([&] { return p.playImage->image().pixels().width() == 8; }));
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.btnPlus->isHidden() && p.get_isCanChangeChn(); }));
    EXPECT_TRUE(r.statusShows("devFailed")) << p.lbStatus->text();
    EXPECT_TRUE(p.activity->isHidden());
    EXPECT_FALSE(p.sgStream->isEnabled());
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "0");
    ASSERT_TRUE(r.rig.startRecorder(rec));
    r.rig.driver().tap(*p.btnPlus);
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    EXPECT_TRUE(p.btnPlus->isHidden());
}

TEST(Player1View, ARecorderLostWhileLiveComesBackByItself) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    auto& p = r.open(r.rig.cart(rec, 2));
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    r.rig.sim(rec).stop();
    ASSERT_TRUE(r.rig.runUntil([&] { return r.statusShows("devFailed") && !p.btnPlus->isHidden(); }, 20s))
        << p.lbStatus->text();
    EXPECT_FALSE(p.get_isPlayStatus());
    // Back on its port: it plays again with no tap.
    ASSERT_TRUE(r.rig.startRecorder(rec));
    ASSERT_TRUE(r.rig.runUntil([&] { return p.get_isPlayStatus() && p.get_isCanChangeChn(); }, 40s))
        << p.lbStatus->text();
    EXPECT_TRUE(p.btnPlus->isHidden());
    EXPECT_EQ(r.rig.sim(rec).live_streams().count(2), 1u);
}

// A recorder that hangs keeps its links open and sends nothing: the player says so instead of
// freezing, and plays again by itself once the pictures flow.
TEST(Player1View, AStreamThatGoesSilentOnOpenLinksShowsItAndComesBackByItself) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    auto& p = r.open(r.rig.cart(rec, 2));
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.playImage->image().empty(); }));
    r.rig.sim(rec).set_stall(true);
    ASSERT_TRUE(r.rig.runUntil([&] { return r.statusShows("chnFailed") && !p.btnPlus->isHidden(); }, 25s))
        << p.lbStatus->text();
    EXPECT_FALSE(p.get_isPlayStatus());
    EXPECT_TRUE(p.playImage->image().empty());
    r.rig.sim(rec).set_stall(false);
    ASSERT_TRUE(r.rig.runUntil([&] { return p.get_isPlayStatus() && p.get_isCanChangeChn() && !p.playImage->image().empty(); },
                               40s))
        << p.lbStatus->text();
    EXPECT_TRUE(p.btnPlus->isHidden());
    EXPECT_EQ(r.rig.sim(rec).live_streams().count(2), 1u);
}

// A refused login shows its own text, no spinner and the retry button; the device is marked
// offline and the retry button works once the recorder accepts again.
TEST(Player1View, RefusedLoginsShowTheirText) {
    const std::pair<devsim::LoginAnswer, const char*> cases[] = {
        {devsim::LoginAnswer::WrongPassword, "pwdError"},
        {devsim::LoginAnswer::Locked, "devLock"},
        {devsim::LoginAnswer::NoSuchUser, "devNoUser"},
    };
    for (const auto& [answer, key] : cases) {
        SCOPED_TRACE(key);
        Rig1 r;
        const size_t rec = r.rig.addRecorder(1, 4, [a = answer](devsim::Settings& s) { s.force_login = a; });
        auto& p = r.open(r.rig.cart(rec, 1));
        ASSERT_TRUE(r.rig.runUntil([&] { return !p.btnPlus->isHidden() && p.get_isCanChangeChn(); }));
        EXPECT_TRUE(r.statusShows(key)) << p.lbStatus->text();
        EXPECT_TRUE(p.activity->isHidden());
        EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "0");
        if (answer == devsim::LoginAnswer::Locked) {
            r.rig.sim(rec).set_force_login(std::nullopt);
            r.rig.driver().tap(*p.btnPlus);
            ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
            EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "1");
        }
    }
}

// A record the facade has no device for, reached by its address: the login failed, and the
// retry is offered - not a P2P failure, which the device was never reached through.
TEST(Player1View, ADeviceTheFacadeDoesNotKnowSaysTheLoginFailed) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    auto orphan = std::make_shared<DeviceInfo>(*r.rig.record(rec));
    orphan->setDjLsh("9");
    ASSERT_EQ(orphan->isP2P(), "0");
    DevCart cart;
    cart.setDevInfo(orphan);
    cart.setChnNum(1);
    auto& p = r.open(cart);
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.btnPlus->isHidden() && p.get_isCanChangeChn(); })) << p.lbStatus->text();
    EXPECT_FALSE(r.statusShows("P2PError"));
    EXPECT_TRUE(r.statusShows("loginFailed")) << p.lbStatus->text();
    EXPECT_TRUE(p.activity->isHidden());
    EXPECT_EQ(r.rig.sim(rec).count(devsim::cmd::kLogin), 0u);
}

// Snapshot, recording, listening, talk and the stream switch on a playing channel.
TEST(Player1View, MediaActionsReachTheRecorderAndTheStores) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    auto& p = r.open(r.rig.cart(rec, 1));

    // Before the picture: snapshot and record say they failed and change nothing.
    p.btnPhotoClick();
    EXPECT_EQ(p.lastAlertKey(), "photoFail");
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.hud(); }));

    // Snapshot.
    r.rig.driver().tap(*p.btnToolPic);
    ASSERT_TRUE(r.rig.runUntil([&] { return p.lastAlertKey() == "photoSucc"; })) << p.lastAlertKey();
    ASSERT_TRUE(r.rig.runUntil([&] { return PhotoManager::getArrayByPhotoPath().size() == 1; }));
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.hud(); }));

    // Listening: on from the settings; the button turns it off and stores the choice.
    ASSERT_TRUE(p.isOpenAudio());
    ASSERT_TRUE(r.rig.runUntil([&] { return p.soundBlocksPlayed() >= 3; }));
    EXPECT_EQ(r.rig.audio().made, 1);
    r.rig.driver().tap(*p.btnAudio);
    EXPECT_FALSE(p.isOpenAudio());
    EXPECT_FALSE(p.btnAudio->isSelected());
    // Read now and then only: the settings file refuses a write while a reader has it open.
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.rig.runUntil([&] {
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + 300ms;
        return SetInfoSqlite::getItem().monitorAudio == 0;
    }));
    const uint64_t heard = p.soundBlocksPlayed();
    const uint64_t drawn = p.picturesDrawn();
    ASSERT_TRUE(r.rig.runUntil([&] { return p.picturesDrawn() > drawn + 5; }));
    EXPECT_EQ(p.soundBlocksPlayed(), heard);

    // Talk: the microphone's buffers reach the recorder while the talk is open.
    r.rig.driver().tap(*p.btnToolAudio);
    ASSERT_TRUE(r.rig.runUntil([&] { return p.get_isOpenVoiceTalk() && p.btnToolAudio->isSelected(); }));
    ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).talk_frames().size() >= 5; }));
    for (const auto& f : r.rig.sim(rec).talk_frames()) {
        EXPECT_TRUE(f.well_formed);
        EXPECT_TRUE(f.during_talk);
    }
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.hud(); }));
    r.rig.driver().tap(*p.btnToolAudio);
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.get_isOpenVoiceTalk() && !p.btnToolAudio->isSelected(); }));
    EXPECT_TRUE(r.rig.runUntil([&] { return !r.rig.sim(rec).talk_open(); }));
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.hud(); }));
    // A second talk uses the same microphone recorder.
    const size_t frames = r.rig.sim(rec).talk_frames().size();
    r.rig.driver().tap(*p.btnToolAudio);
    ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).talk_frames().size() >= frames + 3; }));
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.hud(); }));
    r.rig.driver().tap(*p.btnToolAudio);
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.get_isOpenVoiceTalk() && !p.hud(); }));
    EXPECT_EQ(*r.recordersMade, 1);

    // Recording: the stream switch and channel change are refused while it runs.
    r.rig.driver().tap(*p.btnToolVideo);
    EXPECT_TRUE(p.get_isRecord());
    EXPECT_TRUE(p.btnToolVideo->isSelected());
    EXPECT_FALSE(p.recImage->isHidden());
    p.sgStream->setSelectedSegmentIndex(1);
    p.sgStream->sendActions(ui::kValueChanged);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg19");
    EXPECT_EQ(p.sgStream->selectedSegmentIndex(), 0);
    EXPECT_EQ(p.isSubStream(), 0);
    dismissAlerts();
    p.handleSwipeFrom(ui::kSwipeLeft);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg19");
    EXPECT_EQ(p.chnNum(), 1);
    dismissAlerts();
    // The file begins at the next key frame (one in 25 pictures): 60 pictures drawn leave it at
    // least 35 whatever the moment the recording started.
    const uint64_t before = p.picturesDrawn();
    ASSERT_TRUE(r.rig.runUntil([&] { return p.picturesDrawn() > before + 60; }));
    r.rig.driver().tap(*p.btnToolVideo);
    EXPECT_FALSE(p.get_isRecord());
    EXPECT_TRUE(p.recImage->isHidden());
    // "Saved" is said once the file is finished: it opens at that moment.
    ASSERT_TRUE(r.rig.runUntil([&] { return p.lastAlertKey() == "videoSucc"; }));
    {
        AVFormatContext* saved = nullptr;
        std::string file;
        for (auto& e : fs::recursive_directory_iterator(r.rig.documents() / "Record"))
            if (e.path().extension() == ".mp4") file = e.path().string();
        ASSERT_EQ(avformat_open_input(&saved, file.c_str(), nullptr, nullptr), 0) << file;
        EXPECT_GE(avformat_find_stream_info(saved, nullptr), 0);
        avformat_close_input(&saved);
    }

    // The stream switch: stop, then the sub stream on the same link.
    p.sgStream->setSelectedSegmentIndex(1);
    p.sgStream->sendActions(ui::kValueChanged);
    EXPECT_EQ(p.isSubStream(), 1);
    EXPECT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).live_streams() == std::map<int, int>{{1, 1}}; }));
    ASSERT_TRUE(r.waitPlaying());
    r.close();

    std::vector<fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(r.rig.documents() / "Record"))
        if (e.path().extension() == ".mp4") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, files[0].c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    ASSERT_GE(ctx->nb_streams, 1u);
    EXPECT_EQ(ctx->streams[0]->codecpar->width, PlayerRig::kWidth);
    int packets = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        ++packets;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    EXPECT_GE(packets, 10);
}

TEST(Player1View, LeavingWhileARecordingHasNoPictureYetLeavesNoFile) {
    Rig1 r;
    // A key frame every ten seconds: the one that opened the stream has gone by.
    const size_t rec = r.rig.addRecorder(1, 1, [](devsim::Settings& s) { s.gop = s.loop_frames = 250; });
    auto& p = r.open(r.rig.cart(rec, 1));
    ASSERT_TRUE(r.waitPlaying());
    const uint64_t drawn = p.picturesDrawn();
    ASSERT_TRUE(r.rig.runUntil([&] { return p.picturesDrawn() > drawn + 3; }));
    auto mp4s = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(r.rig.documents() / "Record", ec))
            if (e.path().extension() == ".mp4") files.push_back(e.path());
        return files;
    };
    r.rig.driver().tap(*p.btnToolVideo);
    ASSERT_TRUE(p.get_isRecord());
    ASSERT_TRUE(r.rig.runUntil([&] { return !mp4s().empty(); })) << "the recording's file was made";
    // Leaving stops the recording before any key frame came: its file holds no picture and goes.
    r.close();
    for (const auto& f : mp4s()) ADD_FAILURE() << "left behind: " << f;
}

// One PTZ command as the recorder received it: channel byte, command byte, parameters.
struct PtzSeen {
    int chn, code, prm1, prm2, prm3;
    bool operator==(const PtzSeen&) const = default;
};

std::vector<PtzSeen> ptzSeen(devsim::Device& sim) {
    std::vector<PtzSeen> out;
    for (const auto& c : sim.commands(devsim::cmd::kPtz))
        out.push_back({c.header[9] + 1, int8_t(c.header[10]), c.header[11], c.header[12], c.header[16]});
    return out;
}

TEST(Player1View, EveryPtzControlSendsItsCommand) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    auto& p = r.open(r.rig.cart(rec, 3));
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    r.rig.driver().tap(*p.btnToolPtz);
    ASSERT_FALSE(p.svPTZVIew->isHidden());
    EXPECT_EQ(p.selectedToolButton(), p.btnToolPtz.get());

    struct Case {
        std::string control; // accessibility label or button title key
        int code;
    };
    const Case page[] = {{"ptz_up", 0},        {"ptz_down", 1},       {"ptz_left", 2},     {"ptz_right", 3},
                         {"ptz_zoom_in", 4},   {"ptz_zoom_out", 5},   {"ptz_focus_in", 7}, {"ptz_focus_out", 8},
                         {"ptz_iris_out", 9},  {"ptz_iris_in", 10}};
    std::vector<PtzSeen> want;
    for (const Case& c : page) {
        ui::View* v = r.rig.driver().findView(c.control);
        if (!v) v = buttonTitled(*p.svPTZVIew, text(c.control));
        ASSERT_TRUE(v) << c.control;
        r.rig.driver().tap(*v);
        want.push_back({3, c.code, 5, 5, 0});
        ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).count(devsim::cmd::kPtz) >= want.size(); }, 5s)) << c.control;
    }
    EXPECT_EQ(ptzSeen(r.rig.sim(rec)), want);

    // The pad over the picture: a tap shows it, its eight buttons send the diagonal and straight
    // commands, a tag outside the pad sends nothing, a pinch zooms, the next tap hides it.
    r.rig.sim(rec).clear_commands();
    r.rig.driver().tap(*p.fullView);
    ASSERT_FALSE(p.topTapView()->isHidden());
    const int padCodes[8] = {32, 0, 33, 3, 35, 1, 34, 2};
    want.clear();
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(p.padButtons()[i]->tag(), 800 + int(i));
        r.rig.driver().tap(*p.padButtons()[i]);
        want.push_back({3, padCodes[i], 5, 5, 0});
        ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).count(devsim::cmd::kPtz) >= want.size(); }, 5s)) << i;
    }
    p.btnPTZCtrNewDirection(808);
    r.rig.driver().pinch(*p.topTapView(), 2.0, 3);
    ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).count(devsim::cmd::kPtz) >= want.size() + 1; }, 5s));
    auto seen = ptzSeen(r.rig.sim(rec));
    ASSERT_GT(seen.size(), want.size());
    for (size_t i = want.size(); i < seen.size(); ++i)
        EXPECT_EQ(seen[i].code, 4) << "a spreading pinch zooms in";
    seen.resize(want.size());
    EXPECT_EQ(seen, want);
    r.rig.driver().tap(*p.topTapView());
    EXPECT_TRUE(p.topTapView()->isHidden());

    // Presets, cruises and patterns with the number chosen in the picker. The pinch's last zoom
    // commands may still be on their way; they arrive before these, in order.
    auto lastSeen = [&](const PtzSeen& w) {
        auto seen = ptzSeen(r.rig.sim(rec));
        return !seen.empty() && seen.back() == w;
    };
    r.rig.driver().tap(*p.ptzNumField);
    ASSERT_TRUE(r.rig.runUntil([&] { return p.ptzPicker() != nullptr; }, 5s));
    EXPECT_EQ(p.ptzPicker()->numberOfRows(0), 255);
    p.ptzPicker()->selectRow(11, 0, false);
    r.rig.driver().tap(*r.rig.driver().findView(text("picker_ok")));
    EXPECT_EQ(p.ptzNumField->text(), "12");
    struct ModeCase {
        void (live::GridView::*mode)();
        std::string func1, func2;
        PtzSeen first, second;
    };
    const ModeCase modes[] = {
        {&live::GridView::btnPTZCtrPresetClick, "preset_call", "preset_save", {3, 16, 0, 12, 0}, {3, 17, 0, 12, 0}},
        {&live::GridView::btnPTZCtrCruiseClick, "cruise_start", "cruise_stop", {3, 15, 12, 0, 76}, {3, 15, 12, 0, 96}},
        {&live::GridView::btnPTZCtrPatternClick, "pattern_start", "pattern_stop", {3, 47, 12, 0, 0}, {3, 48, 12, 0, 0}},
    };
    want.clear();
    for (const ModeCase& m : modes) {
        (p.*m.mode)();
        EXPECT_EQ(p.ptzFunc1Btn->currentTitle(), text(m.func1));
        EXPECT_EQ(p.ptzFunc2Btn->currentTitle(), text(m.func2));
        r.rig.driver().tap(*p.ptzFunc1Btn);
        want.push_back(m.first);
        ASSERT_TRUE(r.rig.runUntil([&] { return lastSeen(m.first); }, 5s)) << m.func1;
        r.rig.driver().tap(*p.ptzFunc2Btn);
        want.push_back(m.second);
        ASSERT_TRUE(r.rig.runUntil([&] { return lastSeen(m.second); }, 5s)) << m.func2;
    }
    seen = ptzSeen(r.rig.sim(rec));
    ASSERT_GE(seen.size(), want.size());
    EXPECT_EQ(std::vector<PtzSeen>(seen.end() - long(want.size()), seen.end()), want);
    EXPECT_TRUE(p.patternBtn->isSelected());
    EXPECT_FALSE(p.presetBtn->isSelected());

    // A second press on the PTZ page button hides the page and leaves no tool button selected.
    r.rig.driver().tap(*p.btnToolPtz);
    EXPECT_TRUE(p.svPTZVIew->isHidden());
    EXPECT_FALSE(p.btnToolPtz->isSelected());
}

TEST(Player1View, LeavingDuringASlowStreamRequestLeavesNoStreamOpen) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4, [](devsim::Settings& s) { s.faults.late_ms[devsim::cmd::kLiveStream] = 2500; });
    auto& p = r.open(r.rig.cart(rec, 2));
    // The request has reached the recorder, which answers late.
    ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).count(devsim::cmd::kLiveStream) >= 1; }));
    EXPECT_FALSE(p.get_isCanChangeChn());
    p.btnChannelClick(3);
    EXPECT_EQ(p.lastAlertKey(), "alertMsg1");
    EXPECT_EQ(p.chnNum(), 2);
    dismissAlerts();
    std::weak_ptr<live::GridView> weak = r.player;
    r.close();
    EXPECT_TRUE(weak.expired());
    // Whatever the recorder started late has been stopped again, and stays stopped.
    EXPECT_TRUE(r.rig.runUntil([&] { return r.rig.sim(rec).live_streams().empty(); }, 15s));
    const size_t requests = r.rig.sim(rec).count(devsim::cmd::kLiveStream);
    r.rig.driver().runUntilIdle(3);
    EXPECT_TRUE(r.rig.sim(rec).live_streams().empty());
    EXPECT_EQ(r.rig.sim(rec).count(devsim::cmd::kLiveStream), requests);
}

TEST(Player1View, AlarmsOfItsOwnChannelOnlyAndTheFavourite) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    const size_t other = r.rig.addRecorder(2, 4);
    auto& p = r.open(r.rig.cart(rec, 2));
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    // Another recorder's alarm and a mask without channel 2 add nothing; the own one adds a row.
    ASSERT_TRUE(r.rig.sdk()->devmanager_loginToDevice_devID(r.rig.devID(other)) > 0);
    r.rig.sdk()->devmanager_openAlarmToDevice_devID(r.rig.devID(other), 0, 2);
    ASSERT_TRUE(r.rig.runUntil([&] { return r.rig.sim(other).alarm_subscriptions().size() == 1; }));
    r.rig.sim(other).push_alarm(2, 0b10);
    r.rig.sim(rec).push_alarm(2, 0b01);
    r.rig.sim(rec).push_alarm(7, 0b10);
    ASSERT_TRUE(r.rig.runUntil([&] { return p.alarmView()->alarms().size() >= 1; }));
    r.rig.driver().runUntilIdle(1);
    ASSERT_EQ(p.alarmView()->alarms().size(), 1u);
    EXPECT_EQ(p.alarmView()->alarms()[0].chnNum, 2);
    EXPECT_EQ(p.alarmView()->alarms()[0].alarmType, 0);
    EXPECT_TRUE(p.alarmView()->alarms()[0].alarmDetail.empty());
    EXPECT_EQ(r.host->alarmSignals, 1);
    EXPECT_EQ(r.rig.audio().alarmSounds, 1);

    // The favourite: once in the store however often, and however quickly, it is pressed. Each
    // press says so in the result overlay that fades (nothing to close).
    std::vector<std::string> results;
    auto& controller = p.controller();
    auto show = controller.on_result;
    controller.on_result = [&results, show](const std::string& key, bool ok) {
        results.push_back(key);
        show(key, ok);
    };
    p.btnFavorClick();
    p.btnFavorClick();
    ASSERT_TRUE(r.rig.runUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(p.lastAlertKey(), "alertMsg30");
    ASSERT_TRUE(p.hud());
    EXPECT_EQ(p.hud()->labelText(), rt::localizedString("alertMsg30"));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    p.btnFavorClick();
    ASSERT_TRUE(r.rig.runUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(results, (std::vector<std::string>(3, "alertMsg30")));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    controller.on_result = show;
    auto list = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].dev_id, 1);
    EXPECT_EQ((*list)[0].selectChnNum, 2);
}

TEST(Player1View, ACloudListDeviceKeepsItsOwnThumbnailsStateAndNoFavourite) {
    Rig1 r;
    const size_t rec = r.rig.addRecorder(1, 4);
    // The same row id in the cloud list names this recorder there.
    auto cloud = std::make_shared<DeviceInfo>(*r.rig.record(rec));
    cloud->setDevname("cloud recorder");
    ASSERT_TRUE(P2PDeviceInfoSqlite::addItem(*cloud));
    r.rig.services().deviceList = &P2PDeviceInfoSqlite::store();
    DevCart cart;
    cart.setDevInfo(cloud);
    cart.setChnNum(1);
    auto& p = r.open(cart);
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    EXPECT_EQ(P2PDeviceInfoSqlite::getItem(1).online(), "1");
    EXPECT_EQ(DeviceInfoSqlite::getItem(1).online(), "0") << "the local list's row 1 is another device";
    p.btnFavorClick();
    EXPECT_EQ(p.lastAlertKey(), "favor_cloud_device");
    EXPECT_FALSE(FavoritesSqlite::getChnListFromFavoriteGroup(1).value_or(std::vector<ChnListInfo>{}).size());
    r.close();
    // The last picture is written on a worker, after the player has gone.
    EXPECT_TRUE(r.rig.runUntil([] { return ThumbnailManager::getPathWithDeviceID(1, 1, true).has_value(); }))
        << "the cloud row's own name";
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(1, 1)) << "the local device's thumbnail name stays free";
    EXPECT_EQ(ThumbnailManager::fileName(1, 1, true), "p2p-1-01.png");
    EXPECT_EQ(ThumbnailManager::fileName(3, 7), "3-07.png");
}

// Zoom limits of the picture, and the landscape arrangement with its extend menu; screenshots of
// both sizes.
class Player1Screens : public ::testing::TestWithParam<bool> {};

TEST_P(Player1Screens, ZoomLandscapeAndScreenshots) {
    const bool shortScreen = GetParam();
    Rig1 r(shortScreen);
    const size_t rec = r.rig.addRecorder(1, 9);
    auto& p = r.open(r.rig.cart(rec, 3));
    ASSERT_TRUE(r.waitPlaying()) << p.lastAlertKey();
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.lbDataSpeed->text().empty(); }));
    r.rig.screenshot("player1-portrait");

    // Nine channels: two pages, channel 9 alone at the left of the second page's first row.
    ASSERT_EQ(p.channelButtons().size(), 9u);
    const ui::Rect nine = p.channelButtons()[8]->frame();
    EXPECT_EQ(nine.origin.x, 320 + 32);
    EXPECT_EQ(nine.origin.y, shortScreen ? 7 : 42);
    EXPECT_EQ(p.channelButtons()[4]->frame().origin.y, shortScreen ? 44 : 97);
    r.rig.driver().tap(*p.btnToolChn);
    r.rig.screenshot("player1-channels");

    // Pinch zoom stays within the resource's limits.
    r.rig.driver().pinch(*p.svFullView, 20, 5);
    r.rig.driver().runUntilIdle(1);
    EXPECT_LE(p.svFullView->zoomScale(), p.svFullView->maximumZoomScale() + 1e-6);
    EXPECT_GT(p.svFullView->zoomScale(), 1.0);
    r.rig.driver().pinch(*p.svFullView, 0.05, 5);
    r.rig.driver().runUntilIdle(1);
    EXPECT_GE(p.svFullView->zoomScale(), p.svFullView->minimumZoomScale() - 1e-6);
    r.rig.driver().pinch(*p.svFullView, 3, 5);
    r.rig.driver().runUntilIdle(1);
    ASSERT_GT(p.svFullView->zoomScale(), 1.0);

    // Landscape: whole picture, no zoom, the channel page closed, the extend menu shown.
    r.rotate(true);
    const double w = shortScreen ? 480 : 568;
    EXPECT_EQ(p.svFullView->zoomScale(), 1.0);
    EXPECT_EQ(p.fullView->frame(), ui::Rect(0, 0, w, 300));
    EXPECT_TRUE(p.svVideoView->isHidden());
    EXPECT_EQ(p.selectedToolButton() ? p.selectedToolButton()->isSelected() : false, false);
    EXPECT_TRUE(p.toorBarView->isHidden());
    EXPECT_TRUE(p.btnAudio->isHidden());
    ASSERT_TRUE(p.extendView());
    EXPECT_EQ(p.padButtons()[2]->frame().origin.x, shortScreen ? 410 : 498);
    r.rig.screenshot("player1-landscape");
    r.rig.driver().tap(p.extendView()->mainButton());
    r.rig.driver().runUntilIdle(1);
    ASSERT_TRUE(p.extendView()->isOpen());
    r.rig.screenshot("player1-extend-menu");
    // The menu's record button records like the tool bar's.
    r.rig.driver().tap(*r.rig.driver().findView("extend_record"));
    EXPECT_TRUE(p.get_isRecord());
    // Past a key frame, so the file holds pictures (one stopped before it is removed as empty).
    const uint64_t drawn = p.picturesDrawn();
    ASSERT_TRUE(r.rig.runUntil([&] { return p.picturesDrawn() > drawn + 24; }));
    r.rig.driver().tap(*r.rig.driver().findView("extend_record"));
    EXPECT_FALSE(p.get_isRecord());
    ASSERT_TRUE(r.rig.runUntil([&] { return p.lastAlertKey() == "videoSucc"; }));
    ASSERT_TRUE(r.rig.runUntil([&] { return !p.hud(); }));

    r.rotate(false);
    EXPECT_FALSE(p.extendView());
    EXPECT_EQ(p.fullView->frame(), ui::Rect(2, 30, 316, 258));
    EXPECT_EQ(p.toorBarView->frame(), ui::Rect(0, shortScreen ? 372 : 460, 320, 44));
    EXPECT_FALSE(p.toorBarView->isHidden());
    r.rig.driver().tap(*p.fullView);
    ASSERT_FALSE(p.topTapView()->isHidden());
    r.rig.screenshot("player1-ptz-pad");
    r.rig.driver().tap(*p.topTapView());
    r.rig.driver().tap(*p.btnToolPtz);
    r.rig.screenshot("player1-ptz-page");
    r.rig.driver().tap(*p.ptzNumField);
    ASSERT_TRUE(r.rig.runUntil([&] { return p.ptzPicker() != nullptr; }, 5s));
    r.rig.driver().runUntilIdle(1);
    r.rig.screenshot("player1-picker");
    r.rig.driver().tap(*r.rig.driver().findView(text("picker_cancel")));
    EXPECT_EQ(p.ptzNumField->text(), "1");
}

INSTANTIATE_TEST_SUITE_P(Sizes, Player1Screens, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Short" : "Tall"; });

} // namespace

}  // namespace player1_ui_test
