/*
 * Tests a photo album that saves images as PNG files into a folder. It covers how the folder is
 * chosen from a pictures path, the user-dirs config and the home, and that successive saves get
 * distinct names and decode back to the same pixels. It also checks that failures come back as
 * error text and that the asynchronous save answers on the main queue.
 */
#include "ServicesTestSupport.h"

#include "platform/media/ImageCodec.h"
#include "platform/services/PhotoAlbum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using svc::PhotoAlbum;

namespace {

// Builds a w-by-h RGB image whose bytes are i*31 wrapped to 8 bits, so neighbouring pixels differ
// and a decoded copy can be compared pixel by pixel.
rt::Image picture(int w = 32, int h = 24) {
    std::vector<uint8_t> px(size_t(w * h * 3));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 31);
    return rt::Image::fromRGB24(px.data(), w, h);
}

} // namespace

TEST(PhotoAlbum, FolderRule) {
    TempDir tmp;
    fs::create_directories(tmp / "cfg");
    // The config names $HOME/Bilder as the pictures folder, which the second case expects to be
    // resolved against the given home.
    std::ofstream(tmp / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                 "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    const std::string cfg = tmp / "cfg";
    // An absolute pictures path wins, while a relative one is passed over for the config. A config
    // folder without the file falls back to Pictures under the home, and with nothing given the
    // result is empty.
    struct Case {
        const char *pictures, *config, *home;
        std::string want;
    } cases[] = {
        {"/data/pics", nullptr, "/home/u", "/data/pics/krymobile"},
        {nullptr, cfg.c_str(), "/home/u", "/home/u/Bilder/krymobile"},
        {"relative/pics", cfg.c_str(), "/home/u", "/home/u/Bilder/krymobile"},
        {nullptr, "/nowhere", "/home/u", "/home/u/Pictures/krymobile"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoAlbum::resolveFolder(c.pictures, c.config, c.home), c.want) << (c.pictures ? c.pictures : "-");
}

TEST(PhotoAlbum, SavesReadablePngsUnderDistinctNames) {
    TempDir tmp;
    PhotoAlbum album;
    album.setFolder(tmp / "Pictures/krymobile");
    std::set<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        auto r = album.saveImage(picture());
        ASSERT_TRUE(r.ok) << r.error;
        // Three saves in a row must give three different paths, so none overwrites another.
        EXPECT_TRUE(paths.insert(r.path).second) << "two pictures saved over one another: " << r.path;
        EXPECT_EQ(fs::path(r.path).parent_path(), fs::path(tmp / "Pictures/krymobile"));
        EXPECT_EQ(fs::path(r.path).extension(), ".png");
        rt::Image back = rt::ImageCodec::decodeFile(r.path);
        ASSERT_EQ(back.width(), 32);
        ASSERT_EQ(back.height(), 24);
        // picture() yields the same pixels on every call, so a fresh one serves as the reference
        // for the decoded file.
        EXPECT_EQ(back.pixel(5, 7), picture().pixel(5, 7));
    }
}

TEST(PhotoAlbum, FailuresAreReported) {
    TempDir tmp;
    PhotoAlbum album;
    album.setFolder(tmp / "album");
    // A default-constructed image has nothing to save and is refused with a fixed message.
    auto empty = album.saveImage(rt::Image());
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "no picture to save");

    // A plain file at the album's path makes creating the folder fail, and the error is expected
    // to say so.
    std::ofstream(tmp / "blocked") << "a file where the album should be";
    album.setFolder(tmp / "blocked");
    auto blocked = album.saveImage(picture());
    EXPECT_FALSE(blocked.ok);
    EXPECT_NE(blocked.error.find("cannot create"), std::string::npos) << blocked.error;
}

TEST(PhotoAlbum, AsyncSaveAnswersOnTheMainQueue) {
    TempDir tmp;
    PhotoAlbum album;
    album.setFolder(tmp / "album");
    bool done = false, onMain = false;
    PhotoAlbum::Result result;
    // The result arrives only while the main loop is being served, which runMainUntil does until
    // done is set.
    album.saveImageAsync(picture(), [&](const PhotoAlbum::Result& r) {
        result = r;
        onMain = rt::RunLoop::isMainThread();
        done = true;
    });
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(fs::exists(result.path));
}
