/*
 * Runs the zero-channel mosaic screen. ZeroPlayerView wires layout outlets and button actions and
 * listens for the device's capability answers. A worker then brings the device up, waits for
 * version, build date and ability, checks the gate and requests the first page. Mode buttons, page
 * buttons and swipes go through changeMosaic, which locks further changes through m_isCanChangeChn
 * until its worker is done. ZeroViewController applies fixed landscape or portrait frames on
 * rotation.
 */
#include "liveview/ZeroChannelView.h"
#include "liveview/LiveText.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/NavigationController.h"
#include "sdk/device/facade/qxkry.h"

#include <chrono>
#include <thread>

namespace {

using live::L;

// How long the screen waits for the device's three capability answers.
constexpr int kCapabilityWaitMs = 10000;

} // namespace

// Starts at channel 1, where the first page begins and where the left-page check stops.
ZeroPlayerView::ZeroPlayerView() {
    m_curChNum = 1;
    outlet("rootView", &rootView);
    outlet("fullView", &fullView);
    outlet("controlsView", &controlsView);
    outlet("playView", &playView);
    outlet("detailLabel", &detailLabel);
    outlet("devLabel", &devLabel);
    outlet("btnSingleView", &btnSingleView);
    outlet("btnFourView", &btnFourView);
    outlet("btnNineView", &btnNineView);
    outlet("btn16View", &btn16View);
    outlet("btnTurnLeft", &btnTurnLeft);
    outlet("btnTurnRight", &btnTurnRight);
    // The mode buttons map to modes 1 to 4, which ZeroMosaicMode::pictures turns into 1, 4, 9 and
    // 16 pictures.
    action("btnRePlusAction:", [this](ui::View&) { btnRePlusAction(); });
    action("btnSingleViewAction:", [this](ui::View&) { chooseMode(1); });
    action("btnFourViewAction:", [this](ui::View&) { chooseMode(2); });
    action("btnNineViewAction:", [this](ui::View&) { chooseMode(3); });
    action("btn16ViewAction:", [this](ui::View&) { chooseMode(4); });
    action("btnTurnLeftAction:", [this](ui::View&) { btnTurnLeftAction(); });
    action("btnTurnRightAction:", [this](ui::View&) { btnTurnRightAction(); });
}

void ZeroPlayerView::registerClasses() {
    static std::once_flag once;
    // call_once keeps repeated or concurrent calls from registering the factory twice.
    std::call_once(once, [] {
        ui::registerKitClasses();
        ui::ViewFactory::registerClass("ZeroPlayerView", [] { return ui::make<ZeroPlayerView>(); });
    });
}

bool ZeroPlayerView::isShortScreen() const { return ui::Screen::main().isShort(); }

void ZeroPlayerView::openDevice(const DeviceInfo& info, bool isCloudList) {
    initZeroPlayerView_devInfo(info, isCloudList);
    startRequestZeroVideoThread(false);
}

void ZeroPlayerView::initZeroPlayerView_devInfo(const DeviceInfo& info, bool isCloudList) {
    if (fullView) {
        auto weak = weakSelf<ZeroPlayerView>();
        // One recogniser per direction. The handler holds only a weak pointer, so the recogniser
        // does not own the view, and it acts only on an ended swipe.
        for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
            auto sw = ui::make<ui::SwipeGestureRecognizer>([weak, dir](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && g.state() == ui::GestureRecognizer::State::Ended) p->handleSwipeFrom(dir);
            });
            sw->setDirection(dir);
            fullView->addGestureRecognizer(sw);
        }
    }
    // Capability answers count only for this screen's device.
    base::FacadeEvents::Handlers h;
    h.onConfigAnswer = [weak = weakSelf<ZeroPlayerView>()](const base::ConfigAnswer& a) {
        auto s = weak.lock();
        // Answers for another device, or arriving after the view is gone, are dropped.
        if (!s || a.devID != s->m_devID) return;
        using K = base::ConfigAnswer::Kind;
        // Pairs with the copy taken under m_textMu in runLoginRequestZeroVideoThread.
        std::lock_guard<std::mutex> lock(s->m_textMu);
        if (a.kind == K::DeviceVersion) {
            s->m_devVersion = a.text;
            s->m_isRev_devVersion = true;
        } else if (a.kind == K::BuildDate) {
            s->m_buildDate = a.text;
            s->m_isRev_buildDate = true;
        } else if (a.kind == K::ZeroAbility) {
            s->m_isZeroAbility = a.flag;
            s->m_isRev_zeroAbility = true;
        }
    };
    bindDevice(info, isCloudList, devLabel.get(), std::move(h));
}

// ---------------------------------------------------------------------------------------------
// Status display

void ZeroPlayerView::show_zeroVideoAbility(const std::string& key) {
    m_lastAlertKey = key;
    if (activity) {
        activity->stopAnimating();
        activity->setHidden(true);
    }
    if (detailLabel) {
        detailLabel->setHidden(false);
        detailLabel->setText(L(key));
    }
    if (btnPlus) btnPlus->setHidden(true);
}

