// The off-screen renderer: fills, clips, alpha, rounded boxes, gradients, images, text and layers,
// read back pixel by pixel.
#include "platform/render/Canvas.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

using namespace gfx;

namespace {
rt::Image::Pixel at(Canvas& c, int x, int y) { return c.readPixels().pixel(x, y); }

std::unique_ptr<Canvas> make(double w = 50, double h = 50, double scale = 2) {
    auto c = Canvas::offscreen(w, h, scale);
    c->beginFrame(Color::black());
    return c;
}
}  // namespace

TEST(Canvas, SizesAndRefusals) {
    auto c = Canvas::offscreen(320, 568, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixelWidth(), 640);
    EXPECT_EQ(c->pixelHeight(), 1136);
    EXPECT_EQ(c->size(), Size(320, 568));
    EXPECT_FALSE(Canvas::offscreen(0, 10, 2));
    EXPECT_FALSE(Canvas::offscreen(10, 10, 0));
    EXPECT_FALSE(Canvas::offscreen(100000, 10, 2));
    EXPECT_TRUE(c->resize(568, 320));
    EXPECT_EQ(c->pixelWidth(), 1136);
}

// A new or resized surface holds transparent black until drawn on, whatever was drawn before; each
// surface's memory goes with it (the sanitizers' leak check sees any that stays).
TEST(Canvas, ANewSurfaceStartsTransparentBlack) {
    auto c = Canvas::offscreen(30, 20, 2);
    ASSERT_TRUE(c);
    for (int round = 0; round < 3; ++round) {
        rt::Image shot = c->readPixels();
        ASSERT_EQ(shot.width(), c->pixelWidth());
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ASSERT_EQ(shot.pixel(x, y), (rt::Image::Pixel{0, 0, 0, 0})) << round << ": " << x << "," << y;
        c->beginFrame(Color::white());
        c->fillRect({0, 0, 30, 20}, Color::red());
        c->endFrame();
        ASSERT_TRUE(c->resize(30 + round * 7, 20 + round));
    }
}

