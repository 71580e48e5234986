/*
 * Connects the remote keypad layout to key sends: the constructor binds the outlets and maps each
 * button action name either to a fixed key code or to a handler. Every key press goes through
 * sendKey, which queues the send on m_keys. Opening a device binds its info, shows the first
 * option page, reads the vibration setting off the main thread and then starts the connection.
 * runLoginRequestRemoteVideoThread is the connect sequence the base class runs, and it sets
 * m_isCanChangeChn, which startRequestRemoteVideoThread checks before starting. Leaving stops the
 * composed picture on a global queue.
 */
#include "liveview/RemoteView.h"

#include "base/stores/AppInfoSqlite.h"
#include "platform/audio/SystemSound.h"
#include "platform/runtime/Dispatch.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/Kit.h"
#include "sdk/device/facade/qxkry.h"

// Only a one-character title from '0' to '9' maps. For example, "7" gives kDigit0 + 7 = 14, while
// "", "10" or "A" give nothing.
std::optional<int> RemoteKeyCode::forDigitTitle(const std::string& title) {
    if (title.size() != 1 || title[0] < '0' || title[0] > '9') return std::nullopt;
    return kDigit0 + (title[0] - '0');
}

RemotePlayerView::RemotePlayerView() {
    outlet("playerView", &playerView);
    outlet("optionPage1View", &optionPage1View);
    outlet("optionPage2View", &optionPage2View);
    outlet("playerImage", &playerImage);
    outlet("lbStatus", &lbStatus);
    outlet("lbDevname", &lbDevname);
    outlet("btnEnter", &btnEnter);
    outlet("btnEsc", &btnEsc);
    // Each entry ties an action name, trailing colon included, to the key code its button sends.
    const std::pair<const char*, int> keys[] = {
        {"btnEnterAction:", RemoteKeyCode::kEnter},         {"btnEscAction:", RemoteKeyCode::kEsc},
        {"btnUpAction:", RemoteKeyCode::kUp},               {"btnDownAction:", RemoteKeyCode::kDown},
        {"btnLeftAction:", RemoteKeyCode::kLeft},           {"btnRightAction:", RemoteKeyCode::kRight},
        {"btnFnAction:", RemoteKeyCode::kFn},               {"btnTurnLeftAction:", RemoteKeyCode::kTurnLeft},
        {"btnTurnRightAction:", RemoteKeyCode::kTurnRight}, {"btn10PlusAction:", RemoteKeyCode::kTenPlus},
        {"btnBackspaceAction:", RemoteKeyCode::kBackspace},
    };
    // The init-capture copies each code into its closure, since the array is local to the
    // constructor and the closures outlive it.
    for (auto& [name, code] : keys)
        action(name, [this, code = code](ui::View&) { sendKey(code); });
    action("btnNumberAction:", [this](ui::View& v) {
        // All digit buttons share this one action; the key comes from the button's current title,
        // so a sender that is not a ui::Button is ignored.
        if (auto* b = dynamic_cast<ui::Button*>(&v)) btnNumberAction(*b);
    });
    action("btnSwitch123Action:", [this](ui::View&) { btnSwitch123Action(); });
    action("btnBackAction:", [this](ui::View&) { btnBackAction(); });
    // The retry button restarts the connection.
    action("btnRePlusAction:", [this](ui::View&) { startRequestRemoteVideoThread(true); });
}

void RemotePlayerView::registerClasses() {
    // showPlayerView calls this for every screen shown; call_once registers the kit classes and
    // this view's factory only the first time.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::registerKitClasses();
        ui::ViewFactory::registerClass("RemotePlayerView", [] { return ui::make<RemotePlayerView>(); });
    });
}

void RemotePlayerView::openDevice(const DeviceInfo& info, bool isCloudList) {
    // Device info and the page state are set before the connection starts.
    initRemotePlayerView_devInfo(info, isCloudList);
    startRequestRemoteVideoThread(false);
}

void RemotePlayerView::initRemotePlayerView_devInfo(const DeviceInfo& info, bool isCloudList) {
    bindDevice(info, isCloudList, lbDevname.get());
    if (optionPage1View) optionPage1View->setHidden(false);
    if (optionPage2View) optionPage2View->setHidden(true);
    // The store is read off the main thread; the setting applies from when it arrives.
    auto weak = weakSelf<RemotePlayerView>();
    // The catalogue is captured into the background block, and only the boolean result travels
    // back to the main queue.
    rt::dispatch_async(rt::globalQueue(), [weak, catalogue = services().catalogueOrOwn()] {
        // Any nonzero remote setting turns vibration on.
        const bool vibrate = catalogue->settings().remote != 0;
        rt::dispatch_async(rt::mainQueue(), [weak, vibrate] {
            // The weak reference lets the view be released while the read is in flight; if the
            // lock fails, the result is dropped.
            auto s = weak.lock();
            if (!s) return;
            s->m_isVibrate = vibrate;
            s->m_settingsLoaded = true;
        });
    });
}

void RemotePlayerView::startRequestRemoteVideoThread(bool reconnect) {
    // Nothing starts once exit has begun, or while m_isCanChangeChn is false, for example during a
    // retry press.
    if (m_isExit || !m_isCanChangeChn) return;
    startConnect(reconnect);
}

void RemotePlayerView::runLoginRequestRemoteVideoThread(bool reconnect) {
    // A bringUp result of 1 or more counts as up. The keypad-picture mosaic for m_devChNum, page
    // 0, is requested only then, and only while the view is not exiting.
    const int up = bringUp(reconnect);
    if (up >= 1 && !m_isExit && requestMosaicPage(live::ZeroMosaicMode::keypadPictures(m_devChNum), 0)) {
        // A granted page sets the current channel to 1 before playback starts.
        m_curChNum = 1;
        mosaicPlaying();
    }
    // Set on success and failure alike, so a later retry can start again.
    m_isCanChangeChn = true;
}

void RemotePlayerView::vibrate() {
    if (m_isVibrate) audio::SystemSound::vibrate();
}

void RemotePlayerView::sendKey(int code) {
    vibrate();
    // The device id is copied at the press, so a queued send goes to the device that was current
    // when pressed.
    const int d = m_devID;
    // The key is sent whatever the connection state; the send does not wait for an answer.
    m_keys.add(self(), [this, d, code] { m_qxkry->devmanager_remoteKeyboard_devID(d, code); });
}

void RemotePlayerView::btnNumberAction(const ui::Button& button) {
    // A title that is not a single digit sends nothing and does not vibrate.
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
    // When beginExit returns false, nothing is queued.
    if (!beginExit()) return;
    // The mosaic is stopped even when it never started.
    onGlobal([this] {
        // With no known id (0 or less), the id is looked up from the stored device info; if
        // neither gives a positive id, nothing is stopped.
        const int d = m_devID > 0 ? int(m_devID) : m_qxkry->devmanager_get_devID_fromDeviceInfo(m_devInfo);
        if (d > 0) m_qxkry->zeroVideo_stopZeroVideo_devID(d);
    });
}

// ---------------------------------------------------------------------------------------------

RemoteViewController::RemoteViewController(const DeviceInfo& info, bool isCloudList, live::Services services)
    : SingleDeviceScreenOf(info, isCloudList, std::move(services), {"home_options_remote", "RemotePlayerView", ui::kOrientationPortrait, false}) {}
