#include "devices/DeviceFormScreen.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "cloud/AccountUi.h"
#include "devices/DeviceForm.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

using namespace ui;

DeviceFormScreen::DeviceFormScreen(const std::string& layoutName) : ViewController(layoutName) {
    outlet("rootView", &rootView);
    outlet("p2pView", &p2pView);
    outlet("ipView", &ipView);
    outlet("dView", &dView);
    outlet("lbDevName", &lbDevName);
    outlet("lbUuid", &lbUuid);
    outlet("lbPassword", &lbPassword);
    outlet("tfDevName", &tfDevName);
    outlet("tfDevUID", &tfDevUID);
    outlet("tfPasswd", &tfPasswd);
    outlet("lbIPDevName", &lbIPDevName);
    outlet("lbIPAddr", &lbIPAddr);
    outlet("lbIPUserName", &lbIPUserName);
    outlet("lbIPPort", &lbIPPort);
    outlet("lbIPPwd", &lbIPPwd);
    outlet("tfIPDevName", &tfIPDevName);
    outlet("tfIPAddr", &tfIPAddr);
    outlet("tfIPUserName", &tfIPUserName);
    outlet("tfIPPort", &tfIPPort);
    outlet("tfIPPwd", &tfIPPwd);
    outlet("lbDDevName", &lbDDevName);
    outlet("lbDAddr", &lbDAddr);
    outlet("lbDUserName", &lbDUserName);
    outlet("lbDPort", &lbDPort);
    outlet("lbDPasswd", &lbDPasswd);
    outlet("tfDDevName", &tfDDevName);
    outlet("tfDAddr", &tfDAddr);
    outlet("tfDUserName", &tfDUserName);
    outlet("tfDPort", &tfDPort);
    outlet("tfDPasswd", &tfDPasswd);
    outlet("camView", &camView);
    outlet("lbCamName", &lbCamName);
    outlet("lbCamAddr", &lbCamAddr);
    outlet("lbCamSubAddr", &lbCamSubAddr);
    outlet("lbCamUserName", &lbCamUserName);
    outlet("lbCamPwd", &lbCamPwd);
    outlet("lbCamTransport", &lbCamTransport);
    outlet("tfCamName", &tfCamName);
    outlet("tfCamAddr", &tfCamAddr);
    outlet("tfCamSubAddr", &tfCamSubAddr);
    outlet("tfCamUserName", &tfCamUserName);
    outlet("tfCamPwd", &tfCamPwd);
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

std::vector<std::shared_ptr<TextField>*> DeviceFormScreen::allFields() {
    return {&tfDevName, &tfDevUID, &tfPasswd, &tfIPDevName, &tfIPAddr, &tfIPUserName, &tfIPPort,
            &tfIPPwd, &tfDDevName, &tfDAddr, &tfDUserName, &tfDPort, &tfDPasswd, &tfCamName, &tfCamAddr,
            &tfCamSubAddr, &tfCamUserName, &tfCamPwd};
}

void DeviceFormScreen::setUpForms(const std::string& titleKey) {
    setTitle(rt::localizedString(titleKey));
    account::setBackAndSaveButtons(*this, &DeviceFormScreen::back, &DeviceFormScreen::sure);

    for (auto* l : {&lbDevName, &lbIPDevName, &lbDDevName, &lbCamName})
        if (*l) (*l)->setText(rt::localizedString("devNameLabel"));
    if (lbUuid) lbUuid->setText(rt::localizedString("devUIDLabel"));
    for (auto* l : {&lbPassword, &lbIPPwd, &lbDPasswd, &lbCamPwd})
        if (*l) (*l)->setText(rt::localizedString("passwdLabel"));
    if (lbCamAddr) lbCamAddr->setText(rt::localizedString("camAddrLabel"));
    if (lbCamSubAddr) lbCamSubAddr->setText(rt::localizedString("camSubAddrLabel"));
    if (lbCamUserName) lbCamUserName->setText(rt::localizedString("userNameLabel"));
    if (lbCamTransport) lbCamTransport->setText(rt::localizedString("camTransportLabel"));
    if (tfCamAddr) tfCamAddr->setPlaceholder(rt::localizedString("camAddrPlaceholder"));
    if (tfCamSubAddr) tfCamSubAddr->setPlaceholder(rt::localizedString("camSubAddrPlaceholder"));
    if (camView) {
        m_segmentTransport = ui::make<SegmentedControl>(std::vector<std::string>{"TCP", "UDP"});
        m_segmentTransport->setFrame(Rect{115, 212, 185, 30});
        m_segmentTransport->setSelectedSegmentIndex(0);
        m_segmentTransport->setAccessibilityLabel("segmentTransport");
        camView->addSubview(m_segmentTransport);
    }
    if (lbIPAddr) lbIPAddr->setText(rt::localizedString("ipLabel"));
    if (lbDAddr) lbDAddr->setText(rt::localizedString("domainLabel"));
    for (auto* l : {&lbIPUserName, &lbDUserName}) if (*l) (*l)->setText(rt::localizedString("userNameLabel"));
    for (auto* l : {&lbIPPort, &lbDPort}) if (*l) (*l)->setText(rt::localizedString("portLabel"));
    auto me = std::dynamic_pointer_cast<TextFieldDelegate>(shared_from_this());
    for (auto* f : allFields())
        if (*f) (*f)->setDelegate(me);
}

bool DeviceFormScreen::textFieldShouldReturn(TextField& field) {
    field.resignFirstResponder();
    return true;
}

void DeviceFormScreen::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
}