TEST(Canvas, FillsInPointsAtTheScale) {
    auto c = make();
    c->fillRect({10, 10, 5, 5}, Color::red());
    EXPECT_EQ(at(*c, 20, 20), (rt::Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(*c, 29, 29), (rt::Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(*c, 30, 30), (rt::Image::Pixel{0, 0, 0, 255}));
    EXPECT_EQ(at(*c, 19, 19), (rt::Image::Pixel{0, 0, 0, 255}));
    // Fractions of a point are half pixels at scale 2.
    c->fillRect({0.5, 0, 1, 1}, Color::green());
    EXPECT_EQ(at(*c, 0, 0).g, 0);
    EXPECT_EQ(at(*c, 1, 0).g, 255);
    EXPECT_EQ(at(*c, 2, 0).g, 255);
    EXPECT_EQ(at(*c, 3, 0).g, 0);
}

TEST(Canvas, TranslateClipAndAlphaNest) {
    auto c = make();
    c->save();
    c->translate(10, 10);
    c->clipToRect({0, 0, 5, 5});
    c->multiplyAlpha(0.5);
    c->fillRect({-10, -10, 100, 100}, Color::white());
    c->restore();
    auto p = at(*c, 25, 25);
    EXPECT_NEAR(p.r, 128, 2);
    EXPECT_EQ(at(*c, 19, 25).r, 0);
    EXPECT_EQ(at(*c, 30, 25).r, 0);
    // After restore nothing is clipped or faded any more.
    c->fillRect({0, 0, 1, 1}, Color::white());
    EXPECT_EQ(at(*c, 0, 0).r, 255);
    // An empty clip draws nothing at all.
    c->save();
    c->clipToRect({0, 0, 0, 10});
    EXPECT_TRUE(c->isClippedOut());
    c->fillRect({0, 0, 50, 50}, Color::blue());
    c->restore();
    EXPECT_EQ(at(*c, 50, 50).b, 0);
}

TEST(Canvas, RoundedBoxesLeaveTheirCornersEmpty) {
    auto c = make();
    c->fillRoundedRect({0, 0, 40, 40}, 10, Color::white());
    EXPECT_EQ(at(*c, 0, 0).r, 0);     // corner
    EXPECT_EQ(at(*c, 40, 40).r, 255); // middle
    EXPECT_EQ(at(*c, 40, 0).r, 255);  // top edge, middle
    c->strokeRoundedRect({0, 0, 40, 40}, 10, Color::red(), 1);
    EXPECT_EQ(at(*c, 40, 0), (rt::Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(at(*c, 40, 3), (rt::Image::Pixel{255, 255, 255, 255}));
}

TEST(Canvas, VerticalGradientRunsTopToBottom) {
    auto c = make();
    c->fillVerticalGradient({0, 0, 10, 50}, 0, Color::white(), Color::black());
    int top = at(*c, 5, 0).r, mid = at(*c, 5, 50).r, bottom = at(*c, 5, 99).r;
    EXPECT_GT(top, 250);
    EXPECT_NEAR(mid, 128, 4);
    EXPECT_LT(bottom, 5);
}

TEST(Canvas, ImagesAreCachedByTheirBuffer) {
    auto c = make();
    std::vector<uint8_t> px(4 * 4 * 3, 0);
    for (size_t i = 2; i < px.size(); i += 3) px[i] = 255;  // blue
    rt::Image img = rt::Image::fromPixels(px, 4, 4, rt::PixelFormat::RGB24);
    c->drawImage(img, {0, 0, 10, 10});
    c->drawImage(img, {10, 0, 10, 10});
    EXPECT_EQ(c->imageUploads(), 1u);
    EXPECT_EQ(at(*c, 5, 5).b, 255);
    c->endFrame();
    c->beginFrame(Color::black());
    rt::Image copy = img;  // shares the buffer
    c->drawImage(copy, {0, 0, 10, 10});
    EXPECT_EQ(c->imageUploads(), 1u);
    c->drawImage(rt::Image::fromPixels(px, 4, 4, rt::PixelFormat::RGB24), {0, 0, 10, 10});
    EXPECT_EQ(c->imageUploads(), 2u);
    // An empty image draws nothing and does not fail.
    c->drawImage(rt::Image(), {0, 0, 10, 10});
}

TEST(Canvas, TextLeavesInkWhereItIsDrawn) {
    auto c = make(100, 30);
    FontSpec f{"Helvetica-Bold", 20, false};
    c->drawText("MM", f, Color::white(), {5, 2});
    auto img = c->readPixels();
    int ink = 0, outside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            bool lit = img.pixel(x, y).r > 128;
            Size s = Fonts::measure("MM", f);
            bool inBox = x >= 10 && x < 10 + s.width * 2 + 2 && y >= 4 && y < 4 + s.height * 2;
            if (lit && inBox) ++ink;
            if (lit && !inBox) ++outside;
        }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(outside, 0);
}

TEST(Canvas, LayersCompositeRotated) {
    auto c = make(100, 100, 1);
    // A 40x10 bar turned a quarter around its centre (50, 50) becomes 10x40.
    c->beginLayer({40, 10});
    c->fillRect({0, 0, 40, 10}, Color::white());
    Affine map = Affine::translation(-20, -5).concat(Affine::rotation(3.14159265358979323846 / 2)).concat(Affine::translation(50, 50));
    c->endLayer(map, 1);
    EXPECT_GT(at(*c, 50, 35).r, 200);
    EXPECT_LT(at(*c, 35, 50).r, 50);
    // The layer's image can be taken instead of drawn.
    c->beginLayer({4, 4});
    c->fillRect({0, 0, 2, 4}, Color::red());
    rt::Image shot = c->endLayerAsImage();
    ASSERT_EQ(shot.width(), 4);
    EXPECT_EQ(shot.pixel(0, 0).r, 255);
    EXPECT_EQ(shot.pixel(3, 0).a, 0);
}

TEST(Fonts, WrapAndTruncate) {
    FontSpec f{"Helvetica", 14, false};
    auto lines = Fonts::wrap("alpha beta gamma delta", f, 60, 0);
    EXPECT_GE(lines.size(), 2u);
    for (auto& l : lines) EXPECT_LE(Fonts::measure(l, f).width, 60) << l;
    EXPECT_EQ(Fonts::wrap("a\nb", f, 100, 0), (std::vector<std::string>{"a", "b"}));
    // A word longer than the line is broken between characters.
    auto broken = Fonts::wrap("abcdefghijklmnopqrstuvwxyz", f, 40, 0);
    EXPECT_GE(broken.size(), 3u);
    // So is one that follows other words (a folder's path after "Saved in"): no line is wider.
    auto path = Fonts::wrap("Saved in /tmp/kry-timeline-8jw1Za/Documents/Record", f, 120, 0);
    EXPECT_GE(path.size(), 3u);
    EXPECT_EQ(path.front(), "Saved in");
    std::string joined;
    for (auto& l : path) {
        EXPECT_LE(Fonts::measure(l, f).width, 120) << l;
        joined += l;
    }
    EXPECT_EQ(joined, "Saved in/tmp/kry-timeline-8jw1Za/Documents/Record");
    std::string t = Fonts::truncateTail("a long line of text here", f, 50);
    EXPECT_EQ(t.substr(t.size() - 3), "...");
    EXPECT_LE(Fonts::measure(t, f).width, 50);
    EXPECT_EQ(Fonts::truncateTail("ok", f, 50), "ok");
    // Multi-byte text is cut between code points, never inside one.
    std::string u = Fonts::truncateTail("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", f, 30);
    EXPECT_EQ((u.size() - 3) % 2, 0u);
}

TEST(Canvas, AbsurdGeometryIsHarmless) {
    auto c = make();
    const double nan = std::nan("");
    c->fillRect({nan, 0, 10, 10}, Color::white());
    c->fillRect({-1e300, -1e300, 1e301, 1e301}, Color::white());
    c->fillRoundedRect({0, -1e9, 10, 2e9}, 5, Color::white());
    c->fillVerticalGradient({0, 0, nan, nan}, nan, Color::white(), Color::black());
    c->strokeRoundedRect({0, 0, 1e9, 1e9}, 1e9, Color::red(), 3);
    c->drawText("x", FontSpec{"Helvetica", nan, false}, Color::white(), {nan, nan});
    c->beginLayer({nan, 1e12});
    c->fillRect({0, 0, 5, 5}, Color::white());
    c->endLayer(Affine::rotation(0.3), 1);
    EXPECT_FALSE(c->readPixels().empty());
}

TEST(Canvas, HalfTransparentLayerContentKeepsItsColour) {
    // Half-transparent white in a turned layer over black shows as mid grey, not darker.
    auto c = make(40, 40, 1);
    c->beginLayer({20, 20});
    c->fillRect({0, 0, 20, 20}, Color(1, 1, 1, 0.5));
    c->endLayer(Affine::translation(-10, -10).concat(Affine::rotation(0.5)).concat(Affine::translation(20, 20)), 1);
    EXPECT_NEAR(at(*c, 20, 20).r, 128, 3);
    c->beginLayer({4, 4});
    c->fillRect({0, 0, 4, 4}, Color(0, 0, 1, 0.5));
    rt::Image img = c->endLayerAsImage();
    EXPECT_EQ(img.pixel(1, 1).b, 255);
    EXPECT_NEAR(img.pixel(1, 1).a, 128, 1);
}

// Chinese text has no glyphs in the main face: the fallback face draws it, so different
// characters leave different ink (the main face's missing-glyph box would be the same for both),
// and a mixed text is measured as the sum of its runs.
TEST(Fonts, CharactersTheMainFaceLacksComeFromTheFallback) {
    if (Fonts::fallbackFile().empty()) GTEST_SKIP() << "no CJK face installed (scripts/setup installs it)";
    FontSpec f{"Helvetica", 17};
    auto runs = Fonts::runs("Cam 设备 1", f, 2);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "Cam ");
    EXPECT_EQ(runs[1].text, "设备");
    EXPECT_EQ(runs[2].text, " 1");
    EXPECT_NE(runs[1].font, runs[0].font);
    EXPECT_EQ(runs[2].font, runs[0].font);
    EXPECT_EQ(Fonts::runs("plain", f, 2).size(), 1u);

    double mixed = Fonts::measure("Cam 设备 1", f).width;
    EXPECT_NEAR(mixed, Fonts::measure("Cam ", f).width + Fonts::measure("设备", f).width + Fonts::measure(" 1", f).width, 0.01);
    EXPECT_GT(Fonts::measure("设备", f).width, 20);

    auto draw = [&](const std::string& text) {
        auto c = Canvas::offscreen(40, 30, 2);
        c->beginFrame(Color::white());
        c->drawText(text, f, Color::black(), {2, 2});
        c->endFrame();
        return c->readPixels();
    };
    rt::Image one = draw("设"), other = draw("备");
    size_t differ = 0, ink = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            if (one.pixel(x, y).r < 128) ++ink;
            if (std::abs(one.pixel(x, y).r - other.pixel(x, y).r) > 64) ++differ;
        }
    EXPECT_GT(ink, 50u);
    EXPECT_GT(differ, 50u);
}

// A stream's pictures (an image view showing video) go into one texture of the stream, updated in
// place while the size they are drawn at stays (whatever the pictures' own size); a new drawn size
// makes a new one, and the texture goes with its owner.
TEST(Canvas, AStreamKeepsOneTextureForItsPictures) {
    auto c = make();
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<const void> stream = owner;
    auto solid = [](int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px(size_t(w * h) * 3);
        for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
        return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
    };
    struct Step {
        int w, h;
        uint8_t r, g, b;
        double drawn;
        uint64_t texturesMade, uploads;
    } steps[] = {{8, 6, 255, 0, 0, 20, 1, 1}, {8, 6, 0, 255, 0, 20, 1, 2}, {8, 6, 0, 0, 255, 20, 1, 3},
                 {4, 4, 255, 255, 0, 20, 1, 4}, {4, 4, 0, 255, 255, 10, 2, 5}};
    for (const Step& s : steps) {
        c->beginFrame(Color::black());
        rt::Image img = solid(s.w, s.h, s.r, s.g, s.b);
        c->drawImage(img, {0, 0, s.drawn, s.drawn}, stream);
        c->drawImage(img, {20, 0, s.drawn, s.drawn}, stream); // the same picture again: no upload
        EXPECT_EQ(c->imageTexturesMade(), s.texturesMade) << s.w << "x" << s.h;
        EXPECT_EQ(c->imageUploads(), s.uploads) << s.w << "x" << s.h;
        auto p = at(*c, 6, 6), q = at(*c, 46, 6);
        EXPECT_EQ(std::tuple(int(p.r), int(p.g), int(p.b)), std::tuple(int(s.r), int(s.g), int(s.b)));
        EXPECT_EQ(std::tuple(int(q.r), int(q.g), int(q.b)), std::tuple(int(s.r), int(s.g), int(s.b)));
        c->endFrame();
    }
    // Another stream has a texture of its own; a stream whose owner went draws like a plain image.
    auto other = std::make_shared<int>(1);
    c->beginFrame(Color::black());
    c->drawImage(solid(4, 4, 9, 9, 9), {0, 0, 20, 20}, std::weak_ptr<const void>(other));
    EXPECT_EQ(c->imageTexturesMade(), 3u);
    owner.reset();
    c->drawImage(solid(4, 4, 200, 0, 0), {0, 0, 20, 20}, stream);
    EXPECT_EQ(c->imageTexturesMade(), 4u);
    EXPECT_EQ(at(*c, 10, 10).r, 200);
    c->endFrame();
}

// A stream's RGB picture is converted once to the target's own format, at the size it is drawn
// at, when it arrives: drawn at its own size it is the picture pixel for pixel; scaled (smaller
// and larger, opaque and half transparent, whole or a part of it) it is what the renderer draws
// from the picture itself (within one level, two where half transparent).
TEST(Canvas, AStreamPictureIsConvertedOnceToTheTargetsFormat) {
    const int w = 64, h = 48;
    std::vector<uint8_t> px(size_t(w * h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[size_t(y * w + x) * 3];
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = uint8_t((x * 7 + y * 3) & 255);
        }
    const rt::Image picture = rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
    auto owner = std::make_shared<int>(0);
    const std::weak_ptr<const void> stream = owner;
    {   // At its own size: exact, and converted once however often it is drawn.
        auto c = make(80, 60, 1);
        c->drawImage(picture, {5, 7, double(w), double(h)}, stream);
        c->drawImage(picture, {5, 7, double(w), double(h)}, stream);
        EXPECT_EQ(c->imageUploads(), 1u);
        const rt::Image shot = c->readPixels();
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto a = shot.pixel(x + 5, y + 7), b = picture.pixel(x, y);
                differ += a.r != b.r || a.g != b.g || a.b != b.b || a.a != 255;
            }
        EXPECT_EQ(differ, 0);
    }
    struct Case {
        double width, height, alpha;
        std::optional<Rect> part;
    } cases[] = {{40, 30, 1, {}}, {28, 20, 1, {}}, {128, 96, 1, {}}, {40, 30, 0.5, {}}, {100, 80, 1, Rect(8, 6, 32, 24)}};
    for (const Case& k : cases) {
        auto converted = make(140, 110, 1), rendered = make(140, 110, 1);
        for (auto* c : {converted.get(), rendered.get()}) {
            c->fillRect({0, 0, 140, 110}, Color::fromRGB255(30, 200, 90));
            c->multiplyAlpha(k.alpha);
        }
        const Rect dst(3, 4, k.width, k.height);
        converted->drawImage(picture, dst, stream, k.part);
        rendered->drawImage(picture, dst, k.part); // a plain image: the renderer converts it
        const rt::Image a = converted->readPixels(), b = rendered->readPixels();
        int worst = 0;
        for (int y = 0; y < 110; ++y)
            for (int x = 0; x < 140; ++x) {
                auto p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            }
        // Blending rounds a little differently where the renderer stretches and blends in one go.
        EXPECT_LE(worst, k.alpha < 1 ? 2 : 1) << k.width << "x" << k.height << " alpha " << k.alpha;
    }
}

// A frame limited to a region redraws only there (clipped to it, the background filled there);
// the rest keeps the last frame.
TEST(Canvas, APartialFrameRedrawsOnlyItsRegion) {
    auto c = make(40, 40, 1);
    c->fillRect({0, 0, 40, 40}, Color::red());
    c->endFrame();
    ASSERT_TRUE(c->keepsFrames());
    c->beginFrame(Color::blue(), Rect(10, 10, 10, 10));
    c->fillRect({0, 0, 40, 15}, Color::white()); // only its part inside the region shows
    c->endFrame();
    struct Case {
        int x, y, r, g, b;
    } cases[] = {{5, 5, 255, 0, 0}, {12, 12, 255, 255, 255}, {15, 17, 0, 0, 255}, {25, 12, 255, 0, 0},
                 {12, 25, 255, 0, 0}};
    for (auto k : cases) {
        auto p = at(*c, k.x, k.y);
        EXPECT_EQ(std::tuple(int(p.r), int(p.g), int(p.b)), std::tuple(k.r, k.g, k.b)) << k.x << "," << k.y;
    }
}

// A frame of several regions draws each drawing once into each region it reaches and nowhere
// else: overlapping regions are each pixel's once (a half transparent fill blends once), a
// picture across two regions shows in both, the background fills them all, and a view's clip
// narrows every region.
TEST(Canvas, AFrameOfRegionsDrawsEachPixelOnce) {
    auto c = make(60, 40, 1);
    c->fillRect({0, 0, 60, 40}, Color::red());
    c->endFrame();
    c->beginFrame(Color::black(), std::vector<Rect>{Rect(0, 0, 20, 20), Rect(10, 10, 20, 20), Rect(40, 0, 10, 40)});
    c->fillRect({0, 0, 60, 40}, Color{1, 1, 1, 0.5}); // half white over black: 128 once, 191 twice
    std::vector<uint8_t> px(size_t(60 * 40 * 3), 0);
    for (size_t i = 0; i < px.size(); i += 3) px[i + 1] = 255; // green
    const rt::Image picture = rt::Image::fromPixels(std::move(px), 60, 40, rt::PixelFormat::RGB24);
    c->save();
    c->clipToRect({0, 25, 60, 15}); // the bottom rows only
    EXPECT_TRUE(c->intersectsClip(Rect(42, 30, 2, 2)));
    EXPECT_FALSE(c->intersectsClip(Rect(0, 30, 3, 3))); // no region there
    ASSERT_EQ(c->clipRects().size(), 2u);
    c->drawImage(picture, Rect(0, 0, 60, 40));
    c->restore();
    c->endFrame();
    struct Case {
        int x, y, r, g, b;
    } cases[] = {{5, 5, 128, 128, 128},   {15, 15, 128, 128, 128}, {25, 25, 0, 255, 0},  {25, 5, 255, 0, 0},
                 {45, 10, 128, 128, 128}, {45, 30, 0, 255, 0},     {5, 30, 255, 0, 0},   {35, 20, 255, 0, 0},
                 {55, 20, 255, 0, 0}};
    for (auto k : cases) {
        auto p = at(*c, k.x, k.y);
        EXPECT_NEAR(p.r, k.r, 1) << k.x << "," << k.y;
        EXPECT_NEAR(p.g, k.g, 1) << k.x << "," << k.y;
        EXPECT_NEAR(p.b, k.b, 1) << k.x << "," << k.y;
    }
}

// A stream's picture kept as its decoder's 4:2:0 planes is drawn from the planes: its RGB pixels
// are never made for it, it is uploaded once however often it is drawn, and what shows is the
// picture converted the decoders' way (within the four levels the two converters' rounding differs by),
// at its own size, scaled smaller and larger, half transparent and a part of it.
TEST(Canvas, APlanarStreamPictureIsDrawnFromItsPlanes) {
    const int w = 64, h = 48;
    std::vector<uint8_t> y(size_t(w * h)), u(size_t(w * h / 4)), v(size_t(w * h / 4));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[size_t(r * w + x)] = uint8_t(16 + (x * 3 + r * 2) % 220);
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            u[size_t(r * w / 2 + x)] = uint8_t(64 + x * 4);
            v[size_t(r * w / 2 + x)] = uint8_t(200 - r * 5);
        }
    rt::Image::Planes planes;
    planes.y = y.data(), planes.u = u.data(), planes.v = v.data();
    planes.yStride = w, planes.uStride = w / 2, planes.vStride = w / 2;
    auto owner = std::make_shared<int>(0);
    const std::weak_ptr<const void> stream = owner;
    struct Case {
        double width, height, alpha;
        std::optional<Rect> part;
    } cases[] = {{64, 48, 1, {}},   {40, 30, 1, {}},   {28, 20, 1, {}},
                 {128, 96, 1, {}},  {40, 30, 0.5, {}}, {100, 80, 1, Rect(8, 6, 32, 24)}};
    for (bool fullRange : {false, true}) {
        planes.fullRange = fullRange;
        for (const Case& k : cases) {
            const rt::Image picture = rt::Image::fromYUV420(planes, w, h, nullptr);
            auto drawn = make(140, 110, 1), reference = make(140, 110, 1);
            for (auto* c : {drawn.get(), reference.get()}) {
                c->fillRect({0, 0, 140, 110}, Color::fromRGB255(30, 200, 90));
                c->multiplyAlpha(k.alpha);
            }
            const Rect dst(3, 4, k.width, k.height);
            const uint64_t conversions = rt::Image::planarConversions();
            drawn->drawImage(picture, dst, stream, k.part);
            drawn->drawImage(picture, dst, stream, k.part);
            EXPECT_EQ(rt::Image::planarConversions(), conversions);
            EXPECT_EQ(drawn->imageUploads(), 1u);
            // The same picture as RGB, drawn as a stream picture is (and so the way it was drawn
            // before). Drawn at less than half its size, it is halved first: each pixel of its
            // planes the mean of four.
            const bool halved = k.width <= w / 2 && k.height <= h / 2 && !k.part;
            std::vector<uint8_t> hy, hu, hv;
            auto halve = [](const std::vector<uint8_t>& from, int fw, int fh, std::vector<uint8_t>& to) {
                to.assign(size_t(fw / 2 * fh / 2), 0);
                for (int r = 0; r < fh / 2; ++r)
                    for (int x = 0; x < fw / 2; ++x) {
                        const uint8_t* a = &from[size_t(2 * r * fw + 2 * x)];
                        to[size_t(r * fw / 2 + x)] = uint8_t((a[0] + a[1] + a[fw] + a[fw + 1] + 2) >> 2);
                    }
            };
            rt::Image small;
            if (halved) {
                halve(y, w, h, hy), halve(u, w / 2, h / 2, hu), halve(v, w / 2, h / 2, hv);
                rt::Image::Planes hp = planes;
                hp.y = hy.data(), hp.u = hu.data(), hp.v = hv.data();
                hp.yStride = w / 2, hp.uStride = hp.vStride = w / 4;
                small = rt::Image::fromYUV420(hp, w / 2, h / 2, nullptr);
            }
            const rt::Image rgb = halved ? rt::Image::fromRGB24(small.data(), w / 2, h / 2)
                                         : rt::Image::fromRGB24(picture.data(), w, h);
            reference->drawImage(rgb, dst, std::weak_ptr<const void>(owner), k.part);
            reference->drawImage(rgb, dst, std::weak_ptr<const void>(owner), k.part);
            const rt::Image a = drawn->readPixels(), b = reference->readPixels();
            int worst = 0;
            for (int r = 0; r < 110; ++r)
                for (int x = 0; x < 140; ++x) {
                    auto p = a.pixel(x, r), q = b.pixel(x, r);
                    worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
                }
            EXPECT_LE(worst, 4) << k.width << "x" << k.height << " alpha " << k.alpha << " full range " << fullRange;
        }
    }
}

