#include "cloud/DefaultSignupView.h"

#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "cloud/DefaultView.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Make.h"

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

std::shared_ptr<DefaultSignupView> DefaultSignupView::load(const ui::Rect& frame) {
    auto panel = ui::make<DefaultSignupView>(frame);
    panel->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    auto result = ui::Layout::load("DefaultSignupView", panel.get());
    panel->m_layoutError = result.ok ? "" : result.error;
    if (auto content = result.object(0)) {
        content->setFrame(panel->bounds());
        content->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        panel->addSubview(content);
    } else if (panel->m_layoutError.empty()) {
        panel->m_layoutError = "DefaultSignupView: no object 0";
    }
    return panel;
}

void DefaultSignupView::initDefaultSignupView() {
    auto text = [](const std::shared_ptr<ui::Label>& l, const char* key) {
        if (l) l->setText(rt::localizedString(key));
    };
    text(m_lbTitle, "webacc_signup");
    text(m_lbUsername, "webacc_acc");
    text(m_lbPassword, "webacc_pwd");
    text(m_lbConfirm, "webacc_pwd2");
    text(m_lbEmail, "webacc_email");
    if (m_btnBack) m_btnBack->setTitle(rt::localizedString("webacc_back"));
    if (m_btnSignup) m_btnSignup->setTitle(rt::localizedString("webacc_signup"));
    auto self = std::dynamic_pointer_cast<DefaultSignupView>(shared_from_this());
    for (auto* field : {m_tfUsername.get(), m_tfPassword.get(), m_tfConfirm.get(), m_tfEmail.get()})
        if (field) field->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    if (m_tfPassword) m_tfPassword->setSecureTextEntry(true);
    if (m_tfConfirm) m_tfConfirm->setSecureTextEntry(true);
}

bool DefaultSignupView::isValidateEmail(const std::string& text) { return account::isValidateEmail(text); }

bool DefaultSignupView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void DefaultSignupView::btnBackAction() {
    auto self = shared_from_this();
    ui::Animation::animate(DefaultView::kFade, [self] { self->setAlpha(0); },
                           [self](bool) { self->removeFromSuperview(); });
}

void DefaultSignupView::btnSignupAction() {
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
    std::weak_ptr<DefaultSignupView> weak = std::static_pointer_cast<DefaultSignupView>(shared_from_this());
    account::runWithProgress(*this, "HUDMsg7", true, [weak, username, password, email] {
        const int result = WebRESTData::registerWithUsername(username, password, email, nullptr);
        account::showAlertAndWait(account::signupMessageKey(result));
        if (result != 0) return;
        rt::performOnMainThread(
            [weak] {
                if (auto self = weak.lock()) self->btnBackAction();
            },
            true);
    });
}
