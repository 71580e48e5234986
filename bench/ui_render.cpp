// bench-links: platform_ui
// Drawing a live tile grid off screen at 2x: four image views showing new 640x360 RGB24 video
// frames every frame (one texture upload each), with labels and a spinner over them; and a frame
// of the same grid when nothing changed.
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TestDriver.h"

#include <benchmark/benchmark.h>

using namespace ui;

namespace {

rt::Image frame(int w, int h, uint8_t seed) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + seed);
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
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

}  // namespace