// A planar picture drawn at a fraction of its size is made smaller as planes before it is
// converted: each quarter of the picture keeps its colour and its place, whatever the sizes (odd
// ones too), and the drawing fills exactly its box.
TEST(Canvas, APlanarPictureDrawnSmallKeepsItsColoursAndPlace) {
    struct Quad {
        uint8_t y, u, v;
    };
    const Quad quads[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}}; // red, green, blue, yellow
    struct Case {
        int w, h;          // the picture
        double dw, dh;     // drawn at (points, scale 1)
    } cases[] = {{64, 48, 64, 48}, {64, 48, 28, 20}, {64, 48, 30, 40}, {64, 48, 14, 10},
                 {66, 50, 31, 23}, {130, 98, 15, 11}, {64, 48, 100, 80}};
    auto owner = std::make_shared<int>(0);
    for (const Case& k : cases) {
        const int cw = (k.w + 1) / 2, ch = (k.h + 1) / 2;
        std::vector<uint8_t> y(size_t(k.w * k.h)), u(size_t(cw * ch)), v(size_t(cw * ch));
        // Quarters split on even rows and columns, so that their chroma does not mix.
        const int sx = (k.w / 4) * 2, sy = (k.h / 4) * 2;
        auto quad = [&](int x, int r) { return quads[(x >= sx ? 1 : 0) + (r >= sy ? 2 : 0)]; };
        for (int r = 0; r < k.h; ++r)
            for (int x = 0; x < k.w; ++x) y[size_t(r * k.w + x)] = quad(x, r).y;
        for (int r = 0; r < ch; ++r)
            for (int x = 0; x < cw; ++x) u[size_t(r * cw + x)] = quad(2 * x, 2 * r).u, v[size_t(r * cw + x)] = quad(2 * x, 2 * r).v;
        rt::Image::Planes planes;
        planes.y = y.data(), planes.u = u.data(), planes.v = v.data();
        planes.yStride = k.w, planes.uStride = planes.vStride = cw;
        const rt::Image picture = rt::Image::fromYUV420(planes, k.w, k.h, nullptr);
        auto c = make(140, 110, 1);
        const Rect dst(5, 6, k.dw, k.dh);
        c->drawImage(picture, dst, std::weak_ptr<const void>(owner));
        const rt::Image shot = c->readPixels();
        const std::string where = std::to_string(k.w) + "x" + std::to_string(k.h) + " drawn at " +
                                  std::to_string(int(k.dw)) + "x" + std::to_string(int(k.dh));
        // The middle of each drawn quarter against the picture's own colour there.
        const double fx = double(sx) / k.w, fy = double(sy) / k.h;
        for (int q = 0; q < 4; ++q) {
            const double ax = q % 2 ? fx + (1 - fx) / 2 : fx / 2, ay = q / 2 ? fy + (1 - fy) / 2 : fy / 2;
            const auto want = picture.pixel(int(ax * k.w), int(ay * k.h));
            const auto got = shot.pixel(5 + int(ax * k.dw), 6 + int(ay * k.dh));
            EXPECT_LE(std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)}), 3)
                << where << ", quarter " << q;
        }
        // Its corners are drawn, and nothing around it.
        for (auto [x, r, q] : {std::tuple{5, 6, 0}, {4 + int(k.dw), 6, 1}, {5, 5 + int(k.dh), 2}, {4 + int(k.dw), 5 + int(k.dh), 3}}) {
            const auto want = picture.pixel(q % 2 ? k.w - 1 : 0, q / 2 ? k.h - 1 : 0);
            const auto got = shot.pixel(x, r);
            EXPECT_LE(std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)}), 3)
                << where << ", corner " << q;
        }
        for (auto [x, r] : {std::pair{4, 6}, {5, 5}, {5 + int(k.dw), 6}, {5, 6 + int(k.dh)}})
            EXPECT_EQ(shot.pixel(x, r), (rt::Image::Pixel{0, 0, 0, 255})) << where << " at " << x << "," << r;
    }
}

