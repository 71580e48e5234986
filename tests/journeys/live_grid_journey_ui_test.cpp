// The nine-tile live view as a user walks it through the program: nine channels ticked on Home
// play in a 3x3 grid; the tool bar's channel list moves the first tile to another channel (the
// recorder stops the old stream and sends the new one); a tapped tile's PTZ panel (home too: preset
// 1 on a recorder) and the direction pad of its enlarged picture send their commands for that
// tile's channel; alarms the recorder
// raises for shown channels are listed with the device, channel, kind, picture and sound, and one
// for a channel not shown is not.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "liveview/AlarmView.h"
#include "platform/audio/SystemSound.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace live_grid_journey_ui_test {

namespace {

using journey::JourneyRig;
using journey::Picture;

std::set<int> streamedChannels(devsim::Device& recorder) {
    std::set<int> out;
    for (auto& [channel, stream] : recorder.live_streams()) out.insert(channel);
    return out;
}

// The PTZ requests the recorder read, as (channel, control code): byte 9 is the channel less one,
// byte 10 the control code.
std::vector<std::array<int, 2>> ptzSeen(devsim::Device& recorder) {
    std::vector<std::array<int, 2>> out;
    for (const auto& c : recorder.commands(devsim::cmd::kPtz)) out.push_back({c.header[9] + 1, c.header[10]});
    return out;
}

// The rows of the live alarm list on screen, top first.
std::vector<AlarmViewCell*> alarmRows(JourneyRig& rig) {
    auto screen = journey::liveScreen(rig);
    if (!screen) return {};
    auto rows = journey::visibleViewsOf<AlarmViewCell>(*screen->view());
    std::sort(rows.begin(), rows.end(), [](AlarmViewCell* a, AlarmViewCell* b) {
        return a->convertToWindow({0, 0}).y < b->convertToWindow({0, 0}).y;
    });
    return rows;
}

Picture largest(const std::vector<Picture>& pictures) {
    Picture out;
    for (const Picture& p : pictures)
        if (!out.view || p.frame.size.width * p.frame.size.height > out.frame.size.width * out.frame.size.height) out = p;
    return out;
}

} // namespace

