// DesktopShell: the program as a desktop window shows it. The main window holds the phone screens
// (the tab shell, unchanged) in a side panel and a stage beside them (StageViewController); more
// windows ("Open in new window") hold a wall each. The shell decides where the panes of each
// window go (DesktopLayout), opens live video and recordings on the main window's stage instead of
// the phone's navigation while there is a stage, takes channels dragged from the device tree to
// the stage under the pointer, names each window by what it shows, and remembers each window's
// panel and wall (user defaults, per window) for the next start.
//
// Where there is no stage (a phone-size window), the phone screens work as they always did, and a
// wall or playback that was on the stage moves onto the phone's navigation (and back on the stage
// when the window grows again).
//
// It knows windows only through the host's hooks (the display's panes, titles, new windows), so it
// runs the same headless and in real windows. Made and owned by the composition root; main thread.
#pragma once

#include "app/shell/DesktopLayout.h"
#include "app/shell/StageViewController.h"
#include "base/ScreenDirectory.h"
#include "liveview/RealPlayerViewController.h"
#include "platform/ui/Window.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FilePlaybackScreen;

namespace app {

class DesktopShell : public std::enable_shared_from_this<DesktopShell> {
public:
    // What the shell makes screens with (the composition root's makers).
    struct Makers {
        // The live-view screen for a stage; `held`: its players wait for startHeld().
        std::function<std::shared_ptr<RealPlayerViewController>(const ScreenDirectory::CartList& carts, bool isOnline,
                                                                RealPlayerViewController::Stage stage, bool held)>
            liveOnStage;
        // The live-view screen for the phone's navigation (`held` as above).
        std::function<std::shared_ptr<RealPlayerViewController>(const ScreenDirectory::CartList& carts, bool isOnline,
                                                                bool held)>
            liveOnPhone;
        // Pushes a screen on the phone screens' current navigation (the selected tab's), showing
        // the panel first if it was hidden; false when there is none.
        std::function<bool(const ui::ViewController::Ptr& screen)> pushOnPhone;
        // The live-view screen the phone's navigation shows on top now, if any.
        std::function<std::shared_ptr<RealPlayerViewController>()> liveOnPhoneTop;
        // The device records the wall's remembered channels name (the local and cloud lists).
        std::function<std::shared_ptr<DeviceInfo>(const std::string& row, bool cloudList)> device;
    };
    // A window's part the host provides: the stage's window, and what it does when the shell asks.
    struct WindowHost {
        std::shared_ptr<ui::Window> stageWindow;
        std::function<void(const std::string& title)> setTitle;
        // Lay the panes out again (the panel was shown or hidden).
        std::function<void()> relayout;
        // Close this window (a wall-only window whose wall was closed); none for the main one.
        std::function<void()> close;
    };
    // Opens another window that shows a wall (id given); false when the platform can't.
    using OpenWindow = std::function<bool(int id)>;

    static std::shared_ptr<DesktopShell> make(Makers makers);

    // ---- Windows ----
    static constexpr int kMainWindow = 0;
    // The host made window `id` (kMainWindow: the one with the phone screens).
    void attachWindow(int id, WindowHost host);
    // The window went (closed by the user or the host): its wall stops, and it is not reopened.
    void windowClosed(int id);
    // The program ends: every wall stops; what was saved stays as it was.
    void closeAll();
    void setOpenWindow(OpenWindow open) { m_openWindow = std::move(open); }
    // The layout policy: where window `id`'s panes go at this size (pixels), with the phone screen
    // as it stands (points). The stage follows at once.
    PaneLayout layoutWindow(int id, ui::Size pixels, ui::Size phone);
    // The windows' ids, the main one first.
    std::vector<int> windows() const;
    std::shared_ptr<StageViewController> stage(int id = kMainWindow) const;
    const PaneLayout* layoutOf(int id) const;

    // ---- The main window ----
    // Whether the main window shows a stage now (not phone size).
    bool desktop() const;
    bool panelHidden() const { return m_panelHidden; }
    void setPanelHidden(bool hidden);
    // A point of the phone window in the main window's stage (points), if it lies on the stage.
    std::optional<ui::Point> phoneToStage(ui::Point phonePoint) const;

    // ---- Opening things ----
    // Live video of these channels on the main window's stage; false when there is no stage
    // (the caller opens it on the phone) or the wall there refused to go.
    bool openLive(const ScreenDirectory::CartList& carts, bool isOnline);
    // A recording on the stage (made by the caller for it); false when there is no stage.
    bool openPlayback(const std::shared_ptr<FilePlaybackScreen>& screen, const DevCart& cart);
    // "Open in new window": the main wall moves to a new window (its stage shows the empty wall
    // again); a wall of nothing opens an empty wall window. Answers the new window's id, or 0.
    int openInNewWindow(int from = kMainWindow);

    // ---- Dragging channels (the device tree's drag) ----
    bool acceptsDrag() const { return desktop(); }
    void dragChannel(const DevCart& cart, ScreenDirectory::DragPhase phase, ui::Point phonePoint);

    // ---- Remembering ----
    // Each window's panel and wall, as saved (user defaults "desktopWindows").
    void save() const;
    // The walls of the windows saved at the last end, to open again (the main one's first).
    struct SavedWall {
        int id = 0;
        int kind = 0;
        bool panelHidden = false;
        std::vector<DevCart> carts;
        bool cloudList = false;
    };
    std::vector<SavedWall> saved() const;
    // Opens the saved walls' windows again (those of windows other than the main one), and the
    // main window's panel as it was.
    void restore();
    static constexpr const char* kSavedKey = "desktopWindows";

private:
    explicit DesktopShell(Makers makers) : m_makers(std::move(makers)) {}
    struct Win {
        WindowHost host;
        std::shared_ptr<StageViewController> stage;
        PaneLayout layout;
        bool laidOut = false;
        bool isOnline = false;
        std::optional<SavedWall> pending; // a wall to open once the stage has its size
    };
    Win* find(int id);
    void stopWindow(int id);
    const Win* find(int id) const;
    void makeStage(int id, Win& w);
    // kind: the wall's layout (0: the one for the number of channels).
    std::shared_ptr<RealPlayerViewController> makeWall(int id, const ScreenDirectory::CartList& carts, bool isOnline,
                                                       int kind = 0);
    // The stage went (phone size): what it showed goes onto the phone's navigation at once.
    void stageLost();
    // The stage came (the window grew): a live view on the phone's navigation moves onto it at
    // once.
    void stageGained();
    // A live view the shell moves or replaces leaves (its own refusals apply: false); until its
    // streams are stopped, the screens the shell makes show but don't start (the same channels
    // start after their stops, not before).
    bool leaveCounted(RealPlayerViewController& screen);
    // A screen made held starts once no stop counted above is on its way.
    void adoptHeld(const std::shared_ptr<RealPlayerViewController>& screen);
    void releaseHeld();

    Makers m_makers;
    OpenWindow m_openWindow;
    std::map<int, Win> m_windows;
    int m_nextId = 1;
    bool m_panelHidden = false;
    bool m_wasDesktop = false;
    // Stops of live views the shell left that are still on their way, and the screens waiting
    // for them.
    int m_stopsPending = 0;
    std::vector<std::weak_ptr<RealPlayerViewController>> m_heldScreens;
    // The channel being dragged and where it is on the stage.
    std::optional<DevCart> m_dragged;
};

} // namespace app
