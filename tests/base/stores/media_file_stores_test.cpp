#include "StoreFixture.h"
#include "support/TempHome.h"

#include "base/stores/DevCart.h"
#include "base/stores/MediaFileStores.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/Paths.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
rt::Image picture(uint8_t shade) {
    std::vector<uint8_t> px(4 * 3 * 3, shade);
    return rt::Image::fromRGB24(px.data(), 4, 3);
}
void touch(const fs::path& p) { std::ofstream(p) << "x"; }
} // namespace

class MediaFileStoresTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        m_clock = std::make_shared<rt::FakeClock>();
        m_clock->setWall(rt::DateFormatter::fromUnixSeconds(1767225600)); // 2026-01-01 00:00:00 UTC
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
    EXPECT_EQ(first.pixel(0, 0).r, 10);
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), ".png") << e.path();
}

TEST_F(MediaFileStoresTest, SnapshotRefusals) {
    EXPECT_FALSE(PhotoManager::writeImage(rt::Image()));
    EXPECT_FALSE(PhotoManager::writeImage(picture(1))); // no folder yet
    PhotoManager::createPhotoFolder();
    std::string stem = rt::DateFormatter("yyyy-MM-dd-HH-mm-ss").format(m_clock->wallNow());
    fs::create_directory(fs::path(PhotoManager::getFilePathName()) / (stem + ".png"));
    EXPECT_FALSE(PhotoManager::writeImage(picture(1)));
    EXPECT_TRUE(fs::is_directory(fs::path(PhotoManager::getFilePathName()) / (stem + ".png")));
}

TEST_F(MediaFileStoresTest, ListingTakesExactlyPng) {
    EXPECT_TRUE(PhotoManager::getArrayByPhotoPath().empty()); // missing folder
    PhotoManager::createPhotoFolder();
    fs::path dir = PhotoManager::getFilePathName();
    touch(dir / "a.png");
    touch(dir / "b.PNG");
    touch(dir / "c.jpg");
    auto list = PhotoManager::getArrayByPhotoPath();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (dir / "a.png").string());
}

TEST_F(MediaFileStoresTest, ThumbnailsByDeviceAndChannel) {
    EXPECT_EQ(ThumbnailManager::fileName(12, 3), "12-03.png");
    EXPECT_EQ(ThumbnailManager::fileName(1, 100), "1-100.png");
    // The write creates the folder when it is missing.
    auto path = ThumbnailManager::writeImage(picture(50), 5, 2);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path).filename(), "5-02.png");
    EXPECT_EQ(ThumbnailManager::getPathWithDeviceID(5, 2), path);
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(5, 3).has_value());
    touch(fs::path(ThumbnailManager::getFilePathName()) / "6-2.png");
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(6, 2).has_value());
    // A second write replaces the first.
    ASSERT_TRUE(ThumbnailManager::writeImage(picture(90), 5, 2).has_value());
    EXPECT_EQ(rt::ImageCodec::decodeFile(*path).pixel(1, 1).g, 90);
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
    rt::Paths::setHome("");
    // An earlier version's thumbnails in the data folder.
    const fs::path earlier = fs::path(rt::Paths::documents()) / "Thumbnails";
    fs::create_directories(earlier);
    touch(earlier / "3-01.png");
    ThumbnailManager::createThumbnailFolder();
    EXPECT_EQ(ThumbnailManager::getFilePathName(), tmp / "cache/krymobile/Thumbnails");
    EXPECT_EQ(ThumbnailManager::getPathWithDeviceID(3, 1), tmp / "cache/krymobile/Thumbnails/3-01.png");
    EXPECT_FALSE(fs::exists(earlier));
    ASSERT_TRUE(ThumbnailManager::writeImage(picture(4), 5, 2));
    EXPECT_TRUE(fs::exists(tmp / "cache/krymobile/Thumbnails/5-02.png"));
    EXPECT_FALSE(fs::exists(fs::path(rt::Paths::home()) / "Documents/Thumbnails/5-02.png"));
}
