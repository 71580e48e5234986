#include "devices/DeviceFormScreen.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "cloud/AccountUi.h"
#include "devices/DeviceForm.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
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
    setShouldAutorotate(false);
    setSupportedOrientations(kOrientationPortrait);
}

std::vector<std::shared_ptr<TextField>*> DeviceFormScreen::allFields() {
    return {&tfDevName, &tfDevUID, &tfPasswd, &tfIPDevName, &tfIPAddr, &tfIPUserName, &tfIPPort,
            &tfIPPwd, &tfDDevName, &tfDAddr, &tfDUserName, &tfDPort, &tfDPasswd};
}

void DeviceFormScreen::setUpForms(const std::string& titleKey) {
    setTitle(rt::localizedString(titleKey));
    account::setBackAndSaveButtons(*this, &DeviceFormScreen::back, &DeviceFormScreen::sure);

    for (auto* l : {&lbDevName, &lbIPDevName, &lbDDevName}) if (*l) (*l)->setText(rt::localizedString("devNameLabel"));
    if (lbUuid) lbUuid->setText(rt::localizedString("devUIDLabel"));
    for (auto* l : {&lbPassword, &lbIPPwd, &lbDPasswd}) if (*l) (*l)->setText(rt::localizedString("passwdLabel"));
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
        if (auto key = devform::verifyStatusMessage(result)) alertOnMain(*key);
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
