#include "platform/media/Image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using rt::Image;
using rt::PixelFormat;

TEST(Image, WrapsPackedRgb24AsItsOwnCopy) {
    std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // 2x2
    Image img = Image::fromRGB24(frame.data(), 2, 2);
    frame.assign(frame.size(), 0); // the decoder reuses its buffer at once
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.width(), 2);
    EXPECT_EQ(img.height(), 2);
    EXPECT_EQ(img.format(), PixelFormat::RGB24);
    EXPECT_EQ(img.byteSize(), 12u);
    EXPECT_EQ(img.pixel(1, 1), (Image::Pixel{10, 11, 12, 255}));
    EXPECT_EQ(img.pixel(0, 0), (Image::Pixel{1, 2, 3, 255}));
    EXPECT_EQ(img.pixel(2, 0), Image::Pixel{}); // outside

    Image copy = img; // copies share the immutable pixels
    EXPECT_EQ(copy.data(), img.data());
}

TEST(Image, HonoursARowStrideAndRefusesBadSizes) {
    std::vector<uint8_t> padded = {1, 2, 3, 99, 99, 4, 5, 6, 99, 99}; // 1x2 with 5-byte rows
    Image img = Image::fromRGB24(padded.data(), 1, 2, 5);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.pixel(0, 1), (Image::Pixel{4, 5, 6, 255}));

    uint8_t px[4] = {};
    EXPECT_TRUE(Image::fromRGB24(nullptr, 1, 1).empty());
    EXPECT_TRUE(Image::fromRGB24(px, 0, 1).empty());
    EXPECT_TRUE(Image::fromRGB24(px, 1, -1).empty());
    EXPECT_TRUE(Image::fromRGB24(px, 1, 1, 2).empty()); // stride shorter than a row
    EXPECT_TRUE(Image::fromRGB24(px, Image::kMaxDimension + 1, 1).empty());
    EXPECT_TRUE(Image::fromRGB24(px, 10000, 10000).empty()); // above the pixel limit
    EXPECT_TRUE(Image::fromPixels(std::vector<uint8_t>(11), 2, 2, PixelFormat::RGB24).empty());
    EXPECT_FALSE(Image::fromPixels(std::vector<uint8_t>(16), 2, 2, PixelFormat::RGBA32).empty());
}

