/*
 * Holds what both recorded-file screens share. The constructor keeps the program's services, the
 * carts and the files, and allows rotation. loadTitleAndBackButton and setPlayer are called from
 * the subclass's viewDidLoad. On every appearance the display is kept awake and the player is laid
 * out for the stage or the current orientation, and the pass starts only on the first appearance.
 * back() refuses while recording; otherwise it ends the playback, then pops, or on a stage reports
 * to on_closed.
 */
#include "playback/FilePlaybackScreen.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"

FilePlaybackScreen::FilePlaybackScreen(qxkry* sdk, std::shared_ptr<base::FacadeEvents> events,
                                       std::vector<DevCart> carts, std::vector<DirInfo> files, bool cloudList,
                                       std::shared_ptr<base::DeviceSessions> sessions, base::Facilities facilities)
    : m_qxkry(sdk), m_facadeEvents(std::move(events)), m_sessions(std::move(sessions)), m_facilities(facilities),
      m_devCartArray(std::move(carts)), m_fileInfoArray(std::move(files)), m_isCloudList(cloudList) {
    // With no carts the cart stays default-constructed.
    if (!m_devCartArray.empty()) m_devCart = m_devCartArray.front();
    setSupportedOrientations(ui::kOrientationPortrait | ui::kOrientationLandscapeLeft | ui::kOrientationLandscapeRight);
    setShouldAutorotate(true);
    setHidesBottomBarWhenPushed(true);
}

FilePlaybackScreen::~FilePlaybackScreen() {
    // The device playback is ended when the screen goes, even if back() was never called.
    if (m_player) m_player->exitDeleteDevice();
}

void FilePlaybackScreen::loadTitleAndBackButton() {
    setTitle(rt::localizedString("tab_playback"));
    // A weak reference, because the button the screen owns holds this closure.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The 48 x 30 point back button.
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    button->setBackgroundImage(ui::Image::named("navi_back.png"));
    button->setTitle(rt::localizedString("back"));
    button->setTitleFont(ui::boldSystemFont(12));
    button->setAccessibilityLabel("btnBack");
    // Escape acts as the back button, recording refusal included.
    button->setKeyEquivalent(ui::KeyEquivalent::Escape);
    button->addTarget(
        [weak](ui::Control&) {
            if (auto s = std::static_pointer_cast<FilePlaybackScreen>(weak.lock())) s->back();
        },
        ui::kTouchUpInside);
    setLeftBarButtonItem(ui::BarButtonItem::withCustomView(button));
}

void FilePlaybackScreen::setPlayer(std::shared_ptr<FilePlayerView> player) {
    m_player = std::move(player);
    // A null player is stored but added to nothing.
    if (m_player) view()->addSubview(m_player);
}

void FilePlaybackScreen::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* application = m_facilities.application) application->setIdleTimerDisabled(true);
    if (!m_player) return;
    // On a stage the orientation is ignored and the stage layout is always used.
    if (m_onStage) m_player->layoutOnStage();
    else if (isLandscape(interfaceOrientation())) m_player->transformViewFrameToLandscape();
    else m_player->returnViewFrameFromLandscape();
    // Reappearing, for example after a pushed screen is popped, re-lays out the view but does not
    // start a second pass.
    if (!m_started) {
        m_started = true;
        m_player->startRequestFileVideoThread(0);
    }
}

void FilePlaybackScreen::willAnimateRotationToOrientation(ui::Orientation to, double duration) {
    ViewController::willAnimateRotationToOrientation(to, duration);
    auto* nav = navigationController();
    const bool landscape = isLandscape(to);
    // The navigation bar is hidden in landscape and shown in portrait, without animation.
    if (nav) nav->setNavigationBarHidden(landscape, false);
    // On a stage, rotation changes only the bar and never the layout.
    if (!m_player || m_onStage) return;
    if (landscape) m_player->transformViewFrameToLandscape();
    else m_player->returnViewFrameFromLandscape();
}

void FilePlaybackScreen::stageResized() {
    if (m_onStage && m_player) m_player->layoutOnStage();
}

bool FilePlaybackScreen::refusedWhileRecording() const {
    // Without a player, or when it is not recording, there is no alert.
    if (!m_player || !m_player->get_isRecord()) return false;
    ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg13"),
                        rt::localizedString("alertOK"))
        ->show();
    return true;
}

bool FilePlaybackScreen::back() {
    if (refusedWhileRecording()) return false;
    // The playback is ended before the screen leaves, whether by pop or by on_closed.
    if (m_player) m_player->exitDeleteDevice();
    if (auto* nav = navigationController(); nav && !m_onStage) nav->popViewController(true);
    // This undoes the idle-timer lock set in viewWillAppear.
    if (auto* application = m_facilities.application) application->setIdleTimerDisabled(false);
    if (m_onStage && on_closed) on_closed(*this);
    return true;
}