// A stream's pictures kept as planes and drawn once each (live video) go straight into the frame
// once a few have been: the frame then holds, pixel for pixel, what drawing each through the
// stream's texture gives (a reference canvas draws each picture as a new stream's first, which
// always goes through a texture). At their own size, smaller and larger, at odd sizes and
// fractional places, in a canvas's area of a shared target, in a frame of regions that holds the
// picture whole and in one whose region cuts it; and a picture drawn again shows the same.
TEST(Canvas, PicturesDrawnOnceGoStraightIntoTheFrameWithTheSamePixels) {
    struct Picture {
        int w, h;
        std::vector<uint8_t> y, u, v;
        rt::Image image;
        Picture(int width, int height, int seed) : w(width), h(height) {
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            y.resize(size_t(w * h)), u.resize(size_t(cw * ch)), v.resize(size_t(cw * ch));
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) y[size_t(r * w + x)] = uint8_t(16 + (x * 3 + r * 2 + seed * 7) % 220);
            for (int r = 0; r < ch; ++r)
                for (int x = 0; x < cw; ++x) {
                    u[size_t(r * cw + x)] = uint8_t(40 + (x * 5 + seed * 11) % 180);
                    v[size_t(r * cw + x)] = uint8_t(220 - (r * 4 + seed * 13) % 180);
                }
            rt::Image::Planes p;
            p.y = y.data(), p.u = u.data(), p.v = v.data();
            p.yStride = w, p.uStride = p.vStride = cw;
            image = rt::Image::fromYUV420(p, w, h, nullptr);
        }
    };
    struct Case {
        const char* what;
        int w, h;          // the pictures
        double scale;      // the canvas's
        Rect dst;          // points
        std::optional<Rect> region; // frames after the first redraw only this (points)
        bool area = false; // the canvas draws into an area of a larger target
    } cases[] = {
        {"own size", 64, 48, 1, {5, 7, 64, 48}, {}},
        {"odd, smaller, fractional", 67, 51, 2, {3.3, 4.6, 31.4, 23.2}, {}},
        {"larger", 64, 48, 1, {2, 3, 100, 80}, {}},
        {"halved first", 130, 98, 1, {5, 6, 15, 11}, {}},
        {"in a region", 64, 48, 1, {5, 7, 40, 30}, Rect(0, 0, 80, 70)},
        {"cut by a region", 64, 48, 1, {5, 7, 40, 30}, Rect(0, 0, 20, 70)},
        {"in an area", 67, 51, 1.5, {3, 4, 50, 37}, {}, true},
    };
    constexpr int kPictures = 6;
    for (const Case& k : cases) {
        std::vector<std::unique_ptr<Picture>> pictures;
        for (int i = 0; i < kPictures; ++i) pictures.push_back(std::make_unique<Picture>(k.w, k.h, i));
        auto canvas = [&] {
            if (!k.area) return Canvas::offscreen(120, 100, k.scale);
            auto c = Canvas::forTarget(FrameTarget::offscreen(260, 220), k.scale);
            c->setArea(30, 20, int(std::lround(120 * k.scale)), int(std::lround(100 * k.scale)));
            return c;
        };
        auto drawn = canvas(), reference = canvas();
        ASSERT_TRUE(drawn && reference) << k.what;
        auto owner = std::make_shared<int>(0);
        const std::weak_ptr<const void> stream = owner;
        auto frame = [&](Canvas& c, bool first) {
            if (first || !k.region) c.beginFrame(Color::fromRGB255(30, 200, 90));
            else c.beginFrame(Color::fromRGB255(30, 200, 90), *k.region);
        };
        auto same = [&](const std::string& when) {
            const rt::Image a = drawn->target().readPixels(), b = reference->target().readPixels();
            ASSERT_EQ(a.width(), b.width());
            int differ = 0;
            for (int r = 0; r < a.height(); ++r)
                for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, r) != b.pixel(x, r);
            EXPECT_EQ(differ, 0) << k.what << ", " << when;
        };
        for (int i = 0; i < kPictures; ++i) {
            frame(*drawn, i == 0), frame(*reference, i == 0);
            drawn->drawImage(pictures[size_t(i)]->image, k.dst, stream);
            auto fresh = std::make_shared<int>(i);
            reference->drawImage(pictures[size_t(i)]->image, k.dst, std::weak_ptr<const void>(fresh));
            drawn->endFrame(), reference->endFrame();
            same("picture " + std::to_string(i + 1));
        }
        // Each picture made once.
        EXPECT_EQ(drawn->imageUploads(), uint64_t(kPictures)) << k.what;
        // The last picture again, in a whole frame: made once more, into the texture, the same.
        drawn->beginFrame(Color::black()), reference->beginFrame(Color::black());
        drawn->drawImage(pictures.back()->image, k.dst, stream);
        drawn->drawImage(pictures.back()->image, k.dst, stream);
        auto fresh = std::make_shared<int>(-1);
        reference->drawImage(pictures.back()->image, k.dst, std::weak_ptr<const void>(fresh));
        drawn->endFrame(), reference->endFrame();
        same("drawn again");
        EXPECT_LE(drawn->imageUploads(), uint64_t(kPictures + 1)) << k.what;
    }
}

