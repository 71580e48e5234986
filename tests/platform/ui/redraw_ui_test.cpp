// What an attached display draws after a turn: nothing when nothing changed, only the box of an
// image view that got a new picture (and the same pixels a full frame would have), and no ticks
// for a spinner nobody can see.
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

rt::Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w * h) * 3);
    for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
}

struct Redraw : ::testing::Test {
    TestDriver driver{Screen::tallScreen(), 1};
    std::shared_ptr<ImageView> tile = ui::make<ImageView>(Rect(20, 100, 160, 120));
    std::shared_ptr<Label> label = ui::make<Label>(Rect(20, 240, 200, 20));

    void SetUp() override {
        tile->setContentMode(ContentMode::AspectFit);
        driver.window().addSubview(tile);
        label->setText("Channel 1");
        label->setTextColor(Color::white());
        driver.window().addSubview(label);
        driver.display().attach(rt::RunLoop::main());
        driver.runUntilIdle();
    }
    void TearDown() override { driver.display().detach(); }

    uint64_t frames() { return driver.window().fullFramesDrawn() + driver.window().partialFramesDrawn(); }
};

}  // namespace

TEST_F(Redraw, NothingChangedDrawsNothing) {
    const uint64_t before = frames();
    driver.advance(1);
    EXPECT_EQ(frames(), before);
    EXPECT_FALSE(driver.window().needsRender());
}

// New pictures redraw only the tile's box; what the canvas holds then is what a full frame draws.
TEST_F(Redraw, ANewPictureRedrawsOnlyItsTile) {
    const uint64_t full = driver.window().fullFramesDrawn(), partial = driver.window().partialFramesDrawn();
    const uint8_t colours[][3] = {{255, 0, 0}, {0, 200, 0}, {10, 20, 250}};
    for (auto& c : colours) {
        tile->setImage(solid(64, 48, c[0], c[1], c[2]));
        ASSERT_EQ(driver.window().dirtyRegion().has_value(), true);
        EXPECT_LE(driver.window().dirtyRegion()->width(), 160 + 4);
        driver.runUntilIdle();
        auto p = driver.display().canvas().readPixels().pixel(100, 160);
        EXPECT_EQ(std::tuple(int(p.r), int(p.g), int(p.b)), std::tuple(int(c[0]), int(c[1]), int(c[2])));
    }
    EXPECT_EQ(driver.window().fullFramesDrawn(), full);
    EXPECT_EQ(driver.window().partialFramesDrawn(), partial + 3);

    const rt::Image kept = driver.display().canvas().readPixels();
    const rt::Image whole = driver.capture(); // a full frame
    ASSERT_EQ(kept.width(), whole.width());
    int differ = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x) {
            auto a = kept.pixel(x, y), b = whole.pixel(x, y);
            differ += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(differ, 0);
}

// What an opaque picture covers is not painted by the views behind it: a new picture's frame
// paints those views only in the thin band around the picture (its box and the point around it
// that the frame redraws). A half transparent picture leaves them painted. Either way the frame
// kept is the full frame's, pixel for pixel.
TEST_F(Redraw, WhatAnOpaquePictureCoversIsNotPaintedBehindIt) {
    // A grid cell behind the tile, with its own drawing and a box of its own inside the picture.
    auto cell = ui::make<View>(Rect(10, 90, 180, 140));
    cell->setBackgroundColor(Color::fromRGB255(40, 40, 120));
    std::vector<Rect> painted; // the clips the cell's drawing was asked to fill (window points)
    cell->drawHook = [&](gfx::Canvas& c, const Rect& b) {
        if (auto clip = c.clipRect()) painted.push_back(clip->offsetBy(10, 90));
        c.fillRect(b, Color::fromRGB255(90, 20, 20));
    };
    auto under = ui::make<View>(Rect(15, 15, 150, 110));
    under->setBackgroundColor(Color::fromRGB255(200, 200, 0));
    cell->addSubview(under);
    driver.window().insertSubview(cell, 0);
    tile->setBackgroundColor(Color::clear());
    tile->setImage(solid(64, 48, 1, 2, 3));
    driver.runUntilIdle();
    const Rect picture(20, 100, 160, 120); // 4:3 in a 4:3 box: the whole box

    auto sameAsFullFrame = [&] {
        const rt::Image kept = driver.display().canvas().readPixels();
        const rt::Image whole = driver.capture();
        int differ = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                auto a = kept.pixel(x, y), b = whole.pixel(x, y);
                differ += a.r != b.r || a.g != b.g || a.b != b.b;
            }
        return differ;
    };
    for (int i = 0; i < 3; ++i) {
        painted.clear();
        const uint64_t partial = driver.window().partialFramesDrawn();
        tile->setImage(solid(64, 48, uint8_t(60 * i), 100, 200));
        driver.runUntilIdle();
        ASSERT_EQ(driver.window().partialFramesDrawn(), partial + 1);
        ASSERT_FALSE(painted.empty());
        double area = 0;
        for (const Rect& r : painted) {
            EXPECT_FALSE(r.intersects(picture.insetBy(1, 1))) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            area += r.width() * r.height();
        }
        EXPECT_LT(area, 0.1 * picture.width() * picture.height());
        EXPECT_EQ(sameAsFullFrame(), 0);
    }
    // Half transparent, the picture shows what is behind it: that is painted.
    tile->setAlpha(0.5);
    driver.runUntilIdle();
    painted.clear();
    tile->setImage(solid(64, 48, 250, 250, 250));
    driver.runUntilIdle();
    bool behind = false;
    for (const Rect& r : painted) behind = behind || r.intersects(picture.insetBy(1, 1));
    EXPECT_TRUE(behind);
    EXPECT_EQ(sameAsFullFrame(), 0);
}

