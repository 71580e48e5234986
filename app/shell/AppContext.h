// The composition root: the one place that assembles the application. main() calls wire(), and so
// do the journey tests, so that what they walk is the program a user runs.
//
// wire() works in this order, and nothing else in the program makes these objects:
//   1. the settings: the user defaults' keys registered, then the SDK's settings read from them
//      (the home's Documents folder, the rendezvous server and key, the LAN address);
//   2. the SDK's runtime on those settings (network layer, P2P client, decoder lock, warm streams,
//      devIDs), the facade constructed on it, and the facade's event adapter;
//   3. the device-session service (every bring-up of a device goes through it; it publishes
//      session states through the event adapter), the cloud account, and the home tab's
//      online-state refresh on both,
//      then what the screens are handed: the live screens' services (facade, events, sessions,
//      sound, the talk capture) and the screen directory (the makers of the tab roots and of the
//      screens one screen opens over another: the live view, a device's screens, the add-channel
//      screen, the help screen), each maker handing its screen what it uses: the cloud account
//      (the home tab's refresh, the account, event and push screens, the first-run chooser and
//      the application delegate share the one account), the share sheet (the event centre) and
//      the rendezvous server's address (the help screen);
//   4. the application delegate, handed the directory, which builds the window's shell at launch(),
//      and what opens the files and addresses dropped on the window (app/shell/Drops.h),
//      the desktop shell over the windows (the stage beside the phone screens, more walls),
//      which the directory's live view, playback and channel drag go to while there is a stage.
// The context owns them all. Start-up refuses to run while a hook the screens need is missing
// (missingHooks()).
//
// Going away (a test's end) takes the shell off the window, lets the work in flight finish,
// releases the facade and lets go of the runtime, so a later wire() starts from nothing. The program itself ends through
// the application delegate (entering the background), which exits the process.
#pragma once

#include "app/shell/AppDelegate.h"
#include "app/shell/Drops.h"
#include "app/shell/DesktopShell.h"
#include "base/AppServices.h"
#include "base/DeviceSessions.h"
#include "base/FacadeEvents.h"
#include "base/ScreenDirectory.h"
#include "liveview/LiveServices.h"
#include "platform/runtime/Reachability.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class qxkry;
class DeviceRefresh;

namespace base {
class DeviceCatalogue;
}
namespace cloud {
class Account;
}
namespace rt {
class RunLoop;
}
namespace ui {
class Display;
}

namespace app {

class AppContext {
public:
    struct Options {
        // The window to show the application in; null: a new one of the main screen's size.
        std::shared_ptr<ui::Window> window;
        // Push service, sharing and badge (the program passes platformServices()).
        AppServices services;
        // Ends the process after the background work; default: user defaults written, then exit.
        std::function<void(int status)> exitProcess;
        // Whether the network can be reached, as the home tab's network line tells it; default:
        // the machine's interfaces and routes.
        rt::Reachability reachability;
    };

    // Assembles the application as described above. Null, with `error` saying why, when a
    // required hook is missing.
    static std::unique_ptr<AppContext> wire(Options options, std::string* error = nullptr);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    qxkry* facade() const { return m_facade; }
    const std::shared_ptr<base::FacadeEvents>& events() const { return m_events; }
    const std::shared_ptr<base::DeviceSessions>& sessions() const { return m_sessions; }
    const std::shared_ptr<DeviceRefresh>& deviceRefresh() const { return m_refresh; }
    const std::shared_ptr<cloud::Account>& account() const { return m_account; }
    const std::shared_ptr<base::DeviceCatalogue>& catalogue() const { return m_catalogue; }
    // What the context hands the screens (a test may take a part away to see start-up's check).
    ScreenDirectory& directory() { return *m_directory; }
    live::Services& liveServices() { return *m_live; }
    AppDelegate& appDelegate() { return *m_delegate; }
    // What opens files and addresses dropped on the program's window (its on_drop); another window
    // of the program hands its drops here too.
    const std::shared_ptr<DropHandler>& drops() const { return m_drops; }
    // The desktop windows: the stage beside the phone screens, more walls, where panes go.
    const std::shared_ptr<DesktopShell>& desktop() const { return m_desktop; }

    // The start-up sequence of the application delegate (the launch options carry the alarm push
    // the program was opened from, if any).
    bool launch(const AppDelegate::LaunchOptions& options = {});

    // Shows the application in `display` (made on the context's window), served by `loop`. Closing
    // the window is the program's normal end: the background work runs, then the process ends
    // with status kWindowClosedStatus.
    void showIn(ui::Display& display, rt::RunLoop& loop);
    static constexpr int kWindowClosedStatus = 0;
    // The desktop part of showIn: the stage as a pane beside the phone's screen, the layout policy,
    // the window's title; "Open in new window" makes more displays like this one (windowed, or
    // off screen for an off-screen one, served by `loop` when given). Tests that drive the display
    // themselves call it alone.
    void showDesktopIn(ui::Display& display, rt::RunLoop* loop = nullptr);
    // The displays of the windows that show only a wall, by the shell's window id.
    ui::Display* wallDisplay(int id) const;
    // The size of a new wall window (pixels) when it has no remembered place.
    static constexpr ui::Size kWallWindowSize{1280, 800};

    // The names of the hooks that start-up needs and nobody set (empty when the wiring is whole).
    std::vector<std::string> missingHooks() const;

private:
    AppContext() = default;
    void tearDown();
    // The desktop shell, with the makers it opens screens with.
    std::shared_ptr<DesktopShell> makeDesktop();

    // The facade, constructed on a runtime of its own.
    std::unique_ptr<qxkry> m_ownFacade;
    qxkry* m_facade = nullptr;
    std::shared_ptr<base::FacadeEvents> m_events;
    std::shared_ptr<base::DeviceSessions> m_sessions;
    std::shared_ptr<DeviceRefresh> m_refresh;
    std::shared_ptr<cloud::Account> m_account;
    // The device lists, favourites, history and app record the screens read (through the account
    // and the services they are handed).
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    // Held by the makers in the directory, which hand the live screens a copy when they make one.
    std::shared_ptr<live::Services> m_live = std::make_shared<live::Services>();
    std::shared_ptr<ScreenDirectory> m_directory = std::make_shared<ScreenDirectory>();
    std::unique_ptr<AppDelegate> m_delegate;
    std::shared_ptr<DropHandler> m_drops;
    std::shared_ptr<DesktopShell> m_desktop;
    std::shared_ptr<ui::Window> m_window;
    // The stages' windows (the main display's pane, and each wall window's), and the wall
    // windows' displays.
    std::map<int, std::shared_ptr<ui::Window>> m_stageWindows;
    std::map<int, std::unique_ptr<ui::Display>> m_wallDisplays;
    bool openWallWindow(int id, bool windowed, rt::RunLoop* loop, std::function<void()> quit);
};

// The platform's push and sharing services as the shell uses them: pushes and the push token reach
// the application delegate (AppDelegate::shareAppDelegate()) on the main thread.
AppServices platformServices();

} // namespace app
