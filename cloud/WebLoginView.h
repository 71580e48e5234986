// The login panel of the cloud account screen (layout resource "WebLoginView"): user name and
// password, a sign-up button that opens the sign-up screen and a submit button that logs in. A
// successful login is stored (the home tab switches to the cloud list) and the hosting screen
// shows its account panel. When no cloud service is set the panel says so.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/TextField.h"

#include <memory>
#include <string>

class WebAccountViewController;

class WebLoginView : public ui::View, public ui::LayoutOwner, public ui::TextFieldDelegate {
public:
    // Object 0 of "WebLoginView" inside a panel of `frame`; layoutError() says what did not load.
    static std::shared_ptr<WebLoginView> load(const ui::Rect& frame);
    std::string className() const override { return "WebLoginView"; }
    const std::string& layoutError() const { return m_layoutError; }

    void initWebLoginView();
    void btnSignUpAction();
    void btnSubmitAction();
    bool textFieldShouldReturn(ui::TextField& field) override;

    void setWebAccountViewController(WebAccountViewController* vc) { m_host = vc; }
    WebAccountViewController* webAccountViewController() const { return m_host; }
    ui::TextField* tfUsername() const { return m_tfUsername.get(); }
    ui::TextField* tfPassword() const { return m_tfPassword.get(); }

protected:
    explicit WebLoginView(const ui::Rect& frame);

private:
    WebAccountViewController* m_host = nullptr;
    std::string m_layoutError;
    std::shared_ptr<ui::TextField> m_tfUsername, m_tfPassword;
    std::shared_ptr<ui::Button> m_btnSignUp, m_btnSubmit;
    std::shared_ptr<ui::Label> m_lbNoService;
};