// A picture of another shape that reaches outside the view's box (aspect fill without clipping)
// redraws the whole window.
TEST_F(Redraw, APictureBeyondTheBoxRedrawsTheWindow) {
    tile->setContentMode(ContentMode::AspectFill);
    driver.runUntilIdle();
    const uint64_t full = driver.window().fullFramesDrawn();
    tile->setImage(solid(200, 40, 255, 255, 255));
    EXPECT_FALSE(driver.window().dirtyRegion().has_value());
    driver.runUntilIdle();
    EXPECT_EQ(driver.window().fullFramesDrawn(), full + 1);
}

// A spinner that runs for ever ticks only while it shows: hidden, the ticks stop and nothing is
// drawn; shown again, it turns and draws.
TEST_F(Redraw, AHiddenSpinnerNeitherTicksNorDraws) {
    auto box = ui::make<View>(Rect(0, 300, 100, 100));
    auto spinner = ui::make<ActivityIndicator>();
    spinner->setCenter({50, 50});
    box->addSubview(spinner);
    driver.window().addSubview(box);
    spinner->startAnimating();
    driver.advance(0.2);
    EXPECT_FALSE(Animation::isDormant());
    uint64_t before = frames();
    driver.advance(0.2);
    EXPECT_GT(frames(), before); // it turns on screen

    box->setHidden(true);
    driver.advance(0.1);
    EXPECT_TRUE(Animation::isDormant());
    before = frames();
    driver.advance(1);
    EXPECT_EQ(frames(), before);

    box->setHidden(false);
    driver.advance(0.2);
    EXPECT_FALSE(Animation::isDormant());
    EXPECT_GT(frames(), before);
    spinner->stopAnimating();
}

// New pictures in two tiles far apart redraw the two boxes, not the box around both; beside
// each other they are redrawn as one. The frame kept is the full frame's.
TEST_F(Redraw, TilesFarApartAreRedrawnApart) {
    auto far = ui::make<ImageView>(Rect(200, 400, 100, 80));
    driver.window().addSubview(far);
    auto next = ui::make<ImageView>(Rect(181, 100, 100, 120)); // touches the tile's right edge
    driver.window().addSubview(next);
    driver.runUntilIdle();
    const uint64_t partial = driver.window().partialFramesDrawn();

    tile->setImage(solid(64, 48, 255, 0, 0));
    far->setImage(solid(64, 48, 0, 0, 255));
    EXPECT_EQ(driver.window().dirtyRects().size(), 2u);
    next->setImage(solid(64, 48, 0, 255, 0));
    ASSERT_EQ(driver.window().dirtyRects().size(), 2u); // the neighbour joined the tile's box
    driver.runUntilIdle();
    EXPECT_EQ(driver.window().partialFramesDrawn(), partial + 1);
    EXPECT_TRUE(driver.window().dirtyRects().empty());

    const rt::Image kept = driver.display().canvas().readPixels();
    const rt::Image whole = driver.capture();
    int differ = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x) {
            auto a = kept.pixel(x, y), b = whole.pixel(x, y);
            differ += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(whole.pixel(250, 440).b, 255);
    EXPECT_EQ(whole.pixel(230, 160).g, 255);
}

