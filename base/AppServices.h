// What the shell needs of platform services that live outside it (push service, sharing, the
// application badge): small functions the program wires at start-up. Every member may be empty;
// the shell then does without (no push token, no sharing).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct SharingCredentials {
    std::string service; // "sinaweibo", "wechat", ...
    std::map<std::string, std::string> values;
};

struct AppServices {
    // Asks the push service for a token and for pushes (badge, sound, alert). The service answers
    // on the main thread with AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken and
    // AppDelegate::didReceiveRemoteNotification.
    std::function<void()> registerForRemoteNotifications;
    // The application icon's badge number.
    std::function<void(int)> setApplicationIconBadgeNumber;
    // Registers the application and its sharing services with the sharing service.
    std::function<void(const std::string& appKey, const std::vector<SharingCredentials>& services)> connectSharing;
    // Hands a URL back to the sharing service; its answer.
    std::function<bool(const std::string& url, const std::string& sourceApplication, const nlohmann::json& annotation)>
        handleOpenURL;
};
