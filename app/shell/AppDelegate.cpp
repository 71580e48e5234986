#include "app/shell/AppDelegate.h"
#include "platform/ui/Make.h"

#include "app/passcode/VqPasscodeLock.h"
#include "app/passcode/VqPasscodeViewController.h"
#include "app/settings/MoreViewController.h"
#include "base/AppSettings.h"
#include "base/BackgroundExit.h"
#include "base/Common.h"
#include "base/DeviceCatalogue.h"
#include "app/shell/DatabaseTemplates.h"
#include "app/shell/FirstRunChooser.h"
#include "base/PlaceholderScreen.h"
#include "base/ScreenDirectory.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "cloud/Account.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/DeviceFacts.h"
#include "platform/runtime/ConcurrentQueue.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Application.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

AppDelegate* g_delegate = nullptr;

// How long the exit lets the facade work in flight end before the process goes.
constexpr auto kExitWait = std::chrono::seconds(3);

void defaultExit(int status) {
    rt::UserDefaults::standard().synchronize();
    std::fflush(nullptr);
    std::_Exit(status);
}

// The database files, in the order they are copied.
struct DatabaseFile {
    const char* name;      // file in Documents and template resource name
    bool alwaysFresh;      // removed and copied at every launch
    bool thumbnailsFirst;  // when missing, the thumbnail folder is deleted before the copy
};
constexpr DatabaseFile kDatabases[] = {
    {"Kavo1.2", false, false},         {"Kavo_favorites1.0", false, true}, {"AppInfo1.1", false, false},
    {"Kavo_setting1.0", false, false}, {"Kavo_history1.0", false, false},  {"Kavo_P2PDeviceInfo", true, false},
};

struct TabSpec {
    const char* titleKey;
    const char* image;
    const char* selectedImage;
};
constexpr TabSpec kTabs[] = {
    {"tab_home", "home_home_default", "home_home_selected"},
    {"tab_playback", "home_playback_default", "home_playback_selected"},
    {"tab_event", "home_event_default", "home_event_selected"},
    {"tab_more", "home_more_default", "home_more_selected"},
};

} // namespace

AppDelegate::AppDelegate(Options options) : m_options(std::move(options)) {
    m_window = m_options.window ? m_options.window : ui::make<ui::Window>(ui::Screen::main());
    // A desktop window has the desktop's own panels: no phone status bar over the screens. The
    // screens keep their geometry; what lay under the bar (the navigation bar's top) shows.
    m_window->setShowsStatusBar(false);
    if (!m_options.exitProcess) m_options.exitProcess = defaultExit;
    g_delegate = this;
}

AppDelegate::~AppDelegate() {
    if (auto passcode = m_passcode.lock()) passcode->on_entered_correctly = nullptr;
    removeObservers();
    if (g_delegate == this) g_delegate = nullptr;
}

AppDelegate* AppDelegate::shareAppDelegate() {
    return g_delegate;
}

// ---- Start-up ----

bool AppDelegate::didFinishLaunchingWithOptions(const LaunchOptions& options) {
    // 1. The sharing service and its services (keys are settings; none configured: nothing to do).
    AppSettings::registerDefaults();
    if (m_options.services.connectSharing) {
        auto services = AppSettings::sharingServices();
        std::string appKey = AppSettings::sharingAppKey();
        if (!appKey.empty() || !services.empty()) m_options.services.connectSharing(appKey, services);
    }
    // 2. Status bar.
    ui::Application::shared().setStatusBarHidden(false);
    // 3. Common, as at every launch. (The SDK's settings were applied before the facade was
    // made, by the composition root.)
    if (m_options.account) m_options.account->reset();
    // 4. The cloud token starts empty at every launch.
    resetCloudToken();
    // 5, 6. Badge and push registration.
    if (m_options.services.setApplicationIconBadgeNumber) m_options.services.setApplicationIconBadgeNumber(0);
    // The registration's answer (stored with the token) comes on the main queue after the first
    // screen: a store write, which the first screen does not wait for.
    if (m_options.services.registerForRemoteNotifications)
        rt::dispatch_async(rt::mainQueue(), m_options.services.registerForRemoteNotifications);
    // 7. The display may sleep.
    ui::Application::shared().setIdleTimerDisabled(false);
    // 8, 9. Databases and media folders.
    copyDatabaseTemplates();
    createMediaFolders();
    // 10. The window.
    ui::Application::shared().setStatusBarStyle(ui::StatusBarStyle::LightContent);
    m_window->makeKeyAndVisible();
    // 11. The first-run chooser (a raw subview of the window: it stays above the shell's root).
    initDefaultInterface();
    // 12. The shell, with the passcode screen over everything when the lock is on.
    initMainInterface();
    // 13. Launched from an alarm push: its device and the Event tab.
    if (options.remoteNotification) {
        if (m_options.account)
            m_options.account->setPushDeviceUID(pushDeviceUIDFromPayload(*options.remoteNotification));
        if (m_mainTabBarController) m_mainTabBarController->setSelectedIndex(kEventTabIndex);
    }
    return true;
}

