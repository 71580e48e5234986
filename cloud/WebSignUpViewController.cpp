#include "cloud/WebSignUpViewController.h"

#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"

WebSignUpViewController::WebSignUpViewController() : ui::ViewController("WebSignUpViewController") {
    outlet("lbUsername", &m_lbUsername);
    outlet("lbPassword", &m_lbPassword);
    outlet("lbConfirm", &m_lbConfirm);
    outlet("lbEmail", &m_lbEmail);
    outlet("lbNoService", &m_lbNoService);
    outlet("tfUsername", &m_tfUsername);
    outlet("tfPassword", &m_tfPassword);
    outlet("tfConfirm", &m_tfConfirm);
    outlet("tfEmail", &m_tfEmail);
    outlet("btnSignUp", &m_btnSignUp);
    action("btnSignUpAction:", [this](ui::View&) { btnSignUpAction(); });
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
}

void WebSignUpViewController::viewDidLoad() {
    setTitle(rt::localizedString("webacc_signup"));
    std::weak_ptr<ViewController> weak = weak_from_this();
    setLeftBarButtonItem(account::barButton("navi_back.png", "back", [weak] {
        if (auto self = std::static_pointer_cast<WebSignUpViewController>(weak.lock())) self->back();
    }, ui::KeyEquivalent::Escape));
    if (m_lbUsername) m_lbUsername->setText(rt::localizedString("webacc_acc"));
    if (m_lbPassword) m_lbPassword->setText(rt::localizedString("webacc_pwd"));
    if (m_lbConfirm) m_lbConfirm->setText(rt::localizedString("webacc_pwd2"));
    if (m_lbEmail) m_lbEmail->setText(rt::localizedString("webacc_email"));
    if (m_btnSignUp) m_btnSignUp->setTitle(rt::localizedString("webacc_signup"));
    if (m_lbNoService) m_lbNoService->setHidden(account::hasCloudService());
    auto self = std::dynamic_pointer_cast<WebSignUpViewController>(shared_from_this());
    for (auto* field : {m_tfUsername.get(), m_tfPassword.get(), m_tfConfirm.get(), m_tfEmail.get()})
        if (field) field->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    if (m_tfPassword) m_tfPassword->setSecureTextEntry(true);
    if (m_tfConfirm) m_tfConfirm->setSecureTextEntry(true);
}

bool WebSignUpViewController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

bool WebSignUpViewController::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
    return true;
}

void WebSignUpViewController::btnSignUpAction() {
    for (auto* field : {m_tfUsername.get(), m_tfPassword.get(), m_tfConfirm.get(), m_tfEmail.get()})
        field->resignFirstResponder();
    const std::string username = m_tfUsername->text(), password = m_tfPassword->text(),
                      confirm = m_tfConfirm->text(), email = m_tfEmail->text();
    if (auto error = account::signupFormError(username, password, confirm, email)) {
        account::showAlert(*error);
        return;
    }
    if (!account::hasCloudService()) {
        account::showAlert("webacc_noService");
        return;
    }
    ui::View* over = view().get();
    if (auto* nav = navigationController()) over = nav->view().get();
    std::weak_ptr<ViewController> weak = weak_from_this();
    account::runWithProgress(*over, "HUDMsg7", true, [weak, username, password, email] {
        const int result = WebRESTData::registerWithUsername(username, password, email, nullptr);
        account::showAlertAndWait(account::signupMessageKey(result));
        if (result != 0) return;
        rt::performOnMainThread(
            [weak] {
                if (auto self = std::static_pointer_cast<WebSignUpViewController>(weak.lock())) self->back();
            },
            true);
    });
}
