// The texts on the app's bars read (WCAG's 4.5:1), measured on the picture the window shows: the
// navigation bar's title, its own back and Cancel items, the shell's back button, and the status
// bar over a light and a dark screen. Where a text sits, its ink is the colour farthest from the
// median of the box around it.
#include "base/BackButton.h"
#include "app/shell/MyTabBarController.h"
#include "support/ShellTestHome.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/Kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Nav : MyNavController {
    explicit Nav(const Ptr& root) : MyNavController(root) {}
};

// The contrast of the text inside `r` (points, window coordinates) with its background.
double textContrast(ui::TestDriver& driver, ui::Rect r) {
    rt::Image img = driver.capture();
    const double k = double(img.width()) / driver.window().bounds().width();
    std::vector<std::pair<double, ui::Color>> px;
    for (int y = int(r.minY() * k); y < int(r.maxY() * k); ++y)
        for (int x = int(r.minX() * k); x < int(r.maxX() * k); ++x) {
            auto p = img.pixel(x, y);
            ui::Color c = ui::Color::fromRGB255(p.r, p.g, p.b);
            px.emplace_back(gfx::relativeLuminance(c), c);
        }
    if (px.empty()) return 0;
    std::sort(px.begin(), px.end(), [](auto& a, auto& b) { return a.first < b.first; });
    ui::Color background = px[px.size() / 2].second;
    // The glyphs' cores: the darkest or the brightest pixels, whichever lie farther from the median.
    ui::Color dark = px[px.size() / 100].second, light = px[px.size() - 1 - px.size() / 100].second;
    return std::max(gfx::contrastRatio(dark, background), gfx::contrastRatio(light, background));
}

ui::Rect inWindow(const ui::View& v) { return v.convertRectTo(v.bounds(), nullptr); }

}  // namespace

TEST(BarContrast, NavigationBarTextsRead) {
    ShellTestHome home;
    ui::registerKitClasses();
    ui::TestDriver driver;
    auto root = ui::make<ui::ViewController>();
    root->setTitle("Playback");
    auto nav = ui::make<Nav>(root);
    nav->setBarBackground("navi_bg.png");
    ui::ViewController::setRootViewController(driver.window(), nav);
    driver.runUntilIdle();
    ASSERT_FALSE(nav->navigationBar().backgroundImage().empty());
    EXPECT_GE(textContrast(driver, inWindow(nav->navigationBar().titleLabel())), gfx::kTextContrast);

    // The bar's own back item ("< Playback") and a Cancel item.
    auto pushed = ui::make<ui::ViewController>();
    pushed->setTitle("Search");
    pushed->navigationItem().rightBarButtonItem = ui::BarButtonItem::cancel([] {});
    nav->pushViewController(pushed, false);
    driver.runUntilIdle();
    ASSERT_TRUE(nav->navigationBar().leftView() && nav->navigationBar().rightView());
    EXPECT_GE(textContrast(driver, inWindow(*nav->navigationBar().leftView())), gfx::kTextContrast);
    EXPECT_GE(textContrast(driver, inWindow(*nav->navigationBar().rightView())), gfx::kTextContrast);
    EXPECT_GE(gfx::contrastRatio(nav->navigationBar().itemTitleColor(), nav->navigationBar().averageBackground()),
              gfx::kTextContrast);

    // The shell's back button (a picture with a white title).
    auto third = ui::make<ui::ViewController>();
    nav->pushViewController(third, false);
    third->setLeftBarButtonItem(shell::backButtonItem(*third));
    driver.runUntilIdle();
    ui::View* back = nav->navigationBar().leftView();
    ASSERT_TRUE(back);
    ui::Rect title = inWindow(*back).insetBy(6, 6);
    EXPECT_GE(textContrast(driver, title), gfx::kTextContrast);
    driver.saveScreenshot("app", "bar_contrast");
}

TEST(BarContrast, StatusBarTextReadsOnLightAndDarkScreens) {
    ShellTestHome home;
    for (auto style : {ui::StatusBarStyle::LightContent, ui::StatusBarStyle::Default}) {
        for (ui::Color screen : {ui::Color::white(), ui::Color::fromRGB255(239, 239, 244), ui::Color::fromRGB255(20, 30, 50),
                                 ui::Color::black()}) {
            ui::TestDriver driver;
            ui::Application::shared().setStatusBarStyle(style);
            auto v = ui::make<ui::View>(driver.window().bounds());
            v->setBackgroundColor(screen);
            driver.window().addSubview(v);
            driver.runUntilIdle();
            // The application's name on the left.
            EXPECT_GE(textContrast(driver, {4, 2, 90, 16}), gfx::kTextContrast)
                << "style " << int(style) << " screen " << screen.r;
        }
    }
}
