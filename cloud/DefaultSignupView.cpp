/*
 * A sign-up panel that binds its labels, fields and buttons from a layout resource and signs up
 * through a shared account. `load` creates the panel, stores the account and loads the layout,
 * keeping any error text. The caller must then call `initDefaultSignupView`, which fills the texts
 * and hands the fields to the sign-up form. `btnSignupAction` submits that form, and on success
 * runs the same fade-out and removal as the back button.
 */
#include "cloud/DefaultSignupView.h"

#include "cloud/AccountForms.h"
#include "cloud/AccountUi.h"
#include "cloud/DefaultView.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Make.h"

// Each outlet name must match a view name in the layout resource. Actions are registered here
// because the layout is loaded only later, in `load`.
DefaultSignupView::DefaultSignupView(const ui::Rect& frame) : ui::View(frame) {
    outlet("lbTitle", &m_lbTitle);
    outlet("lbUsername", &m_lbUsername);
    outlet("lbPassword", &m_lbPassword);
    outlet("lbConfirm", &m_lbConfirm);
    outlet("lbEmail", &m_lbEmail);
    outlet("tfUsername", &m_tfUsername);
    outlet("tfPassword", &m_tfPassword);
    outlet("tfConfirm", &m_tfConfirm);
    outlet("tfEmail", &m_tfEmail);
    outlet("btnBack", &m_btnBack);
    outlet("btnSignup", &m_btnSignup);
    action("btnBackAction:", [this](ui::View&) { btnBackAction(); });
    action("btnSignupAction:", [this](ui::View&) { btnSignupAction(); });
}

std::shared_ptr<DefaultSignupView> DefaultSignupView::load(const ui::Rect& frame,
                                                           std::shared_ptr<cloud::Account> account) {
    auto panel = ui::make<DefaultSignupView>(frame);
    panel->m_account = std::move(account);
    // The panel is returned even when loading failed; the failure text stays readable through
    // `layoutError()`.
    panel->m_layoutError = account::loadPanel(*panel, panel.get(), "DefaultSignupView");
    return panel;
}

void DefaultSignupView::initDefaultSignupView() {
    if (m_lbTitle) m_lbTitle->setText(rt::localizedString("webacc_signup"));
    if (m_btnBack) m_btnBack->setTitle(rt::localizedString("webacc_back"));
    if (m_btnSignup) m_btnSignup->setTitle(rt::localizedString("webacc_signup"));
    // This needs `shared_from_this`, so it can only run once `load` has returned the panel inside
    // a shared pointer, never from the constructor.
    form().setUp(std::dynamic_pointer_cast<DefaultSignupView>(shared_from_this()));
}

// The form is rebuilt on every call from raw pointers; the panel's own shared pointers keep those
// views alive.
account::SignupForm DefaultSignupView::form() const {
    return {m_lbUsername.get(), m_lbPassword.get(), m_lbConfirm.get(), m_lbEmail.get(),
            m_tfUsername.get(), m_tfPassword.get(), m_tfConfirm.get(), m_tfEmail.get()};
}

bool DefaultSignupView::isValidateEmail(const std::string& text) { return account::isValidateEmail(text); }

bool DefaultSignupView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void DefaultSignupView::btnBackAction() {
    // The strong capture keeps the panel alive until the completion block has taken it out of its
    // superview.
    auto self = shared_from_this();
    ui::Animation::animate(DefaultView::kFade, [self] { self->setAlpha(0); },
                           [self](bool) { self->removeFromSuperview(); });
}

void DefaultSignupView::btnSignupAction() {
    // A weak pointer, so a sign-up still in flight does not keep a closed panel alive; if the
    // panel is gone by then, nothing happens.
    std::weak_ptr<DefaultSignupView> weak = std::static_pointer_cast<DefaultSignupView>(shared_from_this());
    form().submit(m_account, *this, [weak] {
        if (auto self = weak.lock()) self->btnBackAction();
    });
}
