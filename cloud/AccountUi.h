// What the account screens share: whether a cloud service is set, the message of each login and
// sign-up result, the e-mail test and the checks of the sign-up forms, alerts shown from a worker,
// notices,
// the 48 x 30 bar buttons, and the do-not-disturb window's conversion between local time and UTC.
#pragma once

#include "platform/runtime/DateFormatter.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/BarButtonItem.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace account {

// Whether a cloud service address is set (WebRESTData's base address). Without one every request
// fails at once and the screens say so with "webacc_noService".
bool hasCloudService();

// The message key of a login result on the account screen or the chooser.
std::string loginMessageKey(int result);
// The message key of a sign-up result.
std::string signupMessageKey(int result);

// The whole text is an e-mail address: name part, "@", domain, "." and two to four letters.
bool isValidateEmail(const std::string& text);
// The first failing check of a sign-up form, in the form's order; nothing when all pass.
std::optional<std::string> signupFormError(const std::string& username, const std::string& password,
                                           const std::string& confirm, const std::string& email);

// An alert titled "alertTitle" with the text of `messageKey` and the button "alertOK"; `onButton`
// runs on the main thread when it is closed. Main thread.
std::shared_ptr<ui::AlertView> showAlert(const std::string& messageKey, std::function<void()> onButton = {});
// The same from a worker thread: returns once the alert is on screen.
void showAlertAndWait(const std::string& messageKey, std::function<void()> onButton = {});
// Something done that needs no answer: the text of `messageKey` in a notice over the window that
// fades by itself (ui::Toast::notice). Any thread.
void showNotice(const std::string& messageKey);

// A bar button of 48 x 30 points with a background picture and a title key in bold Helvetica 12,
// pressed by `key` too (Escape for a back button, Return for Save).
ui::BarButtonItem barButton(const std::string& imageName, const std::string& titleKey, std::function<void()> action,
                            ui::KeyEquivalent key = ui::KeyEquivalent::None);

// A form screen's bar: "back" on the left (Escape too) and "save" on the right (Return too), each
// calling that member of `screen` while the screen lives.
template <class Screen, class Back, class Save>
void setBackAndSaveButtons(Screen& screen, Back back, Save save) {
    std::weak_ptr<ui::ViewController> weak = screen.weak_from_this();
    auto call = [weak](auto member) {
        return [weak, member] {
            if (auto s = std::static_pointer_cast<Screen>(weak.lock())) std::invoke(member, *s);
        };
    };
    screen.setLeftBarButtonItem(barButton("navi_back.png", "back", call(back), ui::KeyEquivalent::Escape));
    screen.setRightBarButtonItem(barButton("navi_btn.png", "save", call(save), ui::KeyEquivalent::Return));
}

// The do-not-disturb window travels to the cloud in UTC "HH:mm:ss". Both directions use the
// offset of the zone on the day of `now` (the window applies to today, so daylight saving time
// counts). Nothing when the text is not "HH:mm:ss".
std::optional<std::string> localTimeToUTC(const std::string& localTime, rt::Date now);
std::optional<std::string> utcTimeToLocal(const std::string& utcTime, rt::Date now);

} // namespace account
