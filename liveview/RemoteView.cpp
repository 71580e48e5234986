#include "liveview/RemoteView.h"

#include "base/stores/AppInfoSqlite.h"
#include "liveview/LiveServices.h"
#include "liveview/ZeroChannelLink.h"
#include "platform/audio/SystemSound.h"
#include "platform/runtime/Dispatch.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/Kit.h"
#include "sdk/device/facade/qxkry.h"

std::optional<int> RemoteKeyCode::forDigitTitle(const std::string& title) {
    if (title.size() != 1 || title[0] < '0' || title[0] > '9') return std::nullopt;
    return kDigit0 + (title[0] - '0');
}

RemotePlayerView::RemotePlayerView() {
    outlet("playerView", &playerView);
    outlet("optionPage1View", &optionPage1View);
    outlet("optionPage2View", &optionPage2View);
    outlet("scrollView", &scrollView);
    outlet("playerImage", &playerImage);
    outlet("lbStatus", &lbStatus);
    outlet("lbDevname", &lbDevname);
    outlet("activity", &activity);
    outlet("btnPlus", &btnPlus);
    outlet("btnEnter", &btnEnter);
    outlet("btnEsc", &btnEsc);
    const std::pair<const char*, int> keys[] = {
        {"btnEnterAction:", RemoteKeyCode::kEnter},         {"btnEscAction:", RemoteKeyCode::kEsc},
        {"btnUpAction:", RemoteKeyCode::kUp},               {"btnDownAction:", RemoteKeyCode::kDown},
        {"btnLeftAction:", RemoteKeyCode::kLeft},           {"btnRightAction:", RemoteKeyCode::kRight},
        {"btnFnAction:", RemoteKeyCode::kFn},               {"btnTurnLeftAction:", RemoteKeyCode::kTurnLeft},
        {"btnTurnRightAction:", RemoteKeyCode::kTurnRight}, {"btn10PlusAction:", RemoteKeyCode::kTenPlus},
        {"btnBackspaceAction:", RemoteKeyCode::kBackspace},
    };
    for (auto& [name, code] : keys)
        action(name, [this, code = code](ui::View&) { sendKey(code); });
    action("btnNumberAction:", [this](ui::View& v) {
        if (auto* b = dynamic_cast<ui::Button*>(&v)) btnNumberAction(*b);
    });
    action("btnSwitch123Action:", [this](ui::View&) { btnSwitch123Action(); });
    action("btnBackAction:", [this](ui::View&) { btnBackAction(); });
    // The retry button restarts the connection.
    action("btnRePlusAction:", [this](ui::View&) { startRequestRemoteVideoThread(true); });
}

RemotePlayerView::~RemotePlayerView() { m_events.reset(); }

void RemotePlayerView::registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::registerKitClasses();
        ui::ViewFactory::registerClass("RemotePlayerView", [] { return ui::make<RemotePlayerView>(); });
    });
}

void RemotePlayerView::onGlobal(std::function<void(RemotePlayerView&)> block) {
    auto s = self();
    rt::dispatch_async(rt::globalQueue(), [s = std::move(s), block = std::move(block)]() mutable {
        block(*s);
        rt::dispatch_async(rt::mainQueue(), [s = std::move(s)] {});
    });
}

void RemotePlayerView::onMain(std::function<void(RemotePlayerView&)> block) {
    auto s = self();
    rt::dispatch_async(rt::mainQueue(), [s = std::move(s), block = std::move(block)] { block(*s); });
}

void RemotePlayerView::onSerial(std::function<void(RemotePlayerView&)> block) {
    {
        std::lock_guard<std::mutex> lock(m_serialMu);
        m_serial.push_back(std::move(block));
        if (m_serialRunning) return;
        m_serialRunning = true;
    }
    onGlobal([](RemotePlayerView& v) {
        for (;;) {
            std::function<void(RemotePlayerView&)> next;
            {
                std::lock_guard<std::mutex> lock(v.m_serialMu);
                if (v.m_serial.empty()) {
                    v.m_serialRunning = false;
                    return;
                }
                next = std::move(v.m_serial.front());
                v.m_serial.pop_front();
            }
            next(v);
        }
    });
}

void RemotePlayerView::initRemotePlayerView_devInfo(const DeviceInfo& info, bool isCloudList) {
    m_devInfo = info;
    m_isCloudList = isCloudList;
    m_devChNum = kry::intValue(info.nChnNum());
    auto& services = live::Services::shared();
    m_qxkry = services.sdk ? services.sdk : qxkry::sharedInstance();
    m_sessions = services.sessions;
    if (lbDevname) lbDevname->setText(info.devname());
    if (optionPage1View) optionPage1View->setHidden(false);
    if (optionPage2View) optionPage2View->setHidden(true);
    m_isVibrate = SetInfoSqlite::getItem().remote != 0;
    if (btnPlus) btnPlus->setHidden(true);
    if (scrollView) {
        scrollView->setMinimumZoomScale(1);
        scrollView->setMaximumZoomScale(4);
        scrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(self()));
    }
    if (services.events) {
        std::weak_ptr<RemotePlayerView> weak = self();
        app::FacadeEvents::Handlers h;
        h.onPlaybackPicture = [weak](const app::PlaybackPicture& p) {
            auto s = weak.lock();
            if (!s || s->m_isExit || p.devID != s->m_devID || !s->playerImage) return;
            s->playerImage->setImage(p.picture);
            ++s->m_pictures;
        };
        m_events = services.events->subscribe(app::Interest{}, std::move(h));
    }
}

