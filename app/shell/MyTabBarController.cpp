#include "app/shell/MyTabBarController.h"

MyTabBarController::MyTabBarController() {
    tabBar().setBackgroundImage(ui::Image::named("tabbar_bg.png"));
}

void MyNavController::viewDidLoad() {
    ui::NavigationController::viewDidLoad();
    navigationBar().setTitleColor(ui::Color::white());
}
