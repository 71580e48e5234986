/*
 * Runs the steps the login and sign-up forms share: a panel's layout is loaded into the form's
 * view, its fields are wired to a delegate, and Submit or Sign up checks the fields on the main
 * thread before handing the request to runWithProgress, so it blocks on a worker. The worker
 * reports failures through showAlertAndWait, which holds it until the alert is up, and calls the
 * form's next step only after a success. submitLogin also stores the login through the account
 * before the success is shown.
 */
#include "cloud/AccountForms.h"

#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "cloud/WebRESTData.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"

namespace account {

std::string loadPanel(ui::View& panel, ui::LayoutOwner* owner, const std::string& name) {
    panel.setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    auto result = ui::Layout::load(name, owner);
    // A failed load keeps its message even when object 0 came back, so the panel is still filled
    // and the error is still returned.
    std::string error = result.ok ? "" : result.error;
    if (auto content = result.object(0)) {
        content->setFrame(panel.bounds());
        content->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        panel.addSubview(content);
    } else if (error.empty()) {
        // The load reported success but gave no top-level object, so the caller still gets a
        // non-empty message naming the resource.
        error = name + ": no object 0";
    }
    return error;
}

void setUpFields(std::initializer_list<ui::TextField*> fields, std::initializer_list<ui::TextField*> secret,
                 const std::weak_ptr<ui::TextFieldDelegate>& delegate) {
    // Null entries are skipped; a field listed only in `secret` has its text hidden but gets no
    // delegate.
    for (auto* field : fields)
        if (field) field->setDelegate(delegate);
    for (auto* field : secret)
        if (field) field->setSecureTextEntry(true);
}

void submitLogin(const std::shared_ptr<cloud::Account>& account, ui::View& over, ui::TextField& usernameField,
                 ui::TextField& passwordField, cloud::Account::LoginForm form, std::function<void()> loggedIn) {
    usernameField.resignFirstResponder();
    passwordField.resignFirstResponder();
    const std::string username = usernameField.text();
    const std::string password = passwordField.text();
    if (username.empty() || password.empty()) {
        showAlert("alertMsg2");
        return;
    }
    if (!hasCloudService()) {
        showAlert("webacc_noService");
        return;
    }
    runWithProgress(over, "HUDMsg7", true, [account, form, username, password, loggedIn = std::move(loggedIn)] {
        std::string token;
        const int result = account->rest().loginWithUsername(username, password, &token);
        // storeLogin runs only on a successful answer; when its keychain write fails, the service
        // accepted the login but the phone stays logged out, so this message replaces the success
        // notice.
        if (result == 0 && !account->storeLogin(form, token, username, password)) {
            showAlertAndWait(cloud::Account::kKeychainFailedMessage);
            return;
        }
        if (result != 0) {
            showAlertAndWait(loginMessageKey(result));
            return;
        }
        // Logged in: said in a notice that fades; there is nothing to answer.
        showNotice(loginMessageKey(result));
        // Posted without waiting, unlike the sign-up form, so the worker returns while `loggedIn`
        // may still be queued.
        rt::dispatch_async(rt::mainQueue(), loggedIn);
    });
}

void SignupForm::setUp(const std::weak_ptr<ui::TextFieldDelegate>& delegate) const {
    auto text = [](ui::Label* l, const char* key) {
        if (l) l->setText(rt::localizedString(key));
    };
    text(username, "webacc_acc");
    text(password, "webacc_pwd");
    text(confirm, "webacc_pwd2");
    text(email, "webacc_email");
    setUpFields({tfUsername, tfPassword, tfConfirm, tfEmail}, {tfPassword, tfConfirm}, delegate);
}

void SignupForm::submit(const std::shared_ptr<cloud::Account>& account, ui::View& over,
                        std::function<void()> signedUp) const {
    for (auto* field : {tfUsername, tfPassword, tfConfirm, tfEmail}) field->resignFirstResponder();
    const std::string user = tfUsername->text(), pass = tfPassword->text(), again = tfConfirm->text(),
                      mail = tfEmail->text();
    if (auto error = signupFormError(user, pass, again, mail)) {
        showAlert(*error);
        return;
    }
    if (!hasCloudService()) {
        showAlert("webacc_noService");
        return;
    }
    runWithProgress(over, "HUDMsg7", true, [account, user, pass, mail, signedUp = std::move(signedUp)] {
        // The confirmation field is only compared on the phone and is never sent.
        const int result = account->rest().registerWithUsername(user, pass, mail, nullptr);
        if (result != 0) {
            showAlertAndWait(signupMessageKey(result));
            return;
        }
        showNotice(signupMessageKey(result));
        // true makes the worker wait until `signedUp` has run on the main thread, so the block,
        // and with it the overlay, ends only after that.
        rt::performOnMainThread(signedUp, true);
    });
}

} // namespace account
