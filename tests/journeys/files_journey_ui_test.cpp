// Where a user finds the files the program saves, with the data folder a desktop user has (no
// --home): snapshots in the pictures folder and recordings in the videos folder, "krymobile" in
// each, named by their time, the device and the channel; the media library lists them beside the
// files an earlier version kept inside the data folder. Settings changes the recordings folder,
// and the next recording goes there.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "app/settings/SettingViewController.h"
#include "base/stores/MediaFileStores.h"
#include "devices/DevListView.h"
#include "liveview/GridView.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/Keys.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableView.h"
#include "playback/medialib/RecordViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using journey::JourneyRig;

std::vector<std::string> filesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == extension) out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Rec on the grid's selected tile for `seconds` of pictures, then stop; true once it says saved.
bool recordOnSelectedTile(JourneyRig& rig, live::GridView& grid, int pictures) {
    if (!rig.driver().isVisible(*grid.btnRecord)) rig.tap(*grid.btnToolVideo);
    rig.tap(*grid.btnRecord);
    if (!rig.waitFor([&] { return grid.get_isRecord(); }, 10)) return false;
    const uint64_t drawn = grid.picturesDrawn();
    if (!rig.waitFor([&] { return grid.picturesDrawn() >= drawn + uint64_t(pictures); }, 90)) return false;
    rig.tap(*grid.btnRecord);
    const bool saved = rig.waitForText(JourneyRig::text("videoSucc"), 10);
    rig.waitFor([&] { return !rig.find(JourneyRig::text("videoSucc")); }, 10);
    return saved;
}

TEST(FilesJourney, SnapshotsAndRecordingsGoToTheDesktopsFoldersNamedByDeviceAndChannel) {
    testsupport::ScopedEnv env;
    JourneyRig rig("files");
    // The data folder a desktop user has: no --home, the XDG folders under the test's own.
    const std::string user = rig.home() + "/user";
    env.defaultHomeUnder(user);
    rt::Paths::setHome("");
    ASSERT_FALSE(rt::Paths::homeIsExplicit());
    ASSERT_TRUE(rt::Paths::ensureHomeLayout());
    // What an earlier version saved inside the data folder.
    const std::string earlierRecord = rt::Paths::documents() + "/Record/2020-01-01_10-00-00.mp4";
    const std::string earlierPhoto = rt::Paths::documents() + "/Photo/2020-01-01-10-00-00.png";
    ASSERT_TRUE(rt::Files::createDirectories(rt::Files::parent(earlierRecord)));
    ASSERT_TRUE(rt::Files::writeAtomic(earlierRecord, std::string(20000, 'm')));
    ASSERT_TRUE(rt::Files::createDirectories(rt::Files::parent(earlierPhoto)));
    std::vector<uint8_t> px(16 * 12 * 3, 90);
    ASSERT_TRUE(rt::ImageCodec::writePNG(rt::Image::fromRGB24(px.data(), 16, 12), earlierPhoto));

    rig.addRecorder("Front door", 4);
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Front door", {1, 2}));
    rig.tapAndSettle(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(rig.waitFor([&] { return journey::liveGrid(rig, 4) != nullptr; }, 5));
    auto grid = journey::liveGrid(rig, 4);
    ASSERT_TRUE(rig.waitFor([&] { return journey::allPictures(*grid, 2); }, 30));

    // Channel 2's tile, a snapshot: in the pictures folder, named after the device and channel.
    rig.tap(*grid->tile(2).playImage);
    // A single click selects once the time for a second one has passed.
    ASSERT_TRUE(rig.waitFor([&] { return grid->selectedTile() == 2; }, 5));
    rig.tap(*grid->btnToolPic);
    ASSERT_TRUE(rig.waitForText(JourneyRig::text("photoSucc"), 10));
    const auto pictures = filesIn(user + "/Pictures/krymobile", ".png");
    ASSERT_EQ(pictures.size(), 1u) << "nothing in " << user + "/Pictures/krymobile";
    EXPECT_TRUE(endsWith(pictures[0], " Front door ch2.png")) << pictures[0];
    EXPECT_EQ(rig.snapshots().size(), 1u) << "the data folder gets no new snapshot";
    const auto listedPictures = PhotoManager::getArrayByPhotoPath();
    EXPECT_EQ(listedPictures.size(), 2u) << "the gallery lists the earlier snapshot too";
    rig.waitFor([&] { return !rig.find(JourneyRig::text("photoSucc")); }, 10);

    // A recording of channel 2: in the videos folder, named after its time, the device and channel.
    ASSERT_TRUE(recordOnSelectedTile(rig, *grid, 2 * 50));
    const auto videos = filesIn(user + "/Videos/krymobile", ".mp4");
    ASSERT_EQ(videos.size(), 1u) << "nothing in " << user + "/Videos/krymobile";
    EXPECT_TRUE(endsWith(videos[0], " Front door ch2.mp4")) << videos[0];
    EXPECT_EQ(videos[0].find(' '), std::string("2020-01-01_10-00-00").size()) << "the time first: " << videos[0];
    const std::string recorded = user + "/Videos/krymobile/" + videos[0];
    EXPECT_GT(JourneyRig::videoFramesIn(recorded), 20);
    // The media library lists it, and the earlier recording after it.
    auto list = rig.openRecordings(recorded);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->recordArray().size(), 2u);
    EXPECT_EQ(list->recordArray()[0], recorded);
    EXPECT_EQ(list->recordArray()[1], earlierRecord);
    rig.shot("recordings");
    if (auto* nav = list->navigationController()) nav->popToRootViewController(false);
    rig.driver().runUntilIdle();

    // Settings: the recordings folder changed; the next recording goes there.
    rig.tab(3);
    ASSERT_TRUE(rig.tapTextAndSettle(JourneyRig::text("tab_setting")));
    auto settings = std::dynamic_pointer_cast<SettingViewController>(rig.topScreen());
    ASSERT_TRUE(settings);
    // The Files section is the last: scrolled to, as a user does.
    settings->tableView().scrollToRow(ui::IndexPath{4, 0}, ui::ScrollPosition::Middle, false);
    rig.driver().runUntilIdle();
    auto* field = dynamic_cast<ui::TextField*>(rig.find("recordingsFolder"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), user + "/Videos/krymobile");
    const std::string chosen = user + "/Elsewhere/cams";
    journey::clearAndType(rig, field, chosen);
    rig.driver().pressKey(ui::Key::Return);
    rig.driver().runUntilIdle();
    EXPECT_EQ(field->text(), chosen);
    rig.shot("settings-folder");
    rig.tab(0);
    rig.driver().runUntilIdle();
    ASSERT_TRUE(recordOnSelectedTile(rig, *grid, 50));
    const auto moved = filesIn(chosen, ".mp4");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(endsWith(moved[0], " Front door ch2.mp4")) << moved[0];
    EXPECT_EQ(filesIn(user + "/Videos/krymobile", ".mp4").size(), 1u);
}

} // namespace
