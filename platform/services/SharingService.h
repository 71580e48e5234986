// The social-sharing service's set-up: the application key and the nine services the application
// connects at launch, each with its credentials, kept as user-defaults settings (empty by default:
// the desktop stand-in contacts no sharing vendor, and no default points at a public host), and
// the URL hand-back, which accepts only URLs of the schemes the application registered.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace svc {

class SharingService {
public:
    struct Service {
        std::string name;                  // "Sina Weibo", ...
        std::vector<std::string> settings; // user-defaults keys of its credentials
    };

    // The application key's setting and the default URL scheme list's setting.
    static constexpr const char* kAppKeySetting = "share_app_key";
    static constexpr const char* kURLSchemesSetting = "share_url_schemes";

    static SharingService& shared();

    // Registers the settings' defaults (every credential empty, the schemes ["krymobile"]) and
    // connects the services, in launch order. Calling it again changes nothing.
    void registerApp();
    bool isRegistered() const;
    // The nine services in the order they are connected.
    static const std::vector<Service>& services();
    std::vector<std::string> connectedServices() const;
    // A credential by setting key ("" when unset).
    static std::string setting(const std::string& key);

    // The URL schemes the application registered (the setting, in lower case).
    std::vector<std::string> registeredSchemes() const;
    // Hands a URL back to the sharing service: true only for a well-formed URL of a registered
    // scheme; anything else is refused and logged.
    bool handleOpenURL(const std::string& url, const std::string& sourceApplication = "");
    // The scheme of a URL (lower case), or "" when the text does not start with a valid scheme.
    static std::string schemeOf(const std::string& url);

private:
    mutable std::mutex m_mutex;
    bool m_registered = false;
    std::vector<std::string> m_connected;
};

} // namespace svc
