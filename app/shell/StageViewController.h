// StageViewController: what a desktop window shows beside the phone screens (or alone, in a window
// that shows only a wall): the live wall (the live-view screen made for a stage), playback's
// picture with its timeline under it, or, while nothing plays, an empty wall that says how to fill
// it. It takes channels dragged from the device tree (the tile under the pointer is outlined
// while they move; let go, they play there, or open a wall on an empty stage), says what it shows
// for the window's title ("Live — Front door recorder — krymobile"), and carries the window's own
// buttons at the strip's right end: the side panel's toggle and "Open in new window".
//
// The screens it shows are made by its host (the desktop shell, with the composition root's
// makers) and handed in; it lays them out on the stage, forwards their appearance, and goes back
// to the empty wall when they close. Main thread only.
#pragma once

#include "base/ScreenDirectory.h"
#include "base/stores/DevCart.h"
#include "liveview/RealPlayerViewController.h"
#include "liveview/WallFrames.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FilePlaybackScreen;

class StageViewController : public ui::ViewController {
public:
    enum class Shows { Nothing, Live, Playback };
    // The window's own buttons at the strip's right end, and the points they keep (the screens'
    // strips leave them that much room).
    static constexpr double kButton = 30, kGap = 4;
    static constexpr double kReserve = 2 * (kButton + kGap) + kGap;
    static_assert(kReserve <= live::wall::kWindowButtons);

    // `stage`: the stage's size in points and pixels a point; `wallOnly`: a window with no side
    // panel (no panel toggle then).
    static std::shared_ptr<StageViewController> make(ui::Size size, double scale, bool wallOnly = false);

    Shows shows() const { return m_shows; }
    ui::Size size() const { return m_size; }
    double scale() const { return m_scale; }
    // The stage changed size or scale (the window was resized, the panel hidden or shown).
    void setStage(ui::Size size, double scale);
    // The place a live-view screen made for this stage gets.
    RealPlayerViewController::Stage livePlace() const { return {m_size, m_scale, kReserve}; }

    // ---- What it shows ----
    // Shows a live wall made by `make` in place of what showed. What showed leaves first, by its
    // own rules (a wall that records or talks refuses, with its alert: false, and nothing is
    // made); a wall is made once the streams of the one before are stopped, so that the same
    // channels start after them.
    using MakeLive = std::function<std::shared_ptr<RealPlayerViewController>()>;
    bool showLive(MakeLive make);
    // Shows a playback screen (a file of the record search) in place of what showed.
    bool showPlayback(const std::shared_ptr<FilePlaybackScreen>& screen, const DevCart& cart);
    // Leaves what shows (its own refusals apply: false), back to the empty wall.
    bool closeShown();
    std::shared_ptr<RealPlayerViewController> live() const { return m_live; }
    std::shared_ptr<FilePlaybackScreen> playback() const { return m_playback; }
    // What the window's title says: "krymobile", or "Live — names — krymobile", "Playback — ...".
    std::string title() const;

    // ---- Channels dragged here ----
    // A channel dragged over the stage (`at` in the stage's points; none: it left the stage).
    void dragOver(const DevCart& cart, std::optional<ui::Point> at);
    // Let go at `at`: on a tile of the wall it plays there; on an empty stage it opens a wall
    // (on_open_wall); anywhere else nothing happens. Answers whether it was taken.
    bool drop(const DevCart& cart, ui::Point at);
    void dragCancelled() { dragOver({}, std::nullopt); }
    // The outline of the tile a drag is over (hidden when none).
    std::shared_ptr<ui::View> dropOutline() const { return m_outline; }

    // ---- Events (the host's) ----
    // Notification: what the title should say changed.
    std::function<void(const std::string& title)> on_title;
    // Required for drops on an empty stage: a wall of these channels is to be opened here.
    std::function<void(std::vector<DevCart> carts)> on_open_wall;
    // Optional: the panel toggle (absent: no toggle) and "Open in new window" (absent: no button).
    std::function<void()> on_toggle_panel;
    std::function<void()> on_new_window;
    // Notification: what showed closed and the stage is empty again.
    std::function<void()> on_emptied;
    // Notification: the wall's channels or layout changed (what a window remembers).
    std::function<void()> on_wall_changed;
    // Optional: a screen the shown wall opens for the user (the add-channel screen).
    std::function<void(const ui::ViewController::Ptr& screen)> on_open_screen;

    std::shared_ptr<ui::Button> panelButton() const { return m_panelButton; }
    std::shared_ptr<ui::Button> newWindowButton() const { return m_newWindowButton; }
    std::shared_ptr<ui::Button> playbackCloseButton() const { return m_playbackClose; }
    std::shared_ptr<ui::Label> hint() const { return m_hint; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    StageViewController(ui::Size size, double scale, bool wallOnly);

private:
    void layout();
    void layoutEmpty();
    void setShown(Shows shows, const std::shared_ptr<ui::ViewController>& screen);
    void titleChanged();
    void wireLive(const std::shared_ptr<RealPlayerViewController>& screen);
    void backToNothing();
    // What shows leaves (false: it refused); `then` runs once its streams are stopped.
    bool leave(std::function<void()> then);

    ui::Size m_size;
    double m_scale = 1;
    bool m_wallOnly = false;
    Shows m_shows = Shows::Nothing;
    std::shared_ptr<ui::ViewController> m_screen;
    std::shared_ptr<RealPlayerViewController> m_live;
    std::shared_ptr<FilePlaybackScreen> m_playback;
    DevCart m_playbackCart;
    // The empty wall: four dark tiles and the hint over them.
    std::shared_ptr<ui::View> m_empty;
    std::vector<std::shared_ptr<ui::View>> m_emptyTiles;
    std::shared_ptr<ui::Label> m_hint;
    std::shared_ptr<ui::View> m_strip;
    std::shared_ptr<ui::Button> m_panelButton, m_newWindowButton, m_playbackClose;
    std::shared_ptr<ui::View> m_outline;
    std::shared_ptr<ui::Label> m_ghost;
    // The title last told (the window's own until the stage first shows something).
    std::string m_lastTitle = "krymobile";
};
