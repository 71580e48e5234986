// The first-run chooser (layout resource "DefaultChooseView"): a choice panel (cloud view or
// local view) and a cloud login panel that can open the sign-up panel over itself. Choosing the
// local view, or logging in, raises on_finished; the host removes the chooser.
//
// Hosts: the shell at first launch (ScreenDirectory::defaultView = DefaultView::load) and the
// home screen, which opens it at its login panel (btnCloudViewAction) with btnBack hidden and
// btnClose shown.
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

class DefaultView : public ui::View, public ui::LayoutOwner, public ui::TextFieldDelegate {
public:
    // Object 0 of "DefaultChooseView" over the whole screen, on_finished set, sent initDefaultView;
    // its login and sign-up are `account`'s.
    static std::shared_ptr<DefaultView> load(std::shared_ptr<cloud::Account> account, std::function<void()> onFinished);
    std::string className() const override { return "DefaultView"; }
    const std::string& layoutError() const { return m_layoutError; }

    void initDefaultView();
    void btnCloudViewAction();
    void btnLocalViewAction();
    void btnSignupAction();
    void btnSubmitAction();
    void btnBackAction();
    void btnCloseAction();
    bool textFieldShouldReturn(ui::TextField& field) override;

    // Required (set by the host, through load): the user chose the local view or logged in; the
    // host takes the chooser away. Raised on the main queue after the tap has been handled.
    std::function<void()> on_finished;

    ui::View* defaultView() const { return m_defaultView.get(); }
    ui::View* cloudView() const { return m_cloudView.get(); }
    ui::Button* btnBack() const { return m_btnBack.get(); }
    ui::Button* btnClose() const { return m_btnClose.get(); }
    ui::TextField* tfUsername() const { return m_tfUsername.get(); }
    ui::TextField* tfPassword() const { return m_tfPassword.get(); }

    static constexpr double kFade = 0.4;

protected:
    explicit DefaultView(const ui::Rect& frame);

private:
    void finish();

    std::shared_ptr<cloud::Account> m_account;
    std::string m_layoutError;
    std::shared_ptr<ui::View> m_defaultView, m_cloudView;
    std::shared_ptr<ui::Label> m_lbChooseTitle, m_lbCloudText, m_lbLocalText, m_lbCloudTitle, m_lbNoService;
    std::shared_ptr<ui::Button> m_btnCloudView, m_btnLocalView, m_btnBack, m_btnClose, m_btnSignup, m_btnSubmit;
    std::shared_ptr<ui::TextField> m_tfUsername, m_tfPassword;
};
