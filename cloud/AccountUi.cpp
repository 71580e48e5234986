/*
 * Holds the helpers the account forms share: whether a cloud service address is set, the message
 * keys for login and sign-up results, the sign-up field checks, alerts and fading notices, the
 * styled bar button, and conversion of a time of day between the local zone and UTC. Nothing here
 * keeps state, and the message functions read the service address on each call.
 */
#include "cloud/AccountUi.h"

#include "cloud/WebRESTData.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Button.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/Toast.h"

#include <algorithm>
#include <cctype>

namespace account {

bool hasCloudService() { return !WebRESTData::baseAddress().empty(); }

std::string loginMessageKey(int result) {
    if (result == 0) return "webacc_alertMsg24";
    // Checked before the failure codes, so with no service address any non-zero result says the
    // service is missing; with one set, -2 gives webacc_alertMsg20, and an unlisted code such as
    // -5 falls to the last key.
    if (!hasCloudService()) return "webacc_noService";
    if (result == -1) return "webacc_alertMsg19";
    if (result == -2) return "webacc_alertMsg20";
    return "webacc_alertMsg3";
}

std::string signupMessageKey(int result) {
    if (result == 0) return "webacc_alertMsg25";
    if (!hasCloudService()) return "webacc_noService";
    if (result == -1) return "webacc_alertMsg22";
    // No answer at all: say that the service could not be reached rather than that it refused.
    if (result == -11) return "webacc_alertMsg3";
    if (result == -3) return "webacc_signupCaptcha";
    return "webacc_alertMsg23";
}

// The pattern "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}" matched against the whole text.
// Neither part may hold "@" and the last part holds no ".", so the text splits at its one "@" and
// at the last "." after it.
bool isValidateEmail(const std::string& text) {
    const auto at = text.find('@');
    if (at == std::string::npos || at == 0) return false;
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const std::string name = text.substr(0, at), rest = text.substr(at + 1);
    if (!std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || std::string("._%+-").find(c) != std::string::npos; }))
        return false;
    const auto dot = rest.rfind('.');
    // The last dot splits the rest: "mail.example.com" gives "mail.example" and "com". A rest such
    // as ".com", or one with no dot, is refused, and a second "@" fails the domain or ending
    // check.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string domain = rest.substr(0, dot), last = rest.substr(dot + 1);
    if (!std::all_of(domain.begin(), domain.end(), [&](char c) { return alnum(c) || c == '.' || c == '-'; }))
        return false;
    return last.size() >= 2 && last.size() <= 4 &&
           std::all_of(last.begin(), last.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::string> signupFormError(const std::string& username, const std::string& password,
                                           const std::string& confirm, const std::string& email) {
    // Checks run in this order, so an empty field is reported before a mismatch, and a mismatch
    // before a bad address.
    if (username.empty() || password.empty() || confirm.empty() || email.empty()) return "alertMsg2";
    if (password != confirm) return "webacc_alertMsg21";
    if (!isValidateEmail(email)) return "webacc_alertMsg26";
    return std::nullopt;
}

std::shared_ptr<ui::AlertView> showAlert(const std::string& messageKey, std::function<void()> onButton) {
    auto alert = ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(messageKey), {},
                                     {rt::localizedString("alertOK")});
    if (onButton) alert->on_button = [onButton](ui::AlertView&, int) { onButton(); };
    alert->show();
    return alert;
}

void showAlertAndWait(const std::string& messageKey, std::function<void()> onButton) {
    // The block captures by reference, which holds only because true makes the caller wait until
    // the alert has been shown.
    rt::performOnMainThread([&] { showAlert(messageKey, onButton); }, true);
}

void showNotice(const std::string& messageKey) { ui::Toast::notice(rt::localizedString(messageKey)); }

ui::BarButtonItem barButton(const std::string& imageName, const std::string& titleKey, std::function<void()> action,
                            ui::KeyEquivalent key) {
    auto button = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    // Without an image of that name, the button gets a translucent white, rounded background
    // instead.
    if (ui::Image bg = ui::Image::named(imageName)) {
        button->setBackgroundImage(bg);
    } else {
        button->setBackgroundColor(ui::Color{1, 1, 1, 0.2});
        button->setCornerRadius(5);
    }
    button->setTitle(rt::localizedString(titleKey));
    button->setTitleFont(ui::Font{"Helvetica", 12, true});
    button->setTitleColor(ui::Color::white());
    button->setAccessibilityLabel(titleKey);
    button->setKeyEquivalent(key);
    button->addTarget([action](ui::Control&) { if (action) action(); }, ui::kTouchUpInside);
    return ui::BarButtonItem::withCustomView(button);
}

namespace {

std::optional<std::string> convertTime(const std::string& time, rt::Date now, rt::DateFormatter::Zone from,
                                       rt::DateFormatter::Zone to) {
    // The time is parsed alone first, so a malformed value answers nothing before any date is
    // added.
    if (!rt::DateFormatter("HH:mm:ss", from).parse(time)) return std::nullopt;
    // Today's date in the source zone is attached so that day's offset applies; in a zone two
    // hours ahead of UTC, "08:30:00" becomes "06:30:00". Only the time is kept, so a shift past
    // midnight loses the day change.
    const std::string day = rt::DateFormatter("yyyy-MM-dd", from).format(now);
    auto moment = rt::DateFormatter("yyyy-MM-dd HH:mm:ss", from).parse(day + " " + time);
    if (!moment) return std::nullopt;
    return rt::DateFormatter("HH:mm:ss", to).format(*moment);
}

} // namespace

std::optional<std::string> localTimeToUTC(const std::string& localTime, rt::Date now) {
    return convertTime(localTime, now, rt::DateFormatter::Zone::Local, rt::DateFormatter::Zone::UTC);
}

std::optional<std::string> utcTimeToLocal(const std::string& utcTime, rt::Date now) {
    return convertTime(utcTime, now, rt::DateFormatter::Zone::UTC, rt::DateFormatter::Zone::Local);
}

} // namespace account