void AppDelegate::resetCloudToken() {
    const auto catalogue = cloud::catalogueOf(m_options.account);
    catalogue->modifyAppInfo([](AppInfo& info) {
        info.p2p_currentstate = std::string(1, '0');
        info.p2p_apitoken.clear();
    });
    // The token it referred to goes from the keychain, off the main thread.
    rt::dispatch_async(rt::globalQueue(), [catalogue] { catalogue->forgetUnusedApiTokens(); });
}

void AppDelegate::copyDatabaseTemplates() {
    const std::string docs = rt::Paths::documents();
    rt::Files::createDirectories(docs);
    for (const auto& db : kDatabases) {
        const std::string target = rt::Files::join(docs, std::string(db.name) + ".sqlite");
        auto source = rt::Bundle::main().pathForResource(db.name, "sqlite");
        if (db.alwaysFresh) {
            if (!source) continue; // nothing is removed without a template to replace it
            rt::Files::removeRecursive(target);
        } else if (rt::Files::exists(target)) {
            // A copy that a crash of the system cut short counts as missing.
            if (!source || !app::isCutShortCopy(target, *source)) continue;
            rt::Files::removeRecursive(target);
            if (db.thumbnailsFirst) ThumbnailManager::deleteThumbnailFolder();
        } else if (db.thumbnailsFirst) {
            ThumbnailManager::deleteThumbnailFolder();
        }
        // Not waited for: a copy the disk loses is made again at the next start.
        if (source) rt::Files::copyFile(*source, target, /*overwrite=*/false, rt::Files::Sync::Unsynced);
    }
}

void AppDelegate::createMediaFolders() {
    PhotoManager::createPhotoFolder();
    ThumbnailManager::createThumbnailFolder();
}

bool AppDelegate::isDefaultInterfaceDue() const {
    auto& defaults = rt::UserDefaults::standard();
    if (!defaults.hasKey("webaccloggedout")) defaults.setString("webaccloggedout", "0");
    int64_t loggedOut = defaults.integerForKey("webaccloggedout");
    if (defaults.hasKey("is_default") && loggedOut == 0) return false;
    AppInfo info = cloud::catalogueOf(m_options.account)->appInfo();
    if (std::atoi(info.p2p_loginState.c_str()) == 1) return false;
    return true;
}

bool AppDelegate::initDefaultInterface() {
    if (!isDefaultInterfaceDue()) return false;
    static const ScreenDirectory none;
    const ScreenDirectory& directory = m_options.directory ? *m_options.directory : none;
    // The delegate outlives the chooser: it takes the chooser away when it finishes.
    auto onFinished = [this] { defaultDidFinish(); };
    std::shared_ptr<ui::View> view =
        directory.defaultView ? directory.defaultView(onFinished) : FirstRunChooser::make(onFinished);
    if (!view) return false;
    if (m_defaultView) m_defaultView->removeFromSuperview();
    m_defaultView = view;
    m_window->addSubview(view);
    auto& defaults = rt::UserDefaults::standard();
    defaults.setString("is_default", "false");
    // Written on a global queue: the first screen does not wait for the disk.
    rt::dispatch_async(rt::globalQueue(), [d = &defaults] { d->synchronize(); });
    return true;
}

