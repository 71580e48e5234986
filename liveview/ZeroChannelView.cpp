#include "liveview/ZeroChannelView.h"

#include "liveview/LiveServices.h"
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

std::string L(const std::string& key) { return rt::localizedString(key); }

// How long the screen waits for the device's three capability answers.
constexpr int kCapabilityWaitMs = 10000;

} // namespace

ZeroPlayerView::ZeroPlayerView() {
    outlet("rootView", &rootView);
    outlet("fullView", &fullView);
    outlet("controlsView", &controlsView);
    outlet("playView", &playView);
    outlet("scrollView", &scrollView);
    outlet("detailLabel", &detailLabel);
    outlet("devLabel", &devLabel);
    outlet("activity", &activity);
    outlet("btnPlus", &btnPlus);
    outlet("btnSingleView", &btnSingleView);
    outlet("btnFourView", &btnFourView);
    outlet("btnNineView", &btnNineView);
    outlet("btn16View", &btn16View);
    outlet("btnTurnLeft", &btnTurnLeft);
    outlet("btnTurnRight", &btnTurnRight);
    action("btnRePlusAction:", [this](ui::View&) { btnRePlusAction(); });
    action("btnSingleViewAction:", [this](ui::View&) { chooseMode(1); });
    action("btnFourViewAction:", [this](ui::View&) { chooseMode(2); });
    action("btnNineViewAction:", [this](ui::View&) { chooseMode(3); });
    action("btn16ViewAction:", [this](ui::View&) { chooseMode(4); });
    action("btnTurnLeftAction:", [this](ui::View&) { btnTurnLeftAction(); });
    action("btnTurnRightAction:", [this](ui::View&) { btnTurnRightAction(); });
}

ZeroPlayerView::~ZeroPlayerView() { m_events.reset(); }

void ZeroPlayerView::registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::registerKitClasses();
        ui::ViewFactory::registerClass("ZeroPlayerView", [] { return ui::make<ZeroPlayerView>(); });
    });
}

bool ZeroPlayerView::isShortScreen() const { return ui::Screen::main().isShort(); }

void ZeroPlayerView::onGlobal(std::function<void(ZeroPlayerView&)> block) {
    auto s = self();
    rt::dispatch_async(rt::globalQueue(), [s = std::move(s), block = std::move(block)]() mutable {
        block(*s);
        // The last reference goes on the main thread, with the views.
        rt::dispatch_async(rt::mainQueue(), [s = std::move(s)] {});
    });
}

void ZeroPlayerView::onMain(std::function<void(ZeroPlayerView&)> block) {
    auto s = self();
    rt::dispatch_async(rt::mainQueue(), [s = std::move(s), block = std::move(block)] { block(*s); });
}

void ZeroPlayerView::initZeroPlayerView_devInfo(const DeviceInfo& info, bool isCloudList) {
    m_devInfo = info;
    m_isCloudList = isCloudList;
    m_devChNum = kry::intValue(info.nChnNum());
    auto& services = live::Services::shared();
    m_qxkry = services.sdk ? services.sdk : qxkry::sharedInstance();
    m_sessions = services.sessions;
    if (devLabel) devLabel->setText(info.devname());
    if (scrollView) {
        scrollView->setMinimumZoomScale(1);
        scrollView->setMaximumZoomScale(4);
        scrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(self()));
    }
    if (fullView) {
        std::weak_ptr<ZeroPlayerView> weak = self();
        for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
            auto sw = ui::make<ui::SwipeGestureRecognizer>([weak, dir](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && g.state() == ui::GestureRecognizer::State::Ended) p->handleSwipeFrom(dir);
            });
            sw->setDirection(dir);
            fullView->addGestureRecognizer(sw);
        }
    }
    if (services.events) {
        std::weak_ptr<ZeroPlayerView> weak = self();
        app::FacadeEvents::Handlers h;
        h.onPlaybackPicture = [weak](const app::PlaybackPicture& p) {
            auto s = weak.lock();
            if (!s || s->m_isExit || p.devID != s->m_devID || !s->playView) return;
            s->playView->setImage(p.picture);
            ++s->m_pictures;
        };
        // Capability answers count only for this screen's device.
        h.onConfigAnswer = [weak](const app::ConfigAnswer& a) {
            auto s = weak.lock();
            if (!s || a.devID != s->m_devID) return;
            using K = app::ConfigAnswer::Kind;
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
        m_events = services.events->subscribe(app::Interest{}, std::move(h));
    }
    if (btnPlus) btnPlus->setHidden(true);
}

// ---------------------------------------------------------------------------------------------
// Status display

live::LinkStatusDisplay ZeroPlayerView::statusDisplay() const { return {activity.get(), detailLabel.get(), btnPlus.get()}; }

void ZeroPlayerView::showBusy() { statusDisplay().busy(); }

void ZeroPlayerView::showPlaying() { statusDisplay().playing(); }

