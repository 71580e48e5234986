#include "cloud/WebLoginView.h"

#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "cloud/CloudAccount.h"
#include "cloud/WebAccountViewController.h"
#include "cloud/WebRESTData.h"
#include "cloud/WebSignUpViewController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

WebLoginView::WebLoginView(const ui::Rect& frame) : ui::View(frame) {
    outlet("tfUsername", &m_tfUsername);
    outlet("tfPassword", &m_tfPassword);
    outlet("btnSignUp", &m_btnSignUp);
    outlet("btnSubmit", &m_btnSubmit);
    outlet("lbNoService", &m_lbNoService);
    action("btnSignUpAction:", [this](ui::View&) { btnSignUpAction(); });
    action("btnSubmitAction:", [this](ui::View&) { btnSubmitAction(); });
}

std::shared_ptr<WebLoginView> WebLoginView::load(const ui::Rect& frame) {
    auto panel = ui::make<WebLoginView>(frame);
    panel->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    auto result = ui::Layout::load("WebLoginView", panel.get());
    panel->m_layoutError = result.ok ? "" : result.error;
    if (auto content = result.object(0)) {
        content->setFrame(panel->bounds());
        content->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        panel->addSubview(content);
    } else if (panel->m_layoutError.empty()) {
        panel->m_layoutError = "WebLoginView: no object 0";
    }
    return panel;
}

void WebLoginView::initWebLoginView() {
    if (m_btnSignUp) m_btnSignUp->setTitle(rt::localizedString("webacc_signup"));
    if (m_btnSubmit) m_btnSubmit->setTitle(rt::localizedString("webacc_submit"));
    auto self = std::dynamic_pointer_cast<WebLoginView>(shared_from_this());
    for (auto* field : {m_tfUsername.get(), m_tfPassword.get()})
        if (field) field->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    if (m_tfPassword) m_tfPassword->setSecureTextEntry(true);
    if (m_lbNoService) m_lbNoService->setHidden(account::hasCloudService());
}

bool WebLoginView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void WebLoginView::btnSignUpAction() {
    if (!m_host || !m_host->navigationController()) return;
    auto signUp = ui::make<WebSignUpViewController>();
    signUp->setHidesBottomBarWhenPushed(true);
    m_host->navigationController()->pushViewController(signUp, true);
}

void WebLoginView::btnSubmitAction() {
    m_tfUsername->resignFirstResponder();
    m_tfPassword->resignFirstResponder();
    const std::string username = m_tfUsername->text();
    const std::string password = m_tfPassword->text();
    if (username.empty() || password.empty()) {
        account::showAlert("alertMsg2");
        return;
    }
    if (!account::hasCloudService()) {
        account::showAlert("webacc_noService");
        return;
    }
    ui::View* over = this;
    if (m_host && m_host->navigationController()) over = m_host->navigationController()->view().get();
    std::weak_ptr<ui::ViewController> host;
    if (m_host) host = m_host->weak_from_this();
    account::runWithProgress(*over, "HUDMsg7", true, [host, username, password] {
        std::string token;
        const int result = WebRESTData::loginWithUsername(username, password, &token);
        if (result == 0 &&
            !CloudAccount::storeLogin(CloudAccount::LoginForm::AccountScreen, token, username, password)) {
            account::showAlertAndWait(CloudAccount::kKeychainFailedMessage);
            return;
        }
        account::showAlertAndWait(account::loginMessageKey(result));
        if (result != 0) return;
        rt::dispatch_async(rt::mainQueue(), [host] {
            if (auto h = std::static_pointer_cast<WebAccountViewController>(host.lock())) h->switchAccInfoView();
        });
    });
}
