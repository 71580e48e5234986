// The cloud account screen, opened from the More tab: the login panel while logged out, the
// account panel while logged in (chosen by the stored login state when the screen loads). Portrait
// only. Made with ui::make<WebAccountViewController>(account) and pushed with the bottom bar hidden;
// its panels and the screens it opens are handed the same account.
#pragma once

#include "cloud/WebAccInfoView.h"
#include "cloud/WebLoginView.h"
#include "platform/ui/kit/ViewController.h"

#include <memory>

class WebAccountViewController : public ui::ViewController {
public:
    // Shows the login panel (after a logout).
    void switchLoginView();
    // Shows the account panel with the stored user name (after a login).
    void switchAccInfoView();
    // Pops the screen.
    bool back();

    std::shared_ptr<WebLoginView> webLoginView() const { return m_webLoginView; }
    std::shared_ptr<WebAccInfoView> webAccView() const { return m_webAccView; }
    // What did not load of the two panels' layout resources ("" when both loaded).
    std::string panelsLayoutError() const;

protected:
    explicit WebAccountViewController(std::shared_ptr<cloud::Account> account);
    void viewDidLoad() override;

private:
    // Opens a screen of the account (sign-up, push settings) over this one, the bottom bar hidden.
    void push(const ui::ViewController::Ptr& screen);

    std::shared_ptr<cloud::Account> m_account;
    std::shared_ptr<WebLoginView> m_webLoginView;
    std::shared_ptr<WebAccInfoView> m_webAccView;
};
