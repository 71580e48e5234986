/*
 * Keeps a map of windows by id, each with the host's hooks, its stage, its last layout and
 * possibly a saved wall waiting to open. layoutWindow sizes a stage and opens a pending wall. On
 * the main window, it also posts stageGained or stageLost when the desktop state flips. Live views
 * move between the phone and the stage through leaveCounted and adoptHeld: screens made held start
 * only once every counted stop has come back. save rewrites every window's state as one JSON array
 * under kSavedKey whenever a wall, the panel or a window changes, and saved and restore read it
 * back.
 */
#include "app/shell/DesktopShell.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/UserDefaults.h"
#include "playback/FilePlaybackScreen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace app {

namespace {

// At most this many windows and channels a window are read back from the saved list.
constexpr size_t kMaxSavedWindows = 16;
constexpr size_t kMaxSavedChannels = 36;
// A wall-only window's stage before its first layout (points).
constexpr ui::Size kFirstStage{960, 600};

// `fn` runs once on the main thread: when called (there), or when the last copy goes uncalled (a
// screen that was to call it went first), so that nothing waits for it for ever.
class OnceOnMain {
public:
    explicit OnceOnMain(std::function<void()> fn) : m_fn(std::move(fn)) {}
    OnceOnMain(const OnceOnMain&) = delete;
    OnceOnMain& operator=(const OnceOnMain&) = delete;
    // A function neither called nor cancelled is posted to the main queue rather than run here, so
    // it still runs on the main thread wherever the last copy goes.
    ~OnceOnMain() {
        if (!m_done.exchange(true)) rt::dispatch_async(rt::mainQueue(), std::move(m_fn));
    }
    // exchange makes the call, cancel and the destructor's post exclusive: whichever sets m_done
    // first decides, so m_fn runs at most once.
    void operator()() {
        if (!m_done.exchange(true)) m_fn();
    }
    // It will not be needed: it never runs.
    void cancel() { m_done = true; }

private:
    std::function<void()> m_fn;
    std::atomic<bool> m_done{false};
};

} // namespace

// Made only through make: every hook below uses weak_from_this, which is empty unless a shared_ptr
// owns the shell.
std::shared_ptr<DesktopShell> DesktopShell::make(Makers makers) {
    return std::shared_ptr<DesktopShell>(new DesktopShell(std::move(makers)));
}

DesktopShell::Win* DesktopShell::find(int id) {
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : &it->second;
}

const DesktopShell::Win* DesktopShell::find(int id) const {
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : &it->second;
}

// std::map keeps ids in ascending order, so kMainWindow (0) comes first as long as no negative id
// is attached.
std::vector<int> DesktopShell::windows() const {
    std::vector<int> out;
    for (const auto& [id, w] : m_windows) out.push_back(id);
    return out;
}

std::shared_ptr<StageViewController> DesktopShell::stage(int id) const {
    const Win* w = find(id);
    return w ? w->stage : nullptr;
}

