/*
 * Implements the sign-up screen, loaded from the layout resource named in its constructor. Outlets
 * bind the labels, the four text fields and the button. viewDidLoad titles the screen, installs a
 * back button and sets up the form. The form is an account::SignupForm value rebuilt from the
 * outlets on each use. Submitting it with the account puts progress over the navigation view when
 * there is one, and the callback passed with it pops this screen.
 */
#include "cloud/WebSignUpViewController.h"

#include "cloud/AccountForms.h"
#include "cloud/AccountUi.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/kit/NavigationController.h"

WebSignUpViewController::WebSignUpViewController(std::shared_ptr<cloud::Account> account)
    : ui::ViewController("WebSignUpViewController"), m_account(std::move(account)) {
    // Outlets the layout lacks stay null, so the button and the no-service label are checked
    // before use.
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
    // Weak capture, so the back button's callback does nothing once the screen is gone.
    std::weak_ptr<ViewController> weak = weak_from_this();
    setLeftBarButtonItem(account::barButton("navi_back.png", "back", [weak] {
        if (auto self = std::static_pointer_cast<WebSignUpViewController>(weak.lock())) self->back();
    }, ui::KeyEquivalent::Escape));
    if (m_btnSignUp) m_btnSignUp->setTitle(rt::localizedString("webacc_signup"));
    // The no-service label is visible only while no cloud service is configured.
    if (m_lbNoService) m_lbNoService->setHidden(account::hasCloudService());
    // shared_from_this needs this controller to be owned by a shared_ptr.
    form().setUp(std::dynamic_pointer_cast<WebSignUpViewController>(shared_from_this()));
}

bool WebSignUpViewController::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

bool WebSignUpViewController::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
    // Reports the back request as handled even without a navigation controller.
    return true;
}

account::SignupForm WebSignUpViewController::form() const {
    // The form borrows raw pointers from the outlets, so it is rebuilt on each call instead of
    // being stored beyond this controller's life.
    return {m_lbUsername.get(), m_lbPassword.get(), m_lbConfirm.get(), m_lbEmail.get(),
            m_tfUsername.get(), m_tfPassword.get(), m_tfConfirm.get(), m_tfEmail.get()};
}

void WebSignUpViewController::btnSignUpAction() {
    // Progress covers the navigation controller's view when present, otherwise this screen's view.
    ui::View* over = view().get();
    if (auto* nav = navigationController()) over = nav->view().get();
    // Weak capture, so a submission that finishes after the screen is gone pops nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    form().submit(m_account, *over, [weak] {
        if (auto self = std::static_pointer_cast<WebSignUpViewController>(weak.lock())) self->back();
    });
}