// Tiles that got pictures in one turn are redrawn in one pass over the views, however many boxes
// changed; what lies behind the tiles' opaque pictures is painted only around them, and the frame
// kept is the full frame's.
TEST_F(Redraw, ChangedTilesAreDrawnInOnePassAndNothingBehindTheirPictures) {
    auto cell = ui::make<View>(Rect(0, 80, 320, 400));
    cell->setBackgroundColor(Color::fromRGB255(40, 40, 120));
    std::vector<Rect> painted; // what the cell's drawing was asked to fill (window points)
    cell->drawHook = [&](gfx::Canvas& c, const Rect&) {
        for (const Rect& r : c.clipRects()) painted.push_back(r.offsetBy(0, 80));
    };
    driver.window().insertSubview(cell, 0);
    auto far = ui::make<ImageView>(Rect(200, 400, 100, 75));
    driver.window().addSubview(far);
    // A small view with a view of its own over the first tile: it counts the passes (a view
    // with subviews is visited by every pass; its own drawing is asked for where it shows).
    auto over = ui::make<View>(Rect(30, 110, 10, 10));
    over->addSubview(ui::make<View>(Rect(0, 0, 5, 5)));
    over->setUserInteractionEnabled(false);
    int passes = 0;
    over->drawHook = [&](gfx::Canvas&, const Rect&) { ++passes; };
    driver.window().addSubview(over);
    driver.runUntilIdle();

    const Rect pictures[] = {Rect(20, 100, 160, 120), Rect(200, 400, 100, 75)};
    for (int i = 0; i < 3; ++i) {
        painted.clear();
        passes = 0;
        const uint64_t partial = driver.window().partialFramesDrawn();
        tile->setImage(solid(64, 48, uint8_t(80 * i), 0, 0));
        far->setImage(solid(64, 48, 0, 0, uint8_t(80 * i)));
        ASSERT_EQ(driver.window().dirtyRects().size(), 2u);
        driver.runUntilIdle();
        ASSERT_EQ(driver.window().partialFramesDrawn(), partial + 1);
        EXPECT_EQ(passes, 1);
        ASSERT_FALSE(painted.empty());
        for (const Rect& r : painted)
            for (const Rect& p : pictures)
                EXPECT_FALSE(r.intersects(p.insetBy(1, 1))) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();

        const rt::Image kept = driver.display().canvas().readPixels();
        const rt::Image whole = driver.capture();
        int differ = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                auto a = kept.pixel(x, y), b = whole.pixel(x, y);
                differ += a.r != b.r || a.g != b.g || a.b != b.b;
            }
        EXPECT_EQ(differ, 0);
    }
}

// An opaque picture whose edges lie on whole pixels hides what is behind it entirely: a new
// picture's frame asks the views behind to paint nothing inside it, not even its edge pixels. On
// edges between pixels, the pixels it only partly covers are painted behind it and then by the
// picture. Either way the frame kept is the full frame's, pixel for pixel.
TEST(RedrawCovers, NothingBehindAnOpaquePictureIsPainted) {
    struct Case {
        double scale;
        Rect frame;
        bool wholePixels;
    } cases[] = {{1, Rect(20, 100, 160, 120), true},
                 {2, Rect(20.5, 100.5, 160, 120), true},
                 {1.5, Rect(20, 100, 160, 120), true},
                 {1, Rect(20.5, 100.25, 160.5, 120.25), false}};
    for (const Case& k : cases) {
        TestDriver driver{Screen::tallScreen(), k.scale};
        auto cell = ui::make<View>(Rect(10, 90, 200, 160));
        cell->setBackgroundColor(Color::fromRGB255(40, 40, 120));
        std::vector<Rect> painted; // what the cell's drawing was asked to fill (window points)
        cell->drawHook = [&](gfx::Canvas& c, const Rect&) {
            for (const Rect& r : c.clipRects()) painted.push_back(r.offsetBy(10, 90));
        };
        driver.window().addSubview(cell);
        auto tile = ui::make<ImageView>(k.frame);
        tile->setContentMode(ContentMode::ScaleToFill);
        driver.window().addSubview(tile);
        driver.display().attach(rt::RunLoop::main());
        tile->setImage(solid(64, 48, 1, 2, 3));
        driver.runUntilIdle();
        const std::string where = "scale " + std::to_string(k.scale) + " at " + std::to_string(k.frame.x()) + "," +
                                  std::to_string(k.frame.y());
        for (int i = 0; i < 2; ++i) {
            painted.clear();
            const uint64_t partial = driver.window().partialFramesDrawn();
            tile->setImage(solid(64, 48, uint8_t(90 * i), 200, 50));
            driver.runUntilIdle();
            ASSERT_EQ(driver.window().partialFramesDrawn(), partial + 1) << where;
            // Whole pixels: nothing inside; between pixels: only the pixel it partly covers.
            const double edge = k.wholePixels ? 0 : 1 / k.scale;
            for (const Rect& r : painted)
                EXPECT_FALSE(r.intersects(k.frame.insetBy(edge, edge)))
                    << where << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            const rt::Image kept = driver.display().canvas().readPixels();
            const rt::Image whole = driver.capture();
            ASSERT_EQ(kept.width(), whole.width());
            int differ = 0;
            for (int y = 0; y < kept.height(); ++y)
                for (int x = 0; x < kept.width(); ++x) {
                    auto a = kept.pixel(x, y), b = whole.pixel(x, y);
                    differ += a.r != b.r || a.g != b.g || a.b != b.b;
                }
            EXPECT_EQ(differ, 0) << where;
        }
        driver.display().detach();
    }
}
