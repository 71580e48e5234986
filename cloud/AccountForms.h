// The login and sign-up form parts that the first-run chooser and the cloud account screens
// share: loading a panel's layout resource, the fields' set-up, and what Submit and Sign up do
// (the checks on the phone, the request under a progress overlay, its answer as an alert, and
// the form's next step once it succeeded). Main thread.
#pragma once

#include "cloud/Account.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/TextField.h"

#include <functional>
#include <memory>
#include <string>

namespace account {

// Object 0 of the layout resource `name` (outlets bound to `owner`) laid over the whole of
// `panel`, resizing with it. What did not load, or "" when it loaded.
std::string loadPanel(ui::View& panel, ui::LayoutOwner* owner, const std::string& name);

// The text fields of a form answer to `delegate`; `secret` ones hide their text.
void setUpFields(std::initializer_list<ui::TextField*> fields, std::initializer_list<ui::TextField*> secret,
                 const std::weak_ptr<ui::TextFieldDelegate>& delegate);

// Submit of a login form: the fields leave the keyboard; an empty field or a missing cloud
// service is said at once; otherwise the login runs on a worker under a progress overlay over
// `over`, a success is stored as a login of `form`, the answer is shown, and after a success
// `loggedIn` runs on the main queue. The login is `account`'s.
void submitLogin(const std::shared_ptr<cloud::Account>& account, ui::View& over, ui::TextField& username,
                 ui::TextField& password, cloud::Account::LoginForm form, std::function<void()> loggedIn);

// The sign-up form: its labels' texts and its fields (both passwords hidden).
struct SignupForm {
    ui::Label *username = nullptr, *password = nullptr, *confirm = nullptr, *email = nullptr;
    ui::TextField *tfUsername = nullptr, *tfPassword = nullptr, *tfConfirm = nullptr, *tfEmail = nullptr;

    void setUp(const std::weak_ptr<ui::TextFieldDelegate>& delegate) const;
    // Sign up: the fields leave the keyboard; the form's checks or a missing cloud service are said
    // at once; otherwise the request runs on a worker under a progress overlay over `over`, its
    // answer is shown, and after a success `signedUp` runs on the main thread (the worker waits).
    // The request goes to `account`'s service.
    void submit(const std::shared_ptr<cloud::Account>& account, ui::View& over, std::function<void()> signedUp) const;
};

} // namespace account
