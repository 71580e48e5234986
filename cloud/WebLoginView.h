// The login panel of the cloud account screen (layout resource "WebLoginView"): user name and
// password, a sign-up button (on_sign_up: the host opens the sign-up screen) and a submit button
// that logs in. A successful login is stored (the home tab switches to the cloud list) and raises
// on_logged_in (the host shows its account panel). When no cloud service is set the panel says so.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/TextField.h"

#include <functional>
#include <memory>
#include <string>

namespace cloud {
class Account;
}

class WebLoginView : public ui::View, public ui::LayoutOwner, public ui::TextFieldDelegate {
public:
    // Object 0 of "WebLoginView" inside a panel of `frame`; layoutError() says what did not load.
    // The login is `account`'s.
    static std::shared_ptr<WebLoginView> load(const ui::Rect& frame, std::shared_ptr<cloud::Account> account);
    std::string className() const override { return "WebLoginView"; }
    const std::string& layoutError() const { return m_layoutError; }

    void initWebLoginView();
    void btnSignUpAction();
    void btnSubmitAction();
    bool textFieldShouldReturn(ui::TextField& field) override;

    // Required (set by the host): a login succeeded and was stored; raised on the main thread.
    std::function<void()> on_logged_in;
    // Required (set by the host): the sign-up button was pressed.
    std::function<void()> on_sign_up;
    // Question (optional; default: this panel): the view the login's progress covers.
    std::function<ui::View*()> progressHost;

    ui::TextField* tfUsername() const { return m_tfUsername.get(); }
    ui::TextField* tfPassword() const { return m_tfPassword.get(); }

protected:
    explicit WebLoginView(const ui::Rect& frame);

private:
    std::shared_ptr<cloud::Account> m_account;
    std::string m_layoutError;
    std::shared_ptr<ui::TextField> m_tfUsername, m_tfPassword;
    std::shared_ptr<ui::Button> m_btnSignUp, m_btnSubmit;
    std::shared_ptr<ui::Label> m_lbNoService;
};