// A picture with an alpha channel drawn faded (the view's alpha below one), and an RGB picture drawn
// opaque, go into an off-screen frame (RGBA) or a software window's own surface (XRGB) by the
// canvas itself; their pixels are SDL's software renderer's, byte for byte (the XRGB's fourth byte
// too), for every colour and alpha of the picture, over a frame of every alpha, clipped and cut by
// the frame's edge or a region as SDL clips.
// The frame a canvas draws into for the byte-for-byte tests below: an off-screen frame (RGBA), or
// a window's own surface (XRGB, as an X window's) of SDL's dummy driver and software renderer.
struct TestFrame {
    static constexpr int kSide = 300;
    bool window;
    uint32_t format;
    SDL_Window* win = nullptr;
    SDL_Renderer* renderer = nullptr;
    explicit TestFrame(bool inWindow)
        : window(inWindow), format(inWindow ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGBA32) {
        if (!window) return;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        win = SDL_CreateWindow("canvas", 0, 0, kSide, kSide, 0);
        EXPECT_TRUE(win) << SDL_GetError();
        if (win) renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
        EXPECT_TRUE(renderer) << SDL_GetError();
    }
    ~TestFrame() {
        if (!window) return;
        if (renderer) SDL_DestroyRenderer(renderer);
        if (win) SDL_DestroyWindow(win);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool ok() const { return !window || renderer; }
    std::unique_ptr<Canvas> canvas() const {
        return window ? Canvas::forRenderer(renderer, 1) : Canvas::offscreen(kSide, kSide, 1);
    }
    // Draws `background` as a whole frame, then begins a frame over it drawing only into `region`:
    // the frame's pixels before anything is drawn in it.
    std::vector<uint8_t> startOver(Canvas& c, const rt::Image& background, const Rect& region) const {
        c.beginFrame(Color::clear());
        c.drawImage(background, {0, 0, kSide, kSide});
        c.endFrame();
        c.beginFrame(Color::clear(), std::vector<Rect>{region}, false);
        return pixels(c);
    }
    // The frame's pixels as they are.
    std::vector<uint8_t> pixels(Canvas& c) const {
        SDL_Surface* s = window ? SDL_GetWindowSurface(win) : c.target().frameSurface();
        EXPECT_TRUE(s && s->format->format == format);
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
        if (s)
            for (int y = 0; y < kSide; ++y)
                std::memcpy(&px[size_t(y) * kSide * 4], static_cast<uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch),
                            size_t(kSide) * 4);
        return px;
    }
};

