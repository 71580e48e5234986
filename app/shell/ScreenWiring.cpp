/*
 * Fills the process-wide live services and ScreenDirectory with makers of the real screens, and
 * builds the shell's push and sharing hooks. Every screen that needs the device facade gets the
 * same facade and the same sharedFacadeEvents adapter. Some makers are assigned twice: the later
 * lambda captures the earlier maker and wraps it, so the order of the assignments inside
 * wireScreens matters. wireScreens has to run before the directory's makers are used.
 */
#include "app/shell/ScreenWiring.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/ScreenDirectory.h"
#include "cloud/DefaultView.h"
#include "cloud/EventCenterViewController.h"
#include "cloud/EventShare.h"
#include "cloud/PushSettingViewController.h"
#include "liveview/LiveServices.h"
#include "liveview/Player4View.h"
#include "liveview/Player9View.h"
#include "liveview/PlaySound.h"
#include "liveview/RealPlayerViewController.h"
#include "liveview/RemoteView.h"
#include "liveview/ZeroChannelView.h"
#include "platform/audio/OpenALPlayer.h"
#include "platform/audio/SystemSound.h"
#include "cloud/WebAccountViewController.h"
#include "devices/HomeViewController.h"
#include "devices/DeviceSettingViewController.h"
#include "devices/HomePages.h"
#include "liveview/AddChannelViewController.h"
#include "platform/services/PushService.h"
#include "platform/services/ShareSheet.h"
#include "platform/services/SharingService.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"
#include "playback/BackLineViewController.h"
#include "playback/PlayBackViewController.h"
#include "playback/medialib/MediaLibViewController.h"
#include "playback/TTTimeLineView.h"
#include "sdk/device/facade/qxkry.h"

#include <mutex>