void AppDelegate::initMainInterface() {
    removeObservers();
    // A passcode screen still over the old shell goes with it.
    if (m_mainTabBarController && m_mainTabBarController->presentedViewController())
        m_mainTabBarController->dismissViewController(false);
    // 1. A new tab bar controller as the window's root.
    m_mainTabBarController = ui::make<MyTabBarController>();
    m_eventTabUnread = false;
    ui::ViewController::setRootViewController(*m_window, m_mainTabBarController);

    // 3. The four tab screens, each in its navigation controller.
    static const ScreenDirectory none;
    const ScreenDirectory& directory = m_options.directory ? *m_options.directory : none;
    const bool shortScreen = m_window->screen().isShort();
    m_homeViewController = directory.home ? directory.home() : nullptr;
    if (!m_homeViewController) m_homeViewController = PlaceholderScreen::make("tab_home");
    const std::string playBackLayout = shortScreen ? "PlayBackViewController" : "PlayBackViewController_5";
    m_playBackViewController = directory.playBack ? directory.playBack(playBackLayout) : nullptr;
    if (!m_playBackViewController) m_playBackViewController = PlaceholderScreen::make("tab_playback");
    m_eventCenterViewController = directory.eventCenter ? directory.eventCenter() : nullptr;
    if (!m_eventCenterViewController) m_eventCenterViewController = PlaceholderScreen::make("tab_event");
    m_moreViewController = ui::make<MoreViewController>(m_options.directory);

    ui::ViewController::Ptr roots[] = {m_homeViewController, m_playBackViewController, m_eventCenterViewController,
                                       m_moreViewController};
    std::shared_ptr<MyNavController>* navs[] = {&m_naviHome, &m_naviPlayBack, &m_naviEventCenter, &m_naviMore};
    std::vector<ui::ViewController::Ptr> tabs;
    for (int i = 0; i < 4; ++i) {
        roots[i]->setTitle(Common::LocalizedString(kTabs[i].titleKey));
        auto nav = ui::make<MyNavController>(roots[i]);
        nav->setBarBackground("navi_bg.png");
        nav->tabBarItem().title = roots[i]->title();
        nav->tabBarItem().image = ui::Image::named(kTabs[i].image);
        nav->tabBarItem().selectedImage = ui::Image::named(kTabs[i].selectedImage);
        *navs[i] = nav;
        tabs.push_back(nav);
    }
    // 4, 5, 6. Tabs in order, white titles, blue when selected, item images in their own colours.
    m_mainTabBarController->setViewControllers(tabs);
    m_mainTabBarController->tabBar().setTitleColor(ui::Color::white(), ui::kStateNormal);
    m_mainTabBarController->tabBar().setTitleColor(ui::Color::fromRGB255(83, 152, 232), ui::kStateSelected);
    m_mainTabBarController->updateItems();

    // 2. The passcode screen over the shell when the lock is on. Once entered in this run (the
    // chooser rebuilds the shell after the launch asked for it), it is not asked again.
    if (VqPasscodeLock::sharedLock().isPasscodeRequired() && !m_passcodeEntered) {
        auto passcode = ui::make<VqPasscodeViewController>(VqPasscodeViewController::Mode::Enter);
        passcode->on_entered_correctly = [this](VqPasscodeViewController& screen) { didPasscodeEnteredCorrectly(screen); };
        m_passcode = passcode;
        auto nav = ui::make<MyNavController>(passcode);
        nav->setBarBackground("navi_bg.png");
        m_mainTabBarController->presentViewController(nav, false);
    }

    // 7, 8.
    observeEventNotifications();
    m_window->makeKeyAndVisible();
    // No passcode screen over the shell: it is usable now.
    if (!m_mainTabBarController->presentedViewController()) tellShellReady();
}

void AppDelegate::didPasscodeEnteredCorrectly(VqPasscodeViewController&) {
    m_passcodeEntered = true;
    tellShellReady();
}

void AppDelegate::tellShellReady() {
    // Once a run: a shell built again (after the first-run chooser) is the same program.
    if (m_shellReadyTold || m_defaultView) return;
    m_shellReadyTold = true;
    if (m_options.shellReady) m_options.shellReady();
}

bool AppDelegate::pushOnSelectedTab(const ui::ViewController::Ptr& screen) {
    if (!m_mainTabBarController || !screen) return false;
    auto* nav = dynamic_cast<ui::NavigationController*>(m_mainTabBarController->selectedViewController());
    if (!nav) return false;
    screen->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(screen, true);
    return true;
}

ui::ViewController::Ptr AppDelegate::topOfSelectedTab() const {
    if (!m_mainTabBarController) return nullptr;
    auto* nav = dynamic_cast<ui::NavigationController*>(m_mainTabBarController->selectedViewController());
    auto* top = nav ? nav->topViewController() : nullptr;
    return top ? top->shared_from_this() : nullptr;
}

bool AppDelegate::passcodeShown() const {
    auto passcode = m_passcode.lock();
    if (!passcode || m_passcodeEntered) return false;
    auto* nav = passcode->navigationController();
    return nav && nav->presentingViewController() != nullptr;
}

void AppDelegate::defaultDidFinish() {
    // The chooser leaves the screen whichever way it finished, then the shell is built afresh.
    if (m_defaultView) {
        m_defaultView->removeFromSuperview();
        m_defaultView.reset();
    }
    initMainInterface();
}

// ---- Event tab images ----

