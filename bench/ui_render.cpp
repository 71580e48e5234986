// bench-links: platform_ui
// Drawing a live tile grid off screen at 2x: four image views showing new 640x360 RGB24 video
// frames every frame (one texture upload each), with labels and a spinner over them; and a frame
// of the same grid when nothing changed. And the frames of a sixteen-tile grid built like the live
// player's, in which a few tiles got a new picture: what a frame costs besides converting the
// pictures (each tile gets the picture it showed before, which is not converted again). And the
// frames of a four-tile and a sixteen-tile grid whose tiles get new pictures kept as their
// decoder's 4:2:0 planes (VGA in four tiles, CIF in sixteen, as the live-view benches stream): what
// drawing live video costs a picture with the software renderer, conversion included.
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TestDriver.h"

#include <benchmark/benchmark.h>

#include <array>

using namespace ui;

namespace {

rt::Image frame(int w, int h, uint8_t seed) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + seed);
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
}

// A 4:2:0 picture of w x h, its planes held by the image (as a decoder's frame is).
rt::Image planarFrame(int w, int h, uint8_t seed) {
    struct Planes {
        std::vector<uint8_t> y, u, v;
    };
    auto p = std::make_shared<Planes>();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    p->y.resize(size_t(w) * size_t(h)), p->u.resize(size_t(cw) * size_t(ch)), p->v.resize(size_t(cw) * size_t(ch));
    for (size_t i = 0; i < p->y.size(); ++i) p->y[i] = uint8_t(16 + (i * 3 + seed) % 220);
    for (size_t i = 0; i < p->u.size(); ++i) p->u[i] = uint8_t(64 + (i + seed) % 128), p->v[i] = uint8_t(200 - (i * 5 + seed) % 128);
    rt::Image::Planes planes;
    planes.y = p->y.data(), planes.u = p->u.data(), planes.v = p->v.data();
    planes.yStride = w, planes.uStride = planes.vStride = cw;
    return rt::Image::fromYUV420(planes, w, h, p);
}

struct Grid {
    TestDriver driver{Screen::tallScreen(), 2};
    std::vector<std::shared_ptr<ImageView>> tiles;
    Grid() {
        for (int i = 0; i < 4; ++i) {
            auto iv = ui::make<ImageView>(Rect((i % 2) * 160, 60 + (i / 2) * 120, 160, 120));
            iv->setContentMode(ContentMode::ScaleToFill);
            driver.window().addSubview(iv);
            auto label = ui::make<Label>(Rect(4, 100, 150, 16));
            label->setText("Channel " + std::to_string(i + 1) + "  128 KB/s");
            label->setTextColor(Color::white());
            label->setFont(systemFont(12));
            iv->addSubview(label);
            auto spinner = ui::make<ActivityIndicator>();
            spinner->setCenter({80, 60});
            iv->addSubview(spinner);
            spinner->startAnimating();
            tiles.push_back(iv);
        }
    }
};

