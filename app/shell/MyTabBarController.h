// The tab shell's containers: the tab bar controller with its own bar background, and the
// navigation controller of each tab with a white title. Both answer rotation and forward
// appearance to the controller they show (the toolkit's containers already do).
#pragma once

#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TabBarController.h"

#include <string>

class MyTabBarController : public ui::TabBarController {
public:
    void viewDidLoad() override;

protected:
    MyTabBarController();
    // The bar's background picture (default bar metrics); a plain colour when it is missing.
    void setBarBackground(const std::string& name);
};

class MyNavController : public ui::NavigationController {
protected:
    explicit MyNavController(const Ptr& root = nullptr) : ui::NavigationController(root) {}

public:
    void viewDidLoad() override;
    // The bar's background picture (default bar metrics); a plain colour when it is missing.
    void setBarBackground(const std::string& name);
};
