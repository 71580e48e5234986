// The sign-up screen of the cloud account (layout resource "WebSignUpViewController"): user name,
// password twice and e-mail address, checked on the phone before the request. A successful
// sign-up returns to the account screen's login panel without logging in. Portrait only.
#pragma once

#include "cloud/AccountForms.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>

class WebSignUpViewController : public ui::ViewController, public ui::TextFieldDelegate {
public:
    void btnSignUpAction();
    bool back();
    bool textFieldShouldReturn(ui::TextField& field) override;

protected:
    // Signs up with `account`'s service.
    explicit WebSignUpViewController(std::shared_ptr<cloud::Account> account);
    void viewDidLoad() override;

private:
    account::SignupForm form() const;

    std::shared_ptr<cloud::Account> m_account;
    std::shared_ptr<ui::Label> m_lbUsername, m_lbPassword, m_lbConfirm, m_lbEmail, m_lbNoService;
    std::shared_ptr<ui::TextField> m_tfUsername, m_tfPassword, m_tfConfirm, m_tfEmail;
    std::shared_ptr<ui::Button> m_btnSignUp;
};
