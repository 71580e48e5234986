/*
 * Tests the stores that put media on disk: snapshots, per-channel thumbnails, recordings and the
 * folders and names they use. The fixture installs a fake clock with a fixed wall time, so a
 * snapshot's file name stem can be worked out ahead of time. Snapshots taken in the same second
 * get _1, _2 suffixes, and none overwrites another. Thumbnails are named by device and zero-padded
 * channel. The default-home tests check where each kind of file goes and that files from earlier
 * layouts are moved or still listed.
 */
#include "StoreFixture.h"
#include "support/TempHome.h"

#include "base/stores/DevCart.h"
#include "base/stores/MediaFileStores.h"
#include "base/stores/MediaFolders.h"
#include "base/stores/MediaNames.h"
#include "base/stores/RecordingFiles.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/UserDefaults.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {
// A 4x3 image of one shade; RGB24 takes 3 bytes per pixel, so the buffer is 4 * 3 * 3 = 36 bytes.
rt::Image picture(uint8_t shade) {
    std::vector<uint8_t> px(4 * 3 * 3, shade);
    return rt::Image::fromRGB24(px.data(), 4, 3);
}
// Creates or truncates the file and writes one byte.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }
} // namespace

class MediaFileStoresTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        m_clock = std::make_shared<rt::FakeClock>();
        m_clock->setWall(rt::DateFormatter::fromUnixSeconds(1767225600)); // 2026-01-01 00:00:00 UTC
        // Installed after the base setup and cleared before the base teardown, so no other test
        // sees the fake clock.
        rt::Clock::setCurrent(m_clock);
    }
    void TearDown() override {
        rt::Clock::setCurrent(nullptr);
        StoreFixture::TearDown();
    }
    std::shared_ptr<rt::FakeClock> m_clock;
};

TEST_F(MediaFileStoresTest, SnapshotsInTheSameSecondAllSurvive) {
    PhotoManager::createPhotoFolder();
    ASSERT_TRUE(fs::is_directory(PhotoManager::getFilePathName()));
    // The same date pattern the store uses, so it gives the expected stem of each snapshot's name.
    std::string stem = rt::DateFormatter("yyyy-MM-dd-HH-mm-ss").format(m_clock->wallNow());
    ASSERT_TRUE(PhotoManager::writeImage(picture(10)));
    ASSERT_TRUE(PhotoManager::writeImage(picture(20)));
    ASSERT_TRUE(PhotoManager::writeImage(picture(30)));
    auto list = PhotoManager::getArrayByPhotoPath();
    ASSERT_EQ(list.size(), 3u);
    fs::path dir = PhotoManager::getFilePathName();
    EXPECT_TRUE(fs::exists(dir / (stem + ".png")));
    EXPECT_TRUE(fs::exists(dir / (stem + "_1.png")));
    EXPECT_TRUE(fs::exists(dir / (stem + "_2.png")));
    auto first = rt::ImageCodec::decodeFile((dir / (stem + ".png")).string());
    ASSERT_FALSE(first.empty());
    // The unsuffixed name holds the first write (shade 10), so later writes in that second did not
    // replace it.
    EXPECT_EQ(first.pixel(0, 0).r, 10);
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), ".png") << e.path();
}

TEST_F(MediaFileStoresTest, SnapshotRefusals) {
    EXPECT_FALSE(PhotoManager::writeImage(rt::Image()));
    // Writing a snapshot does not create its folder, unlike writing a thumbnail.
    EXPECT_FALSE(PhotoManager::writeImage(picture(1))); // no folder yet
    PhotoManager::createPhotoFolder();
    std::string stem = rt::DateFormatter("yyyy-MM-dd-HH-mm-ss").format(m_clock->wallNow());
    fs::create_directory(fs::path(PhotoManager::getFilePathName()) / (stem + ".png"));
    // A directory already holding the stem name makes the write fail rather than move on to a
    // suffixed name, and the directory is left as it was.
    EXPECT_FALSE(PhotoManager::writeImage(picture(1)));
    EXPECT_TRUE(fs::is_directory(fs::path(PhotoManager::getFilePathName()) / (stem + ".png")));
}

TEST_F(MediaFileStoresTest, ListingTakesExactlyPng) {
    EXPECT_TRUE(PhotoManager::getArrayByPhotoPath().empty()); // missing folder
    PhotoManager::createPhotoFolder();
    fs::path dir = PhotoManager::getFilePathName();
    touch(dir / "a.png");
    // The extension match is case-sensitive: ".PNG" and ".jpg" are both skipped.
    touch(dir / "b.PNG");
    touch(dir / "c.jpg");
    auto list = PhotoManager::getArrayByPhotoPath();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (dir / "a.png").string());
}

