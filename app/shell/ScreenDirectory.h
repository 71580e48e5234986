// Makers of the screens the shell shows but other parts of the application own: the Home,
// PlayBack and Event tab roots, the first-run chooser, the media library and the cloud account
// screen. The program wires the real ones at start-up (see main.cpp); until a maker is set, the
// shell shows a stand-in (an empty screen with the title, or a plain chooser).
#pragma once

#include "app/shell/DefaultViewDelegate.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>

struct ScreenDirectory {
    using MakeScreen = std::function<ui::ViewController::Ptr()>;
    MakeScreen home;            // HomeViewController from "HomeViewController"
    // PlayBackViewController from "PlayBackViewController" (640x960) or "PlayBackViewController_5"
    std::function<ui::ViewController::Ptr(const std::string& layoutName)> playBack;
    MakeScreen eventCenter;     // EventCenterViewController from "EventCenterViewController"
    MakeScreen mediaLibrary;    // MediaLibViewController from "MediaLibViewController"
    MakeScreen webAccount;      // WebAccountViewController
    // DefaultView: the first object of "DefaultChooseView", its delegate set, initDefaultView sent.
    std::function<std::shared_ptr<ui::View>(DefaultViewDelegate* delegate)> defaultView;

    static ScreenDirectory& shared();
};
