#include "app/shell/ScreenWiring.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/ScreenDirectory.h"
#include "cloud/DefaultView.h"
#include "cloud/WebAccountViewController.h"
#include "platform/services/PushService.h"
#include "platform/services/SharingService.h"
#include "platform/ui/Make.h"
#include "playback/PlayBackViewController.h"
#include "playback/TTTimeLineView.h"
#include "sdk/device/facade/qxkry.h"

#include <mutex>

namespace app {

std::shared_ptr<FacadeEvents> sharedFacadeEvents() {
    static std::mutex mutex;
    static std::shared_ptr<FacadeEvents> events;
    std::lock_guard<std::mutex> lock(mutex);
    if (!events) events = FacadeEvents::make(qxkry::sharedInstance());
    return events;
}

void wireScreens() {
    TTTimeLineView::registerLayoutClasses();
    auto& directory = ScreenDirectory::shared();
    directory.playBack = [](const std::string&) -> ui::ViewController::Ptr {
        return ui::make<PlayBackViewController>(qxkry::sharedInstance(), sharedFacadeEvents());
    };
    directory.webAccount = []() -> ui::ViewController::Ptr { return ui::make<WebAccountViewController>(); };
    directory.defaultView = [](DefaultViewDelegate* delegate) -> std::shared_ptr<ui::View> {
        return DefaultView::load(delegate);
    };
}

AppServices platformServices() {
    AppServices services;
    services.registerForRemoteNotifications = [] {
        svc::PushService::Callbacks callbacks;
        callbacks.didRegister = [](const std::vector<uint8_t>& token) {
            if (auto* app = AppDelegate::shareAppDelegate()) app->didRegisterForRemoteNotificationsWithDeviceToken(token);
        };
        callbacks.didReceiveRemoteNotification = [](const nlohmann::json& payload) {
            if (auto* app = AppDelegate::shareAppDelegate()) app->didReceiveRemoteNotification(payload);
        };
        svc::PushService::shared().setCallbacks(std::move(callbacks));
        svc::PushService::shared().registerForRemoteNotifications();
    };
    // The sharing service keeps its keys as settings of its own.
    services.connectSharing = [](const std::string&, const std::vector<SharingCredentials>&) {
        svc::SharingService::shared().registerApp();
    };
    services.handleOpenURL = [](const std::string& url, const std::string& sourceApplication, const nlohmann::json&) {
        auto& sharing = svc::SharingService::shared();
        if (!sharing.isRegistered()) sharing.registerApp();
        return sharing.handleOpenURL(url, sourceApplication);
    };
    return services;
}

} // namespace app
