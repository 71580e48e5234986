// The remote keypad screen: the recorder's own on-screen menu, drawn into its composed picture,
// with a keypad whose keys go to the recorder as remote-control key codes (one per press; the
// phone vibrates on each press when the settings say so). RemotePlayerView brings the device up
// like the zero-channel screen (without its capability gate or mode controls) and shows the
// picture; RemoteViewController (a SingleDeviceScreen) pushes it, portrait only.
#pragma once

#include "liveview/SingleDeviceScreen.h"
#include "liveview/SingleDeviceView.h"
#include "liveview/ViewQueues.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The key codes of the keypad.
struct RemoteKeyCode {
    static constexpr int kEnter = 1, kEsc = 2, kUp = 3, kDown = 4, kLeft = 5, kRight = 6;
    static constexpr int kDigit0 = 7; // digit d is d + 7
    static constexpr int kFn = 30, kTurnLeft = 38, kTurnRight = 39, kTenPlus = 40, kBackspace = 42;
    // The code of a digit button from its title ("0".."9"); nothing for another title.
    static std::optional<int> forDigitTitle(const std::string& title);
};

class RemotePlayerView : public live::SingleDeviceView {
protected:
    RemotePlayerView();

public:
    std::string className() const override { return "RemotePlayerView"; }
    static void registerClasses();

    void openDevice(const DeviceInfo& info, bool isCloudList) override;
    // The vibration setting is read from the settings store on a global queue; until it arrives a
    // key press sends its key without vibrating.
    void initRemotePlayerView_devInfo(const DeviceInfo& info, bool isCloudList = false);
    void startRequestRemoteVideoThread(bool reconnect = false);
    // Sends one key code (vibrating first when the settings say so); the result is not looked at.
    void sendKey(int code);
    void btnNumberAction(const ui::Button& button);
    void btnSwitch123Action();
    void btnBackAction();
    void exitDeleteDevice() override;

    bool isVibrate() const { return m_isVibrate; }
    // The vibration setting has been read and applied.
    bool settingsLoaded() const { return m_settingsLoaded; }

    std::shared_ptr<ui::View> playerView, optionPage1View, optionPage2View;
    std::shared_ptr<ui::ImageView> playerImage;
    std::shared_ptr<ui::Label> lbStatus, lbDevname;
    std::shared_ptr<ui::Button> btnEnter, btnEsc;

protected:
    std::shared_ptr<ui::ImageView> pictureView() const override { return playerImage; }
    ui::Label* statusLabel() const override { return lbStatus.get(); }
    void connectSequence(bool reconnect) override { runLoginRequestRemoteVideoThread(reconnect); }

private:
    void runLoginRequestRemoteVideoThread(bool reconnect);
    void vibrate();

    bool m_isVibrate = false;
    bool m_settingsLoaded = false;
    // Key sends, one after the other in the order pressed.
    live::SerialBlocks m_keys;
};

class RemoteViewController : public live::SingleDeviceScreenOf<RemoteViewController, RemotePlayerView> {
protected:
    RemoteViewController(const DeviceInfo& info, bool isCloudList, live::Services services);

public:
    std::shared_ptr<RemotePlayerView> remotePlayerView() const { return playerView(); }
};
