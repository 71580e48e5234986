// bench-links: platform_ui
// A window resized a hundred times, four rounds: the process's resident memory after the first
// resize, after the hundredth and after the four hundredth (each drawn), and what a hundred cost.
// Flat is the last two alike: the first hundred grow the frame to the largest size and warm the
// renderer's caches. The window shows the phone's screen beside a
// stage of sixteen pictures (RGB video frames, converted at the size they are drawn at, so each size
// makes them anew) with a label each. With a display ($DISPLAY: an X server such as Xvfb) it is a
// real window drawn by the renderer SDL picks (SDL_RENDER_DRIVER=software or opengl), else off
// screen. Counters: rss_1_MB, rss_100_MB, rss_400_MB, growth_100_to_400_MB, windowed.
#include "platform/ui/Display.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Make.h"
#include "platform/ui/RootController.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace ui;

namespace {

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

rt::Image picture(int w, int h, uint8_t seed) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 5 + seed);
    return rt::Image::fromPixels(std::move(px), w, h, rt::PixelFormat::RGB24);
}

// Sixteen tiles filling the stage, whatever its size.
struct Wall : View {
    using View::View;
    std::vector<std::shared_ptr<ImageView>> tiles;
    void build() {
        setBackgroundColor(Color::black());
        for (int i = 0; i < 16; ++i) {
            auto tile = ui::make<ImageView>();
            tile->setContentMode(ContentMode::ScaleToFill);
            tile->setImage(ui::Image(picture(352, 288, uint8_t(i * 13))));
            auto label = ui::make<Label>(Rect(4, 4, 120, 16));
            label->setText("Channel " + std::to_string(i + 1));
            label->setTextColor(Color::white());
            tile->addSubview(label);
            addSubview(tile);
            tiles.push_back(tile);
        }
    }
    void layoutSubviews() override {
        const Rect b = bounds();
        for (size_t i = 0; i < tiles.size(); ++i)
            tiles[i]->setFrame({b.width() / 4 * double(i % 4), b.height() / 4 * double(i / 4), b.width() / 4, b.height() / 4});
    }
};

struct Root : RootController {
    std::shared_ptr<View> view;
    explicit Root(std::shared_ptr<View> v) : view(std::move(v)) {}
    std::shared_ptr<View> rootView() override { return view; }
};

void BM_HundredResizes(benchmark::State& state) {
    auto phone = ui::make<Window>(Screen::tallScreen());
    auto stage = ui::make<Window>(Screen::tallScreen());
    stage->setShowsStatusBar(false);
    auto wall = ui::make<Wall>();
    wall->build();
    stage->setRootController(std::make_shared<Root>(wall));
    std::unique_ptr<Display> d;
    if (std::getenv("DISPLAY")) d = Display::windowed(phone, 1, "Resized window");
    const bool windowed = d != nullptr;
    if (!d) d = Display::headless(phone, 1);
    if (!d) {
        state.SkipWithError("no display");
        return;
    }
    d->addPane(stage);
    d->setLayout([](Size px) {
        const double k = std::max(1.0, px.height / 568);
        return std::vector<PaneFrame>{{Rect(0, 0, 320 * k, 568 * k), k, true},
                                      {Rect(320 * k, 0, std::max(1.0, px.width - 320 * k), px.height), 1, true}};
    });
    auto resize = [&](int w, int h) {
        d->setPixelSize({double(w), double(h)});
        SDL_PumpEvents();
        d->render();
    };
    double first = 0, hundred = 0, last = 0;
    for (auto _ : state) {
        resize(1280, 800);
        if (first == 0) first = residentMB();
        for (int i = 1; i < 100; ++i) resize(1000 + (i * 37) % 900, 650 + (i * 23) % 400);
        resize(1280, 800);
        last = residentMB();
        if (hundred == 0) hundred = last;
    }
    state.counters["rss_1_MB"] = first;
    state.counters["rss_100_MB"] = hundred;
    state.counters["rss_400_MB"] = last;
    state.counters["growth_100_to_400_MB"] = last - hundred;
    state.counters["windowed"] = windowed ? 1 : 0;
}
BENCHMARK(BM_HundredResizes)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
