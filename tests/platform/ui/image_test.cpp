// Images of the bundle by name: "@2x" files and their point size, missing names, names that would
// leave the resources folder.
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace ui;

namespace {
struct ResourcesDir {
    std::string path;
    ResourcesDir() {
        char tmpl[] = "/tmp/kry-ui-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        path = p ? p : "";
        rt::Files::createDirectories(rt::Files::join(path, "images"));
        rt::Paths::setResourcesDir(path);
        Image::clearCache();
    }
    ~ResourcesDir() {
        rt::Paths::setResourcesDir("");
        Image::clearCache();
        if (!path.empty()) rt::Files::removeRecursive(path);
    }
    void write(const std::string& name, int w, int h) {
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 200);
        auto img = rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGBA32);
        ASSERT_TRUE(rt::ImageCodec::writePNG(img, rt::Files::join(path, "images/" + name)));
    }
};
}  // namespace

TEST(UiImage, NamedPrefersTheDoubleScaleFile) {
    ResourcesDir res;
    ASSERT_FALSE(res.path.empty());
    res.write("navi_back@2x.png", 96, 60);
    res.write("navi_back.png", 48, 30);
    res.write("only1x.png", 20, 10); // a name no shipped image has, so no @2x file exists anywhere
    Image back = Image::named("navi_back.png");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.scale(), 2);
    EXPECT_EQ(back.size(), Size(48, 30));
    EXPECT_EQ(Image::named("navi_back"), back);  // the same cached image, with or without ".png"
    Image only1x = Image::named("only1x");
    EXPECT_EQ(only1x.scale(), 1);
    EXPECT_EQ(only1x.size(), Size(20, 10));
    EXPECT_TRUE(Image::named("missing").empty());
    EXPECT_TRUE(Image::named("").empty());
    EXPECT_TRUE(Image::named("../images/check").empty());
    EXPECT_TRUE(Image::named("/etc/passwd").empty());
}

// A named PNG is decoded when its pixels are first asked for, once, whichever thread asks: its size
// comes from its header before that; its pixels are the codec's; all copies (and the cache's) are
// one image. A file that is not a picture is no image; one whose header is whole but whose data is
// cut has its header's size and no pixels (it draws nothing).
TEST(UiImage, NamedPicturesAreDecodedWhenFirstLookedAt) {
    ResourcesDir res;
    ASSERT_FALSE(res.path.empty());
    std::vector<uint8_t> px(size_t(30) * 20 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 13);
    const auto original = rt::Image::fromPixels(px, 30, 20, rt::PixelFormat::RGBA32);
    const std::string file = rt::Files::join(res.path, "images/pattern@2x.png");
    ASSERT_TRUE(rt::ImageCodec::writePNG(original, file));
    const rt::Image decoded = rt::ImageCodec::decodeFile(file);
    ASSERT_FALSE(decoded.empty());

    Image a = Image::named("pattern"), b = Image::named("pattern.png");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), Size(15, 10));
    EXPECT_EQ(a, b);
    std::vector<const void*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = Image(b).pixels().identity(); });
    for (auto& t : threads) t.join();
    for (const void* id : seen) EXPECT_EQ(id, a.pixels().identity());
    const rt::Image& got = a.pixels();
    ASSERT_EQ(got.width(), 30);
    ASSERT_EQ(got.format(), decoded.format());
    EXPECT_TRUE(std::equal(got.data(), got.data() + got.stride() * 20, decoded.data()));
    EXPECT_EQ(a, Image(got, 2));
    EXPECT_FALSE(a == Image(decoded, 2)); // another decoding's pixels

    ASSERT_TRUE(rt::Files::writeAtomic(rt::Files::join(res.path, "images/text.png"), "not a picture"));
    EXPECT_TRUE(Image::named("text").empty());
    auto bytes = rt::Files::readFile(file);
    ASSERT_TRUE(bytes && bytes->size() > 60);
    ASSERT_TRUE(rt::Files::writeAtomic(rt::Files::join(res.path, "images/cut.png"), bytes->substr(0, 50)));
    Image cut = Image::named("cut");
    EXPECT_EQ(cut.size(), Size(30, 20));
    EXPECT_TRUE(cut.pixels().empty());
}
