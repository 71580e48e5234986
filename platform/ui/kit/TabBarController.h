// Tabs of controllers over a tab bar: items with a title, an image and a selected image, title
// colours for the normal and selected states, a background image and a selected index. Switching
// tabs sends the appearance calls to the two children in order; rotation questions and appearance
// events of the controller go to the selected child. The bar hides while a navigation child shows
// a controller that hides the bottom bar.
#pragma once

#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class TabBar : public View {
protected:
    TabBar();
public:
    std::string className() const override { return "TabBar"; }
    bool isBarForKeys() const override { return true; }

    void setItems(std::vector<TabBarItem> items);
    const std::vector<TabBarItem>& items() const { return m_items; }
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int i);
    void setBackgroundImage(const Image& image);
    void setTitleColor(Color c, unsigned state);  // kStateNormal or kStateSelected
    Color titleColor(unsigned state) const;
    // The rectangle of item `i` in the bar.
    Rect itemRect(int i) const;

    std::function<void(int index)> on_select;

    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    bool blocksAncestorTaps() const override { return true; }

    static constexpr double kHeight = 49;

private:
    std::vector<TabBarItem> m_items;
    int m_selected = 0;
    Image m_background;
    Color m_normalColor = Color::gray();
    Color m_selectedColor = Color::fromRGB255(0, 122, 255);
};

class TabBarController : public ViewController {
protected:
    TabBarController();
public:
    ~TabBarController() override;

    void setViewControllers(std::vector<Ptr> vcs);
    const std::vector<Ptr>& viewControllers() const { return m_children; }
    int selectedIndex() const { return m_selected; }
    // Out-of-range indexes are ignored.
    void setSelectedIndex(int index);
    ViewController* selectedViewController() const;

    TabBar& tabBar() { return *m_bar; }
    bool isTabBarHidden() const { return m_barHidden; }
    void setTabBarHidden(bool hidden);
    // Refreshes the bar after a child's item changed.
    void updateItems();

    // Asked before a tap switches tabs; false keeps the current one.
    std::function<bool(ViewController&)> should_select;
    std::function<void(ViewController&)> on_did_select;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotate() override;
    unsigned supportedOrientations() override;
    void willRotateToOrientation(Orientation to, double duration) override;
    void willAnimateRotationToOrientation(Orientation to, double duration) override;
    void didRotateFromOrientation(Orientation from) override;
    void childBottomBarChanged(ViewController& child) override;

protected:
    std::vector<Ptr> childControllers() const override { return m_children; }

private:
    class Container;
    void layoutChildren();
    void tapped(int index);
    bool visible() const;

    std::vector<Ptr> m_children;
    int m_selected = 0;
    std::shared_ptr<TabBar> m_bar;
    bool m_barHidden = false;
};

}  // namespace ui
