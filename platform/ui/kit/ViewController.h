// View controllers: a screen's view (loaded from a layout resource by name, or plain), its life
// cycle (did load, will/did appear, will/did disappear, memory warning), rotation answers, its
// navigation item and tab bar item, and modal presentation over the window. Containers
// (NavigationController, TabBarController) forward appearance and rotation to their children.
// Main thread only. Controllers are held by shared pointers.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Make.h"
#include "platform/ui/RootController.h"
#include "platform/ui/kit/BarButtonItem.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class NavigationController;
class TabBarController;
class Window;

struct TabBarItem {
    std::string title;
    Image image;
    Image selectedImage;
    int tag = 0;
    std::string badgeValue;
};

class ViewController : public RootController, public LayoutOwner, public std::enable_shared_from_this<ViewController> {
public:
    using Ptr = std::shared_ptr<ViewController>;

protected:
    // Made with ui::make<T>(...) only (Make.h).
    ViewController();
    // The view is the tree of the layout resource `layoutName` (its first object, with the main
    // screen's variant); outlets and actions bind to this controller.
    explicit ViewController(std::string layoutName);

public:
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // ---- View ----
    // Loads the view on first use (loadView, then viewDidLoad).
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return m_view != nullptr; }
    void setView(std::shared_ptr<View> v);
    const std::string& layoutName() const { return m_layoutName; }
    // Why the layout resource did not load cleanly (a name this controller lacks, a missing file);
    // empty when it did. A screen's load test expects it empty.
    const std::string& layoutError() const { return m_layoutError; }
    // Builds the view: from the layout resource when one is named, else a plain view of the screen's size.
    virtual void loadView();
    virtual void viewDidLoad() {}

    // ---- Appearance (the containers and the window call these through the begin/end calls) ----
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void didReceiveMemoryWarning() {}
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance appearance() const { return m_appearance; }
    // Each call happens only in its turn (no second will-appear for a shown controller).
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();

    // ---- Rotation ----
    std::shared_ptr<View> rootView() override { return view(); }
    // A controller that presents another answers for it.
    bool shouldAutorotate() override { return m_presented ? m_presented->shouldAutorotate() : m_shouldAutorotate; }
    unsigned supportedOrientations() override { return m_presented ? m_presented->supportedOrientations() : m_supported; }
    void willRotateToOrientation(Orientation to, double duration) override;
    void willAnimateRotationToOrientation(Orientation to, double duration) override;
    void didRotateFromOrientation(Orientation from) override;
    void setShouldAutorotate(bool on) { m_shouldAutorotate = on; }
    void setSupportedOrientations(unsigned mask) { m_supported = mask; }
    Orientation interfaceOrientation() const;

    // ---- Items and containers ----
    const std::string& title() const { return m_title; }
    virtual void setTitle(const std::string& t);
    // The item may be changed in place (then call refreshNavigationBar), or through the setters
    // below, which show the change at once when this controller is on top of a navigation stack.
    NavigationItem& navigationItem() { return m_navItem; }
    void setLeftBarButtonItem(std::optional<BarButtonItem> item, bool animated = false);
    void setRightBarButtonItem(std::optional<BarButtonItem> item, bool animated = false);
    void setTitleView(std::shared_ptr<View> v);
    void setHidesBackButton(bool hides, bool animated = false);
    void refreshNavigationBar();
    TabBarItem& tabBarItem() { return m_tabItem; }
    bool hidesBottomBarWhenPushed() const { return m_hidesBottomBar; }
    void setHidesBottomBarWhenPushed(bool on) { m_hidesBottomBar = on; }
    ViewController* parentViewController() const { return m_parent; }
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;

    // ---- Modal presentation ----
    // Covers the window with `vc`'s view (sliding up when animated); completion after it is shown.
    void presentViewController(const Ptr& vc, bool animated, std::function<void()> completion = {});
    // Dismisses the controller this one presented (or, called on the presented one, itself).
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return m_presented.get(); }
    ViewController* presentingViewController() const { return m_presenting; }

    // Builds object `index` of a layout resource with `owner`'s outlets and actions bound to it
    // alone; null when the resource or the object is missing. `error` gets why the load failed.
    static std::shared_ptr<View> loadChosenObject(const std::string& name, LayoutOwner* owner, int index,
                                                  std::string* error = nullptr);

    // Makes `vc` the window's root controller with its appearance calls.
    static void setRootViewController(Window& window, const Ptr& vc);
    // Tells the window's controllers of a memory warning (the root and what it contains).
    static void sendMemoryWarning(ViewController& root);

    static constexpr double kTransitionDuration = 0.35;

    // ---- Container hooks (containers know each other only through these) ----
    // Whether this controller, as a tab's content, asks for the tab bar to hide (a navigation
    // stack does while it shows a controller that hides the bottom bar).
    virtual bool wantsBottomBarHidden() const { return false; }
    // A child's wish about the bottom bar changed; a container with a bottom bar answers.
    virtual void childBottomBarChanged(ViewController& child) { (void)child; }
    // The tab holding this controller was tapped again while selected (a stack goes to its root).
    virtual void tabReselected() {}

protected:
    friend class NavigationController;
    friend class TabBarController;
    void setParent(ViewController* p) { m_parent = p; }
    // Children a container holds (for memory warnings).
    virtual std::vector<Ptr> childControllers() const { return {}; }

private:
    Window* hostWindow();
    void fadeNavigationBar();

    std::string m_layoutName;
    std::string m_layoutError;
    std::shared_ptr<View> m_view;
    bool m_loading = false;
    Appearance m_appearance = Appearance::Disappeared;
    bool m_pendingAnimated = false;
    bool m_shouldAutorotate = true;
    unsigned m_supported = kOrientationPortrait;
    std::string m_title;
    NavigationItem m_navItem;
    TabBarItem m_tabItem;
    bool m_hidesBottomBar = false;
    ViewController* m_parent = nullptr;
    Ptr m_presented;
    ViewController* m_presenting = nullptr;
};

}  // namespace ui
