// The sign-up panel of the first-run chooser (layout resource "DefaultSignupView"), laid over the
// chooser's login panel. A successful sign-up fades it out again; no login is made.
#pragma once

#include "cloud/AccountForms.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/TextField.h"

#include <memory>
#include <string>

class DefaultSignupView : public ui::View, public ui::LayoutOwner, public ui::TextFieldDelegate {
public:
    // Signs up with `account`'s service.
    static std::shared_ptr<DefaultSignupView> load(const ui::Rect& frame, std::shared_ptr<cloud::Account> account);
    std::string className() const override { return "DefaultSignupView"; }
    const std::string& layoutError() const { return m_layoutError; }

    void initDefaultSignupView();
    // Fades out, then leaves its superview.
    void btnBackAction();
    void btnSignupAction();
    static bool isValidateEmail(const std::string& text);
    bool textFieldShouldReturn(ui::TextField& field) override;

protected:
    explicit DefaultSignupView(const ui::Rect& frame);

private:
    account::SignupForm form() const;

    std::shared_ptr<cloud::Account> m_account;
    std::string m_layoutError;
    std::shared_ptr<ui::Label> m_lbTitle, m_lbUsername, m_lbPassword, m_lbConfirm, m_lbEmail;
    std::shared_ptr<ui::TextField> m_tfUsername, m_tfPassword, m_tfConfirm, m_tfEmail;
    std::shared_ptr<ui::Button> m_btnBack, m_btnSignup;
};