void ZeroPlayerView::showStatus(StatusStep step, int code) {
    if (auto key = statusDisplay().failed(step, code)) m_lastAlertKey = *key;
}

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
    if (!window()) return;
    ui::AlertView::make(L("alertTitle"), L(key), L("alertOK"))->show();
}

// ---------------------------------------------------------------------------------------------
// Connect sequence

void ZeroPlayerView::startRequestZeroVideoThread(bool reconnect) {
    if (m_isExit) return;
    showBusy();
    m_isCanChangeChn = false;
    m_status = 1;
    onGlobal([reconnect](ZeroPlayerView& v) { v.runLoginRequestZeroVideoThread(reconnect); });
}

void ZeroPlayerView::runLoginRequestZeroVideoThread(bool reconnect) {
    qxkry* k = m_qxkry;
    const int d = k->devmanager_get_devID_fromDeviceInfo(m_devInfo);
    m_devID = d;
    m_isRev_devVersion = m_isRev_buildDate = m_isRev_zeroAbility = false;
    m_interestSet = false;
    onMain([d](ZeroPlayerView& v) {
        if (v.m_events && d > 0) v.m_events->setInterest(app::Interest{}.device(d));
        v.m_interestSet = true;
    });
    for (int waited = 0; !m_interestSet && !m_isExit && waited < 5000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto finish = [this] { m_isCanChangeChn = true; };
    if (m_isExit) return finish();

    // The device must be up to answer: log in first when its control connection is not.
    auto show = [this](StatusStep step, int code) {
        m_status = code;
        onMain([step, code](ZeroPlayerView& v) { v.showStatus(step, code); });
    };
    const int up = live::bringUpDevice(*m_sessions, d, m_isCloudList, reconnect, [this] { return m_isExit.load(); },
                                       show, self());
    m_status = up;
    if (up < 1 || m_isExit) return finish();

    // The three capability answers, each bounded: a failed or missing answer ends the wait.
    const int asked[] = {k->deviceSetting_searchDeviceVersionFromDevice_devID(d),
                         k->deviceSetting_searchSystemAttributeFromDevice_devID(d),
                         k->deviceSetting_searchDeviceAbilityFromDevice_devID(d)};
    bool answered = asked[0] >= 1 && asked[1] >= 1 && asked[2] >= 1;
    for (int waited = 0; answered && !m_isExit && waited < kCapabilityWaitMs; waited += 100) {
        if (m_isRev_devVersion && m_isRev_buildDate && m_isRev_zeroAbility) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    answered = answered && m_isRev_devVersion && m_isRev_buildDate && m_isRev_zeroAbility;
    if (m_isExit) return finish();
    if (!answered) {
        m_status = -12;
        onMain([](ZeroPlayerView& v) {
            v.show_zeroVideoAbility("zero_capability_failed");
            if (v.btnPlus) v.btnPlus->setHidden(false);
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
        onMain([](ZeroPlayerView& v) {
            v.show_zeroVideoAbility("noZeroAbility");
            v.disenableAllButton();
        });
        return;
    }
    if (m_status > 0 && !m_isExit) requestMosaic(live::ZeroMosaicMode::firstMode(m_devChNum), 1);
    finish();
}

void ZeroPlayerView::requestMosaic(int mode, int firstChn) {
    const int n = live::ZeroMosaicMode::pictures(mode);
    if (n < 1) return;
    const int d = m_devID;
    const int page = (firstChn - 1) / n;
    const int status = m_qxkry->zeroVideo_requestZeroVideo_devID(d, n, page);
    m_status = status;
    if (status < 1) {
        m_qxkry->zeroVideo_stopZeroVideo_devID(d);
        onMain([status](ZeroPlayerView& v) { v.showStatus(StatusStep::ZeroRequest, status); });
        return;
    }
    if (m_isExit) {
        // Left while the request was under way: the exit's stop may have gone out before it.
        m_qxkry->zeroVideo_stopZeroVideo_devID(d);
        return;
    }
    m_viewsNum = mode;
    m_curChNum = firstChn;
    m_isplay_status = true;
    onMain([](ZeroPlayerView& v) { v.showPlaying(); });
}

void ZeroPlayerView::chooseMode(int mode) {
    if (!m_isCanChangeChn) return alert("alertMsg1");
    if (mode < 1 || mode > 4) return;
    m_isplay_status = false;
    m_isCanChangeChn = false;
    showBusy();
    onGlobal([mode](ZeroPlayerView& v) {
        v.requestMosaic(mode, 1);
        v.m_isCanChangeChn = true;
    });
}

void ZeroPlayerView::btnTurnLeftAction() {
    if (m_curChNum <= 1) return;
    if (!m_isCanChangeChn) return alert("alertMsg1");
    const int n = live::ZeroMosaicMode::pictures(m_viewsNum);
    if (n < 1) return;
    const int first = std::max(1, m_curChNum - n);
    m_isplay_status = false;
    m_isCanChangeChn = false;
    showBusy();
    onGlobal([mode = int(m_viewsNum), first](ZeroPlayerView& v) {
        v.requestMosaic(mode, first);
        v.m_isCanChangeChn = true;
    });
}

void ZeroPlayerView::btnTurnRightAction() {
    const int n = live::ZeroMosaicMode::pictures(m_viewsNum);
    // The shown page reaches the last channel: no further page.
    if (n >= 1 && m_curChNum >= m_devChNum - (n - 1)) return;
    if (!m_isCanChangeChn) return alert("alertMsg1");
    if (n < 1) return;
    const int first = m_curChNum + n;
    m_isplay_status = false;
    m_isCanChangeChn = false;
    showBusy();
    onGlobal([mode = int(m_viewsNum), first](ZeroPlayerView& v) {
        v.requestMosaic(mode, first);
        v.m_isCanChangeChn = true;
    });
}

void ZeroPlayerView::handleSwipeFrom(unsigned direction) {
    if (direction == ui::kSwipeRight) btnTurnLeftAction();
    else btnTurnRightAction();
}

void ZeroPlayerView::exitDeleteDevice() {
    if (m_isExit) return;
    m_isExit = true;
    m_events.reset();
    const int d = m_devID;
    const bool ability = m_isZeroAbility;
    if (!m_qxkry || d <= 0) return;
    onGlobal([d, ability](ZeroPlayerView& v) {
        if (ability || v.m_qxkry->zeroVideo_get_zeroVideo_devType(d)) v.m_qxkry->zeroVideo_stopZeroVideo_devID(d);
    });
}

// ---------------------------------------------------------------------------------------------
// Orientation

void ZeroPlayerView::transformViewFrameToLandscape() {
    const double l = isShortScreen() ? 480 : 568;
    const bool s = isShortScreen();
    setFrame(ui::Rect(0, 0, l, 320));
    if (rootView) rootView->setFrame(ui::Rect(0, 0, l, 320));
    if (controlsView) controlsView->setHidden(true);
    if (fullView) fullView->setFrame(ui::Rect(0, 0, l, 300));
    if (scrollView) {
        scrollView->setZoomScale(1);
        scrollView->setFrame(ui::Rect(0, 0, l, 300));
        scrollView->setDelegate({});
    }
    if (playView) playView->setFrame(ui::Rect(0, 0, l, 300));
    if (activity) activity->setFrame(ui::Rect(s ? 230 : 274, 150, 20, 20));
    if (detailLabel) detailLabel->setFrame(ui::Rect(s ? 160 : 204, 150, 160, 20));
    if (btnPlus) btnPlus->setFrame(ui::Rect(s ? 215 : 259, 85, 50, 50));
}

void ZeroPlayerView::returnViewFrameFromLandscape() {
    const double l = isShortScreen() ? 480 : 568;
    setFrame(ui::Rect(0, 0, 320, l));
    if (rootView) rootView->setFrame(ui::Rect(0, 0, 320, l));
    if (controlsView) controlsView->setHidden(false);
    if (fullView) fullView->setFrame(ui::Rect(2, 30, 316, 258));
    if (scrollView) {
        scrollView->setFrame(ui::Rect(0, 0, 316, 258));
        scrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(self()));
    }
    if (playView) playView->setFrame(ui::Rect(0, 0, 316, 258));
    if (activity) activity->setFrame(ui::Rect(148, 126, 20, 20));
    if (detailLabel) detailLabel->setFrame(ui::Rect(79, 149, 160, 20));
    if (btnPlus) btnPlus->setFrame(ui::Rect(133, 111, 50, 50));
}

// ---------------------------------------------------------------------------------------------
// The screen

ZeroViewController::ZeroViewController(const DeviceInfo& info, bool isCloudList)
    : live::SingleDeviceScreen(info, isCloudList, ui::kOrientationAllButUpsideDown, true) {}

std::shared_ptr<ZeroViewController> ZeroViewController::make(const DeviceInfo& info, bool isCloudList) {
    return ui::make<ZeroViewController>(info, isCloudList);
}

void ZeroViewController::viewDidLoad() {
    m_zeroPlayerView =
        showPlayerView<ZeroPlayerView>("home_options_multiview", "ZeroPlayerView", [this](ZeroPlayerView& v) {
            v.initZeroPlayerView_devInfo(deviceInfo(), isCloudList());
            v.startRequestZeroVideoThread(false);
        });
}

void ZeroViewController::willAnimateRotationToOrientation(ui::Orientation to, double duration) {
    ui::ViewController::willAnimateRotationToOrientation(to, duration);
    if (!m_zeroPlayerView) return;
    auto* nav = navigationController();
    if (ui::isLandscape(to)) {
        if (nav) nav->setNavigationBarHidden(true, false);
        m_zeroPlayerView->transformViewFrameToLandscape();
    } else {
        if (nav) nav->setNavigationBarHidden(false, false);
        m_zeroPlayerView->returnViewFrameFromLandscape();
    }
}
