// SingleDeviceScreen: the controller shape the zero-channel mosaic screen and the remote keypad
// screen share. Each shows one player view for one device: the view comes from its layout, the
// short-screen variant (object 0) or the tall one (object 1); the screen's own back button ends
// the view's work and pops the screen; the phone stays awake while the screen is up; and the
// view's work also ends when the screen goes away without its back button.
#pragma once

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
    ~SingleDeviceScreen() override;
    // The back button: ends the view's work, lets the phone sleep again and pops the screen.
    bool back();

protected:
    // orientations: the mask the screen turns to; autorotate: whether it follows the phone.
    SingleDeviceScreen(const DeviceInfo& info, bool isCloudList, unsigned orientations, bool autorotate);

    const DeviceInfo& deviceInfo() const { return m_devInfo; }
    bool isCloudList() const { return m_isCloudList; }

    // The screen's viewDidLoad: titles it (titleKey), puts up the back button, loads the player
    // view V from its layout by screen size (a bare V when the layout has none), shows it, runs
    // start on it and keeps the phone awake. V has registerClasses() and exitDeleteDevice().
    template <class V>
    std::shared_ptr<V> showPlayerView(const std::string& titleKey, const std::string& layout,
                                      const std::function<void(V&)>& start) {
        setUpBackButton(titleKey);
        V::registerClasses();
        auto player = std::dynamic_pointer_cast<V>(loadForScreenSize(layout));
        if (!player) player = ui::make<V>();
        attachPlayerView(player, [player] { player->exitDeleteDevice(); });
        start(*player);
        keepAwake();
        return player;
    }

private:
    void setUpBackButton(const std::string& titleKey);
    static std::shared_ptr<ui::View> loadForScreenSize(const std::string& layout);
    void attachPlayerView(const std::shared_ptr<ui::View>& player, std::function<void()> leave);
    static void keepAwake();

    DeviceInfo m_devInfo;
    bool m_isCloudList;
    // Ends the player view's work (back button, or the screen going away).
    std::function<void()> m_leave;
};

} // namespace live
