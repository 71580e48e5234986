// What an attached display draws after a turn: nothing when nothing changed, only the box of an
// image view that got a new picture (and the same pixels a full frame would have), and no ticks
// for a spinner nobody can see.
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TestDriver.h"
#include "platform/render/Fonts.h"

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

// How many pixels of what the canvas keeps differ from a full frame of the window now.
int differFromFullFrame(TestDriver& driver) {
    const rt::Image kept = driver.display().canvas().readPixels();
    const rt::Image whole = driver.capture();
    if (kept.width() != whole.width() || kept.height() != whole.height()) return -1;
    int differ = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x) {
            auto a = kept.pixel(x, y), b = whole.pixel(x, y);
            differ += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    return differ;
}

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
// redraws the pixels of the picture's box alone, so the views behind are not painted at all. A
// half transparent picture leaves them painted. Either way the frame kept is the full frame's,
// pixel for pixel.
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

    for (int i = 0; i < 3; ++i) {
        painted.clear();
        const uint64_t partial = driver.window().partialFramesDrawn();
        tile->setImage(solid(64, 48, uint8_t(60 * i), 100, 200));
        driver.runUntilIdle();
        ASSERT_EQ(driver.window().partialFramesDrawn(), partial + 1);
        for (const Rect& r : painted)
            ADD_FAILURE() << "painted behind: " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_EQ(differFromFullFrame(driver), 0);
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
    EXPECT_EQ(differFromFullFrame(driver), 0);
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

// New pictures in two tiles far apart redraw the two boxes, not the box around both; side by side
// (touching) they are redrawn as one. The frame kept is the full frame's.
TEST_F(Redraw, TilesFarApartAreRedrawnApart) {
    auto far = ui::make<ImageView>(Rect(200, 400, 100, 80));
    driver.window().addSubview(far);
    auto next = ui::make<ImageView>(Rect(180, 100, 100, 120)); // touches the tile's right edge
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
// changed; what lies behind the tiles' opaque pictures is not painted (only the pictures' boxes
// are redrawn), and the frame kept is the full frame's.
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
        for (const Rect& r : painted)
            ADD_FAILURE() << "painted behind: " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();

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

// An opaque picture hides what is behind it: a new picture's frame redraws the pixels the picture
// covers (its box with its edges rounded to the nearest pixel edge, as it is drawn) and asks the
// views behind to paint none of them, whether its edges lie on whole pixels or between them (no
// sliver at its edges is painted behind and then by the picture). Where an edge lies halfway
// between two pixel edges, the pixel it half covers may be painted behind it first. Either way
// the frame kept is the full frame's, pixel for pixel.
TEST(RedrawCovers, NothingBehindAnOpaquePictureIsPainted) {
    struct Case {
        double scale;
        Rect frame;
        bool halfway; // an edge halfway between two pixel edges
    } cases[] = {{1, Rect(20, 100, 160, 120), false},
                 {2, Rect(20.5, 100.5, 160, 120), false},
                 {1.5, Rect(20, 100, 160, 120), false},
                 {1.2, Rect(20.3, 100.6, 160.3, 120.2), false},
                 {1, Rect(20.25, 100.7, 160.5, 120.25), false},
                 {1, Rect(20.5, 100.25, 160.5, 120.25), true}};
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
        // The pixels the picture certainly covers (window points).
        auto edge = [&](double v, bool up) {
            const double p = v * k.scale, below = std::floor(p);
            if (std::abs(p - below - 0.5) < 1e-9) return (up ? below + 1 : below) / k.scale;
            return std::round(p) / k.scale;
        };
        const Rect covered(edge(k.frame.minX(), true), edge(k.frame.minY(), true), 0, 0);
        const Rect certain(covered.x(), covered.y(), edge(k.frame.maxX(), false) - covered.x(),
                           edge(k.frame.maxY(), false) - covered.y());
        for (int i = 0; i < 2; ++i) {
            painted.clear();
            const uint64_t partial = driver.window().partialFramesDrawn();
            tile->setImage(solid(64, 48, uint8_t(90 * i), 200, 50));
            driver.runUntilIdle();
            ASSERT_EQ(driver.window().partialFramesDrawn(), partial + 1) << where;
            for (const Rect& r : painted)
                EXPECT_FALSE(r.intersects(certain))
                    << where << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
            // Off the halfway edges, the frame is the picture's pixels alone: nothing behind it.
            if (!k.halfway) {
                EXPECT_TRUE(painted.empty()) << where;
            }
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

// A frame that redraws a tile's box does not visit the views whose content lies away from it, nor
// their subviews: a box away from the tile is passed over whole. A view away from the box whose
// subview reaches into it (it does not clip) is still drawn.
TEST_F(Redraw, ViewsAwayFromTheChangedBoxAreNotVisited) {
    int awayDrawn = 0, belowAwayDrawn = 0, reachingDrawn = 0;
    auto away = ui::make<View>(Rect(20, 300, 100, 100));
    away->drawHook = [&](gfx::Canvas&, const Rect&) { ++awayDrawn; };
    auto belowAway = ui::make<View>(Rect(10, 10, 50, 50));
    belowAway->drawHook = [&](gfx::Canvas&, const Rect&) { ++belowAwayDrawn; };
    away->addSubview(belowAway);
    driver.window().addSubview(away);
    auto holder = ui::make<View>(Rect(220, 20, 40, 40)); // away from the tile, not clipping
    auto reaching = ui::make<View>(Rect(-100, 100, 30, 30)); // in the window: (120, 120)
    reaching->setBackgroundColor(Color::fromRGB255(0, 200, 200));
    reaching->drawHook = [&](gfx::Canvas&, const Rect&) { ++reachingDrawn; };
    holder->addSubview(reaching);
    driver.window().addSubview(holder);
    driver.runUntilIdle();
    ASSERT_GT(awayDrawn, 0); // a full frame draws them all
    awayDrawn = belowAwayDrawn = reachingDrawn = 0;

    const uint64_t partial = driver.window().partialFramesDrawn();
    tile->setImage(solid(64, 48, 250, 10, 10));
    driver.runUntilIdle();
    ASSERT_EQ(driver.window().partialFramesDrawn(), partial + 1);
    EXPECT_EQ(awayDrawn, 0);
    EXPECT_EQ(belowAwayDrawn, 0);
    EXPECT_EQ(reachingDrawn, 1);
    EXPECT_EQ(differFromFullFrame(driver), 0);
}

// Partial frames keep the full frame's pixels whatever lies over, under and around the changed
// picture: for each layout, two new pictures, each checked against a full frame.
TEST(RedrawLayouts, PartialFramesEqualFullFrames) {
    struct Case {
        const char* name;
        double scale;
        Rect tile;
        std::function<void(Window&)> build;
    };
    auto box = [](Rect r, Color c) {
        auto v = ui::make<View>(r);
        v->setBackgroundColor(c);
        return v;
    };
    const Color red = Color::fromRGB255(200, 30, 30), teal = Color::fromRGB255(0, 150, 150);
    const Case cases[] = {
        {"subview reaching out of a view into the tile", 2, Rect(20, 100, 160, 120),
         [&](Window& w) {
             auto holder = box(Rect(200, 40, 40, 40), teal);
             holder->addSubview(box(Rect(-60, 80, 50, 50), red));
             w.addSubview(holder);
         }},
        {"the same view clipping it", 2, Rect(20, 100, 160, 120),
         [&](Window& w) {
             auto holder = box(Rect(200, 40, 40, 40), teal);
             holder->setClipsToBounds(true);
             holder->addSubview(box(Rect(-60, 80, 50, 50), red));
             w.addSubview(holder);
         }},
        {"scrolled content over the tile", 2, Rect(20, 100, 160, 120),
         [&](Window& w) {
             auto scroller = ui::make<View>(Rect(0, 60, 320, 80));
             scroller->setBounds(Rect(0, 300, 320, 80));
             scroller->addSubview(box(Rect(40, 340, 60, 60), red));
             w.addSubview(scroller);
         }},
        {"turned and half transparent views over its edge", 2, Rect(20.5, 100.5, 160, 120),
         [&](Window& w) {
             auto turned = box(Rect(150, 80, 60, 40), red);
             turned->setTransform(Affine::rotation(0.3));
             w.addSubview(turned);
             auto faint = box(Rect(0, 200, 100, 40), teal);
             faint->setAlpha(0.5);
             w.addSubview(faint);
         }},
        {"a neighbouring picture on its edge, between pixels (a wall's tiles)", 1.2, Rect(20.3, 100.6, 100.3, 80.2),
         [&](Window& w) {
             auto next = ui::make<ImageView>(Rect(120.6, 100.6, 100.3, 80.2));
             next->setContentMode(ContentMode::ScaleToFill);
             next->setImage(solid(32, 24, 10, 20, 200));
             w.addSubview(next);
         }},
        {"a label and a bordered box over it, between pixels", 1.5, Rect(20.25, 100.75, 160.5, 119.5),
         [&](Window& w) {
             auto label = ui::make<Label>(Rect(30, 205, 140, 20));
             label->setText("Channel 1");
             label->setTextColor(Color::white());
             w.addSubview(label);
             auto framed = ui::make<View>(Rect(10, 90, 60, 40));
             framed->setBorderWidth(2);
             framed->setBorderColor(red);
             framed->setCornerRadius(6);
             w.addSubview(framed);
         }},
    };
    for (const Case& k : cases) {
        TestDriver driver{Screen::tallScreen(), k.scale};
        auto under = box(Rect(0, 80, 320, 200), Color::fromRGB255(40, 40, 120));
        driver.window().addSubview(under);
        auto tile = ui::make<ImageView>(k.tile);
        tile->setContentMode(ContentMode::AspectFit);
        driver.window().addSubview(tile);
        k.build(driver.window());
        driver.display().attach(rt::RunLoop::main());
        driver.runUntilIdle();
        for (int i = 0; i < 2; ++i) {
            const uint64_t partial = driver.window().partialFramesDrawn();
            tile->setImage(solid(64, 40 + 8 * i, uint8_t(100 * i), 200, 50)); // 16:10, then 4:3
            driver.runUntilIdle();
            EXPECT_EQ(driver.window().partialFramesDrawn(), partial + 1) << k.name;
            EXPECT_EQ(differFromFullFrame(driver), 0) << k.name << ", picture " << i;
        }
        driver.display().detach();
    }
}

// New text in a label redraws where the old and the new text show, not the window, and the frame
// kept is the full frame's: text shorter and longer, centred or right-aligned, with a shadow,
// wrapped over more lines than the label is tall, over a picture.
TEST(RedrawLabels, NewTextRedrawsWhereItShows) {
    struct Case {
        const char* name;
        double scale;
        Rect frame;
        TextAlignment alignment;
        int lines;
        bool shadow;
        const char* texts[3];
    };
    const Case cases[] = {
        {"left, growing", 2, Rect(6, 4, 190, 21), TextAlignment::Left, 1, false,
         {"12 Kbps 0.1 MB", "1024 Kbps 12.5 MB", "8 Kbps"}},
        {"centred, truncated", 1.5, Rect(40.5, 100.25, 120, 20), TextAlignment::Center, 1, false,
         {"Channel 1", "A name far too long for the label to hold", "2"}},
        {"right, with a shadow", 2, Rect(100, 150, 100, 16), TextAlignment::Right, 1, true,
         {"Rec", "Recording", "Stopped"}},
        {"wrapped past its height", 1, Rect(30, 200, 80, 12), TextAlignment::Center, 0, false,
         {"one", "one two three four five six", "seven eight"}},
    };
    for (const Case& k : cases) {
        TestDriver driver{Screen::tallScreen(), k.scale};
        auto back = ui::make<View>(Rect(0, 0, 320, 300));
        back->setBackgroundColor(Color::fromRGB255(28, 32, 40));
        driver.window().addSubview(back);
        auto picture = ui::make<ImageView>(Rect(20, 90, 160, 120));
        picture->setImage(solid(64, 48, 30, 120, 60));
        driver.window().addSubview(picture);
        auto label = ui::make<Label>(k.frame);
        label->setTextColor(Color::white());
        label->setTextAlignment(k.alignment);
        label->setNumberOfLines(k.lines);
        if (k.shadow) {
            label->setShadowColor(Color::fromRGB255(200, 0, 0));
            label->setShadowOffset({1.5, 1.5});
        }
        label->setText(k.texts[0]);
        driver.window().addSubview(label);
        driver.display().attach(rt::RunLoop::main());
        driver.runUntilIdle();
        for (int i = 1; i < 3; ++i) {
            const uint64_t full = driver.window().fullFramesDrawn(), partial = driver.window().partialFramesDrawn();
            label->setText(k.texts[i]);
            ASSERT_TRUE(driver.window().dirtyRegion().has_value()) << k.name;
            driver.runUntilIdle();
            EXPECT_EQ(driver.window().fullFramesDrawn(), full) << k.name;
            EXPECT_EQ(driver.window().partialFramesDrawn(), partial + 1) << k.name;
            EXPECT_EQ(differFromFullFrame(driver), 0) << k.name << ", text " << i;
        }
        driver.display().detach();
    }
}

// A label given its text before it is in a window (a screen being built) measures nothing then; in
// the window it shows its last text, and new text again redraws only where it shows.
TEST(RedrawLabels, OutOfAWindowNoTextIsMeasured) {
    TestDriver driver{Screen::tallScreen(), 2};
    auto label = ui::make<Label>(Rect(20, 60, 200, 20));
    label->setTextColor(Color::white());
    const size_t measured = gfx::Fonts::textsMeasured();
    for (const char* text : {"Built off screen 1", "Built off screen 2", "Built off screen, last"}) label->setText(text);
    EXPECT_EQ(gfx::Fonts::textsMeasured(), measured) << "a label out of a window measured its texts";

    driver.window().addSubview(label);
    driver.display().attach(rt::RunLoop::main());
    driver.runUntilIdle();
    EXPECT_TRUE(driver.findView("Built off screen, last"));
    const uint64_t full = driver.window().fullFramesDrawn(), partial = driver.window().partialFramesDrawn();
    label->setText("Shown");
    driver.runUntilIdle();
    EXPECT_EQ(driver.window().fullFramesDrawn(), full);
    EXPECT_EQ(driver.window().partialFramesDrawn(), partial + 1);
    EXPECT_EQ(differFromFullFrame(driver), 0);
    driver.display().detach();
}
