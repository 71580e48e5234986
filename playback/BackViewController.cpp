#include "playback/BackViewController.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

BackViewController::BackViewController(qxkry* sdk, std::shared_ptr<app::FacadeEvents> events,
                                       std::vector<DevCart> carts, std::vector<DirInfo> files, bool cloudList,
                                       std::shared_ptr<app::DeviceSessions> sessions)
    : m_qxkry(sdk), m_facadeEvents(std::move(events)), m_sessions(std::move(sessions)),
      m_devCartArray(std::move(carts)), m_fileInfoArray(std::move(files)), m_isCloudList(cloudList) {
    if (!m_devCartArray.empty()) m_devCart = m_devCartArray.front();
    if (!m_fileInfoArray.empty()) m_fileInfo = m_fileInfoArray.front();
    setSupportedOrientations(ui::kOrientationPortrait | ui::kOrientationLandscapeLeft | ui::kOrientationLandscapeRight);
    setShouldAutorotate(true);
    setHidesBottomBarWhenPushed(true);
}

BackViewController::~BackViewController() {
    if (m_backPlayerView) m_backPlayerView->exitDeleteDevice();
}

void BackViewController::viewDidLoad() {
    setTitle(rt::localizedString("tab_playback"));
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    button->setBackgroundImage(ui::Image::named("navi_back.png"));
    button->setTitle(rt::localizedString("back"));
    button->setTitleFont(ui::boldSystemFont(12));
    button->setAccessibilityLabel("btnBack");
    button->setKeyEquivalent(ui::KeyEquivalent::Escape);
    button->addTarget(
        [weak](ui::Control&) {
            if (auto s = std::static_pointer_cast<BackViewController>(weak.lock())) s->back();
        },
        ui::kTouchUpInside);
    setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));
    m_backPlayerView = ui::make<BackPlayerView>();
    view()->addSubview(m_backPlayerView);
    m_backPlayerView->initBackPlayerView(m_qxkry, m_facadeEvents, m_devCart, m_isCloudList, m_fileInfo, m_sessions);
}

void BackViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    ui::Application::shared().setIdleTimerDisabled(true);
    if (isLandscape(interfaceOrientation())) m_backPlayerView->transformViewFrameToLandscape();
    else m_backPlayerView->returnViewFrameFromLandscape();
    if (!m_started) {
        m_started = true;
        m_backPlayerView->startRequestFileVideoThread(0);
    }
}

void BackViewController::willAnimateRotationToOrientation(ui::Orientation to, double duration) {
    ViewController::willAnimateRotationToOrientation(to, duration);
    auto* nav = navigationController();
    if (isLandscape(to)) {
        if (nav) nav->setNavigationBarHidden(true, false);
        m_backPlayerView->transformViewFrameToLandscape();
    } else {
        if (nav) nav->setNavigationBarHidden(false, false);
        m_backPlayerView->returnViewFrameFromLandscape();
    }
}

bool BackViewController::back() {
    if (m_backPlayerView && m_backPlayerView->get_isRecord()) {
        ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg13"),
                            rt::localizedString("alertOK"))
            ->show();
        return false;
    }
    if (m_backPlayerView) m_backPlayerView->exitDeleteDevice();
    if (auto* nav = navigationController()) nav->popViewController(true);
    ui::Application::shared().setIdleTimerDisabled(false);
    return true;
}
