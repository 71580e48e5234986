// Images of the bundle by name: "@2x" files and their point size, missing names, names that would
// leave the resources folder.
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
