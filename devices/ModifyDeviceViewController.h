// The modify-device screen: the form of the device's kind (P2P, IP address or domain name), where
// the name, user name, port and password can be changed. Save tries a login with the edited
// record, updates the device in the cloud account in the cloud view and rewrites the stored row;
// only then does the shared record take the edits and the facade's device its new credentials.
#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ModifyDeviceViewController : public ui::ViewController, public ui::TextFieldDelegate {
public:
    // Set before the view loads: the record the opener's list holds, and the view mode.
    void setDevInfo(std::shared_ptr<DeviceInfo> info) { m_devInfo = std::move(info); }
    const std::shared_ptr<DeviceInfo>& devInfo() const { return m_devInfo; }
    void setIsOnline(bool on) { m_isOnline = on; }
    bool isOnline() const { return m_isOnline; }

    // The row was rewritten (main thread, after the record took the edits).
    std::function<void(const DeviceInfo& saved)> on_saved;

    void back();
    void sure();

    // 1 P2P, 2 IP address, 3 domain name.
    int devType() const { return m_devType; }
    int verifyStatus() const { return m_verifyStatus.load(); }
    bool isSaving() const { return m_saving; }

    bool textFieldShouldReturn(ui::TextField& field) override;

    std::shared_ptr<ui::View> rootView, p2pView, ipView, dView;
    std::shared_ptr<ui::Label> lbDevName, lbUuid, lbPassword;
    std::shared_ptr<ui::TextField> tfDevName, tfDevUID, tfPasswd;
    std::shared_ptr<ui::Label> lbIPDevName, lbIPAddr, lbIPUserName, lbIPPort, lbIPPwd;
    std::shared_ptr<ui::TextField> tfIPDevName, tfIPAddr, tfIPUserName, tfIPPort, tfIPPwd;
    std::shared_ptr<ui::Label> lbDDevName, lbDAddr, lbDUserName, lbDPort, lbDPasswd;
    std::shared_ptr<ui::TextField> tfDDevName, tfDAddr, tfDUserName, tfDPort, tfDPasswd;

protected:
    ModifyDeviceViewController();
    void viewDidLoad() override;

private:
    ui::View& overlayHost();

    std::shared_ptr<DeviceInfo> m_devInfo;
    bool m_isOnline = false;
    int m_devType = 1;
    std::atomic<int> m_verifyStatus{0};
    bool m_saving = false;
    qxkry* m_qxkry = nullptr;
};