void BM_GridWithNewFrames(benchmark::State& state) {
    Grid g;
    std::vector<rt::Image> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(frame(640, 360, uint8_t(i)));
    size_t n = 0;
    for (auto _ : state) {
        for (auto& t : g.tiles) t->setImage(frames[n++ % frames.size()]);
        g.driver.display().render();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}
BENCHMARK(BM_GridWithNewFrames)->Unit(benchmark::kMillisecond);

void BM_GridUnchanged(benchmark::State& state) {
    Grid g;
    for (auto& t : g.tiles) t->setImage(frame(640, 360, 1));
    for (auto _ : state) g.driver.display().render();
}
BENCHMARK(BM_GridUnchanged)->Unit(benchmark::kMillisecond);

// Sixteen tiles of 78x64 points in a black grid under a bar of buttons, as the live player lays
// them out: each tile an opaque box holding its picture view and the views a tile shows only in
// some states (hidden while it plays); the first tile is selected (its border shows).
struct SixteenGrid {
    TestDriver driver{Screen::main(), 2};
    std::vector<std::shared_ptr<ImageView>> pictures;
    std::vector<rt::Image> frames;
    SixteenGrid() {
        auto player = ui::make<View>(driver.window().bounds());
        player->setBackgroundColor(Color::fromRGB255(28, 32, 40));
        driver.window().addSubview(player);
        auto back = ui::make<ImageView>(player->bounds());
        back->setBackgroundColor(Color::fromRGB255(28, 32, 40));
        player->addSubview(back);
        auto rate = ui::make<Label>(Rect(6, 4, 190, 21));
        rate->setText("1024 Kbps 12.5 MB");
        player->addSubview(rate);
        for (int i = 0; i < 3; ++i) {
            auto b = ui::make<Button>(Rect(196 + 42 * i, 3, 40, 23));
            b->setTitle("Button");
            player->addSubview(b);
        }
        auto grid = ui::make<View>(Rect(0, 29, 320, 260));
        grid->setBackgroundColor(Color::black());
        player->addSubview(grid);
        for (int n = 0; n < 16; ++n) {
            auto tile = ui::make<View>(Rect(3 + 79 * (n % 4), 1 + 65 * (n / 4), 78, 64));
            tile->setBackgroundColor(Color::fromRGB255(16, 19, 24));
            grid->addSubview(tile);
            auto picture = ui::make<ImageView>(tile->bounds());
            picture->setBackgroundColor(Color::fromRGB255(11, 13, 16));
            picture->setClipsToBounds(true);
            tile->addSubview(picture);
            pictures.push_back(picture);
            auto choose = ui::make<View>(Rect(-1, -1, 79, 65));
            choose->setBorderWidth(2);
            choose->setBorderColor(Color::fromRGB255(63, 162, 255));
            choose->setUserInteractionEnabled(false);
            choose->setHidden(n != 0);
            tile->addSubview(choose);
            auto spinner = ui::make<ActivityIndicator>();
            spinner->setCenter({40, 40});
            spinner->setHidden(true);
            tile->addSubview(spinner);
            auto status = ui::make<Label>(Rect(0, 40, 80, 20));
            status->setHidden(true);
            tile->addSubview(status);
            for (const Rect& r : {Rect(20, 20, 40, 40), Rect(0, 0, 78, 65)}) {
                auto b = ui::make<Button>(r);
                b->setTitle("+");
                b->setHidden(true);
                tile->addSubview(b);
            }
            auto rec = ui::make<ImageView>(Rect(2, 2, 24, 11));
            rec->setCornerRadius(3);
            rec->setHidden(true);
            rec->addSubview(ui::make<Label>(rec->bounds()));
            tile->addSubview(rec);
            frames.push_back(frame(352, 288, uint8_t(n)));
            picture->setImage(frames.back());
        }
        driver.display().render();
    }
};

// A frame after `state.range(0)` tiles (taken in turn) got a new picture.
void BM_SixteenTilesPartialFrame(benchmark::State& state) {
    SixteenGrid g;
    const int changed = int(state.range(0));
    size_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < changed; ++i, next = (next + 1) % 16) g.pictures[next]->setImage(g.frames[next]);
        g.driver.window().renderChanges(g.driver.display().canvas());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * changed);
}
BENCHMARK(BM_SixteenTilesPartialFrame)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond);

// Frames of a grid whose first `state.range(0)` tiles each got a new planar picture (each tile
// cycles through three of its own, so every picture it is handed differs from the one it shows):
// the time a picture, conversion and drawing.
template <class Show> void newPlanarPictures(benchmark::State& state, TestDriver& driver, std::vector<std::shared_ptr<ImageView>>& views,
                                             int w, int h, Show&& show) {
    const int changed = int(state.range(0));
    std::vector<std::array<rt::Image, 3>> pictures(views.size());
    for (size_t n = 0; n < views.size(); ++n)
        for (int k = 0; k < 3; ++k) pictures[n][size_t(k)] = planarFrame(w, h, uint8_t(n * 3 + size_t(k)));
    size_t turn = 0;
    for (auto _ : state) {
        ++turn;
        for (int n = 0; n < changed; ++n) show(*views[size_t(n)], pictures[size_t(n)][turn % 3]);
        driver.window().renderChanges(driver.display().canvas());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * changed);
}

// Four tiles of 157x120 points, as the four-tile player lays them out, each showing VGA pictures.
void BM_FourTilesNewPlanarPictures(benchmark::State& state) {
    TestDriver driver{Screen::main(), 2};
    std::vector<std::shared_ptr<ImageView>> views;
    for (int n = 0; n < 4; ++n) {
        auto iv = ui::make<ImageView>(Rect(2 + 159 * (n % 2), 60 + 122 * (n / 2), 157, 120));
        iv->setBackgroundColor(Color::black());
        iv->setClipsToBounds(true);
        driver.window().addSubview(iv);
        views.push_back(iv);
    }
    driver.display().render();
    newPlanarPictures(state, driver, views, 640, 480, [](ImageView& v, const rt::Image& p) { v.setImage(p); });
}
BENCHMARK(BM_FourTilesNewPlanarPictures)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The sixteen-tile grid above, each tile showing CIF pictures.
void BM_SixteenTilesNewPlanarPictures(benchmark::State& state) {
    SixteenGrid g;
    newPlanarPictures(state, g.driver, g.pictures, 352, 288, [](ImageView& v, const rt::Image& p) { v.setImage(p); });
}
BENCHMARK(BM_SixteenTilesNewPlanarPictures)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
