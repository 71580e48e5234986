/*
 * Implements the login panel. The constructor binds the layout's named outlets and button actions.
 * load() creates the panel, attaches the account and loads the layout, and initWebLoginView() must
 * follow to title the buttons and prepare the fields. Submitting hands both fields to the shared
 * login routine under a progress cover, and a completed login is passed on through on_logged_in.
 * Sign-up is only forwarded to the host.
 */
#include "cloud/WebLoginView.h"

#include "cloud/AccountForms.h"
#include "cloud/AccountUi.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

WebLoginView::WebLoginView(const ui::Rect& frame) : ui::View(frame) {
    // Outlets are filled by name when the layout loads; any that the layout lacks stay null, hence
    // the null checks later.
    outlet("tfUsername", &m_tfUsername);
    outlet("tfPassword", &m_tfPassword);
    outlet("btnSignUp", &m_btnSignUp);
    outlet("btnSubmit", &m_btnSubmit);
    outlet("lbNoService", &m_lbNoService);
    action("btnSignUpAction:", [this](ui::View&) { btnSignUpAction(); });
    action("btnSubmitAction:", [this](ui::View&) { btnSubmitAction(); });
}

std::shared_ptr<WebLoginView> WebLoginView::load(const ui::Rect& frame, std::shared_ptr<cloud::Account> account) {
    auto panel = ui::make<WebLoginView>(frame);
    panel->m_account = std::move(account);
    // A load failure is recorded rather than raised, and the panel is returned either way.
    panel->m_layoutError = account::loadPanel(*panel, panel.get(), "WebLoginView");
    return panel;
}

void WebLoginView::initWebLoginView() {
    if (m_btnSignUp) m_btnSignUp->setTitle(rt::localizedString("webacc_signup"));
    if (m_btnSubmit) m_btnSubmit->setTitle(rt::localizedString("webacc_submit"));
    // shared_from_this needs the panel to be owned by a shared_ptr, which holds when it was made
    // through load().
    auto self = std::dynamic_pointer_cast<WebLoginView>(shared_from_this());
    account::setUpFields({m_tfUsername.get(), m_tfPassword.get()}, {m_tfPassword.get()}, self);
    // The no-service label is visible only while no cloud service is configured.
    if (m_lbNoService) m_lbNoService->setHidden(account::hasCloudService());
}

bool WebLoginView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void WebLoginView::btnSignUpAction() {
    if (on_sign_up) on_sign_up();
}

void WebLoginView::btnSubmitAction() {
    // Uses the host's view when the host supplies one, otherwise this panel.
    ui::View* over = progressHost ? progressHost() : nullptr;
    if (!over) over = this;
    // Weak capture, so a reply that arrives after the panel is destroyed raises nothing.
    std::weak_ptr<WebLoginView> weak = std::static_pointer_cast<WebLoginView>(shared_from_this());
    // Both text field outlets are dereferenced here, so the layout must have provided them.
    account::submitLogin(m_account, *over, *m_tfUsername, *m_tfPassword, cloud::Account::LoginForm::AccountScreen,
                         [weak] {
        auto self = weak.lock();
        if (self && self->on_logged_in) self->on_logged_in();
    });
}
