// The add-device screen: a P2P form (name, UID, password), an IP-address form and a domain-name
// form (name, address, user name, port, password) for recorders, and a camera form (name, RTSP
// address, optional sub stream address, user name, password, TCP or UDP), chosen with a segmented
// control; the cloud view offers the P2P form only. The UID and password can be read from the device's QR code, the
// IP form filled from the LAN search. Save validates, refuses duplicates, tries a login through
// the facade, adds the device to the cloud account in the cloud view, stores it and goes back.
#pragma once

#include "devices/DeviceFormScreen.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/SegmentedControl.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Application;
}

class AddDeviceViewController : public DeviceFormScreen {
public:
    // Set by the opener before the view loads: YES when the device goes to the cloud list.
    bool isOnline() const { return m_isOnline; }
    void setIsOnline(bool on) { m_isOnline = on; }

    // Notification (optional): a device was stored (on the main thread, after the screen went back): the opener refreshes
    // its tree.
    std::function<void(const DeviceInfo& stored)> on_device_added;

    // Actions.
    void sure() override;
    void btnScanClick();
    void btnSearchDeviceAction();
    void connectValueChanged();
    // The text of a scanned code (nothing when no symbol was read).
    void didScanCode(const std::optional<std::string>& text);
    // A device picked on the LAN search screen: its address and port go to the IP form.
    void setLanDevice(const std::string& ipaddr, int port);
    // An ONVIF camera picked on the LAN search screen: the ONVIF form shows, with its address and port.
    void setOnvifCamera(const std::string& host, int port, const std::string& name);
    // A stream address handed over (dropped on the window): the RTSP form shows, filled with it, a
    // user and password in it moved into their fields as Save moves typed ones (fields already
    // filled are kept). False, changing nothing, on the cloud list's screen (it offers the P2P form
    // only) or for a text that is no stream address.
    bool setStreamAddress(const std::string& address);

    ui::SegmentedControl* segmentConnect() const { return m_segmentConnect.get(); }

    std::shared_ptr<ui::Label> lbConnect;
    std::weak_ptr<ui::Button> btnSearchDev, btnSearch;

protected:
    // `sdk`: the program's facade (the device tree hands on its session service's); `application`:
    // handed to the QR scanner, which lightens the status bar (none: it leaves it as it is).
    explicit AddDeviceViewController(qxkry* sdk, std::shared_ptr<cloud::Account> account = {},
                                     ui::Application* application = nullptr);
    void viewDidLoad() override;

private:
    // The checks on the main thread; the record to try, or nothing after an alert.
    std::optional<DeviceInfo> verifyDevice();
    void runTrialLogin(DeviceInfo record);

    bool m_isOnline = false;
    std::shared_ptr<ui::SegmentedControl> m_segmentConnect;
    int m_shownForm = 0;  // the form on screen: its place in the kinds' forms (kry::allForms())
    ui::Application* m_application = nullptr;
};
