// The application delegate: the start-up sequence, the first-run chooser, the four-tab shell with
// the passcode screen over it when the lock is on, the push token and alarm pushes, URLs handed
// back to the sharing service, and the end of the process when the application enters the
// background (the window closed, SIGTERM or SIGINT).
//
// Main thread only. Other screens reach it through shareAppDelegate().
#pragma once

#include "app/passcode/VqPasscodeViewController.h"
#include "base/AppServices.h"
#include "base/ScreenDirectory.h"
#include "app/shell/MyTabBarController.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class qxkry;

namespace cloud {
class Account;
}

class AppDelegate {
public:
    struct Options {
        // The window to show the application in; null: a new one of the main screen's size.
        std::shared_ptr<ui::Window> window;
        AppServices services;
        // Ends the process (after the background work); default: user defaults written, then
        // the process exits at once with that status.
        std::function<void(int status)> exitProcess;
        // The screens the shell shows (the composition root's directory); none: the shell's own
        // stand-ins.
        std::shared_ptr<const ScreenDirectory> directory;
        // The program's cloud account: its list values start as at a launch, and an alarm push
        // names its device to it; none: pushes name no device.
        std::shared_ptr<cloud::Account> account;
        // Told once the shell is usable (built, and the launch's passcode entered when the lock
        // asks for one): what the windows showed at the last end may come back then.
        std::function<void()> shellReady;
        // Told before the process ends, after the background work: what must be kept for the
        // next start is written then.
        std::function<void()> willEnd;
        // The program's device SDK (the composition root's facade): at the end its recordings are
        // finished and it is released. None: nothing to finish.
        qxkry* facade = nullptr;
    };

    AppDelegate() : AppDelegate(Options{}) {}
    explicit AppDelegate(Options options);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The application's delegate (the one made last and still alive), or null.
    static AppDelegate* shareAppDelegate();

    // ---- Application events ----
    struct LaunchOptions {
        // The alarm push the application was launched from, if any.
        std::optional<nlohmann::json> remoteNotification;
    };
    bool didFinishLaunchingWithOptions(const LaunchOptions& options = {});
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& token);
    void didReceiveRemoteNotification(const nlohmann::json& userInfo);
    // Handed to the sharing service only for a scheme the application registered.
    bool openURL(const std::string& url, const std::string& sourceApplication = "",
                 const nlohmann::json& annotation = nullptr);
    // Finishes what must not be left half done (recordings finished, downloads cancelled and
    // their partial files removed), lets the facade work in flight end, releases the SDK, writes
    // the user defaults and ends the process (status 1).
    void applicationDidEnterBackground() { endProcess(1); }
    // The same with another exit status (the end of a --screenshot run).
    void endProcess(int status);

    // ---- What other screens use ----
    std::shared_ptr<ui::Window> window() const { return m_window; }
    std::shared_ptr<MyTabBarController> mainTabBarController() const { return m_mainTabBarController; }
    ui::ViewController::Ptr homeViewController() const { return m_homeViewController; }
    ui::ViewController::Ptr playBackViewController() const { return m_playBackViewController; }
    ui::ViewController::Ptr eventCenterViewController() const { return m_eventCenterViewController; }
    ui::ViewController::Ptr moreViewController() const { return m_moreViewController; }
    // The first-run chooser while it is on screen.
    std::shared_ptr<ui::View> defaultView() const { return m_defaultView; }
    // Whether the launch's passcode screen is over the shell, not yet answered.
    bool passcodeShown() const;

    // The chooser is done (its on_finished): it leaves the screen and the shell is built again.
    void defaultDidFinish();
    void showUnreadEventCenter();
    void showReadEventCenter();
    // Whether the Event tab shows its unread images.
    bool eventTabShowsUnread() const { return m_eventTabUnread; }

    // ---- Steps of the start-up (public for tests) ----
    // The AppInfo record's cloud token and current state cleared (login state and user stay).
    void resetCloudToken();
    // The six database files from their templates, by the rules of each.
    static void copyDatabaseTemplates();
    static void createMediaFolders();
    // Whether the first-run chooser is due (and the "webaccloggedout" default set when absent).
    bool isDefaultInterfaceDue() const;
    // Places the chooser when it is due; answers whether it did.
    bool initDefaultInterface();
    // Builds the tab shell (again), the passcode screen over it when the lock is on and the
    // passcode has not been entered yet in this run.
    void initMainInterface();
    // The launch's passcode screen was answered: a shell built again does not ask a second time.
    void didPasscodeEnteredCorrectly(VqPasscodeViewController&);
    // Pushes a screen on the selected tab's navigation; false when there is none.
    bool pushOnSelectedTab(const ui::ViewController::Ptr& screen);
    // The screen on top of the selected tab's navigation, or null.
    ui::ViewController::Ptr topOfSelectedTab() const;
    // The device serial number of an alarm push: the first "_" part of "aps"."mediakey".
    static std::optional<std::string> pushDeviceUIDFromPayload(const nlohmann::json& userInfo);
    static std::string tokenText(const std::vector<uint8_t>& token);

    static constexpr const char* kNotificationShowUnread = "Notification_showUnreadEventCenter";
    static constexpr const char* kNotificationShowRead = "Notification_showReadEventCenter";
    static constexpr int kEventTabIndex = 2;

private:
    void observeEventNotifications();
    void removeObservers();

    Options m_options;
    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<MyTabBarController> m_mainTabBarController;
    std::shared_ptr<MyNavController> m_naviHome, m_naviPlayBack, m_naviEventCenter, m_naviMore;
    ui::ViewController::Ptr m_homeViewController, m_playBackViewController, m_eventCenterViewController,
        m_moreViewController;
    std::shared_ptr<ui::View> m_defaultView;
    std::vector<rt::NotificationCenter::ObserverId> m_observers;
    bool m_enteringBackground = false;
    bool m_eventTabUnread = false;
    bool m_passcodeEntered = false;
    bool m_shellReadyTold = false;
    void tellShellReady();
    std::weak_ptr<VqPasscodeViewController> m_passcode; // the one presented, told when this goes
};
