/*
 * Holds the sharing set-up as one shared object. registerApp registers empty defaults for the
 * application key, for every credential key of each service and a scheme list of "krymobile", then
 * records the service names, all under a mutex and only once. registeredSchemes reads the setting
 * anew on each call, so changing the stored list changes which URLs handleOpenURL accepts without
 * registering again. schemeOf is the single rule both use to judge a scheme.
 */
#include "platform/services/SharingService.h"

#include "platform/runtime/UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace svc {

SharingService& SharingService::shared() {
    // A function-local static is built once, even when the first calls come from several threads.
    static SharingService service;
    return service;
}

const std::vector<SharingService::Service>& SharingService::services() {
    // The order of this list is the order in which services are connected and reported.
    static const std::vector<Service> list = {
        {"Sina Weibo", {"share_sinaweibo_app_key", "share_sinaweibo_app_secret", "share_sinaweibo_redirect_uri"}},
        {"Tencent Weibo", {"share_tencentweibo_app_key", "share_tencentweibo_app_secret", "share_sinaweibo_redirect_uri"}},
        {"QZone", {"share_qzone_app_key", "share_qzone_app_secret"}},
        {"QQ", {"share_qzone_app_key"}},
        {"WeChat", {"share_wechat_app_id", "share_wechat_app_secret"}},
        {"Instapaper", {"share_instapaper_consumer_key", "share_instapaper_consumer_secret"}},
        {"YouDao Note", {"share_youdaonote_consumer_key", "share_youdaonote_consumer_secret", "share_youdaonote_redirect_uri"}},
        {"Facebook", {"share_facebook_app_key", "share_facebook_app_secret"}},
        {"Twitter", {"share_twitter_consumer_key", "share_twitter_consumer_secret", "share_twitter_redirect_uri"}},
    };
    return list;
}

void SharingService::registerApp() {
    std::lock_guard lock(m_mutex);
    // A second call returns here, leaving the defaults and the connected list as they are.
    if (m_registered)
        return;
    nlohmann::json defaults = nlohmann::json::object();
    defaults[kAppKeySetting] = "";
    defaults[kURLSchemesSetting] = nlohmann::json::array({"krymobile"});
    for (const auto& s : services())
        for (const auto& key : s.settings)
            defaults[key] = "";
    rt::UserDefaults::standard().registerDefaults(defaults);
    // Cleared before refilling, so the list always equals the service names in list order.
    m_connected.clear();
    for (const auto& s : services())
        m_connected.push_back(s.name);
    m_registered = true;
}

bool SharingService::isRegistered() const {
    std::lock_guard lock(m_mutex);
    return m_registered;
}

std::vector<std::string> SharingService::connectedServices() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

// No lock: the value comes straight from user defaults, and a missing key gives "".
std::string SharingService::setting(const std::string& key) {
    return rt::UserDefaults::standard().stringForKey(key).value_or("");
}

std::vector<std::string> SharingService::registeredSchemes() const {
    std::vector<std::string> out;
    auto list = rt::UserDefaults::standard().stringArrayForKey(kURLSchemesSetting);
    // Without a stored list no scheme is registered, so handleOpenURL refuses every URL.
    if (!list)
        return out;
    for (auto s : *list) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // Kept only when the whole entry is a valid scheme: "KryMobile" becomes "krymobile" and is
        // kept; "my app" gives "" and "a:b" gives "a", so both are dropped.
        if (!s.empty() && schemeOf(s + ":") == s)
            out.push_back(s);
    }
    return out;
}

std::string SharingService::schemeOf(const std::string& url) {
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    auto colon = url.find(':');
    // No colon, an empty scheme or a first character that is not a letter all give "": "1ab:x" and
    // ":x" both yield "".
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
        scheme += char(std::tolower(c));
    }
    return scheme;
}

bool SharingService::handleOpenURL(const std::string& url, const std::string& sourceApplication) {
    const std::string scheme = schemeOf(url);
    // A control character anywhere in the URL, such as a newline, refuses it even when its scheme
    // is registered.
    bool control = std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    auto schemes = registeredSchemes();
    if (scheme.empty() || control || std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
        // The scheme printed is "" when the URL had no valid one.
        std::fprintf(stderr, "SharingService: refused a URL of scheme \"%s\" from \"%s\"\n", scheme.c_str(),
                     sourceApplication.c_str());
        return false;
    }
    // Acceptance only returns true; nothing here opens or forwards the URL.
    return true;
}

} // namespace svc
