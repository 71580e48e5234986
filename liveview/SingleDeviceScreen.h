// SingleDeviceScreen: the controller shape the zero-channel mosaic screen and the remote keypad
// screen share. Each shows one player view for one device: the view comes from its layout, the
// short-screen variant (object 0) or the tall one (object 1); the screen's own back button ends
// the view's work and pops the screen; the phone stays awake while the screen is up; and the
// view's work also ends when the screen goes away without its back button.
#pragma once

#include "liveview/LiveServices.h"
#include "platform/ui/Make.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <functional>
#include <memory>
#include <string>

namespace live {

class SingleDeviceScreen : public ui::ViewController {
public:
    // What sets one such screen apart from the other.
    struct Look {
        std::string titleKey; // the title's text key
        std::string layout;   // the player view's layout resource
        unsigned orientations; // the mask the screen turns to
        bool autorotate;       // whether it follows the phone
    };

    ~SingleDeviceScreen() override;
    // The back button: ends the view's work, lets the phone sleep again and pops the screen.
    bool back();

protected:
    // `services`: what the player view works with (handed on to it).
    SingleDeviceScreen(const DeviceInfo& info, bool isCloudList, Services services, Look look);

    const DeviceInfo& deviceInfo() const { return m_devInfo; }
    bool isCloudList() const { return m_isCloudList; }

    // The screen's viewDidLoad: titles it, puts up the back button, loads the player view V from
    // its layout by screen size (a bare V when the layout has none), shows it, opens the device on
    // it and keeps the phone awake. V has registerClasses(), openDevice() and exitDeleteDevice().
    template <class V>
    std::shared_ptr<V> showPlayerView() {
        setUpBackButton();
        V::registerClasses();
        auto player = std::dynamic_pointer_cast<V>(loadForScreenSize(m_look.layout));
        if (!player) player = ui::make<V>();
        attachPlayerView(player, [player] { player->exitDeleteDevice(); });
        player->setServices(m_services);
        player->openDevice(m_devInfo, m_isCloudList);
        keepAwake();
        return player;
    }

private:
    void setUpBackButton();
    static std::shared_ptr<ui::View> loadForScreenSize(const std::string& layout);
    void attachPlayerView(const std::shared_ptr<ui::View>& player, std::function<void()> leave);
    void keepAwake();

    DeviceInfo m_devInfo;
    bool m_isCloudList;
    Services m_services;
    Look m_look;
    // Ends the player view's work (back button, or the screen going away).
    std::function<void()> m_leave;
};

// The single-device screen S that shows the player view V.
template <class S, class V>
class SingleDeviceScreenOf : public SingleDeviceScreen {
public:
    // The screen the device options menu pushes for a reachable device, its view working with
    // `services`.
    static std::shared_ptr<S> make(const DeviceInfo& info, Services services, bool isCloudList = false) {
        return ui::make<S>(info, isCloudList, std::move(services));
    }
    void viewDidLoad() override { m_playerView = showPlayerView<V>(); }

protected:
    using SingleDeviceScreen::SingleDeviceScreen;
    std::shared_ptr<V> playerView() const { return m_playerView; }

private:
    std::shared_ptr<V> m_playerView;
};

} // namespace live
