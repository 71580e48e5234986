#include "playback/BackLineViewController.h"

#include "platform/runtime/StringTable.h"
#include "playback/PlayBackViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

namespace {

// The 48 x 30 point back button that sends `back`.
ui::BarButtonItem backItem(std::function<void()> action) {
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    button->setBackgroundImage(ui::Image::named("navi_back.png"));
    button->setTitle(rt::localizedString("back"));
    button->setTitleFont(ui::boldSystemFont(12));
    button->setAccessibilityLabel("btnBack");
    button->setKeyEquivalent(ui::KeyEquivalent::Escape);
    button->addTarget([action](ui::Control&) { action(); }, ui::kTouchUpInside);
    return ui::BarButtonItem::withCustomView(button);
}

} // namespace

BackLineViewController::BackLineViewController(qxkry* sdk, std::shared_ptr<app::FacadeEvents> events,
                                               std::vector<DevCart> carts, std::vector<DirInfo> files, int fileIndex,
                                               bool cloudList, std::shared_ptr<app::DeviceSessions> sessions)
    : m_qxkry(sdk), m_facadeEvents(std::move(events)), m_sessions(std::move(sessions)), m_devCartArray(std::move(carts)),
      m_fileInfoArray(std::move(files)), m_fileIndex(fileIndex), m_isCloudList(cloudList) {
    if (!m_devCartArray.empty()) m_devCart = m_devCartArray.front();
    setSupportedOrientations(ui::kOrientationPortrait | ui::kOrientationLandscapeLeft | ui::kOrientationLandscapeRight);
    setShouldAutorotate(true);
    setHidesBottomBarWhenPushed(true);
}

BackLineViewController::~BackLineViewController() {
    if (m_backLinePlayerView) m_backLinePlayerView->exitDeleteDevice();
}

void BackLineViewController::viewDidLoad() {
    setTitle(rt::localizedString("tab_playback"));
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    setLeftBarButtonItem(backItem([weak] {
        if (auto s = std::static_pointer_cast<BackLineViewController>(weak.lock())) s->back();
    }));
    view()->setBackgroundColor(ui::Color::white());
    m_backLinePlayerView = ui::make<BackLinePlayerView>();
    m_backLinePlayerView->overlayHost = [weak]() -> ui::View* {
        auto s = weak.lock();
        if (!s) return nullptr;
        if (auto* nav = s->navigationController()) return nav->view().get();
        return s->view().get();
    };
    // The view's own "new search" button.
    m_backLinePlayerView->on_newSearch = [weak] {
        if (auto s = std::static_pointer_cast<BackLineViewController>(weak.lock())) s->pushPlayBackViewController();
    };
    view()->addSubview(m_backLinePlayerView);
    m_backLinePlayerView->initBackPlayerView(m_qxkry, m_facadeEvents, m_devCart, m_isCloudList, m_fileInfoArray,
                                             m_fileIndex, m_sessions);
}

void BackLineViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    ui::Application::shared().setIdleTimerDisabled(true);
    if (isLandscape(interfaceOrientation())) m_backLinePlayerView->transformViewFrameToLandscape();
    else m_backLinePlayerView->returnViewFrameFromLandscape();
    if (!m_started) {
        m_started = true;
        m_backLinePlayerView->startRequestFileVideoThread(0);
    }
}

void BackLineViewController::willAnimateRotationToOrientation(ui::Orientation to, double duration) {
    ViewController::willAnimateRotationToOrientation(to, duration);
    auto* nav = navigationController();
    if (isLandscape(to)) {
        if (nav) nav->setNavigationBarHidden(true, false);
        m_backLinePlayerView->transformViewFrameToLandscape();
    } else {
        if (nav) nav->setNavigationBarHidden(false, false);
        m_backLinePlayerView->returnViewFrameFromLandscape();
    }
}

bool BackLineViewController::back() {
    if (m_backLinePlayerView && m_backLinePlayerView->get_isRecord()) {
        ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg13"),
                            rt::localizedString("alertOK"))
            ->show();
        return false;
    }
    if (m_backLinePlayerView) m_backLinePlayerView->exitDeleteDevice();
    if (auto* nav = navigationController()) nav->popViewController(true);
    ui::Application::shared().setIdleTimerDisabled(false);
    return true;
}

void BackLineViewController::pushPlayBackViewController() {
    if (m_backLinePlayerView && m_backLinePlayerView->get_isRecord()) {
        ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg13"),
                            rt::localizedString("alertOK"))
            ->show();
        return;
    }
    if (!makeSearchScreen) return;
    auto search = makeSearchScreen();
    auto* nav = navigationController();
    if (!nav || !search) return;
    // This playback ends here: the new search takes its place on the stack, so that nothing can
    // come back to a screen whose playback was stopped.
    if (m_backLinePlayerView) m_backLinePlayerView->exitDeleteDevice();
    std::vector<ui::ViewController::Ptr> stack;
    for (const auto& vc : nav->viewControllers())
        if (vc.get() != this) stack.push_back(vc);
    stack.push_back(search);
    ui::Application::shared().setIdleTimerDisabled(false);
    nav->setViewControllers(std::move(stack), true);
}

void BackLineViewController::openFromSearch(const std::shared_ptr<PlayBackViewController>& search, qxkry* sdk,
                                            std::shared_ptr<app::FacadeEvents> events,
                                            std::function<ui::ViewController::Ptr()> makeSearch,
                                            std::shared_ptr<app::DeviceSessions> sessions) {
    std::weak_ptr<PlayBackViewController> weak = search;
    search->on_openFile = [weak, sdk, events, makeSearch, sessions](const std::vector<DevCart>& carts,
                                                                    const std::vector<DirInfo>& files, int index) {
        auto s = weak.lock();
        if (!s || carts.empty() || files.empty()) return;
        auto* nav = s->navigationController();
        if (!nav) return;
        auto screen = ui::make<BackLineViewController>(sdk, events, carts, files, index, s->isOnline(), sessions);
        screen->makeSearchScreen = makeSearch;
        nav->pushViewController(screen, true);
    };
}
