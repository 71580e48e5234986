// The modify-device screen: the form of the device's kind (P2P, IP address, domain name, stream), where
// the name, user name, port and password can be changed. Save tries a login with the edited
// record, updates the device in the cloud account in the cloud view and rewrites the stored row;
// only then does the shared record take the edits and the facade's device its new credentials.
#pragma once

#include "devices/DeviceFormScreen.h"

#include <functional>
#include <memory>
#include <string>

class ModifyDeviceViewController : public DeviceFormScreen {
public:
    // Set before the view loads: the record the opener's list holds, and the view mode.
    void setDevInfo(std::shared_ptr<DeviceInfo> info) { m_devInfo = std::move(info); }
    const std::shared_ptr<DeviceInfo>& devInfo() const { return m_devInfo; }
    void setIsOnline(bool on) { m_isOnline = on; }
    bool isOnline() const { return m_isOnline; }

    // Notification (optional): the row was rewritten (main thread, after the record took the edits).
    std::function<void(const DeviceInfo& saved)> on_saved;

    void sure() override;

    // The form the device is shown in: its kind's (kry::KindDescriptor::editForm).
    kry::DeviceForm form() const { return m_form; }

protected:
    // `sdk`: the program's facade (the option menu hands on its own).
    explicit ModifyDeviceViewController(qxkry* sdk, std::shared_ptr<cloud::Account> account = {});
    void viewDidLoad() override;

private:
    std::shared_ptr<DeviceInfo> m_devInfo;
    bool m_isOnline = false;
    kry::DeviceForm m_form = kry::DeviceForm::P2P;
};