static void picturesIntoTheFrame(bool window) {
    // x: the colour, y: the picture's alpha; the background's pixels vary over both too.
    std::vector<uint8_t> pic(256 * 256 * 4), back(300 * 300 * 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &pic[size_t(y * 256 + x) * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t(x * 7 + y), p[3] = uint8_t(y);
        }
    for (size_t i = 0; i < back.size(); ++i) back[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<uint8_t> rgb(256 * 256 * 3);
    for (size_t i = 0, o = 0; i < pic.size(); i += 4, o += 3) rgb[o] = pic[i], rgb[o + 1] = pic[i + 1], rgb[o + 2] = pic[i + 3];
    const rt::Image rgba = rt::Image::fromPixels(pic, 256, 256, rt::PixelFormat::RGBA32);
    const rt::Image opaque = rt::Image::fromPixels(rgb, 256, 256, rt::PixelFormat::RGB24);
    const rt::Image background = rt::Image::fromPixels(back, 300, 300, rt::PixelFormat::RGBA32);
    struct Case {
        const char* what;
        double alpha, brightness;
        Rect dst;                   // points (the canvas's scale is one)
        std::optional<Rect> clip;   // clipToRect
        std::optional<Rect> region; // a frame of one region
        bool rgb = false;           // the RGB picture
        bool bySdl = false;         // drawn by SDL (a texture made), not by the canvas
    } cases[] = {
        {"half", 0.5, 1, {20, 30, 256, 256}, {}, {}},
        {"nearly gone", 1 / 255.0, 1, {20, 30, 256, 256}, {}, {}},
        {"nearly opaque", 254 / 255.0, 1, {20, 30, 256, 256}, {}, {}},
        {"darkened", 0.3, 0.5, {20, 30, 256, 256}, {}, {}},
        {"over the edges", 0.7, 1, {-40, 100, 256, 256}, {}, {}},
        {"clipped", 0.6, 1, {20, 30, 256, 256}, Rect(50, 45, 101, 77), {}},
        {"in a region", 0.4, 0.8, {20, 30, 256, 256}, {}, Rect(33, 0, 150, 120)},
        {"opaque RGB", 1, 1, {20, 30, 256, 256}, {}, {}, true},
        {"opaque RGB over the edges, clipped", 1, 1, {100, -30, 256, 256}, Rect(0, 0, 250, 101), {}, true},
        {"opaque RGB in a region", 1, 1, {20, 30, 256, 256}, {}, Rect(33, 0, 150, 120), true},
        {"faded RGB", 0.5, 1, {20, 30, 256, 256}, {}, {}, true, true},
        {"opaque RGBA", 1, 1, {20, 30, 256, 256}, {}, {}},
        {"opaque RGBA, clipped", 1, 1, {-20, 30, 256, 256}, Rect(0, 40, 101, 200), {}},
        {"opaque RGBA, clipped to an odd width", 1, 1, {20, 30, 256, 256}, Rect(21, 30, 255, 100), {}},
        {"faded and stretched", 0.5, 1, {20, 30, 200, 256}, {}, {}, false, true},
    };
    const TestFrame frame(window);
    ASSERT_TRUE(frame.ok());
    for (const Case& k : cases) {
        auto c = frame.canvas();
        ASSERT_TRUE(c);
        // A frame over the last one, drawing only into its region (the whole canvas by default).
        const std::vector<uint8_t> before = frame.startOver(*c, background, k.region.value_or(Rect(0, 0, 300, 300)));
        c->save();
        if (k.clip) c->clipToRect(*k.clip);
        c->multiplyAlpha(k.alpha);
        const rt::Image& picture = k.rgb ? opaque : rgba;
        const uint64_t uploads = c->imageUploads();
        c->drawImage(picture, k.dst, std::nullopt, k.brightness);
        EXPECT_EQ(c->imageUploads() - uploads, k.bySdl ? 1u : 0u) << k.what;
        c->restore();
        c->endFrame();
        const std::vector<uint8_t> drawn = frame.pixels(*c);

        // The same through SDL's software renderer on a surface holding the frame before.
        std::vector<uint8_t> ref = before;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(ref.data(), 300, 300, 32, 300 * 4, frame.format);
        ASSERT_TRUE(surface);
        SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_TRUE(renderer);
        SDL_Texture* tex = SDL_CreateTexture(renderer, k.rgb ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STATIC, 256, 256);
        ASSERT_TRUE(tex);
        SDL_UpdateTexture(tex, nullptr, picture.data(), int(picture.stride()));
        SDL_SetTextureBlendMode(tex, k.rgb && k.alpha == 1 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear); // as the canvas's textures
        SDL_SetTextureAlphaMod(tex, Color::byte(k.alpha));
        const Uint8 m = Color::byte(k.brightness);
        SDL_SetTextureColorMod(tex, m, m, m);
        std::optional<Rect> clip = k.clip ? k.clip : k.region;
        if (clip) {
            const SDL_Rect r{int(clip->x()), int(clip->y()), int(clip->width()), int(clip->height())};
            SDL_RenderSetClipRect(renderer, &r);
        }
        const SDL_Rect d{int(k.dst.x()), int(k.dst.y()), int(k.dst.width()), int(k.dst.height())};
        SDL_RenderCopy(renderer, tex, nullptr, &d);
        SDL_RenderFlush(renderer);
        SDL_DestroyTexture(tex);
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);

        // An RGB picture's fourth byte in XRGB is what SDL's conversion buffer held (uninitialised
        // memory): only its colours count.
        const size_t compared = window && k.rgb && k.alpha == 1 ? 3 : 4;
        int differ = 0, changed = 0;
        for (size_t i = 0; i < ref.size(); i += 4) {
            differ += std::memcmp(&drawn[i], &ref[i], compared) != 0;
            changed += std::memcmp(&drawn[i], &before[i], 4) != 0;
        }
        EXPECT_EQ(differ, 0) << k.what;
        EXPECT_GT(changed, 200) << k.what;
    }
}

TEST(Canvas, PicturesDrawnIntoTheFrameAreTheSoftwareRenderersPixels) { picturesIntoTheFrame(false); }

TEST(Canvas, PicturesDrawnIntoAWindowsSurfaceAreTheSoftwareRenderersPixels) { picturesIntoTheFrame(true); }

// A text drawn at full opacity goes into an off-screen frame (RGBA) or a software window's own
// surface (XRGB) by the canvas itself, without a texture; its pixels are SDL's software
// renderer's drawing the text's texture, byte for byte, over a frame of every colour and alpha,
// clipped and cut by the frame's edge. A faded text is drawn by SDL, from a texture made then.
static void textIntoTheFrame(bool window) {
    std::vector<uint8_t> back(300 * 300 * 4);
    for (size_t i = 0; i < back.size(); ++i) back[i] = uint8_t((i * 2654435761u) >> 13);
    const rt::Image background = rt::Image::fromPixels(back, 300, 300, rt::PixelFormat::RGBA32);
    const FontSpec font{"Helvetica", 40, false};
    const std::string text = "Wavy gelatine 0123";
    struct Case {
        const char* what;
        Color colour;
        double alpha;
        Point at;                 // points (the canvas's scale is one)
        std::optional<Rect> clip; // clipToRect
    } cases[] = {
        {"dark", Color{0.1, 0.2, 0.3, 1}, 1, {5, 100}, {}},
        {"light", Color{0.9, 0.95, 1, 1}, 1, {5, 100}, {}},
        {"over the edges", Color{1, 0, 0.5, 1}, 1, {-30, 280}, {}},
        {"clipped", Color{0, 0.6, 0.2, 1}, 1, {5, 100}, Rect(41, 90, 101, 33)},
        {"faded", Color{0.2, 0.2, 0.9, 1}, 0.5, {5, 100}, {}},
    };
    const TestFrame frame(window);
    ASSERT_TRUE(frame.ok());
    for (const Case& k : cases) {
        auto c = frame.canvas();
        ASSERT_TRUE(c);
        const std::vector<uint8_t> before = frame.startOver(*c, background, Rect(0, 0, 300, 300));
        const size_t texturesBefore = c->texturesHeld();
        c->save();
        if (k.clip) c->clipToRect(*k.clip);
        c->multiplyAlpha(k.alpha);
        c->drawText(text, font, k.colour, k.at);
        c->restore();
        c->endFrame();
        const std::vector<uint8_t> drawn = frame.pixels(*c);
        EXPECT_EQ(c->texturesHeld() - texturesBefore, 1u) << k.what;

        // The same through SDL's software renderer from the text's texture.
        std::vector<uint8_t> ref = before;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(ref.data(), 300, 300, 32, 300 * 4, frame.format);
        ASSERT_TRUE(surface);
        SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_TRUE(renderer);
        TTF_Font* f = Fonts::get(font, 1);
        ASSERT_TRUE(f);
        const SDL_Color col{Color::byte(k.colour.r), Color::byte(k.colour.g), Color::byte(k.colour.b), 255};
        SDL_Surface* glyphs = TTF_RenderUTF8_Blended(f, text.c_str(), col);
        ASSERT_TRUE(glyphs);
        SDL_Texture* tex = SDL_CreateTextureFromSurface(renderer, glyphs);
        ASSERT_TRUE(tex);
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(tex, Color::byte(k.alpha));
        if (k.clip) {
            const SDL_Rect r{int(k.clip->x()), int(k.clip->y()), int(k.clip->width()), int(k.clip->height())};
            SDL_RenderSetClipRect(renderer, &r);
        }
        const SDL_Rect d{int(k.at.x), int(k.at.y), glyphs->w, glyphs->h};
        SDL_RenderCopy(renderer, tex, nullptr, &d);
        SDL_RenderFlush(renderer);
        SDL_DestroyTexture(tex);
        SDL_FreeSurface(glyphs);
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);

        int differ = 0, changed = 0;
        for (size_t i = 0; i < ref.size(); i += 4) {
            differ += std::memcmp(&drawn[i], &ref[i], 4) != 0;
            changed += std::memcmp(&drawn[i], &before[i], 4) != 0;
        }
        EXPECT_EQ(differ, 0) << k.what;
        EXPECT_GT(changed, 200) << k.what;
    }
}

TEST(Canvas, TextDrawnIntoTheFrameIsTheSoftwareRenderersPixels) { textIntoTheFrame(false); }

TEST(Canvas, TextDrawnIntoAWindowsSurfaceIsTheSoftwareRenderersPixels) { textIntoTheFrame(true); }