live::LinkStatusDisplay RemotePlayerView::statusDisplay() const { return {activity.get(), lbStatus.get(), btnPlus.get()}; }

void RemotePlayerView::showBusy() { statusDisplay().busy(); }

void RemotePlayerView::showPlaying() { statusDisplay().playing(); }

void RemotePlayerView::showStatus(StatusStep step, int code) { statusDisplay().failed(step, code); }

void RemotePlayerView::startRequestRemoteVideoThread(bool reconnect) {
    if (m_isExit || !m_isCanChangeChn) return;
    showBusy();
    m_isCanChangeChn = false;
    m_status = 1;
    onGlobal([reconnect](RemotePlayerView& v) { v.runLoginRequestRemoteVideoThread(reconnect); });
}

void RemotePlayerView::runLoginRequestRemoteVideoThread(bool reconnect) {
    qxkry* k = m_qxkry;
    const int d = k->devmanager_get_devID_fromDeviceInfo(m_devInfo);
    m_devID = d;
    onMain([d](RemotePlayerView& v) {
        if (v.m_events && d > 0) v.m_events->setInterest(app::Interest{}.device(d));
    });
    const int up = live::bringUpDevice(
        *m_sessions, d, m_isCloudList, reconnect, [this] { return m_isExit.load(); },
        [this](StatusStep step, int code) {
            m_status = code;
            onMain([step, code](RemotePlayerView& v) { v.showStatus(step, code); });
        },
        self());
    m_status = up;
    if (up >= 1 && !m_isExit) {
        const int n = live::ZeroMosaicMode::keypadPictures(m_devChNum);
        const int status = k->zeroVideo_requestZeroVideo_devID(d, n, 0);
        m_status = status;
        if (status < 1) {
            k->zeroVideo_stopZeroVideo_devID(d);
            onMain([status](RemotePlayerView& v) { v.showStatus(StatusStep::ZeroRequest, status); });
        } else if (m_isExit) {
            // Left while the request was under way: the exit's stop may have gone out before it.
            k->zeroVideo_stopZeroVideo_devID(d);
        } else {
            m_curChNum = 1;
            m_isplay_status = true;
            onMain([](RemotePlayerView& v) { v.showPlaying(); });
        }
    }
    m_isCanChangeChn = true;
}

void RemotePlayerView::vibrate() {
    if (m_isVibrate) audio::SystemSound::vibrate();
}

void RemotePlayerView::sendKey(int code) {
    vibrate();
    const int d = m_devID;
    // The key is sent whatever the connection state; the send does not wait for an answer.
    onSerial([d, code](RemotePlayerView& v) { v.m_qxkry->devmanager_remoteKeyboard_devID(d, code); });
}

void RemotePlayerView::btnNumberAction(const ui::Button& button) {
    auto code = RemoteKeyCode::forDigitTitle(button.currentTitle());
    if (!code) return;
    sendKey(*code);
}

void RemotePlayerView::btnSwitch123Action() {
    vibrate();
    if (optionPage1View) optionPage1View->setHidden(true);
    if (optionPage2View) optionPage2View->setHidden(false);
}

void RemotePlayerView::btnBackAction() {
    vibrate();
    if (optionPage1View) optionPage1View->setHidden(false);
    if (optionPage2View) optionPage2View->setHidden(true);
}

void RemotePlayerView::exitDeleteDevice() {
    if (m_isExit) return;
    m_isExit = true;
    m_events.reset();
    // The mosaic is stopped even when it never started.
    onGlobal([](RemotePlayerView& v) {
        const int d = v.m_devID > 0 ? int(v.m_devID) : v.m_qxkry->devmanager_get_devID_fromDeviceInfo(v.m_devInfo);
        if (d > 0) v.m_qxkry->zeroVideo_stopZeroVideo_devID(d);
    });
}

// ---------------------------------------------------------------------------------------------

RemoteViewController::RemoteViewController(const DeviceInfo& info, bool isCloudList)
    : live::SingleDeviceScreen(info, isCloudList, ui::kOrientationPortrait, false) {}

std::shared_ptr<RemoteViewController> RemoteViewController::make(const DeviceInfo& info, bool isCloudList) {
    return ui::make<RemoteViewController>(info, isCloudList);
}

void RemoteViewController::viewDidLoad() {
    m_remotePlayerView =
        showPlayerView<RemotePlayerView>("home_options_remote", "RemotePlayerView", [this](RemotePlayerView& v) {
            v.initRemotePlayerView_devInfo(deviceInfo(), isCloudList());
            v.startRequestRemoteVideoThread(false);
        });
}