TEST_F(MediaFileStoresTest, ThumbnailsByDeviceAndChannel) {
    // The channel is padded to two digits and the device is not; channel 100 keeps all three
    // digits.
    EXPECT_EQ(ThumbnailManager::fileName(12, 3), "12-03.png");
    EXPECT_EQ(ThumbnailManager::fileName(1, 100), "1-100.png");
    // The write creates the folder when it is missing.
    auto path = ThumbnailManager::writeImage(picture(50), 5, 2);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path).filename(), "5-02.png");
    EXPECT_EQ(ThumbnailManager::getPathWithDeviceID(5, 2), path);
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(5, 3).has_value());
    touch(fs::path(ThumbnailManager::getFilePathName()) / "6-2.png");
    // A lookup finds only the exact padded name, so "6-2.png" does not count for device 6, channel
    // 2.
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(6, 2).has_value());
    // A second write replaces the first.
    ASSERT_TRUE(ThumbnailManager::writeImage(picture(90), 5, 2).has_value());
    EXPECT_EQ(rt::ImageCodec::decodeFile(*path).pixel(1, 1).g, 90);
    // The listing counts every .png in the folder: 5-02.png and 6-2.png.
    EXPECT_EQ(ThumbnailManager::getArrayByThumbnailPath().size(), 2u);
    EXPECT_FALSE(ThumbnailManager::writeImage(rt::Image(), 5, 2).has_value());
    ThumbnailManager::deleteThumbnailFolder();
    EXPECT_FALSE(fs::exists(ThumbnailManager::getFilePathName()));
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(5, 2).has_value());
}

TEST(DevCart, CopySharesTheDeviceRecord) {
    DevCart cart;
    EXPECT_EQ(cart.chnNum(), 0);
    EXPECT_EQ(cart.devInfo(), nullptr);
    cart.setDevInfo(std::make_shared<DeviceInfo>());
    cart.setChnNum(2);
    // The copy shares the device record through the same pointer but has its own channel number.
    DevCart c = cart.copy();
    c.devInfo()->setDevname("shared");
    c.setChnNum(5);
    EXPECT_EQ(cart.devInfo()->devname(), "shared");
    EXPECT_EQ(cart.chnNum(), 2);
}

TEST(ThumbnailFolder, TheDefaultHomeKeepsThumbnailsInTheCacheAndMovesAnEarlierFolderThereOnce) {
    testsupport::TempHome tmp("kry-thumbs");
    testsupport::ScopedEnv env;
    env.defaultHomeUnder(tmp.path());
    // An empty home selects the default one, which ScopedEnv points at the temporary folder.
    rt::Paths::setHome("");
    // An earlier version's thumbnails in the data folder.
    const fs::path earlier = fs::path(rt::Paths::documents()) / "Thumbnails";
    fs::create_directories(earlier);
    touch(earlier / "3-01.png");
    ThumbnailManager::createThumbnailFolder();
    EXPECT_EQ(ThumbnailManager::getFilePathName(), tmp / "cache/krymobile/Thumbnails");
    EXPECT_EQ(ThumbnailManager::getPathWithDeviceID(3, 1), tmp / "cache/krymobile/Thumbnails/3-01.png");
    // Creating the folder moved the earlier folder's files into the cache and removed the earlier
    // folder.
    EXPECT_FALSE(fs::exists(earlier));
    ASSERT_TRUE(ThumbnailManager::writeImage(picture(4), 5, 2));
    EXPECT_TRUE(fs::exists(tmp / "cache/krymobile/Thumbnails/5-02.png"));
    EXPECT_FALSE(fs::exists(fs::path(rt::Paths::home()) / "Documents/Thumbnails/5-02.png"));
}

TEST(MediaNames, LabelsSayTheDeviceAndChannelAndAreSafeFileNames) {
    struct Case {
        std::string name;
        int channel;
        std::string want;
    } cases[] = {
        {"Front door", 2, "Front door ch2"},
        {"", 3, "ch3"},
        {"Garage", 0, "Garage"},
        {"a/b\\c", 1, "a_b_c ch1"},
        {std::string("tab\there\x7f\nline"), 4, "tab_here__line ch4"},
        {"..hidden", 1, "hidden ch1"},
        {"  spaced  ", 12, "spaced ch12"},
        {std::string("bad\xff\xfeutf8"), 1, "bad__utf8 ch1"},
        {"Eingang Süd", 1, "Eingang Süd ch1"},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaNames::label(c.name, c.channel), c.want) << c.name;
    // Long names are cut between characters, the channel kept.
    std::string longName;
    // 40 two-byte characters, 80 bytes. The cut must fit kMaxLabel, keep the 5-byte " ch16", and
    // leave an even number of name bytes.
    for (int i = 0; i < 40; ++i) longName += "ü";
    const std::string cut = MediaNames::label(longName, 16);
    EXPECT_LE(cut.size(), MediaNames::kMaxLabel);
    EXPECT_EQ(cut.substr(cut.size() - 5), " ch16");
    EXPECT_EQ((cut.size() - 5) % 2, 0u) << "no character cut in half";
    // The label goes before the extension, after a space; an empty label leaves the name
    // unchanged.
    EXPECT_EQ(MediaNames::withLabel("2024-05-01_12-30-05.mp4", "Door ch2"), "2024-05-01_12-30-05 Door ch2.mp4");
    EXPECT_EQ(MediaNames::withLabel("2024-05-01_12-30-05.mp4", ""), "2024-05-01_12-30-05.mp4");
}