namespace app {

namespace {

// The players' sound output on OpenAL.
class OpenALOutput : public live::AudioOutput {
public:
    // Each call is forwarded to the one OpenALPlayer this output owns, so each output made by
    // makeAudioOutput has a player of its own.
    bool initOpenAL(int format, int sampleRate) override { return m_player.initOpenAL(format, sampleRate); }
    void openAudioFromQueue(const uint8_t* data, size_t length) override { m_player.openAudioFromQueue(data, length); }
    void cleanUpOpenAL() override { m_player.cleanUpOpenAL(); }

private:
    audio::OpenALPlayer m_player;
};

class SystemAlarmSound : public live::AlarmSound {
public:
    void play() override {
        if (m_sound) m_sound->play();
    }

private:
    // The sound is looked up once, when the object is made; play() then does nothing if the lookup
    // gave no sound.
    std::shared_ptr<audio::SystemSound> m_sound = audio::SystemSound::named("alarm.wav");
};

} // namespace

std::shared_ptr<FacadeEvents> sharedFacadeEvents() {
    // The mutex makes concurrent first calls create the adapter, and with it the facade, exactly
    // once; every later call returns that same pointer.
    static std::mutex mutex;
    static std::shared_ptr<FacadeEvents> events;
    std::lock_guard<std::mutex> lock(mutex);
    if (!events) events = FacadeEvents::make(qxkry::sharedInstance());
    return events;
}

void wireScreens() {
    // Layout classes are registered before any screen that loads such layouts can be made.
    TTTimeLineView::registerLayoutClasses();
    Player4View::registerClasses();
    auto& live = live::Services::shared();
    // Live-view players use the same facade instance and event adapter as every other screen.
    live.sdk = qxkry::sharedInstance();
    live.events = sharedFacadeEvents();
    live.makeAudioOutput = [] { return std::make_unique<OpenALOutput>(); };
    live.makeAlarmSound = [] { return std::make_unique<SystemAlarmSound>(); };
    auto& directory = ScreenDirectory::shared();
    directory.home = []() -> ui::ViewController::Ptr { return ui::make<HomeViewController>(); };
    // The base maker ignores the layout name; the wrapper below keeps this maker and calls it.
    directory.playBack = [](const std::string&) -> ui::ViewController::Ptr {
        return ui::make<PlayBackViewController>(qxkry::sharedInstance(), sharedFacadeEvents());
    };
    // Timeline playback: a row of the record search opens it; its new-search button makes
    // another record search with the same maker.
    directory.playBack = [make = directory.playBack](const std::string& layout) -> ui::ViewController::Ptr {
        auto vc = make(layout);
        if (auto search = std::dynamic_pointer_cast<PlayBackViewController>(vc)) {
            // The new-search maker reads ScreenDirectory at call time, so it gets the wrapped
            // maker and each later search is hooked in the same way. It yields null if playBack
            // has been cleared.
            BackLineViewController::openFromSearch(search, qxkry::sharedInstance(), sharedFacadeEvents(), [layout] {
                auto& d = ScreenDirectory::shared();
                return d.playBack ? d.playBack(layout) : nullptr;
            });
        }
        // A screen that is not a PlayBackViewController is returned unhooked.
        return vc;
    };
    directory.eventCenter = []() -> ui::ViewController::Ptr {
        auto centre = ui::make<EventCenterViewController>();
        centre->on_setting = [](EventCenterViewController& screen) {
            auto settings = ui::make<PushSettingViewController>();
            settings->setHidesBottomBarWhenPushed(true);
            // The settings screen is pushed only when the event centre sits in a navigation
            // controller; otherwise the tap does nothing.
            if (auto nav = screen.navigationController()) nav->pushViewController(settings, true);
        };
        return centre;
    };
    // The share content is mapped field by field onto the share sheet. The sheet's state reaches
    // the caller as an int, and an empty completion is skipped.
    EventShare::setPresenter([](ui::View& over, EventShareContent c, EventShare::Completion done) {
        svc::ShareSheet::show(over, {c.text, c.defaultContent, c.image, c.title, c.url, c.description, c.mediaType},
                              [done](svc::ShareState state, const std::string&) {
                                  if (done) done(int(state));
                              });
    });
    // Live-view screen: Home's Play opens it with the ticked channels; the players' alarm sound.
    Player9View::registerClasses();
    // This replaces the maker set a few lines above, so players' alarms come from PlaySound with
    // the same file name.
    live.makeAlarmSound = []() -> std::unique_ptr<live::AlarmSound> {
        return PlaySound::initForPlayingSoundEffectWith("alarm.wav");
    };
    HomeViewController::setLiveViewFactory(
        [](const HomeViewController::CartList& carts, bool isOnline) -> std::shared_ptr<ui::ViewController> {
            return RealPlayerViewController::initWithDeviceCartArray(carts, isOnline);
        });
    directory.webAccount = []() -> ui::ViewController::Ptr { return ui::make<WebAccountViewController>(); };
    // The media library (More, first row): local recordings and the snapshot gallery.
    directory.mediaLibrary = []() -> ui::ViewController::Ptr { return ui::make<MediaLibViewController>(); };
    directory.defaultView = [](DefaultViewDelegate* delegate) -> std::shared_ptr<ui::View> {
        // DefaultView::load does the loading; the shell passes its delegate in.
        return DefaultView::load(delegate);
    };

    // Device management: the device settings screen, the add-channel screen, and the history and
    // favourites pages of the Home tab.
    directory.deviceSettings = [](const DeviceInfo& device, bool) -> ui::ViewController::Ptr {
        // The second parameter of the maker is ignored. The screen hides the tab bar when it is
        // pushed.
        auto screen = ui::make<DeviceSettingViewController>(qxkry::sharedInstance(), sharedFacadeEvents());
        screen->setDevInfo(device);
        screen->setHidesBottomBarWhenPushed(true);
        return screen;
    };
    directory.addChannel = [](const ScreenDirectory::CartList& playing,
                              ScreenDirectory::ReloadPlayView reloadPlayView) -> ui::ViewController::Ptr {
        // The playing channels and the reload callback go straight to the add-channel screen; the
        // callback is moved, not copied.
        return AddChannelViewController::make(playing, std::move(reloadPlayView));
    };
    // This wraps the home maker set earlier. If that maker is empty the screen is null;
    // dynamic_pointer_cast also gives null when the screen is not a HomeViewController.
    directory.home = [makeHome = directory.home]() -> ui::ViewController::Ptr {
        auto screen = makeHome ? makeHome() : nullptr;
        installHomePages(std::dynamic_pointer_cast<HomeViewController>(screen));
        return screen;
    };

    // Live view II: the zero-channel mosaic and the remote keypad of the device options menu.
    directory.zeroChannel = [](const DeviceInfo& device, bool isCloudList) -> ui::ViewController::Ptr {
        // Both this maker and the keypad maker below pass the device and the cloud-list flag
        // through unchanged.
        return ZeroViewController::make(device, isCloudList);
    };
    directory.remoteKeypad = [](const DeviceInfo& device, bool isCloudList) -> ui::ViewController::Ptr {
        return RemoteViewController::make(device, isCloudList);
    };
}

// Each service is a lambda the shell calls later; nothing is registered until
// registerForRemoteNotifications runs.
AppServices platformServices() {
    AppServices services;
    services.registerForRemoteNotifications = [] {
        svc::PushService::Callbacks callbacks;
        callbacks.didRegister = [](const std::vector<uint8_t>& token) {
            // Pushes and tokens are dropped when there is no application delegate at the time they
            // arrive.
            if (auto* app = AppDelegate::shareAppDelegate()) app->didRegisterForRemoteNotificationsWithDeviceToken(token);
        };
        callbacks.didReceiveRemoteNotification = [](const nlohmann::json& payload) {
            if (auto* app = AppDelegate::shareAppDelegate()) app->didReceiveRemoteNotification(payload);
        };
        // The callbacks are installed before registration starts, so a token that comes back is
        // not missed.
        svc::PushService::shared().setCallbacks(std::move(callbacks));
        svc::PushService::shared().registerForRemoteNotifications();
    };
    // The sharing service keeps its keys as settings of its own.
    services.connectSharing = [](const std::string&, const std::vector<SharingCredentials>&) {
        // The key and the credentials passed in are ignored; registerApp alone sets the service
        // up.
        svc::SharingService::shared().registerApp();
    };
    services.handleOpenURL = [](const std::string& url, const std::string& sourceApplication, const nlohmann::json&) {
        auto& sharing = svc::SharingService::shared();
        // An opened URL registers the sharing service first when the shell has not yet done so.
        if (!sharing.isRegistered()) sharing.registerApp();
        return sharing.handleOpenURL(url, sourceApplication);
    };
    return services;
}

} // namespace app