void AppDelegate::observeEventNotifications() {
    auto& center = rt::NotificationCenter::defaultCenter();
    auto onMain = [this](void (AppDelegate::*fn)()) {
        return [this, fn](const rt::Notification&) {
            if (rt::RunLoop::isMainThread()) {
                (this->*fn)();
                return;
            }
            rt::RunLoop::main().post([fn] {
                if (AppDelegate* d = AppDelegate::shareAppDelegate()) (d->*fn)();
            });
        };
    };
    m_observers.push_back(center.addObserver(kNotificationShowUnread, onMain(&AppDelegate::showUnreadEventCenter)));
    m_observers.push_back(center.addObserver(kNotificationShowRead, onMain(&AppDelegate::showReadEventCenter)));
}

void AppDelegate::removeObservers() {
    for (auto id : m_observers) rt::NotificationCenter::defaultCenter().removeObserver(id);
    m_observers.clear();
}

void AppDelegate::showUnreadEventCenter() {
    if (!m_naviEventCenter || !m_mainTabBarController) return;
    m_eventTabUnread = true;
    m_naviEventCenter->tabBarItem().image = ui::Image::named("home_event_default_unread");
    m_naviEventCenter->tabBarItem().selectedImage = ui::Image::named("home_event_selected_unread");
    m_mainTabBarController->updateItems();
}

void AppDelegate::showReadEventCenter() {
    if (!m_naviEventCenter || !m_mainTabBarController) return;
    m_eventTabUnread = false;
    m_naviEventCenter->tabBarItem().image = ui::Image::named("home_event_default");
    m_naviEventCenter->tabBarItem().selectedImage = ui::Image::named("home_event_selected");
    m_mainTabBarController->updateItems();
}

// ---- Pushes ----

std::string AppDelegate::tokenText(const std::vector<uint8_t>& token) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    text.reserve(token.size() * 2);
    for (uint8_t b : token) {
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 15]);
    }
    return text;
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token) {
    const std::string text = tokenText(token);
    auto& facts = rt::DeviceFacts::current();
    const std::string name = facts.name(), version = facts.systemVersion(), model = facts.model();
    cloud::catalogueOf(m_options.account)->modifyAppInfo([&](AppInfo& info) {
        info.device_name = name;
        info.device_version = version;
        info.device_type = model;
        info.device_token = text;
    });
}

std::optional<std::string> AppDelegate::pushDeviceUIDFromPayload(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return std::nullopt;
    auto aps = userInfo.find("aps");
    if (aps == userInfo.end() || !aps->is_object()) return std::nullopt;
    auto key = aps->find("mediakey");
    if (key == aps->end() || !key->is_string()) return std::nullopt;
    const std::string& text = key->get_ref<const std::string&>();
    return text.substr(0, text.find('_'));
}

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& userInfo) {
    if (m_options.account) m_options.account->setPushDeviceUID(pushDeviceUIDFromPayload(userInfo));
    rt::NotificationCenter::defaultCenter().post(kNotificationShowUnread);
}

bool AppDelegate::openURL(const std::string& url, const std::string& sourceApplication,
                          const nlohmann::json& annotation) {
    if (!m_options.services.handleOpenURL) return false;
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto schemes = AppSettings::registeredURLSchemes();
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return false;
    return m_options.services.handleOpenURL(url, sourceApplication, annotation);
}

// ---- Background ----

void AppDelegate::endProcess(int status) {
    if (m_enteringBackground) return; // a second signal while the first is handled
    m_enteringBackground = true;
    // Recordings finished, downloads cancelled and their partial files removed.
    BackgroundExit::shared().runTasks();
    if (qxkry* sdk = m_options.facade; sdk && !sdk->released()) {
        // Every local recording still running gets its file finished, whatever else happens.
        sdk->finishRecordings();
        // Every device logged out and no new operation taken: a login or opening waiting on a
        // device that doesn't answer ends now, not at its time limit.
        sdk->beginRelease();
        // Blocks still calling the facade (logins of a refresh pass, a player's steps) get a
        // moment to end; the main queue keeps running meanwhile, since they may wait for it.
        const bool quiet = rt::RunLoop::main().runUntil(
            [] { return rt::globalPool().busyCount() == 0 && rt::globalPool().queuedCount() == 0; }, kExitWait);
        // Releasing the SDK ends every connection. While a block still runs inside the facade it
        // stays: the process ends anyway, and freeing it under that block would be worse.
        if (quiet) sdk->release();
        else qxkry::logDiagnostic("exit: work still running in the device SDK; it is left to the process end");
    }
    if (m_options.willEnd) m_options.willEnd();
    rt::UserDefaults::standard().synchronize();
    m_options.exitProcess(status);
}