TEST_F(MediaFileStoresTest, SnapshotsAndRecordingsCarryTheirLabelInTheirNames) {
    PhotoManager::createPhotoFolder();
    const std::string stem = rt::DateFormatter("yyyy-MM-dd-HH-mm-ss").format(m_clock->wallNow());
    auto first = PhotoManager::writeImage(picture(10), "Door ch2");
    auto second = PhotoManager::writeImage(picture(20), "Door ch2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(fs::path(*first).filename(), stem + " Door ch2.png");
    // A repeated labelled name also gets the _1 suffix.
    EXPECT_EQ(fs::path(*second).filename(), stem + " Door ch2_1.png");

    // A recording keeps its time and gets the label; never over another file.
    const fs::path records = fs::path(rt::Paths::documents()) / "Record";
    fs::create_directories(records);
    // This file already holds the name the recording would take.
    touch(records / "2026-01-01_00-00-00 Door ch2.mp4");
    // Snapshot of the folder before recording; finish handles only files not in it.
    const std::set<std::string> before = RecordingFiles::list();
    std::ofstream(records / "2026-01-01_00-00-00.mp4") << std::string(20000, 'v');
    // The 20000-byte recording is not counted as empty. Its labelled name is taken, so it gets _1,
    // and the unlabelled file is renamed away.
    const auto finished = RecordingFiles::finish(before, "Door ch2");
    EXPECT_EQ(finished.removedEmpty, 0);
    ASSERT_EQ(finished.kept.size(), 1u);
    EXPECT_EQ(fs::path(finished.kept[0]).filename(), "2026-01-01_00-00-00 Door ch2_1.mp4");
    EXPECT_FALSE(fs::exists(records / "2026-01-01_00-00-00.mp4"));
    EXPECT_EQ(RecordingFiles::named(finished.kept[0], ""), finished.kept[0]);
}

TEST(MediaFolders, TheDefaultHomesFilesGoToTheDesktopsFoldersAndEarlierOnesStayListed) {
    testsupport::TempHome tmp("kry-folders");
    testsupport::ScopedEnv env;
    env.defaultHomeUnder(tmp.path());
    rt::Paths::setHome("");
    // Recordings and snapshots default to the home's video and picture folders.
    EXPECT_EQ(MediaFolders::recordings(), tmp / "Videos/krymobile");
    EXPECT_EQ(MediaFolders::snapshots(), tmp / "Pictures/krymobile");
    EXPECT_EQ(PhotoManager::getFilePathName(), tmp / "Pictures/krymobile");
    // An earlier version's snapshot in the data folder, a new one in the pictures folder.
    const fs::path earlier = fs::path(rt::Paths::documents()) / "Photo/2020-01-01-10-00-00.png";
    fs::create_directories(earlier.parent_path());
    touch(earlier);
    PhotoManager::createPhotoFolder();
    auto saved = PhotoManager::writeImage(picture(5), "Door ch1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::path(*saved).parent_path(), fs::path(tmp / "Pictures/krymobile"));
    const auto listed = PhotoManager::getArrayByPhotoPath();
    // The listing covers the default pictures folder and the earlier data folder, so both
    // snapshots appear once each.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{earlier.string(), *saved}));
    EXPECT_EQ(listed.size(), 2u);
    // A chosen folder wins; one that is no full path is refused.
    EXPECT_TRUE(MediaFolders::setSnapshots(tmp / "chosen"));
    EXPECT_EQ(PhotoManager::getFilePathName(), tmp / "chosen");
    // A relative path is refused and the chosen folder stays; an empty path goes back to the
    // default.
    EXPECT_FALSE(MediaFolders::setSnapshots("relative"));
    EXPECT_EQ(MediaFolders::snapshots(), tmp / "chosen");
    EXPECT_TRUE(MediaFolders::setSnapshots(""));
    EXPECT_EQ(MediaFolders::snapshots(), tmp / "Pictures/krymobile");
    // Saves the changed preferences, then the home is reset so later tests start from the default.
    rt::UserDefaults::standard().synchronize();
    rt::Paths::setHome("");
}
