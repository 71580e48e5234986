// Makers of the screens the shell shows but other parts of the application own: the Home,
// PlayBack and Event tab roots, the first-run chooser, the media library and the cloud account
// screen, and the screens one screen opens over another (the live view, a device's screens, the
// add-channel screen). The composition root (app/shell/AppContext) owns the one directory, fills it
// and hands it to the shell and to the screens that open others; the program refuses to start
// while a maker is missing. The shell's stand-ins (an empty screen with the title, or a plain
// chooser) serve only tests of the shell itself, which hand the shell a directory of their own.
#pragma once

#include "base/stores/DevCart.h"
#include "sdk/device/facade/qxkry.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>

namespace ui {
class Application;
}

struct ScreenDirectory {
    using MakeScreen = std::function<ui::ViewController::Ptr()>;
    MakeScreen home;            // HomeViewController from "HomeViewController"
    // PlayBackViewController from "PlayBackViewController" (640x960) or "PlayBackViewController_5"
    std::function<ui::ViewController::Ptr(const std::string& layoutName)> playBack;
    MakeScreen eventCenter;     // EventCenterViewController from "EventCenterViewController"
    MakeScreen mediaLibrary;    // MediaLibViewController from "MediaLibViewController"
    MakeScreen webAccount;      // WebAccountViewController
    MakeScreen help;            // HelpViewController, handed the rendezvous server's address
    MakeScreen settings;        // SettingViewController, handed the facade its folders go to
    // DefaultView: the first object of "DefaultChooseView", initDefaultView sent; onFinished is
    // raised when the user chose the local view or logged in (the host takes the chooser away).
    using MakeChooser = std::function<std::shared_ptr<ui::View>(std::function<void()> onFinished)>;
    MakeChooser defaultView;
    // The same chooser opened at its cloud login form, with a close button and no way back to the
    // choice: the home screen's switch shows it to a logged-out user.
    MakeChooser cloudLoginPanel;

    // Screens of one device, opened from the device options menu for a reachable device: the
    // device-composed mosaic, the device's own menu keypad and the device settings. `isCloudList`
    // says which device list the record came from.
    using DeviceScreen = std::function<ui::ViewController::Ptr(const DeviceInfo& device, bool isCloudList)>;
    DeviceScreen zeroChannel;     // the zero-channel mosaic
    DeviceScreen remoteKeypad;    // RemoteViewController
    DeviceScreen deviceSettings;  // the device settings screen

    // The live-view screen for the carts a Home page ticked (the page's own list object), from
    // the cloud list when `isOnline`.
    using CartList = std::shared_ptr<std::vector<DevCart>>;
    std::function<ui::ViewController::Ptr(const CartList& carts, bool isOnline)> liveView;

    // The add-channel screen, pushed by the live-view screen: the channel picker with `playing`
    // ticked; a choice is handed to `reloadPlayView` (kept carts, newly chosen carts).
    using ReloadPlayView = std::function<void(const CartList& kept, const CartList& added)>;
    std::function<ui::ViewController::Ptr(const CartList& playing, ReloadPlayView reloadPlayView)> addChannel;

    // The platform's application object for the screens that the directory's screens open
    // themselves (the add-device screen's QR scanner lightens the status bar); none: they leave
    // it as it is.
    ui::Application* application = nullptr;

    // Channels dragged out of a device tree to where they play (a desktop window's wall).
    // `accepts` says whether a drag may begin now (a wall is beside the phone screens); `moved`
    // is told as the drag begins, moves and ends, with the pointer in the phone window's
    // coordinates. None: rows are not dragged.
    enum class DragPhase { Began, Moved, Ended, Cancelled };
    struct ChannelDrag {
        std::function<bool()> accepts;
        std::function<void(const DevCart& cart, DragPhase phase, ui::Point windowPoint)> moved;
    };
    ChannelDrag channelDrag;
};
