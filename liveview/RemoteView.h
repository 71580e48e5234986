// The remote keypad screen: the recorder's own on-screen menu, drawn into its composed picture,
// with a keypad whose keys go to the recorder as remote-control key codes (one per press; the
// phone vibrates on each press when the settings say so). RemotePlayerView brings the device up
// like the zero-channel screen (without its capability gate or mode controls) and shows the
// picture; RemoteViewController (a SingleDeviceScreen) pushes it, portrait only.
#pragma once

#include "base/FacadeEvents.h"
#include "base/StatusKeyTable.h"
#include "liveview/SingleDeviceScreen.h"
#include "liveview/ZeroChannelLink.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <functional>
#include <memory>
#include <string>

class qxkry;

// The key codes of the keypad.
struct RemoteKeyCode {
    static constexpr int kEnter = 1, kEsc = 2, kUp = 3, kDown = 4, kLeft = 5, kRight = 6;
    static constexpr int kDigit0 = 7; // digit d is d + 7
    static constexpr int kFn = 30, kTurnLeft = 38, kTurnRight = 39, kTenPlus = 40, kBackspace = 42;
    // The code of a digit button from its title ("0".."9"); nothing for another title.
    static std::optional<int> forDigitTitle(const std::string& title);
};

class RemotePlayerView : public ui::View, public ui::LayoutOwner, public ui::ScrollViewDelegate {
protected:
    RemotePlayerView();

public:
    ~RemotePlayerView() override;
    std::string className() const override { return "RemotePlayerView"; }
    static void registerClasses();

    void initRemotePlayerView_devInfo(const DeviceInfo& info, bool isCloudList = false);
    void startRequestRemoteVideoThread(bool reconnect = false);
    // Sends one key code (vibrating first when the settings say so); the result is not looked at.
    void sendKey(int code);
    void btnNumberAction(const ui::Button& button);
    void btnSwitch123Action();
    void btnBackAction();
    void exitDeleteDevice();
    std::shared_ptr<ui::View> viewForZooming(ui::ScrollView&) override { return playerImage; }

    int devID() const { return m_devID; }
    bool isPlaying() const { return m_isplay_status; }
    bool isVibrate() const { return m_isVibrate; }
    int status() const { return m_status; }
    uint64_t picturesDrawn() const { return m_pictures; }

    std::shared_ptr<ui::View> playerView, optionPage1View, optionPage2View;
    std::shared_ptr<ui::ScrollView> scrollView;
    std::shared_ptr<ui::ImageView> playerImage;
    std::shared_ptr<ui::Label> lbStatus, lbDevname;
    std::shared_ptr<ui::ActivityIndicator> activity;
    std::shared_ptr<ui::Button> btnPlus, btnEnter, btnEsc;

private:
    std::shared_ptr<RemotePlayerView> self() { return std::static_pointer_cast<RemotePlayerView>(shared_from_this()); }
    void onGlobal(std::function<void(RemotePlayerView&)> block);
    void onMain(std::function<void(RemotePlayerView&)> block);
    // Key sends, one after the other in the order pressed.
    void onSerial(std::function<void(RemotePlayerView&)> block);
    void runLoginRequestRemoteVideoThread(bool reconnect);
    void vibrate();
    live::LinkStatusDisplay statusDisplay() const;
    void showBusy();
    void showPlaying();
    void showStatus(StatusStep step, int code);

    qxkry* m_qxkry = nullptr;
    std::shared_ptr<app::DeviceSessions> m_sessions;
    std::shared_ptr<app::FacadeEvents::Subscription> m_events;
    DeviceInfo m_devInfo;
    bool m_isCloudList = false;
    int m_devChNum = 0;
    std::atomic<int> m_devID{0};
    std::atomic<int> m_curChNum{0};
    std::atomic<int> m_status{0};
    std::atomic<bool> m_isplay_status{false};
    std::atomic<bool> m_isCanChangeChn{true};
    std::atomic<bool> m_isExit{false};
    bool m_isVibrate = false;
    uint64_t m_pictures = 0;
    std::mutex m_serialMu;
    std::deque<std::function<void(RemotePlayerView&)>> m_serial;
    bool m_serialRunning = false;
};

class RemoteViewController : public live::SingleDeviceScreen {
protected:
    RemoteViewController(const DeviceInfo& info, bool isCloudList);

public:
    // The screen the device options menu pushes for a reachable device.
    static std::shared_ptr<RemoteViewController> make(const DeviceInfo& info, bool isCloudList = false);
    void viewDidLoad() override;
    std::shared_ptr<RemotePlayerView> remotePlayerView() const { return m_remotePlayerView; }

private:
    std::shared_ptr<RemotePlayerView> m_remotePlayerView;
};