TEST(Image, ScalingAveragesWhenShrinkingAndKeepsEdgesWhenGrowing) {
    // 4x2: left half black, right half white.
    std::vector<uint8_t> px;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                px.push_back(x < 2 ? 0 : 255);
    Image img = Image::fromRGB24(px.data(), 4, 2);
    Image half = img.scaled(2, 1);
    ASSERT_EQ(half.width(), 2);
    EXPECT_EQ(half.pixel(0, 0), (Image::Pixel{0, 0, 0, 255}));
    EXPECT_EQ(half.pixel(1, 0), (Image::Pixel{255, 255, 255, 255}));
    Image one = img.scaled(1, 1);
    EXPECT_NEAR(one.pixel(0, 0).r, 128, 1);
    Image big = img.scaled(8, 4);
    EXPECT_EQ(big.pixel(0, 0), (Image::Pixel{0, 0, 0, 255}));
    EXPECT_EQ(big.pixel(7, 3), (Image::Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(img.scaled(0, 4).empty());
    EXPECT_TRUE(Image().scaled(2, 2).empty());

    Image thumb = Image::fromPixels(std::vector<uint8_t>(704 * 576 * 3, 7), 704, 576, PixelFormat::RGB24)
                      .scaledToFit(160, 120);
    EXPECT_EQ(thumb.width(), 147);
    EXPECT_EQ(thumb.height(), 120);
    EXPECT_EQ(thumb.pixel(100, 100), (Image::Pixel{7, 7, 7, 255}));
}

TEST(Image, TransparentPixelsDoNotDarkenTheirNeighboursWhenScaled) {
    const uint8_t px[] = {255, 0, 0, 255, 0, 0, 0, 0}; // opaque red, transparent black
    Image img = Image::fromRGBA32(px, 2, 1);
    Image one = img.scaled(1, 1);
    EXPECT_EQ(one.pixel(0, 0).r, 255);
    EXPECT_NEAR(one.pixel(0, 0).a, 128, 1);
}

TEST(Image, ConvertsBetweenRgbAndRgba) {
    const uint8_t px[] = {1, 2, 3};
    Image rgba = Image::fromRGB24(px, 1, 1).converted(PixelFormat::RGBA32);
    EXPECT_EQ(rgba.pixel(0, 0), (Image::Pixel{1, 2, 3, 255}));
    EXPECT_EQ(rgba.converted(PixelFormat::RGB24).byteSize(), 3u);
}

TEST(Image, ThreadsMakeAndReadImagesAtTheSameTime) {
    Image shared = Image::fromPixels(std::vector<uint8_t>(64 * 48 * 3, 9), 64, 48, PixelFormat::RGB24);
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] {
            std::vector<uint8_t> frame(32 * 24 * 3, uint8_t(i));
            Image mine = Image::fromRGB24(frame.data(), 32, 24);
            Image copy = shared;
            if (mine.scaled(16, 12).pixel(3, 3).r == i && copy.scaled(32, 24).pixel(1, 1).g == 9) ++ok;
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(ok.load(), 8);
}

// A pool hands a buffer back for reuse only once no image refers to it, so a picture already
// handed out never changes under its holder, whatever arrives after it.
TEST(ImageBufferPool, ReusesABufferOnlyAfterItsLastImageIsGone) {
    rt::ImageBufferPool pool(2);
    std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6}, b = {7, 8, 9, 10, 11, 12}, c = {13, 14, 15, 16, 17, 18};
    Image first = pool.copyRGB24(a.data(), 2, 1);
    const uint8_t* firstBuffer = first.data();
    Image held = first; // a second holder of the same pixels
    first = {};
    EXPECT_EQ(pool.spare(), 0u);
    Image second = pool.copyRGB24(b.data(), 2, 1);
    EXPECT_NE(second.data(), firstBuffer); // still held: a fresh buffer
    EXPECT_EQ(held.pixel(0, 0), (Image::Pixel{1, 2, 3, 255}));
    EXPECT_EQ(held.pixel(1, 0), (Image::Pixel{4, 5, 6, 255}));

    held = {};
    EXPECT_EQ(pool.spare(), 1u);
    Image third = pool.copyRGB24(c.data(), 2, 1);
    EXPECT_EQ(third.data(), firstBuffer); // the spare one, overwritten
    EXPECT_EQ(pool.spare(), 0u);
    EXPECT_EQ(third.pixel(0, 0), (Image::Pixel{13, 14, 15, 255}));
    EXPECT_EQ(third.pixel(1, 0), (Image::Pixel{16, 17, 18, 255}));
    EXPECT_EQ(second.pixel(1, 0), (Image::Pixel{10, 11, 12, 255}));
}

TEST(ImageBufferPool, KeepsAtMostItsSpareCountAndCopesWithSizeChanges) {
    rt::ImageBufferPool pool(1);
    std::vector<uint8_t> big(4 * 3 * 3, 7), padded = {1, 2, 3, 99, 4, 5, 6, 99}; // 1x2, 4-byte rows
    {
        Image x = pool.copyRGB24(big.data(), 4, 3);
        Image y = pool.copyRGB24(big.data(), 4, 3);
    }
    EXPECT_EQ(pool.spare(), 1u); // the second buffer was freed
    // A smaller picture with a row stride goes into the larger spare buffer, sized to fit.
    Image small = pool.copyRGB24(padded.data(), 1, 2, 4);
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small.byteSize(), 6u);
    EXPECT_EQ(small.pixel(0, 1), (Image::Pixel{4, 5, 6, 255}));
    Image rgba = pool.copyRGBA32(big.data(), 3, 3);
    EXPECT_EQ(rgba.byteSize(), 36u);
    EXPECT_EQ(rgba.pixel(2, 2), (Image::Pixel{7, 7, 7, 7}));

    uint8_t px[4] = {};
    EXPECT_TRUE(pool.copyRGB24(nullptr, 1, 1).empty());
    EXPECT_TRUE(pool.copyRGB24(px, 0, 1).empty());
    EXPECT_TRUE(pool.copyRGB24(px, 1, 1, 2).empty());
    EXPECT_TRUE(pool.copyRGB24(px, 10000, 10000).empty());
}

// Decoder threads make pictures while another thread drops them, and images outlive the pool.
TEST(ImageBufferPool, ThreadsMakeAndDropPicturesAndImagesOutliveThePool) {
    Image survivor;
    {
        rt::ImageBufferPool pool(2);
        std::vector<std::thread> threads;
        std::vector<Image> kept(4);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                std::vector<uint8_t> frame(16 * 16 * 3);
                for (int i = 0; i < 300; ++i) {
                    std::fill(frame.begin(), frame.end(), uint8_t(t * 50 + i % 50));
                    Image img = pool.copyRGB24(frame.data(), 16, 16);
                    ASSERT_EQ(img.pixel(15, 15).r, uint8_t(t * 50 + i % 50));
                    kept[size_t(t)] = img; // replaces (and releases) the previous one
                }
            });
        for (auto& th : threads) th.join();
        EXPECT_LE(pool.spare(), 2u);
        survivor = kept[3];
    }
    EXPECT_EQ(survivor.pixel(0, 0).r, uint8_t(150 + 299 % 50));
}

