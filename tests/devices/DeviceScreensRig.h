// Rig of the device-management screens (add, modify, LAN search, options): the home rig with the
// Home tab on screen, helpers to reach the screens it opens, alerts, and a P2P recorder behind the
// simulated rendezvous server.
#pragma once

#include "HomeRig.h"

#include "devices/AddDeviceViewController.h"
#include "devices/DevListView.h"
#include "devices/HomeViewController.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/NavigationController.h"
#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <memory>
#include <string>

class DeviceScreensRig : public HomeRig {
protected:
    void TearDown() override;

    // The Home tab as the shell hosts it, in a tab bar.
    std::shared_ptr<HomeViewController> showHome(ui::TestDriver& driver);
    bool passesDone(ui::TestDriver& driver, DevListView& page, int passes, double seconds = 30);
    // The controller on top of the home's navigation stack.
    ui::ViewController* top(HomeViewController& home);
    template <class T> std::shared_ptr<T> topAs(HomeViewController& home) {
        auto* nav = home.navigationController();
        if (!nav || nav->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<T>(nav->viewControllers().back());
    }
    // Taps Add Device and answers the add screen once it is on top.
    std::shared_ptr<AddDeviceViewController> openAdd(ui::TestDriver& driver, HomeViewController& home);
    // Taps the save button of the screen on top (the right bar item).
    void tapSave(ui::TestDriver& driver);

    // The message of the newest alert on screen ("" when none), and closing them all.
    static std::string alertMessage();
    static void dismissAlerts();
    // Waits until an alert shows the text of `key`.
    static bool waitAlert(ui::TestDriver& driver, const std::string& key, double seconds = 30);
    // Waits until the notice on screen (a message that fades by itself) shows the text of `key`.
    static bool waitNotice(ui::TestDriver& driver, const std::string& key, double seconds = 30);

    // A recorder reached by P2P: a devsim recorder with the given user, its P2P side registered
    // under `uid` with a rendezvous server on loopback; the facade is aimed at that server.
    void startP2PRecorder(const std::string& uid, const std::string& user, const std::string& password,
                          int channels = 2);

    std::unique_ptr<rdv::RendezvousServer> m_rendezvous;
    std::vector<std::unique_ptr<devsim::P2PDevice>> m_p2pDevices;
};
