// A stack of controllers under a navigation bar: push, pop and pop-to-root, animated (sliding) or
// not, with the appearance calls in order (the leaving controller's will-disappear, the coming
// one's will-appear, then the two did- calls once the move is over). The bar shows the top
// controller's title or title view and its left and right items (or a back button) and can be
// hidden. Rotation questions go to the top controller.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/NavigationBar.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class NavigationController : public ViewController {
protected:
    explicit NavigationController(const Ptr& root = nullptr);
public:
    ~NavigationController() override;

    void pushViewController(const Ptr& vc, bool animated);
    // Answers the popped controller (null when only the root is left).
    Ptr popViewController(bool animated);
    std::vector<Ptr> popToRootViewController(bool animated);
    std::vector<Ptr> popToViewController(const ViewController* vc, bool animated);
    void setViewControllers(std::vector<Ptr> vcs, bool animated);
    const std::vector<Ptr>& viewControllers() const { return m_stack; }
    ViewController* topViewController() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    ViewController* visibleViewController() const;
    bool isTransitioning() const { return m_transitioning; }

    NavigationBar& navigationBar() { return *m_bar; }
    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    // Shows the top controller's item in the bar again (after an item changed).
    void updateBar();
    // Where the children's views go.
    Rect contentFrame();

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
    bool wantsBottomBarHidden() const override;
    void tabReselected() override;

protected:
    std::vector<Ptr> childControllers() const override { return m_stack; }

private:
    class Container;
    void transition(const Ptr& from, const Ptr& to, bool push, bool animated, std::vector<Ptr> released);
    void applyBottomBar();
    void layoutChildren();
    bool visible() const;

    std::vector<Ptr> m_stack;
    std::shared_ptr<NavigationBar> m_bar;
    bool m_barHidden = false;
    bool m_transitioning = false;
    // Ends the slide under way at once (expired when none slides).
    std::weak_ptr<std::function<void(bool finished)>> m_endTransition;
};

}  // namespace ui
