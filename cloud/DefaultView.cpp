/*
 * A first-run chooser with two panels: a choice between cloud and local, and a cloud login. `load`
 * builds it over the whole screen, loads its layout and localises its texts through
 * `initDefaultView`. The action methods switch panels by hiding one and fading in the other. They
 * open the sign-up panel as a subview or log in. Choosing local or logging in raises `on_finished`
 * on the main queue; the close button only removes the chooser.
 */
#include "cloud/DefaultView.h"

#include "cloud/AccountForms.h"
#include "cloud/AccountUi.h"
#include "cloud/DefaultSignupView.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"

namespace {

// This shows the view at alpha 0 and animates it to 1 over `kFade` seconds. The raw pointer takes
// no ownership, so the view's owner keeps it alive through the animation.
void fadeIn(ui::View& v) {
    v.setHidden(false);
    v.setAlpha(0);
    ui::View* target = &v;
    ui::Animation::animate(DefaultView::kFade, [target] { target->setAlpha(1); });
}

} // namespace

// Outlet and action names must match the "DefaultChooseView" resource that `load` reads after
// construction.
DefaultView::DefaultView(const ui::Rect& frame) : ui::View(frame) {
    outlet("defaultView", &m_defaultView);
    outlet("cloudView", &m_cloudView);
    outlet("lbChooseTitle", &m_lbChooseTitle);
    outlet("btnCloudView", &m_btnCloudView);
    outlet("btnLocalView", &m_btnLocalView);
    outlet("lbCloudText", &m_lbCloudText);
    outlet("lbLocalText", &m_lbLocalText);
    outlet("lbCloudTitle", &m_lbCloudTitle);
    outlet("lbNoService", &m_lbNoService);
    outlet("btnBack", &m_btnBack);
    outlet("btnClose", &m_btnClose);
    outlet("tfUsername", &m_tfUsername);
    outlet("tfPassword", &m_tfPassword);
    outlet("btnSignup", &m_btnSignup);
    outlet("btnSubmit", &m_btnSubmit);
    action("btnCloudViewAction:", [this](ui::View&) { btnCloudViewAction(); });
    action("btnLocalViewAction:", [this](ui::View&) { btnLocalViewAction(); });
    action("btnSignupAction:", [this](ui::View&) { btnSignupAction(); });
    action("btnSubmitAction:", [this](ui::View&) { btnSubmitAction(); });
    action("btnBackAction:", [this](ui::View&) { btnBackAction(); });
    action("btnCloseAction:", [this](ui::View&) { btnCloseAction(); });
}

std::shared_ptr<DefaultView> DefaultView::load(std::shared_ptr<cloud::Account> account,
                                               std::function<void()> onFinished) {
    auto chooser = ui::make<DefaultView>(ui::Screen::main().bounds());
    chooser->m_account = std::move(account);
    // `initDefaultView` runs after the layout has filled the outlets; before that, every outlet is
    // null and each step would be skipped.
    chooser->m_layoutError = account::loadPanel(*chooser, chooser.get(), "DefaultChooseView");
    chooser->on_finished = std::move(onFinished);
    chooser->initDefaultView();
    return chooser;
}

void DefaultView::initDefaultView() {
    // The chooser always starts on the choice panel, with the login panel hidden.
    if (m_defaultView) m_defaultView->setHidden(false);
    if (m_cloudView) m_cloudView->setHidden(true);
    // With `fit` set, the label keeps its width and takes the height its text needs, capped by the
    // 1000-point probe height. For example, a label 280 wide whose text wraps to three lines gets
    // those three lines' height.
    auto text = [](const std::shared_ptr<ui::Label>& l, const char* key, bool fit) {
        if (!l) return;
        l->setText(rt::localizedString(key));
        if (fit) {
            ui::Rect f = l->frame();
            const ui::Size s = l->sizeThatFits({f.width(), 1000});
            l->setFrame({f.x(), f.y(), f.width(), s.height});
        }
    };
    auto title = [](const std::shared_ptr<ui::Button>& b, const char* key) {
        if (b) b->setTitle(rt::localizedString(key));
    };
    text(m_lbChooseTitle, "webacc_chooseTitle", false);
    title(m_btnCloudView, "webacc_cloudView");
    title(m_btnLocalView, "webacc_localView");
    text(m_lbCloudText, "webacc_cloudText", true);
    text(m_lbLocalText, "webacc_localText", true);
    text(m_lbCloudTitle, "webacc_cloudView", false);
    title(m_btnBack, "webacc_back");
    title(m_btnSignup, "webacc_signup");
    title(m_btnSubmit, "webacc_submit");
    title(m_btnClose, "webacc_back");
    // The first list gives the username and password fields; the second gives the password field
    // alone; the chooser itself goes along as the third argument.
    auto self = std::dynamic_pointer_cast<DefaultView>(shared_from_this());
    account::setUpFields({m_tfUsername.get(), m_tfPassword.get()}, {m_tfPassword.get()}, self);
    // The "no service" label shows only when `account::hasCloudService()` reports none.
    if (m_lbNoService) m_lbNoService->setHidden(account::hasCloudService());
}

bool DefaultView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    return true;
}

void DefaultView::btnCloudViewAction() {
    // The choice panel disappears at once, while the login panel fades in.
    if (m_defaultView) m_defaultView->setHidden(true);
    if (m_cloudView) fadeIn(*m_cloudView);
}

void DefaultView::btnBackAction() {
    if (m_cloudView) m_cloudView->setHidden(true);
    if (m_defaultView) fadeIn(*m_defaultView);
}

// `on_finished` is deferred to the main queue so the button's tap finishes before the host removes
// the chooser. The weak pointer means a chooser already destroyed gets no call.
void DefaultView::finish() {
    // The host takes the chooser away: tell it once the tap has been handled.
    std::weak_ptr<DefaultView> weak = std::static_pointer_cast<DefaultView>(shared_from_this());
    rt::dispatch_async(rt::mainQueue(), [weak] {
        auto self = weak.lock();
        if (self && self->on_finished) self->on_finished();
    });
}

void DefaultView::btnLocalViewAction() { finish(); }

// This leaves without raising `on_finished`; it is the home screen's way out, as opposed to
// `finish`.
void DefaultView::btnCloseAction() { removeFromSuperview(); }

void DefaultView::btnSignupAction() {
    // The panel covers the chooser's own bounds. It is initialised right after `load`, because its
    // setup needs the shared pointer.
    auto panel = DefaultSignupView::load(bounds(), m_account);
    panel->initDefaultSignupView();
    addSubview(panel);
    fadeIn(*panel);
}

// This dereferences both text fields without checking, so they must have come out of the layout.
// On success, `on_finished` is raised straight from the callback rather than through `finish`.
void DefaultView::btnSubmitAction() {
    std::weak_ptr<DefaultView> weak = std::static_pointer_cast<DefaultView>(shared_from_this());
    account::submitLogin(m_account, *this, *m_tfUsername, *m_tfPassword, cloud::Account::LoginForm::Chooser, [weak] {
        auto self = weak.lock();
        if (self && self->on_finished) self->on_finished();
    });
}
