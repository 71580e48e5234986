#include "app/shell/MyTabBarController.h"

namespace {
// The bars' colours when their pictures are missing, close to what the pictures show.
constexpr ui::Color kBarDark = ui::Color::fromRGB255(28, 31, 36);
constexpr ui::Color kNaviBlue = ui::Color::fromRGB255(38, 95, 160);
} // namespace

MyTabBarController::MyTabBarController() {
    ui::Image bg = ui::Image::named("tabbar_bg.png");
    if (bg) tabBar().setBackgroundImage(bg);
    else tabBar().setBackgroundColor(kBarDark);
}

void MyTabBarController::viewDidLoad() {
    ui::TabBarController::viewDidLoad();
    // Under the status bar (light text).
    view()->setBackgroundColor(kNaviBlue);
}

void MyNavController::setBarBackground(const std::string& name) {
    ui::Image bg = ui::Image::named(name);
    if (bg) navigationBar().setBackgroundImage(bg);
    else navigationBar().setTintColor(kNaviBlue);
}

void MyNavController::viewDidLoad() {
    ui::NavigationController::viewDidLoad();
    navigationBar().setTitleColor(ui::Color::white());
    view()->setBackgroundColor(kNaviBlue); // under the status bar
}