const PaneLayout* DesktopShell::layoutOf(int id) const {
    const Win* w = find(id);
    // Null until the window has had its first layoutWindow.
    return w && w->laidOut ? &w->layout : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Windows

void DesktopShell::attachWindow(int id, WindowHost host) {
    // operator[] makes the entry when the id is new. Attaching the same id again replaces its host
    // and its stage, and any pending wall stays.
    Win& w = m_windows[id];
    w.host = std::move(host);
    // m_nextId stays past every attached id, so openInNewWindow never hands out one in use.
    if (id >= m_nextId) m_nextId = id + 1;
    makeStage(id, w);
}

void DesktopShell::makeStage(int id, Win& w) {
    const bool wallOnly = id != kMainWindow;
    w.stage = StageViewController::make(kFirstStage, 1, wallOnly);
    // Each hook holds a weak pointer and looks the window up by id again, so one that fires after
    // the shell or the window is gone does nothing.
    std::weak_ptr<DesktopShell> weak = weak_from_this();
    auto& stage = *w.stage;
    stage.on_title = [weak, id](const std::string& title) {
        auto s = weak.lock();
        Win* win = s ? s->find(id) : nullptr;
        if (win && win->host.setTitle) win->host.setTitle(title);
    };
    stage.on_open_wall = [weak, id](std::vector<DevCart> carts) {
        auto s = weak.lock();
        Win* win = s ? s->find(id) : nullptr;
        if (!win || carts.empty()) return;
        auto list = std::make_shared<std::vector<DevCart>>(std::move(carts));
        // The stage makes the wall later through this maker. The window's online flag is captured
        // as it is now.
        win->stage->showLive([weak, id, list, online = win->isOnline] {
            auto sh = weak.lock();
            return sh ? sh->makeWall(id, list, online) : nullptr;
        });
    };
    // Only the main window has a panel to toggle.
    if (!wallOnly)
        stage.on_toggle_panel = [weak] {
            if (auto s = weak.lock()) s->setPanelHidden(!s->m_panelHidden);
        };
    stage.on_wall_changed = [weak] {
        if (auto s = weak.lock()) s->save();
    };
    stage.on_new_window = [weak, id] {
        if (auto s = weak.lock()) s->openInNewWindow(id);
    };
    // A window that shows only a wall closes with its wall.
    if (wallOnly)
        stage.on_emptied = [weak, id] {
            auto s = weak.lock();
            Win* win = s ? s->find(id) : nullptr;
            if (win && win->host.close) win->host.close();
        };
    stage.on_open_screen = [weak](const ui::ViewController::Ptr& screen) {
        auto s = weak.lock();
        if (s && s->m_makers.pushOnPhone) s->m_makers.pushOnPhone(screen);
    };
    // Without a stage window (headless), the stage exists but is set as no window's root.
    if (w.host.stageWindow) {
        w.host.stageWindow->setShowsStatusBar(false);
        ui::ViewController::setRootViewController(*w.host.stageWindow, w.stage);
    }
    // The title changes with what the stage shows; until then the window keeps the one it has.
}

void DesktopShell::windowClosed(int id) {
    // An unknown id is ignored. Otherwise, the removal is saved at once, so the window is not
    // reopened at the next start.
    if (!find(id)) return;
    stopWindow(id);
    save();
}

void DesktopShell::closeAll() {
    // Loops over the copied id list, because stopWindow erases entries from m_windows.
    for (int id : windows()) stopWindow(id);
}

void DesktopShell::stopWindow(int id) {
    Win* w = find(id);
    if (!w) return;
    // Its wall stops; nothing of it plays or records without a window.
    if (auto live = w->stage->live()) {
        // The close hooks are cleared before the held players and the playback are told to stop.
        // The root is detached before the entry is erased.
        live->on_closed = nullptr;
        for (int k : live::wall::kKinds)
            if (auto p = live->heldPlayer(k)) p->exitDeleteDevice();
    }
    if (auto playback = w->stage->playback()) {
        playback->on_closed = nullptr;
        playback->back();
    }
    if (w->host.stageWindow) ui::ViewController::setRootViewController(*w->host.stageWindow, nullptr);
    m_windows.erase(id);
}

PaneLayout DesktopShell::layoutWindow(int id, ui::Size pixels, ui::Size phone) {
    Win* w = find(id);
    const bool wallOnly = id != kMainWindow;
    // The panel's hidden flag applies to the main window only. An unknown id still gets its layout
    // computed, but nothing is stored.
    const PaneLayout l = paneLayout(pixels, phone, !wallOnly && m_panelHidden, wallOnly);
    if (!w) return l;
    w->layout = l;
    w->laidOut = true;
    // Only a desktop layout resizes the stage; in phone mode the stage keeps its last size.
    if (l.desktop) {
        const ui::Size points = l.stagePoints();
        if (w->host.stageWindow) w->host.stageWindow->resizeTo(points);
        w->stage->setStage(points, l.stageScale);
        // A wall that waited for its window's size opens now.
        if (w->pending) {
            const SavedWall wall = *w->pending;
            // Cleared before the wall opens, so a later layout does not open it again. A pending
            // wall with no channels is simply dropped.
            w->pending.reset();
            w->isOnline = wall.cloudList;
            if (!wall.carts.empty()) {
                std::weak_ptr<DesktopShell> weak = weak_from_this();
                auto list = std::make_shared<std::vector<DevCart>>(wall.carts);
                w->stage->showLive([weak, id, list, online = wall.cloudList, kind = wall.kind] {
                    auto s = weak.lock();
                    return s ? s->makeWall(id, list, online, kind) : nullptr;
                });
            }
        }
    }
    // m_wasDesktop starts false, so the main window's first desktop layout counts as gaining a
    // stage and calls stageGained.
    if (id == kMainWindow && m_wasDesktop != l.desktop) {
        // Moved at the next turn, not from inside the display's layout.
        m_wasDesktop = l.desktop;
        std::weak_ptr<DesktopShell> weak = weak_from_this();
        rt::dispatch_async(rt::mainQueue(), [weak, gained = l.desktop] {
            auto s = weak.lock();
            // A flip that a later layout undid before this turn ran is dropped, because desktop()
            // no longer matches it.
            if (!s || s->desktop() != gained) return;
            if (gained) s->stageGained();
            else s->stageLost();
        });
    }
    return l;
}

bool DesktopShell::desktop() const {
    const Win* w = find(kMainWindow);
    return w && w->laidOut && w->layout.desktop;
}

void DesktopShell::setPanelHidden(bool hidden) {
    if (hidden == m_panelHidden) return;
    m_panelHidden = hidden;
    if (Win* w = find(kMainWindow); w && w->host.relayout) w->host.relayout();
    save();
}

std::optional<ui::Point> DesktopShell::phoneToStage(ui::Point p) const {
    const Win* w = find(kMainWindow);
    // No laid-out main window, phone mode, or a hidden panel (empty phone rect) gives no point.
    if (!w || !w->laidOut || !w->layout.desktop || w->layout.phone.isEmpty()) return std::nullopt;
    const PaneLayout& l = w->layout;
    // Example: phone at (0,0) at scale 2 with the stage from x 750 at scale 2. Phone point
    // (400,100) becomes pixel (800,200), which is on the stage, and so stage point (25,100).
    const ui::Point pixel(l.phone.x() + p.x * l.phoneScale, l.phone.y() + p.y * l.phoneScale);
    if (!l.stage.contains(pixel)) return std::nullopt;
    return ui::Point((pixel.x - l.stage.x()) / l.stageScale, (pixel.y - l.stage.y()) / l.stageScale);
}

// ---------------------------------------------------------------------------------------------
// Opening things

std::shared_ptr<RealPlayerViewController> DesktopShell::makeWall(int id, const ScreenDirectory::CartList& carts,
                                                                 bool isOnline, int kind) {
    Win* w = find(id);
    if (!w || !m_makers.liveOnStage) return nullptr;
    // The window's online flag follows the wall made last, and save reads it back from the live
    // screen.
    w->isOnline = isOnline;
    auto place = w->stage->livePlace();
    place.kind = kind;
    // Made held: adoptHeld starts it at once, unless a counted stop is still on its way.
    auto screen = m_makers.liveOnStage(carts, isOnline, place, true);
    adoptHeld(screen);
    return screen;
}

bool DesktopShell::leaveCounted(RealPlayerViewController& screen) {
    // The stop is counted before the screen is asked to go, so any screen made meanwhile is held.
    // The count drops when back's callback runs, or when its last copy dies uncalled, through
    // OnceOnMain.
    ++m_stopsPending;
    std::weak_ptr<DesktopShell> weak = weak_from_this();
    auto done = std::make_shared<OnceOnMain>([weak] {
        auto s = weak.lock();
        if (!s) return;
        --s->m_stopsPending;
        s->releaseHeld();
    });
    // On refusal, done is cancelled so that its destructor does not decrement the count a second
    // time.
    if (screen.back([done] { (*done)(); })) return true;
    // Refused: nothing of it stops.
    done->cancel();
    --m_stopsPending;
    return false;
}

void DesktopShell::adoptHeld(const std::shared_ptr<RealPlayerViewController>& screen) {
    if (!screen) return;
    m_heldScreens.push_back(screen);
    releaseHeld();
}

void DesktopShell::releaseHeld() {
    // While a stop is pending, every held screen waits. At zero, all are started and the list
    // emptied, and a screen already gone is skipped through its weak pointer.
    if (m_stopsPending > 0) return;
    for (auto& weak : std::exchange(m_heldScreens, {}))
        if (auto screen = weak.lock()) screen->startHeld();
}

bool DesktopShell::openLive(const ScreenDirectory::CartList& carts, bool isOnline) {
    // Refused without a stage, with a null list, or with an empty one, so the caller opens it on
    // the phone instead.
    if (!desktop() || !carts || carts->empty()) return false;
    Win* w = find(kMainWindow);
    // The stage's own copy: the caller's list stays the caller's (the home page's ticks).
    auto list = std::make_shared<std::vector<DevCart>>();
    for (const auto& c : *carts) list->push_back(c.copy());
    std::weak_ptr<DesktopShell> weak = weak_from_this();
    // A wall that refuses to go says why itself: the request is answered either way.
    w->stage->showLive([weak, list, isOnline] {
        auto s = weak.lock();
        auto screen = s ? s->makeWall(kMainWindow, list, isOnline) : nullptr;
        // Saved once the wall exists, so the remembered state includes its channels.
        if (s) s->save();
        return screen;
    });
    return true;
}

bool DesktopShell::openPlayback(const std::shared_ptr<FilePlaybackScreen>& screen, const DevCart& cart) {
    if (!desktop() || !screen) return false;
    // find cannot be null here: desktop() has just checked the main window.
    find(kMainWindow)->stage->showPlayback(screen, cart);
    return true;
}

int DesktopShell::openInNewWindow(int from) {
    Win* w = find(from);
    // Answers 0 with no such window, no opener, or no live wall on its stage.
    if (!w || !m_openWindow) return 0;
    auto live = w->stage->live();
    if (!live) return 0;
    SavedWall wall;
    for (const auto& c : *live->devCartsArray()) wall.carts.push_back(c.copy());
    wall.cloudList = live->isOnline();
    // The layout kind is the current view's, or 0 when there is none.
    wall.kind = live->currentView() ? live->currentView()->kind() : 0;
    // The wall leaves this window first, by its own rules (a recording or a talk keeps it here),
    // and opens in the new one once its streams are stopped.
    const int id = m_nextId++;
    // The id is taken before the wall leaves. A wall that refuses to leave still uses up its id,
    // and the method answers 0.
    wall.id = id;
    std::weak_ptr<DesktopShell> weak = weak_from_this();
    const bool left = live->back([weak, id, wall] {
        auto s = weak.lock();
        if (!s) return;
        // The entry and its pending wall exist before the host opens the window, so attachWindow
        // finds them and the first layout opens the wall. If the host fails or attaches no stage,
        // the entry is removed.
        s->m_windows[id].pending = wall;
        if (!s->m_openWindow(id) || !s->find(id) || !s->find(id)->stage) s->m_windows.erase(id);
        s->save();
    });
    return left ? id : 0;
}

void DesktopShell::stageLost() {
    Win* w = find(kMainWindow);
    if (!w) return;
    if (auto live = w->stage->live()) {
        auto carts = std::make_shared<std::vector<DevCart>>();
        for (const auto& c : *live->devCartsArray()) carts->push_back(c.copy());
        const bool isOnline = live->isOnline();
        // A wall that records or talks stays where it is, and says so. Otherwise the phone's live
        // view shows at once; its streams start once the wall's are stopped.
        if (!leaveCounted(*live)) return;
        // The wall has already left by this point. If the phone cannot take its replacement, the
        // channels are shown nowhere.
        if (carts->empty() || !m_makers.liveOnPhone || !m_makers.pushOnPhone) return;
        auto screen = m_makers.liveOnPhone(carts, isOnline, true);
        if (!screen || !m_makers.pushOnPhone(screen)) return;
        adoptHeld(screen);
        return;
    }
    // A playback on the stage is only sent back.
    if (auto playback = w->stage->playback()) playback->back();
}

void DesktopShell::stageGained() {
    if (!m_makers.liveOnPhoneTop) return;
    auto phone = m_makers.liveOnPhoneTop();
    if (!phone) return;
    auto carts = std::make_shared<std::vector<DevCart>>();
    for (const auto& c : *phone->devCartsArray()) carts->push_back(c.copy());
    const bool isOnline = phone->isOnline();
    // A phone view with no channels stays where it is: nothing is left or opened.
    if (carts->empty()) return;
    // The wall shows on the stage at once, whatever the phone's players are still doing (logging
    // in, stopping); its streams start once theirs are stopped.
    if (!leaveCounted(*phone)) return;
    // The phone's screen is already leaving, so a refusal from openLive is not undone here.
    openLive(carts, isOnline);
}

// ---------------------------------------------------------------------------------------------
// Dragging channels

void DesktopShell::dragChannel(const DevCart& cart, ScreenDirectory::DragPhase phase, ui::Point phonePoint) {
    auto s = stage(kMainWindow);
    if (!s) return;
    using Phase = ScreenDirectory::DragPhase;
    // Empty when the pointer is not over the main window's stage.
    const auto at = phoneToStage(phonePoint);
    switch (phase) {
    case Phase::Began:
    case Phase::Moved:
        m_dragged = cart;
        s->dragOver(cart, at);
        return;
    case Phase::Ended:
        m_dragged.reset();
        // A drag that ends away from the stage is cancelled, and only a drop changes the saved
        // state.
        if (at) {
            s->drop(cart, *at);
            save();
        } else {
            s->dragCancelled();
        }
        return;
    case Phase::Cancelled:
        m_dragged.reset();
        s->dragCancelled();
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Remembering

void DesktopShell::save() const {
    // Example entry:
    // {"id":0,"panelHidden":false,"carts":[{"row":…,"chn":2}],"cloud":false,"kind":0}. Channels
    // with no device record are left out.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, w] : m_windows) {
        nlohmann::json win = {{"id", id}};
        if (id == kMainWindow) win["panelHidden"] = m_panelHidden;
        if (auto live = w.stage ? w.stage->live() : nullptr) {
            nlohmann::json carts = nlohmann::json::array();
            for (const auto& c : *live->devCartsArray())
                if (c.devInfo()) carts.push_back({{"row", c.devInfo()->djLsh()}, {"chn", c.chnNum()}});
            win["carts"] = carts;
            win["cloud"] = live->isOnline();
            win["kind"] = live->currentView() ? live->currentView()->kind() : 0;
        } else if (w.pending) {
            nlohmann::json carts = nlohmann::json::array();
            for (const auto& c : w.pending->carts)
                if (c.devInfo()) carts.push_back({{"row", c.devInfo()->djLsh()}, {"chn", c.chnNum()}});
            win["carts"] = carts;
            win["cloud"] = w.pending->cloudList;
        }
        list.push_back(win);
    }
    auto& defaults = rt::UserDefaults::standard();
    // The whole list replaces the previous one each time, so a window not in m_windows is dropped
    // from it.
    defaults.setString(kSavedKey, list.dump());
}

std::vector<DesktopShell::SavedWall> DesktopShell::saved() const {
    std::vector<SavedWall> out;
    // A missing key gives an empty text. Parsing without exceptions marks it discarded, and the
    // result is an empty list.
    const std::string text = rt::UserDefaults::standard().stringForKey(kSavedKey).value_or("");
    auto list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return out;
    for (const auto& win : list) {
        if (out.size() >= kMaxSavedWindows) break;
        if (!win.is_object() || !win.contains("id") || !win["id"].is_number_integer()) continue;
        SavedWall w;
        w.id = win["id"].get<int>();
        // Entries with negative ids are skipped, and after kMaxSavedWindows entries the rest are
        // ignored.
        if (w.id < 0) continue;
        w.panelHidden = win.value("panelHidden", false);
        w.cloudList = win.value("cloud", false);
        // A kind that is missing or not an integer reads as 0.
        w.kind = win.contains("kind") && win["kind"].is_number_integer() ? win["kind"].get<int>() : 0;
        if (win.contains("carts") && win["carts"].is_array())
            for (const auto& c : win["carts"]) {
                if (w.carts.size() >= kMaxSavedChannels) break;
                if (!c.is_object() || !c.contains("row") || !c["row"].is_string() || !c.contains("chn") ||
                    !c["chn"].is_number_integer())
                    continue;
                const int chn = c["chn"].get<int>();
                // A channel is kept only within 1 and the device's channel count, and at least
                // channel 1 is allowed. With 4 channels, 5 is dropped; with a count of 0, channel
                // 1 is still kept.
                auto device = m_makers.device ? m_makers.device(c["row"].get<std::string>(), w.cloudList) : nullptr;
                // A device deleted meanwhile, or a channel it no longer has, is left out.
                if (!device || chn < 1 || chn > std::max(1, kry::intValue(device->nChnNum()))) continue;
                DevCart cart;
                cart.setDevInfo(device);
                cart.setChnNum(chn);
                w.carts.push_back(cart);
            }
        out.push_back(std::move(w));
    }
    return out;
}

void DesktopShell::restore() {
    for (const auto& w : saved()) {
        // The main window's entry restores only the panel flag. Its wall is not reopened here.
        if (w.id == kMainWindow) {
            m_panelHidden = w.panelHidden;
            if (Win* main = find(kMainWindow); main && main->host.relayout) main->host.relayout();
            continue;
        }
        // A wall-only window needs channels, an opener and an id not already attached.
        if (w.carts.empty() || !m_openWindow || find(w.id)) continue;
        // Its own id again: the window's place is remembered under it.
        const int id = w.id;
        // m_nextId moves past each restored id, so later new windows do not collide with it.
        m_nextId = std::max(m_nextId, id + 1);
        m_windows[id].pending = w;
        // Same as openInNewWindow: the entry is removed if the host cannot open the window or
        // attached no stage to it.
        if (!m_openWindow(id) || !find(id) || !find(id)->stage) m_windows.erase(id);
    }
}

} // namespace app