TEST(LiveGridJourney, NineTilesChannelListPtzAndAlarms) {
    JourneyRig rig("live-nine");
    rig.addRecorder("Recorder", 12);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());

    // Nine channels (not the fourth) ticked, Play: nine pictures, all moving, in a 3x3 grid.
    const std::vector<int> ticked = {1, 2, 3, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(rig.tickChannels("Recorder", ticked));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 9), 9u);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == std::set<int>(ticked.begin(), ticked.end()); }, 20));
    auto pictures = journey::livePictures(rig);
    ASSERT_EQ(pictures.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        // Three rows of three, each a third of the grid.
        EXPECT_NEAR(pictures[i].frame.minX(), pictures[i % 3].frame.minX(), 1) << i;
        EXPECT_NEAR(pictures[i].frame.minY(), pictures[i / 3 * 3].frame.minY(), 1) << i;
    }
    EXPECT_LT(pictures[0].frame.maxX(), pictures[1].frame.minX() + 1);
    EXPECT_LT(pictures[0].frame.maxY(), pictures[3].frame.minY() + 1);
    rig.shot("nine-pictures");

    // The first tile to channel 4 from the tool bar's channel list: the recorder stops channel 1
    // and sends channel 4.
    journey::tapPicture(rig, pictures[0]);
    auto* channels = journey::button(rig, JourneyRig::text("tool_chn"));
    ASSERT_TRUE(channels);
    rig.tap(*channels);
    rig.driver().settle();
    auto* four = journey::button(rig, "4");
    ASSERT_TRUE(four) << "the channel list shows the recorder's channels";
    rig.shot("channel-list");
    rig.tap(*four);
    std::set<int> moved(ticked.begin(), ticked.end());
    moved.erase(1);
    moved.insert(4);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == moved; }, 20))
        << streamedChannels(rig.recorder(0)).size() << " channels streamed";
    EXPECT_EQ(journey::waitForMovingPictures(rig, 9), 9u);
    rig.shot("first-tile-on-channel-4");

    // PTZ on the middle tile (channel 6): the panel's buttons, each one command for that channel.
    pictures = journey::livePictures(rig);
    ASSERT_EQ(pictures.size(), 9u);
    journey::tapPicture(rig, pictures[4]);
    auto* ptz = journey::button(rig, JourneyRig::text("tool_ptz"));
    ASSERT_TRUE(ptz);
    rig.tap(*ptz);
    rig.driver().settle();
    rig.recorder(0).clear_commands();
    const std::pair<const char*, int> panel[] = {
        {"ptz_up", 0}, {"ptz_right", 3}, {"ptz_zoom_in", 4}, {"ptz_iris_in", 10}, {"ptz_home", 16}};
    std::vector<std::array<int, 2>> want;
    for (const auto& [key, code] : panel) {
        auto* b = journey::button(rig, JourneyRig::text(key));
        ASSERT_TRUE(b) << key;
        rig.tap(*b);
        want.push_back({6, code});
    }
    ASSERT_TRUE(rig.recorder(0).wait_for_command(devsim::cmd::kPtz, want.size(), std::chrono::seconds(10)));
    EXPECT_EQ(ptzSeen(rig.recorder(0)), want);
    // Home: the recorder's protocol has no home command, so it is preset 1 called (byte 12).
    EXPECT_EQ(rig.recorder(0).commands(devsim::cmd::kPtz).back().header[12], 1);
    rig.shot("ptz-panel");

    // The middle tile enlarged (a double tap), a tap on its picture shows the direction pad; its
    // down-right arrow turns the same camera.
    rig.driver().tapAt(ui::Point{pictures[4].frame.midX(), pictures[4].frame.midY()}, 2);
    rig.driver().settle();
    const Picture big = largest(journey::livePictures(rig));
    ASSERT_TRUE(big.view);
    EXPECT_GT(big.frame.size.width, pictures[4].frame.size.width * 2) << "one picture fills the grid";
    journey::tapPicture(rig, big);
    auto* downRight = journey::button(rig, "ptz_new_rightdown");
    ASSERT_TRUE(downRight) << "the direction pad shows over the enlarged picture";
    rig.shot("ptz-pad");
    rig.tap(*downRight);
    want.push_back({6, 35});
    ASSERT_TRUE(rig.recorder(0).wait_for_command(devsim::cmd::kPtz, want.size(), std::chrono::seconds(10)));
    EXPECT_EQ(ptzSeen(rig.recorder(0)), want);
    // Back to the grid.
    journey::tapPicture(rig, big); // the pad goes
    rig.driver().tapAt(ui::Point{big.frame.midX(), big.frame.midY()}, 2);
    rig.driver().settle();
    ASSERT_TRUE(rig.waitFor([&] { return journey::livePictures(rig).size() == 9; }, 5));

    // Alarms: the list opens from the screen's alarm button. Motion on channel 7 is listed with the
    // recorder's name, the channel, its kind, the channel's picture and the alarm sound.
    auto* alarmButton = journey::button(rig, "alarm");
    ASSERT_TRUE(alarmButton);
    rig.tap(*alarmButton);
    rig.driver().settle();
    EXPECT_TRUE(rig.find(JourneyRig::text("alarm_list_title")));
    const uint64_t soundsBefore = audio::SystemSound::soundsPlayed();
    ASSERT_GT(rig.recorder(0).push_alarm(2, 1u << (7 - 1)), 0);
    ASSERT_TRUE(rig.waitFor([&] { return alarmRows(rig).size() == 1; }, 10));
    auto rows = alarmRows(rig);
    EXPECT_EQ(rows[0]->lbDevice->text(), "Recorder");
    EXPECT_EQ(rows[0]->lbChannel->text(), "7");
    EXPECT_EQ(rows[0]->lbAlarmDetail->text(), JourneyRig::text("mot"));
    EXPECT_FALSE(rows[0]->alarmImage->image().empty()) << "the channel's picture at the alarm";
    EXPECT_TRUE(rig.waitFor([&] { return audio::SystemSound::soundsPlayed() == soundsBefore + 1; }, 5))
        << audio::SystemSound::soundsPlayed() - soundsBefore << " sounds";

    // Video loss on channel 11, which no tile shows, then on channel 8: only channel 8 is listed,
    // on top, and only its alarm sounds.
    ASSERT_GT(rig.recorder(0).push_alarm(3, 1u << (11 - 1)), 0);
    ASSERT_GT(rig.recorder(0).push_alarm(3, 1u << (8 - 1)), 0);
    ASSERT_TRUE(rig.waitFor([&] { return alarmRows(rig).size() >= 2; }, 10));
    // A row for channel 11 would have been built beside channel 8's: give it that long to show.
    rig.pause(0.3);
    rows = alarmRows(rig);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->lbChannel->text(), "8");
    EXPECT_EQ(rows[0]->lbAlarmDetail->text(), JourneyRig::text("vid"));
    EXPECT_FALSE(rows[0]->alarmImage->image().empty());
    EXPECT_EQ(rows[1]->lbChannel->text(), "7");
    EXPECT_EQ(audio::SystemSound::soundsPlayed(), soundsBefore + 2);
    rig.shot("alarm-list");
}

// A recorder of five channels: its first four play in the four-tile grid, a swipe turns to the page
// of the fifth alone (the recorder stops the four and sends the fifth), and a swipe back returns
// to the first four.
TEST(LiveGridJourney, FourTilesPageToALastPageOfOneChannelAndBack) {
    JourneyRig rig("live-four-pages");
    rig.addRecorder("Recorder", 5);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1, 2, 3, 4}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 4), 4u);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == std::set<int>{1, 2, 3, 4}; }, 20));
    auto grid = journey::liveGrid(rig, 4);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*grid, 4) && grid->get_isCanChangeChn(); }, 20));

    rig.driver().swipe(*grid->mutiView, ui::kSwipeLeft, 120);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == std::set<int>{5}; }, 20))
        << streamedChannels(rig.recorder(0)).size() << " channels streamed";
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*grid, 1); }, 20));
    EXPECT_EQ(grid->tileState(1).chnNum(), 5);
    for (int n = 2; n <= 4; ++n) EXPECT_FALSE(grid->tileState(n).cart) << "tile " << n;
    EXPECT_EQ(journey::waitForMovingPictures(rig, 1), 1u);
    EXPECT_EQ(journey::livePictures(rig).size(), 1u);
    rig.shot("fifth-channel-page");

    rig.waitFor([&] { return grid->get_isCanChangeChn(); }, 20);
    rig.driver().swipe(*grid->mutiView, ui::kSwipeRight, 120);
    ASSERT_TRUE(rig.waitFor([&] { return streamedChannels(rig.recorder(0)) == std::set<int>{1, 2, 3, 4}; }, 20));
    EXPECT_EQ(journey::waitForMovingPictures(rig, 4), 4u);
}

}  // namespace live_grid_journey_ui_test