void ZeroPlayerView::disenableAllButton() {
    for (auto& b : {btnSingleView, btnFourView, btnNineView, btn16View, btnTurnLeft, btnTurnRight})
        if (b) b->setEnabled(false);
}

void ZeroPlayerView::alert(const std::string& key) {
    m_lastAlertKey = key;
    // Without a window the key is still recorded, but no alert shows.
    if (!window()) return;
    ui::AlertView::make(L("alertTitle"), L(key), L("alertOK"))->show();
}

// ---------------------------------------------------------------------------------------------
// Connect sequence

void ZeroPlayerView::startRequestZeroVideoThread(bool reconnect) {
    if (m_isExit) return;
    startConnect(reconnect);
}

void ZeroPlayerView::runLoginRequestZeroVideoThread(bool reconnect) {
    // Each return through finish() re-enables changes. The gate-failure return skips it and leaves
    // m_isCanChangeChn as it was.
    auto finish = [this] { m_isCanChangeChn = true; };
    // Cleared before the requests go out, so answers from an earlier attempt cannot end this wait.
    m_isRev_devVersion = m_isRev_buildDate = m_isRev_zeroAbility = false;
    const int up = bringUp(reconnect);
    if (up < 1 || m_isExit) return finish();

    // The three capability answers, each bounded: a failed or missing answer ends the wait.
    qxkry* k = m_qxkry;
    const int d = m_devID;
    const int asked[] = {k->deviceSetting_searchDeviceVersionFromDevice_devID(d),
                         k->deviceSetting_searchSystemAttributeFromDevice_devID(d),
                         k->deviceSetting_searchDeviceAbilityFromDevice_devID(d)};
    // A request that could not be sent (result below 1) skips the wait and counts as unanswered.
    bool answered = asked[0] >= 1 && asked[1] >= 1 && asked[2] >= 1;
    // Polls every 100 ms, at most 100 times for the 10-second limit, and stops early once all
    // three answers are in or the screen exits.
    for (int waited = 0; answered && !m_isExit && waited < kCapabilityWaitMs; waited += 100) {
        if (m_isRev_devVersion && m_isRev_buildDate && m_isRev_zeroAbility) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    answered = answered && m_isRev_devVersion && m_isRev_buildDate && m_isRev_zeroAbility;
    if (m_isExit) return finish();
    if (!answered) {
        m_status = -12;
        onMain([this] {
            show_zeroVideoAbility("zero_capability_failed");
            // Unlike show_zeroVideoAbility alone, this shows the retry button so the user can try
            // again.
            if (btnPlus) btnPlus->setHidden(false);
        });
        return finish();
    }
    live::ZeroCapability cap;
    {
        std::lock_guard<std::mutex> lock(m_textMu);
        cap.zeroAbility = m_isZeroAbility;
        cap.version = m_devVersion;
        cap.buildDate = m_buildDate;
    }
    const bool typeAllows = k->zeroVideo_get_zeroVideo_devType(d);
    if (!live::zeroChannelAllowed(cap, typeAllows, m_devInfo.isP2P() == "1")) {
        // The screen stays busy: nothing here can show a mosaic.
        m_gateFailed = true;
        onMain([this] {
            show_zeroVideoAbility("noZeroAbility");
            disenableAllButton();
        });
        return;
    }
    // The first page is sized by channel count: a 4-channel device starts in mode 2 with four
    // pictures from channel 1.
    if (m_status > 0 && !m_isExit) requestMosaic(live::ZeroMosaicMode::firstMode(m_devChNum), 1);
    finish();
}

void ZeroPlayerView::requestMosaic(int mode, int firstChn) {
    const int n = live::ZeroMosaicMode::pictures(mode);
    // The page index is zero-based: firstChn 5 with 4 pictures asks for page 1. A mode outside 1
    // to 4, or a refused page, keeps the mode and channel as they were.
    if (n < 1 || !requestMosaicPage(n, (firstChn - 1) / n)) return;
    m_viewsNum = mode;
    m_curChNum = firstChn;
    mosaicPlaying();
}

void ZeroPlayerView::changeMosaic(int mode, int firstChn) {
    // Changes are locked before the worker starts, so taps during the request get alertMsg1.
    m_isplay_status = false;
    m_isCanChangeChn = false;
    showBusy();
    onGlobal([this, mode, firstChn] {
        requestMosaic(mode, firstChn);
        // Unlocked even after a failed request, so another page or mode can be picked.
        m_isCanChangeChn = true;
    });
}

void ZeroPlayerView::chooseMode(int mode) {
    if (!m_isCanChangeChn) return alert("alertMsg1");
    if (mode < 1 || mode > 4) return;
    changeMosaic(mode, 1);
}

void ZeroPlayerView::btnTurnLeftAction() {
    // On the first page the left button does nothing, even while a change is in progress.
    if (m_curChNum <= 1) return;
    if (!m_isCanChangeChn) return alert("alertMsg1");
    const int n = live::ZeroMosaicMode::pictures(m_viewsNum);
    if (n < 1) return;
    // Steps back one page, clamped at channel 1: from channel 5 with 9 pictures it goes to 1.
    changeMosaic(m_viewsNum, std::max(1, m_curChNum - n));
}

void ZeroPlayerView::btnTurnRightAction() {
    const int n = live::ZeroMosaicMode::pictures(m_viewsNum);
    // The shown page reaches the last channel: no further page.
    if (n >= 1 && m_curChNum >= m_devChNum - (n - 1)) return;
    if (!m_isCanChangeChn) return alert("alertMsg1");
    if (n < 1) return;
    changeMosaic(m_viewsNum, m_curChNum + n);
}

void ZeroPlayerView::handleSwipeFrom(unsigned direction) {
    // A right swipe shows the previous page, any other direction the next.
    if (direction == ui::kSwipeRight) btnTurnLeftAction();
    else btnTurnRightAction();
}

void ZeroPlayerView::exitDeleteDevice() {
    if (!beginExit()) return;
    const int d = m_devID;
    // Read on the calling thread before the hand-off, so the worker uses the ability as it stood
    // at exit.
    const bool ability = m_isZeroAbility;
    if (!m_qxkry || d <= 0) return;
    onGlobal([this, d, ability] {
        // The stop is sent only for a device that reported the ability or whose type allows the
        // zero channel.
        if (ability || m_qxkry->zeroVideo_get_zeroVideo_devType(d)) m_qxkry->zeroVideo_stopZeroVideo_devID(d);
    });
}

// ---------------------------------------------------------------------------------------------
// Orientation

void ZeroPlayerView::transformViewFrameToLandscape() {
    // 480 points for a short screen, 568 otherwise, used as the landscape width below.
    const double l = isShortScreen() ? 480 : 568;
    const bool s = isShortScreen();
    setFrame(ui::Rect(0, 0, l, 320));
    if (rootView) rootView->setFrame(ui::Rect(0, 0, l, 320));
    if (controlsView) controlsView->setHidden(true);
    if (fullView) fullView->setFrame(ui::Rect(0, 0, l, 300));
    if (scrollView) {
        // Landscape resets the zoom and removes the zoom delegate. returnViewFrameFromLandscape
        // restores it.
        scrollView->setZoomScale(1);
        scrollView->setFrame(ui::Rect(0, 0, l, 300));
        scrollView->setDelegate({});
    }
    if (playView) playView->setFrame(ui::Rect(0, 0, l, 300));
    // The short-screen x values sit 44 points left of the tall ones, half the 88-point width
    // difference, which keeps the controls centred.
    if (activity) activity->setFrame(ui::Rect(s ? 230 : 274, 150, 20, 20));
    if (detailLabel) detailLabel->setFrame(ui::Rect(s ? 160 : 204, 150, 160, 20));
    if (btnPlus) btnPlus->setFrame(ui::Rect(s ? 215 : 259, 85, 50, 50));
}

void ZeroPlayerView::returnViewFrameFromLandscape() {
    const double l = isShortScreen() ? 480 : 568;
    setFrame(ui::Rect(0, 0, 320, l));
    if (rootView) rootView->setFrame(ui::Rect(0, 0, 320, l));
    if (controlsView) controlsView->setHidden(false);
    // In portrait the picture is 316x258 at (2, 30), and its subviews take the same size at their
    // own origin.
    if (fullView) fullView->setFrame(ui::Rect(2, 30, 316, 258));
    if (scrollView) {
        scrollView->setFrame(ui::Rect(0, 0, 316, 258));
        scrollView->setDelegate(zoomDelegate());
    }
    if (playView) playView->setFrame(ui::Rect(0, 0, 316, 258));
    if (activity) activity->setFrame(ui::Rect(148, 126, 20, 20));
    if (detailLabel) detailLabel->setFrame(ui::Rect(79, 149, 160, 20));
    if (btnPlus) btnPlus->setFrame(ui::Rect(133, 111, 50, 50));
}

// ---------------------------------------------------------------------------------------------
// The screen

ZeroViewController::ZeroViewController(const DeviceInfo& info, bool isCloudList, live::Services services)
    : SingleDeviceScreenOf(info, isCloudList, std::move(services),
                           {"home_options_multiview", "ZeroPlayerView", ui::kOrientationAllButUpsideDown, true}) {}

// The base class runs first. The navigation bar is then hidden for landscape or shown for
// portrait, without animation, before the player's frames are set.
void ZeroViewController::willAnimateRotationToOrientation(ui::Orientation to, double duration) {
    ui::ViewController::willAnimateRotationToOrientation(to, duration);
    auto view = playerView();
    if (!view) return;
    auto* nav = navigationController();
    if (ui::isLandscape(to)) {
        if (nav) nav->setNavigationBarHidden(true, false);
        view->transformViewFrameToLandscape();
    } else {
        if (nav) nav->setNavigationBarHidden(false, false);
        view->returnViewFrameFromLandscape();
    }
}
