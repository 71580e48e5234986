/*
 * Runs the cloud account screen. It stacks two panels over the same bounds, an account panel and a
 * login panel, and shows one at a time by flipping their hidden flags. The panels report through
 * callbacks installed in viewDidLoad. A logout swaps to the login panel, and a login swaps to the
 * account panel and refreshes it. Sign-up and push-settings requests push a new screen that shares
 * the same account onto the navigation stack. The callbacks hold only a weak reference to the
 * controller, so the panels it owns never keep it alive.
 */
#include "cloud/WebAccountViewController.h"

#include "base/DeviceCatalogue.h"
#include "cloud/AccountUi.h"
#include "cloud/PushSettingViewController.h"
#include "cloud/WebSignUpViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"

#include <cstdlib>

WebAccountViewController::WebAccountViewController(std::shared_ptr<cloud::Account> account)
    : m_account(std::move(account)) {
    // Orientation is fixed in the constructor, so it already holds before the view loads.
    setShouldAutorotate(false);
    setSupportedOrientations(ui::kOrientationPortrait);
}

void WebAccountViewController::viewDidLoad() {
    setTitle(rt::localizedString("webacc"));
    // The panels are members of this controller and store these callbacks, so a strong capture
    // would form an ownership cycle; the weak pointer breaks it.
    std::weak_ptr<ViewController> weak = weak_from_this();
    setLeftBarButtonItem(account::barButton("navi_back.png", "back", [weak] {
        if (auto self = std::static_pointer_cast<WebAccountViewController>(weak.lock())) self->back();
    }, ui::KeyEquivalent::Escape));
    auto root = view();
    const ui::Rect frame = root->bounds();

    // Returns null once the controller is gone, which is why every callback below checks the
    // result before acting.
    auto self = [weak] { return std::static_pointer_cast<WebAccountViewController>(weak.lock()); };
    m_webAccView = WebAccInfoView::load(frame, m_account);
    m_webAccView->on_logged_out = [self] {
        if (auto s = self()) s->switchLoginView();
    };
    m_webAccView->on_push_settings = [self] {
        if (auto s = self()) s->push(ui::make<PushSettingViewController>(s->m_account));
    };
    // Initialised after its callbacks are wired, so any callback it raises already reaches this
    // controller.
    m_webAccView->initWebAccInfoView();
    root->addSubview(m_webAccView);

    m_webLoginView = WebLoginView::load(frame, m_account);
    m_webLoginView->on_logged_in = [self] {
        if (auto s = self()) s->switchAccInfoView();
    };
    m_webLoginView->on_sign_up = [self] {
        if (auto s = self()) s->push(ui::make<WebSignUpViewController>(s->m_account));
    };
    // Progress covers the navigation controller's view, bar included. When there is no navigation
    // controller it answers null, and the login panel then falls back to covering itself.
    m_webLoginView->progressHost = [self]() -> ui::View* {
        auto s = self();
        return s && s->navigationController() ? s->navigationController()->view().get() : nullptr;
    };
    m_webLoginView->initWebLoginView();
    root->addSubview(m_webLoginView);

    // The stored login state is text read with atoi, so only a value reading as 1 (e.g. "1") shows
    // the account panel. Empty or non-numeric text gives 0 and shows the login panel.
    const bool loggedIn = std::atoi(cloud::catalogueOf(m_account)->appInfo().p2p_loginState.c_str()) == 1;
    m_webAccView->setHidden(!loggedIn);
    m_webLoginView->setHidden(loggedIn);
}

void WebAccountViewController::switchLoginView() {
    // Touching the view first makes sure viewDidLoad has created both panels, in case this is
    // called before the screen is shown.
    view();
    m_webAccView->setHidden(true);
    m_webLoginView->setHidden(false);
}

void WebAccountViewController::switchAccInfoView() {
    view();
    m_webAccView->setHidden(false);
    m_webLoginView->setHidden(true);
    // Re-initialised after it becomes visible so it picks up the user name stored by the login
    // that just finished.
    m_webAccView->initWebAccInfoView();
}

void WebAccountViewController::push(const ui::ViewController::Ptr& screen) {
    auto* nav = navigationController();
    // Without a navigation controller the new screen is dropped and nothing is shown.
    if (!nav) return;
    screen->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(screen, true);
}

bool WebAccountViewController::back() {
    if (auto* nav = navigationController()) nav->popViewController(true);
    // Reports the back request as handled even when there is no navigation controller to pop.
    return true;
}

// Concatenates the two panels' messages, so an empty result means both layouts loaded.
std::string WebAccountViewController::panelsLayoutError() const {
    std::string error;
    if (m_webAccView) error += m_webAccView->layoutError();
    if (m_webLoginView) error += m_webLoginView->layoutError();
    return error;
}