View& DeviceFormScreen::overlayHost() {
    if (auto* nav = navigationController()) return *nav->view();
    return *view();
}

void DeviceFormScreen::alertOnMain(const std::string& key) {
    rt::dispatch_async(rt::mainQueue(), [key] { account::showAlert(key); });
}

bool DeviceFormScreen::trialLoginOnWorker(DeviceInfo& rec, bool cloud,
                                          const std::function<int(const std::string& token, int kind)>& cloudCall,
                                          const std::string& cloudRefusedKey) {
    const int result = m_qxkry->devmanager_addDevice_deviceInfo(rec);
    m_verifyStatus = result;
    if (result <= 0) {
        if (auto key = rec.isCamera() ? devform::cameraStatusMessage(result) : devform::verifyStatusMessage(result))
            alertOnMain(*key);
        return false;
    }
    rec.setNChnNum(std::to_string(result));
    if (cloud) {
        AppInfo app;
        {
            std::lock_guard<AppInfoSqliteLock> g(AppInfoSqliteLock::sharedInstance());
            app = AppInfoSqlite::getItem();
        }
        const int r = cloudCall(app.p2p_apitoken, result == 1 ? 2 : 1);
        if (r != 0) {
            alertOnMain(r == -1 || r == -2 ? "webacc_alertMsg8" : cloudRefusedKey);
            return false;
        }
    }
    rec.setOnline("1");
    return true;
}

bool DeviceFormScreen::cameraRecordFromForm(DeviceInfo& rec, bool* moved, std::string* alertKey) {
    *moved = false;
    if (!tfCamName || !tfCamAddr) {
        *alertKey = "alertMsg2";
        return false;
    }
    if (tfCamName->text().empty() || tfCamAddr->text().empty()) {
        *alertKey = "alertMsg2";
        return false;
    }
    // Each address loses what it carried of credentials: they go into the fields, never further.
    std::string user = tfCamUserName ? tfCamUserName->text() : std::string();
    std::string password = tfCamPwd ? tfCamPwd->text() : std::string();
    std::string addresses[2];
    TextField* fields[2] = {tfCamAddr.get(), tfCamSubAddr.get()};
    for (int i = 0; i < 2; ++i) {
        if (!fields[i] || fields[i]->text().empty()) continue;
        const StreamAddressParts parts = qxkry::splitStreamAddress(fields[i]->text());
        if (!parts.valid) {
            *alertKey = "cam_alertBadAddress";
            return false;
        }
        if (parts.hadCredentials) {
            if (user.empty() && password.empty()) {
                user = parts.user;
                password = parts.password;
            }
            *moved = true;
        }
        addresses[i] = parts.address;
        fields[i]->setText(parts.address);
    }
    if (*moved) {
        if (tfCamUserName) tfCamUserName->setText(user);
        if (tfCamPwd) tfCamPwd->setText(password);
    }
    rec.setKind(std::to_string(kry::kDeviceKindCamera));
    rec.setIsP2P("0");
    rec.setDevname(tfCamName->text());
    rec.setMainAddress(addresses[0]);
    rec.setSubAddress(addresses[1]);
    rec.setUserName(user);
    rec.setPasswd(password);
    rec.setTransport(std::to_string(m_segmentTransport && m_segmentTransport->selectedSegmentIndex() == 1
                                        ? kry::kTransportUdp
                                        : kry::kTransportTcp));
    rec.setNChnNum("1");
    return true;
}

void DeviceFormScreen::showCameraRecord(const DeviceInfo& rec) {
    if (tfCamName) tfCamName->setText(rec.devname());
    if (tfCamAddr) tfCamAddr->setText(rec.mainAddress());
    if (tfCamSubAddr) tfCamSubAddr->setText(rec.subAddress());
    if (tfCamUserName) tfCamUserName->setText(rec.userName());
    if (tfCamPwd) tfCamPwd->setText(rec.passwd());
    if (m_segmentTransport)
        m_segmentTransport->setSelectedSegmentIndex(kry::intValue(rec.transport()) == kry::kTransportUdp ? 1 : 0);
}