namespace {
// A 4x2 picture of 4:2:0 planes: the left half at luma `left`, the right at `right`, neutral chroma.
struct Planes420 {
    std::vector<uint8_t> y, u, v;
    Planes420(uint8_t left, uint8_t right) : y{left, left, right, right, left, left, right, right}, u(2, 128), v(2, 128) {}
    Image::Planes planes(bool fullRange) const {
        Image::Planes p;
        p.y = y.data(), p.u = u.data(), p.v = v.data();
        p.yStride = 4, p.uStride = 2, p.vStride = 2;
        p.fullRange = fullRange;
        return p;
    }
};

void expectGrey(const Image::Pixel& p, int level) {
    EXPECT_NEAR(p.r, level, 1);
    EXPECT_NEAR(p.g, level, 1);
    EXPECT_NEAR(p.b, level, 1);
    EXPECT_EQ(p.a, 255);
}
} // namespace

// The levels of each picture count, whatever levels the pictures read before it on the thread
// had: mid-grey luma 128 is 128 at full range and 130 at video levels, at a small size and at a
// size the scaler converts in blocks.
TEST(Image, PlanarPicturesOfOtherLevelsAfterOneAnother) {
    for (auto [w, h] : {std::pair{4, 2}, {64, 48}}) {
        const std::vector<uint8_t> y(size_t(w * h), 128), uv(size_t(w * h / 4), 128);
        auto mid = [&](bool fullRange) {
            Image::Planes p;
            p.y = y.data(), p.u = uv.data(), p.v = uv.data();
            p.yStride = w, p.uStride = p.vStride = w / 2;
            p.fullRange = fullRange;
            return Image::fromYUV420(p, w, h, nullptr).pixel(1, 1);
        };
        for (bool fullRange : {false, true, false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (fullRange ? " full range" : " video levels"));
            expectGrey(mid(fullRange), fullRange ? 128 : 130);
        }
    }
}

// A picture kept as its planes is an opaque RGB picture to its readers; its pixels are made once,
// when first read, and shared by its copies, whatever reads them on whichever thread.
TEST(Image, PlanarPictureIsConvertedOnceWhenFirstRead) {
    const Planes420 video(16, 235), full(0, 255);
    auto keep = std::make_shared<int>(0);
    std::weak_ptr<int> kept = keep;
    const uint64_t before = Image::planarConversions();
    Image img = Image::fromYUV420(video.planes(false), 4, 2, std::move(keep));
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.format(), PixelFormat::RGB24);
    EXPECT_EQ(img.width(), 4);
    ASSERT_NE(img.planes(), nullptr);
    EXPECT_EQ(img.planes()->y, video.y.data()); // the planes themselves, not a copy
    Image copy = img;
    EXPECT_EQ(copy.identity(), img.identity());
    EXPECT_EQ(Image::planarConversions(), before); // nothing read yet

    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            Image mine = copy;
            if (mine.pixel(0, 0).r <= 1 && mine.pixel(3, 1).r >= 254) ++ok;
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(Image::planarConversions(), before + 1);
    EXPECT_EQ(img.byteSize(), 4u * 2u * 3u);
    EXPECT_EQ(img.data(), copy.data());
    expectGrey(img.pixel(1, 1), 0);
    expectGrey(img.pixel(2, 0), 255);

    Image fullRange = Image::fromYUV420(full.planes(true), 4, 2, nullptr);
    expectGrey(fullRange.pixel(0, 0), 0);
    expectGrey(fullRange.pixel(3, 0), 255);
    // The levels matter: mid-grey luma 128 is 128 at full range, (128 - 16) * 255 / 219 at video levels.
    const Planes420 mid(128, 128);
    expectGrey(Image::fromYUV420(mid.planes(true), 4, 2, nullptr).pixel(1, 1), 128);
    expectGrey(Image::fromYUV420(mid.planes(false), 4, 2, nullptr).pixel(1, 1), 130);

    // The planes' owner is held while any copy lives.
    img = Image();
    EXPECT_FALSE(kept.expired());
    copy = Image();
    EXPECT_TRUE(kept.expired());
}

TEST(Image, PlanarPictureRefusesMissingPlanesShortRowsAndBadSizes) {
    const Planes420 grey(128, 128);
    auto ok = grey.planes(false);
    EXPECT_FALSE(Image::fromYUV420(ok, 4, 2, nullptr).empty());
    auto noChroma = ok;
    noChroma.v = nullptr;
    EXPECT_TRUE(Image::fromYUV420(noChroma, 4, 2, nullptr).empty());
    auto shortLuma = ok;
    shortLuma.yStride = 3;
    EXPECT_TRUE(Image::fromYUV420(shortLuma, 4, 2, nullptr).empty());
    auto shortChroma = ok;
    shortChroma.uStride = 1;
    EXPECT_TRUE(Image::fromYUV420(shortChroma, 4, 2, nullptr).empty());
    EXPECT_TRUE(Image::fromYUV420(ok, 0, 2, nullptr).empty());
    EXPECT_TRUE(Image::fromYUV420(ok, 10000, 10000, nullptr).empty());
}
