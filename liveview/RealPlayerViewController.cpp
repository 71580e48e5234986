/*
 * Hosts a grid player for a list of device channels (m_devCartsArray), either pushed in a
 * navigation stack or placed on a stage (a wall) with its own strip of buttons, a tour, pages and
 * a stream choice. Players come from makers, one per layout, and are held in slots by kind. Every
 * switch of layout, page or tour goes through handOver: the old player is exited, and the new one
 * starts only after every pending exit has called back (m_exitsPending, m_waitingStart,
 * m_afterStops). Player events come back through weak-bound callbacks that keep the screen's list
 * in step and end in channelsChanged. The alarm setting is read on a background queue and applied
 * on the main queue, and history rows are written on a background queue.
 */
#include "liveview/RealPlayerViewController.h"
#include "liveview/LiveText.h"

#include "base/ScreenDirectory.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/HistoryInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "liveview/LiveServices.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ScrollView.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

namespace {

using live::L;
namespace wall = live::wall;

// The layouts of the bar off a stage. changView bounds tags by its size when there is no stage.
constexpr std::array<int, 4> kKinds{1, 4, 9, 16};
// The layout buttons' pictures: enabled, and disabled (the layout on screen).
constexpr const char* kLayoutImages[6][2] = {{"toorbar_1view_default", "toorbar_1view_selected"},
                                             {"toorbar_4view_default", "toorbar_4view_selected"},
                                             {"toorbar_9view_default", "toorbar_9view_selected"},
                                             {"toorbar_16view_default", "toorbar_16view_selected"},
                                             {"toorbar_25view_default", "toorbar_25view_selected"},
                                             {"toorbar_36view_default", "toorbar_36view_selected"}};

// The portrait height in points: 480 on a short screen, 568 otherwise. The width is taken as 320
// wherever this is used.
double screenHeight() { return ui::Screen::main().isShort() ? 480 : 568; }

// The user-defaults keys of the tour's interval (seconds) and of the walls' stream choice
// (0 automatic, 1 main, 2 sub).
constexpr const char* kTourSecondsKey = "wallTourSeconds";
constexpr const char* kStreamPolicyKey = "wallStream";

// The screen's own buttons on a stage's strip, right to left: close, the alarm list, the tour and
// its interval (wall::kScreenButtons in all).
constexpr double kStageGap = 4;
// The strip width counted here must equal what stageReserve adds, so layoutStage places the
// buttons exactly in the reserved room. Changing a button width or the gap fails the build until
// wall::kScreenButtons agrees.
static_assert(3 * (RealPlayerViewController::kStageButton + kStageGap) + RealPlayerViewController::kStageIntervalButton +
                  kStageGap ==
              wall::kScreenButtons);
// The host's own reserve plus the strip of this screen's buttons.
double stageReserve(double hostReserve) { return hostReserve + wall::kScreenButtons; }

std::shared_ptr<ui::Button> stripButton(const std::string& title, const std::string& label) {
    // Every strip button is kStageButton wide and 24 high. The selected colour marks the tour
    // while it runs, and the disabled one a button that does nothing.
    auto b = ui::make<ui::Button>(ui::Rect(0, 0, RealPlayerViewController::kStageButton, 24));
    b->setTitle(title);
    b->setTitleFont(ui::Font{"Helvetica-Bold", 10, true});
    b->setTitleColor(ui::Color::white());
    b->setTitleColor(ui::Color::fromRGB255(0xFF, 0xD2, 0x4A), ui::kStateSelected);
    b->setTitleColor(ui::Color::fromRGB255(0x7A, 0x7F, 0x88), ui::kStateDisabled);
    b->setBackgroundColor(ui::Color::fromRGB255(0x3A, 0x42, 0x50));
    b->setCornerRadius(4);
    b->setAccessibilityLabel(label);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Makers

int RealPlayerViewController::PlayerChoiceRule(size_t carts) {
    // Example: 1 cart gives 1 tile, 2 to 4 give 4, 5 to 9 give 9, 10 or more give 16. 0 carts also
    // give 4.
    if (carts == 1) return 1;
    if (carts >= 5 && carts <= 9) return 9;
    if (carts >= 10) return 16;
    return 4;
}

std::map<int, RealPlayerViewController::PlayerMaker> RealPlayerViewController::builtInPlayerMakers() {
    std::map<int, PlayerMaker> out;
    // One maker per wall layout. GridPlayer::make returns null when the view cannot be loaded, so
    // a maker may give no player.
    for (int tiles : wall::kKinds)
        out[tiles] = [tiles](const live::Services& services) -> std::shared_ptr<HostedPlayer> {
            return GridPlayer::make(tiles, services);
        };
    return out;
}

int RealPlayerViewController::availableKind(int kind, const live::Services& services) {
    // The nearest layout with a maker, larger ones first so that every cart keeps a tile.
    std::vector<int> order;
    switch (kind) {
    case 1: order = {1, 4, 9, 16}; break;
    case 4: order = {4, 9, 16, 1}; break;
    case 9: order = {9, 16, 4, 1}; break;
    case 25: order = {25, 36, 16, 9, 4, 1}; break;
    case 36: order = {36, 25, 16, 9, 4, 1}; break;
    // 16 and any kind not listed take the largest grids first. Example: asking for 9 with makers
    // only for 4 and 16 gives 16. 0 means no layout has a maker.
    default: order = {16, 9, 4, 1}; break;
    }
    for (int k : order)
        if (services.hasPlayerMaker(k)) return k;
    return 0;
}

bool GridPlayer::turnPage(int step) {
    // Only a view that pages by swipe can turn. A positive step swipes left (onward).
    if (!m_view->isSwipe()) return false;
    const int before = m_view->initChnNum();
    m_view->handleSwipe4From(step > 0 ? ui::kSwipeLeft : ui::kSwipeRight);
    // A swipe that lands on the same first channel (the end of the channels) reports no turn.
    return m_view->initChnNum() != before;
}

std::shared_ptr<GridPlayer> GridPlayer::make(int tiles, const live::Services& services) {
    auto view = live::GridView::load(tiles, services);
    if (!view) return nullptr;
    return std::make_shared<GridPlayer>(view);
}

// Each event is wrapped to pass the view's address. Events left empty leave the view's hook unset.
void GridPlayer::init(PlayerEvents events, std::shared_ptr<std::vector<DevCart>> carts) {
    live::GridView& p = *m_view;
    if (auto f = std::move(events.on_alarm_info)) p.on_alarm_info = [f](live::GridView& v, int value) { f(&v, value); };
    if (auto f = std::move(events.on_change_channel))
        p.on_change_channel = [f](live::GridView& v, const DevCart& from, int chnNum) { f(&v, from, chnNum); };
    if (auto f = std::move(events.on_stream_policy))
        p.on_stream_policy = [f](live::GridView& v, live::wall::StreamPolicy policy) { f(&v, policy); };
    // The one-tile player takes no added channels, closes no tile and does not page.
    if (!p.single()) {
        if (auto f = std::move(events.on_add_channel))
            p.on_add_channel = [f](live::GridView& v, std::shared_ptr<std::vector<DevCart>> c) { f(&v, std::move(c)); };
        if (auto f = std::move(events.on_remove_cart))
            p.on_remove_cart = [f](live::GridView& v, const DevCart& cart) { f(&v, cart); };
        if (auto f = std::move(events.on_page))
            p.on_page = [f](live::GridView& v, const std::vector<DevCart>& page) { f(&v, page); };
    }
    // The hooks are set before init hands over the carts, so anything the view reports during init
    // already finds its hook.
    p.init(std::move(carts));
}

// ---------------------------------------------------------------------------------------------
// Creation

RealPlayerViewController::RealPlayerViewController(CartList carts) : m_devCartsArray(std::move(carts)) {
    // A null list becomes an empty one, so the rest of the screen can dereference m_devCartsArray
    // without checks.
    if (!m_devCartsArray) m_devCartsArray = std::make_shared<std::vector<DevCart>>();
    setShouldAutorotate(true);
    setSupportedOrientations(ui::kOrientationAllButUpsideDown);
    setHidesBottomBarWhenPushed(true);
}

// The screen's services, directory and stage are set here and not by the constructor, and the
// first player is made here.
std::shared_ptr<RealPlayerViewController> RealPlayerViewController::initWithDeviceCartArray(
    const CartList& carts, bool isOnline, live::Services services, std::shared_ptr<const ScreenDirectory> directory,
    std::optional<Stage> stage, bool held) {
    auto s = ui::make<RealPlayerViewController>(carts);
    s->m_isOnline = isOnline;
    s->m_services = std::move(services);
    s->m_directory = std::move(directory);
    s->m_stage = stage;
    if (stage) {
        // A wall does not turn; its tour keeps the interval the user chose last.
        s->setShouldAutorotate(false);
        s->setSupportedOrientations(ui::kOrientationPortrait);
        auto& defaults = rt::UserDefaults::standard();
        if (defaults.hasKey(kTourSecondsKey)) s->m_tourSeconds = int(defaults.integerForKey(kTourSecondsKey));
        // An interval not in kTourSeconds, stored or default, falls back to kDefaultTourSeconds.
        if (std::find(kTourSeconds.begin(), kTourSeconds.end(), s->m_tourSeconds) == kTourSeconds.end())
            s->m_tourSeconds = kDefaultTourSeconds;
        const int64_t policy = defaults.integerForKey(kStreamPolicyKey);
        // Stored values outside 0 to 2 leave the default stream choice.
        if (policy >= 0 && policy <= 2) s->m_streamPolicy = live::wall::StreamPolicy(policy);
    }
    // The button and the queued tasks hold only a weak reference, so they never keep a closed
    // screen alive.
    std::weak_ptr<RealPlayerViewController> weak = s;

    // The player's own list: copies of the carts (sharing the device records).
    auto copies = std::make_shared<std::vector<DevCart>>();
    for (const DevCart& c : *s->m_devCartsArray)
        copies->push_back(c.copy());

    auto back = ui::make<ui::Button>(ui::Rect{0, 0, 48, 30});
    if (ui::Image bg = ui::Image::named("navi_back.png")) back->setBackgroundImage(bg);
    back->setTitle(L("back"));
    back->setTitleFont(ui::Font{"Helvetica", 12, true});
    back->setTitleColor(ui::Color::white());
    back->setAccessibilityLabel("back");
    back->setKeyEquivalent(ui::KeyEquivalent::Escape);
    back->addTarget(
        [weak](ui::Control&) {
            if (auto s = weak.lock()) s->back();
        },
        ui::kTouchUpInside);
    s->navigationItem().leftBarButtonItem = ui::BarButtonItem::withCustomView(back);

    s->m_rightButton = ui::make<ui::Button>(ui::Rect{0, 0, 41, 30});
    s->m_rightButton->setAccessibilityLabel("alarm");
    // The alarm-list setting is read off the main thread; the button shows once it is known.
    s->m_rightButton->setHidden(true);
    // The catalogue is read on a background queue, and the result goes back to the main queue
    // before it touches the button.
    rt::dispatch_async(rt::globalQueue(), [weak, catalogue = s->m_services.catalogueOrOwn()] {
        const bool alarmOn = catalogue->settings().alarmContent != 0;
        rt::dispatch_async(rt::mainQueue(), [weak, alarmOn] {
            if (auto s = weak.lock()) s->applyAlarmSetting(alarmOn);
        });
    });
    s->navigationItem().rightBarButtonItem = ui::BarButtonItem::withCustomView(s->m_rightButton);
    s->setTitle(L("monitor"));

    // Example, off a stage: 6 carts give a 9-tile player.
    int kind = stage ? wall::kindFor(copies->size(), wall::area(stage->size).size, stage->scale)
                     : PlayerChoiceRule(copies->size());
    // A wall asked for (a window's remembered one), where the stage has room for it.
    if (stage && stage->kind > 0 && wall::offers(stage->kind, wall::area(stage->size).size, stage->scale))
        kind = stage->kind;
    // makeInto may give a nearer available layout, or nothing. Then there is no current player and
    // nothing starts.
    auto p = s->makeInto(kind);
    if (p) {
        s->m_currentView = p;
        if (p->kind() == 1 && copies->size() > 1) copies->resize(1);
        else if (int(copies->size()) > p->kind()) copies->resize(size_t(p->kind()));
        if (stage) {
            p->layoutOnStage(s->stagePlace());
            // The stage layout and stream choice are set before init hands over the carts.
            p->setStreamPolicy(s->m_streamPolicy);
        }
        p->init(s->playerEvents(), copies);
        if (held) {
            // As if a switch were still stopping: the player (or one switched to meanwhile) starts
            // once it is released.
            s->m_held = true;
            // The hold counts as one pending exit, so startWhenStopped starts nothing until
            // startHeld or back takes it away.
            ++s->m_exitsPending;
            s->m_waitingStart = p;
        } else {
            p->start();
        }
    }
    // The requested kind is used once. setStage compares stages with kind 0, so it must be 0 here
    // too.
    if (s->m_stage) s->m_stage->kind = 0;
    return s;
}

void RealPlayerViewController::viewDidLoad() {
    view()->setBackgroundColor(ui::Color::black());
    // On a stage the view takes the stage's size.
    if (m_stage) view()->setFrame(ui::Rect(0, 0, m_stage->size.width, m_stage->size.height));
    if (m_currentView) {
        view()->addSubview(m_currentView->view());
        // The first layout is always portrait.
        layoutPlayer(*m_currentView, false);
    }
    setNewTabBar();
    if (m_stage) {
        makeStageButtons();
        layoutStage();
    }
    // The idle timer stays off while the screen plays; back turns it on again.
    if (auto* application = m_services.facilities.application) application->setIdleTimerDisabled(true);
    // Only offline carts are written to the history when the screen opens.
    if (!m_isOnline) writeHistory(*m_devCartsArray);
}

// ---------------------------------------------------------------------------------------------
// Players held

PlayerEvents RealPlayerViewController::playerEvents() {
    // Every callback drops its event once the screen is gone. shared_from_this needs the screen to
    // be owned by a shared pointer already, as the factory makes it.
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    PlayerEvents e;
    e.on_alarm_info = [weak](live::GridView* p, int value) {
        if (auto s = weak.lock()) s->didReceivedAlarmInfo(p, value);
    };
    e.on_add_channel = [weak](live::GridView* p, std::shared_ptr<std::vector<DevCart>> carts) {
        if (auto s = weak.lock()) s->didReceivedAddChannel(p, std::move(carts));
    };
    e.on_remove_cart = [weak](live::GridView* p, const DevCart& cart) {
        if (auto s = weak.lock()) s->didReceivedRemoveDevCart(p, cart);
    };
    e.on_change_channel = [weak](live::GridView* p, const DevCart& from, int chnNum) {
        if (auto s = weak.lock()) s->didReceivedChangeChannel(p, from, chnNum);
    };
    e.on_page = [weak](live::GridView* p, const std::vector<DevCart>& page) {
        if (auto s = weak.lock()) s->didReceivedPage(p, page);
    };
    e.on_stream_policy = [weak](live::GridView*, live::wall::StreamPolicy policy) {
        if (auto s = weak.lock()) s->setStreamPolicy(policy);
    };
    return e;
}

// A reference, so makeInto can store into it. Kinds without a slot of their own use the 4-tile
// slot.
std::shared_ptr<HostedPlayer>& RealPlayerViewController::slot(int kind) {
    switch (kind) {
    case 1: return m_player1View;
    case 9: return m_player9View;
    case 16: return m_player16View;
    case 25: return m_player25View;
    case 36: return m_player36View;
    default: return m_player4View;
    }
}

// Unlike slot, an unknown kind gives no player.
std::shared_ptr<HostedPlayer> RealPlayerViewController::heldPlayer(int kind) const {
    switch (kind) {
    case 1: return m_player1View;
    case 4: return m_player4View;
    case 9: return m_player9View;
    case 16: return m_player16View;
    case 25: return m_player25View;
    case 36: return m_player36View;
    default: return nullptr;
    }
}

std::vector<std::shared_ptr<HostedPlayer>> RealPlayerViewController::heldPlayers() const {
    std::vector<std::shared_ptr<HostedPlayer>> held;
    // The non-null held players, in wall::kKinds order.
    for (int k : wall::kKinds)
        if (auto p = heldPlayer(k)) held.push_back(p);
    return held;
}

std::shared_ptr<HostedPlayer> RealPlayerViewController::makeInto(int kind) {
    const int k = availableKind(kind, m_services);
    auto maker = m_services.playerMaker(k);
    if (!maker) return nullptr;
    // The players write each device's online state into the list the carts came from.
    live::Services services = m_services;
    services.deviceList = m_isOnline ? &stores::DeviceListSqlite<stores::CloudDeviceList>::store()
                                     : &stores::DeviceListSqlite<stores::LocalDeviceList>::store();
    auto p = maker(services);
    if (!p) return nullptr;
    // Stored under the kind the player really has, which may differ from the one asked for, so any
    // earlier player of that kind is let go from its slot.
    slot(p->kind()) = p;
    return p;
}

void RealPlayerViewController::showPlayer(const std::shared_ptr<HostedPlayer>& p) {
    // The same player shown again keeps its view in place.
    if (m_currentView && m_currentView != p) m_currentView->view()->removeFromSuperview();
    m_currentView = p;
    if (m_stage) p->setStreamPolicy(m_streamPolicy);
    if (isViewLoaded()) {
        view()->addSubview(p->view());
        // The layout follows the current orientation.
        layoutPlayer(*p, ui::isLandscape(interfaceOrientation()));
        // The screen's own buttons stay above the player.
        for (auto& b : {m_tourIntervalButton, m_tourButton, m_closeButton})
            if (b) view()->bringSubviewToFront(b.get());
        // On a stage the alarm button lives on the strip, so it is raised too.
        if (m_stage && m_rightButton) view()->bringSubviewToFront(m_rightButton.get());
    }
}

RealPlayerViewController::CartList RealPlayerViewController::listFor(int kind) const {
    const size_t fits = size_t(kind);
    // When all carts fit, the screen's own list is returned and the player then shares it. That is
    // why the event handlers check devCartArray() against m_devCartsArray.
    if (m_devCartsArray->size() <= fits) return m_devCartsArray;
    return std::make_shared<std::vector<DevCart>>(m_devCartsArray->begin(), m_devCartsArray->begin() + long(fits));
}

RealPlayerViewController::CartList RealPlayerViewController::pageList(int page) const {
    const int kind = m_currentView ? m_currentView->kind() : 1;
    if (page <= 0 || kind < 1) return listFor(kind);
    // Example: 20 carts, 9 tiles, page 2 gives carts 18 and 19. Page 3 starts at 20 and gives an
    // empty list.
    const size_t from = std::min(m_devCartsArray->size(), size_t(page) * size_t(kind));
    const size_t to = std::min(m_devCartsArray->size(), from + size_t(kind));
    return std::make_shared<std::vector<DevCart>>(m_devCartsArray->begin() + long(from), m_devCartsArray->begin() + long(to));
}

// ---------------------------------------------------------------------------------------------
// Guards and leaving

void RealPlayerViewController::alert(const std::string& key) {
    // The key is remembered along with the alert shown.
    m_lastAlertKey = key;
    ui::AlertView::make(L("alertTitle"), L(key), L("alertOK"))->show();
}

bool RealPlayerViewController::showAlertView() {
    // The first held player that cannot change channel, or that records, shows its alert. True
    // means the caller must not go on.
    for (auto& p : heldPlayers()) {
        if (!p->get_isCanChangeChn()) {
            alert("alertMsg1");
            return true;
        }
        if (p->get_isRecord()) {
            alert("alertMsg13");
            return true;
        }
    }
    return false;
}

bool RealPlayerViewController::back(std::function<void()> stopped) {
    const auto held = heldPlayers();
    // Every player is asked before any is exited, so a refusal leaves them all as they were.
    for (auto& p : held) {
        if (p->get_isRecord()) {
            alert("alertMsg13");
            return false;
        }
        if (p->get_isOpenVoiceTalk()) {
            alert("monitor_alertMsg_talking");
            return false;
        }
    }
    // A held screen's players never start now: the hold goes with it, so the stops below are told
    // once they are done.
    m_waitingStart.reset();
    // The hold counted as a pending exit goes away, so whenStopsSent is not kept waiting for a
    // start that never comes.
    if (std::exchange(m_held, false)) --m_exitsPending;
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    // The players exited just now, then any exited before them whose stops are still on their way.
    auto left = std::make_shared<size_t>(held.size() + 1);
    auto one = [weak, left, stopped] {
        if (--*left > 0) return;
        auto s = weak.lock();
        // whenStopsSent waits for exits begun earlier. A screen already gone tells the caller at
        // once.
        if (s) s->whenStopsSent(stopped);
        else if (stopped) stopped();
    };
    for (auto& p : held)
        p->exitDeleteDevice(one);
    one();
    setTour(false);
    // Only a pushed screen pops itself. A stage's host is told through on_closed.
    if (auto* nav = navigationController(); nav && !m_stage) nav->popViewController(true);
    if (auto* application = m_services.facilities.application) application->setIdleTimerDisabled(false);
    if (m_stage && on_closed) on_closed(*this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Layout switches

void RealPlayerViewController::changView(int tag) {
    // Tags start at 1. Off a stage they stop at the 4 layouts of kKinds, on a stage at the size of
    // wall::kKinds. Other tags are ignored.
    if (tag < 1 || tag > (m_stage ? int(wall::kKinds.size()) : int(kKinds.size()))) return;
    const int kind = wall::kKinds[size_t(tag - 1)];
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    // The change runs as a later task on the main queue, not inside the button's own handler.
    rt::dispatch_async(rt::mainQueue(), [weak, kind] {
        if (auto s = weak.lock()) s->changeLayout(kind);
    });
}

void RealPlayerViewController::changeLayout(int kind) {
    // A player that records or cannot change channel keeps the layout, after an alert.
    if (showAlertView()) return;
    auto old = m_currentView;
    if (m_devCartsArray->empty()) {
        // Every tile was closed: there is nothing to lay out. The player stays as it is, live,
        // so its add buttons still take new channels (an exited player would leave them
        // connecting for good).
        alert("alertMsg17");
        return;
    }
    // Without a player the old layout counts as 1 tile.
    const int oldKind = old ? old->kind() : 1;
    auto p = makeInto(kind);
    if (!p) return;
    showPlayer(p);
    // One tile shows the selected tile's channel (the first cart when no tile with a cart is
    // selected). On a wall, the page that holds the first channel of the page shown so far.
    std::optional<DevCart> one = old ? old->selectedCart() : std::nullopt;
    // Example: page 2 of 4 tiles shows from cart 8. In 9 tiles, 2*4/9 = 0, and page 0 holds cart
    // 8.
    if (m_stage) m_page = (m_page * oldKind) / std::max(1, p->kind());
    // A one-tile player gets a single cart. On a stage the player gets the page, and elsewhere the
    // first carts that fit.
    CartList list = p->kind() == 1 ? std::make_shared<std::vector<DevCart>>(1, one ? *one : m_devCartsArray->front())
                    : m_stage      ? pageList(m_page)
                                   : listFor(p->kind());
    p->init(playerEvents(), list);
    handOver(old, p);
    setNewTabBar();
    if (m_stage) channelsChanged();
    else if (auto bar = std::dynamic_pointer_cast<ui::ScrollView>(p->toorBarView())) bar->setContentOffset({320, 0}, false);
}

void RealPlayerViewController::handOver(const std::shared_ptr<HostedPlayer>& old,
                                        const std::shared_ptr<HostedPlayer>& next) {
    // An alarm list left open stays open on the new player.
    if (m_alarmOn && m_rightButton->isSelected()) next->openAlarmView();
    m_waitingStart = next;
    if (old && old != next) {
        std::weak_ptr<RealPlayerViewController> weak =
            std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
        // The count goes up before the exit is asked for, so an exit that calls back at once still
        // finds it counted.
        ++m_exitsPending;
        old->exitDeleteDevice([weak] {
            auto s = weak.lock();
            if (!s) return;
            --s->m_exitsPending;
            s->startWhenStopped();
        });
    }
    // With no old player, or the same one, and nothing pending, the new player starts at once.
    startWhenStopped();
}

void RealPlayerViewController::startHeld() {
    // Only the first call releases the hold taken when the screen was made held.
    if (!std::exchange(m_held, false)) return;
    --m_exitsPending;
    startWhenStopped();
}

void RealPlayerViewController::whenStopsSent(std::function<void()> then) {
    if (!then) return;
    // Nothing pending runs the call now. Otherwise startWhenStopped runs it once the last exit
    // calls back.
    if (m_exitsPending <= 0) {
        then();
        return;
    }
    m_afterStops.push_back(std::move(then));
}

void RealPlayerViewController::startWhenStopped() {
    // The streams of every player exited so far are stopped first: a player replaced before it
    // started has no stops of its own, but the one before it may still be sending them.
    if (m_exitsPending > 0) return;
    // The queue is swapped out before it runs, so a call queued meanwhile waits for the next time.
    for (auto& f : std::exchange(m_afterStops, {})) f();
    auto next = m_waitingStart.lock();
    m_waitingStart.reset();
    // A player that was replaced again meanwhile never starts.
    if (next && next == m_currentView) next->start();
}

// Like changeLayout, but it asks nothing of the user and ignores pages. The new player gets the
// first carts that fit.
void RealPlayerViewController::replaceCurrent(int kind) {
    auto old = m_currentView;
    auto p = makeInto(kind);
    if (!p) return;
    showPlayer(p);
    setNewTabBar();
    p->init(playerEvents(), listFor(p->kind()));
    // The replaced player is exited, so nothing of it plays or records off screen.
    handOver(old, p);
}

void RealPlayerViewController::reloadPlayView(const std::vector<DevCart>& keptIn, const std::vector<DevCart>& addedIn) {
    // Copies first: the caller may hand in the very list that is replaced below.
    const std::vector<DevCart> kept = keptIn, added = addedIn;
    // K counts the carts kept and T those the list will hold.
    const size_t K = kept.size(), T = K + added.size();
    const int now = m_currentView ? m_currentView->kind() : 0;

    // The layout the new count needs: 0 keeps the current player and reloads it.
    int target = 0;
    if (!m_currentView) {
        target = -1; // nothing to show them on
    } else if (K <= 4 && T <= 4 && now == 4) {
    } else if (K <= 4 && T >= 5 && T <= 9 && now == 4) {
        // Example: 3 kept and 3 added (T = 6) on a 4-tile player need 9 tiles.
        target = 9;
    } else if (K <= 4 && T >= 10 && now == 4) {
        target = 16;
    } else if (T <= 9 && now == 9) {
    } else if (K <= 9 && T >= 10 && now != 16) {
        // Example: 12 carts on a 9-tile player need 16. A 16-tile player or 10 or more carts keep
        // the current player, which is reloaded.
        target = 16;
    } else if (T >= 10 || (T <= 9 && now == 16)) {
    } else {
        // Every case not listed, such as any count on a one-tile player, keeps the player as it
        // is. The list, history and listeners still follow.
        target = -1;
    }
    // A larger layout that is not available here falls back to the current one: reload it.
    if (target > 0 && availableKind(target, m_services) == now) target = 0;
    // A replaced player is exited, which would end its recording or talk without a word: as on
    // leaving, the user finishes them first, and the channels are not added.
    if (target > 0) {
        // The alerts come before the list changes, so a refusal leaves everything as it was.
        if (m_currentView->get_isRecord()) return alert("alertMsg13");
        if (m_currentView->get_isOpenVoiceTalk()) return alert("monitor_alertMsg_talking");
    }

    auto list = std::make_shared<std::vector<DevCart>>(kept);
    list->insert(list->end(), added.begin(), added.end());
    // A new vector, so a player holding the old list no longer shares the screen's.
    m_devCartsArray = list;
    if (target == 0) {
        setNewTabBar();
        m_currentView->reload(kept, added);
        // A player still waiting for earlier stops starts with its new carts when they are out.
        if (m_waitingStart.lock() != m_currentView) m_currentView->start();
    } else if (target > 0) {
        replaceCurrent(target);
    }
    // The add-channel screen offers the local device list only: its channels are always written.
    writeHistory(added);
    channelsChanged();
}

// ---------------------------------------------------------------------------------------------
// Tool bar

void RealPlayerViewController::setNewTabBar() {
    // The old buttons go first, so repeated calls never stack them.
    for (auto& b : m_tabButtons)
        b->removeFromSuperview();
    m_tabButtons.clear();
    if (!m_currentView) return;
    auto bar = m_currentView->toorBarView();
    if (!bar) return;
    std::weak_ptr<RealPlayerViewController> weakScreen =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    if (m_stage) {
        // A wall's bar shows all it holds: the tools, then a button for every layout, those the
        // stage has no room for dimmed; no page turns.
        const auto offered = offeredKinds();
        const int current = m_currentView->kind();
        for (size_t i = 0; i < wall::kKinds.size(); ++i) {
            const int kind = wall::kKinds[i];
            const bool fits = std::find(offered.begin(), offered.end(), kind) != offered.end();
            // Tags run from 1 in wall::kKinds order, matching changView.
            auto b = ui::make<ui::Button>(ui::Rect{wall::layoutButtonX(int(i)), 9.5, 33, 25});
            b->setImage(ui::Image::named(kLayoutImages[i][0]));
            b->setImage(ui::Image::named(kLayoutImages[i][1]), ui::kStateDisabled);
            b->setTag(int(i) + 1);
            b->setAccessibilityLabel("layout" + std::to_string(kind));
            // The current layout is disabled but not dimmed. Layouts that do not fit or have no
            // maker are disabled and dimmed.
            b->setEnabled(kind != current && fits && m_services.hasPlayerMaker(kind));
            if (!fits || !m_services.hasPlayerMaker(kind)) b->setAlpha(0.35);
            b->addTarget(
                [weakScreen, tag = int(i) + 1](ui::Control&) {
                    if (auto s = weakScreen.lock()) s->changView(tag);
                },
                ui::kTouchUpInside);
            m_tabButtons.push_back(b);
            bar->addSubview(b);
        }
        return;
    }
    if (auto sv = std::dynamic_pointer_cast<ui::ScrollView>(bar)) {
        sv->setPagingEnabled(true);
        sv->setShowsHorizontalScrollIndicator(false);
        // Two pages of 320 points each: the tools on the first, the layouts and the previous-page
        // button on the second.
        sv->setContentSize({640, 44});
    }
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    const int current = m_currentView->kind();
    for (int i = 0; i < 4; ++i) {
        const int kind = kKinds[size_t(i)];
        const std::string n = std::to_string(kind);
        // The layout buttons sit on the second page at x 360, 424, 488 and 552.
        auto b = ui::make<ui::Button>(ui::Rect{360.0 + 64.0 * i, 10, 33, 25});
        b->setImage(ui::Image::named(kLayoutImages[i][0]));
        b->setImage(ui::Image::named(kLayoutImages[i][1]), ui::kStateDisabled);
        b->setTag(i + 1);
        b->setAccessibilityLabel("layout" + n);
        b->setEnabled(kind != current && m_services.hasPlayerMaker(kind));
        // A layout this program has no player for is dimmed, unlike the current one.
        if (!m_services.hasPlayerMaker(kind)) b->setAlpha(0.35);
        b->addTarget(
            [weak, tag = i + 1](ui::Control&) {
                if (auto s = weak.lock()) s->changView(tag);
            },
            ui::kTouchUpInside);
        m_tabButtons.push_back(b);
    }
    struct Turn {
        const char* image;
        double x;
        int tag;
    };
    // The page turns are buttons of their own, as big as the tool buttons: next at the end of the
    // first page, previous at the start of the second.
    for (const Turn& t : {Turn{"next", 288, 1}, Turn{"prev", 322, 0}}) {
        auto b = ui::make<ui::Button>(ui::Rect{t.x, 4, 30, 36});
        b->setImage(ui::Image::named(t.image));
        b->setBackgroundColor(ui::Color::fromRGB255(0x3A, 0x42, 0x50));
        b->setCornerRadius(4);
        b->setTag(t.tag);
        b->setAccessibilityLabel(t.image);
        b->addTarget(
            [weak, tag = t.tag](ui::Control&) {
                if (auto s = weak.lock()) s->pageTurn(tag);
            },
            ui::kTouchUpInside);
        m_tabButtons.push_back(b);
    }
    for (auto& b : m_tabButtons)
        bar->addSubview(b);
}

void RealPlayerViewController::pageTurn(int tag) {
    if (!m_currentView) return;
    auto bar = m_currentView->toorBarView();
    if (auto sv = std::dynamic_pointer_cast<ui::ScrollView>(bar)) {
        // The tag is the page to show: 1 moves to offset 320, 0 back to 0. A bar that does not
        // scroll shifts its bounds instead.
        sv->setContentOffset({tag * 320.0, 0}, true);
    } else if (bar) {
        auto b = bar->bounds();
        b.origin.x = tag * 320.0;
        bar->setBounds(b);
    }
}

// ---------------------------------------------------------------------------------------------
// On a stage

live::GridView::StagePlace RealPlayerViewController::stagePlace() const {
    // Without a stage there is no place.
    if (!m_stage) return {};
    return {m_stage->size, m_stage->scale, stageReserve(m_stage->hostReserve)};
}

std::vector<int> RealPlayerViewController::offeredKinds() const {
    // Off a stage all four layouts are offered.
    if (!m_stage) return {kKinds.begin(), kKinds.end()};
    return wall::offered(wall::area(m_stage->size).size, m_stage->scale);
}

void RealPlayerViewController::setStage(const Stage& in) {
    Stage stage = in;
    // The kind is cleared so that a requested kind alone never makes two stages differ.
    stage.kind = 0;
    if (!m_stage || *m_stage == stage) return;
    m_stage = stage;
    // A view not yet loaded takes the new stage in viewDidLoad.
    if (!isViewLoaded()) return;
    view()->setFrame(ui::Rect(0, 0, stage.size.width, stage.size.height));
    for (auto& p : heldPlayers())
        p->layoutOnStage(stagePlace());
    setNewTabBar();
    layoutStage();
    // A wall the stage has no room for any more gives way to the largest that fits.
    const auto offered = offeredKinds();
    // The switch happens only when the user is not recording, talking or waiting for a channel;
    // otherwise the layout stays as it is.
    if (m_currentView && std::find(offered.begin(), offered.end(), m_currentView->kind()) == offered.end() &&
        !m_currentView->get_isRecord() && !m_currentView->get_isOpenVoiceTalk() && m_currentView->get_isCanChangeChn())
        changeLayout(offered.back());
}

void RealPlayerViewController::makeStageButtons() {
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    m_closeButton = stripButton(L("wall_close"), "wall_close");
    m_closeButton->addTarget(
        [weak](ui::Control&) {
            if (auto s = weak.lock()) s->back();
        },
        ui::kTouchUpInside);
    m_tourButton = stripButton(L("wall_tour"), "wall_tour");
    m_tourButton->addTarget(
        [weak](ui::Control&) {
            if (auto s = weak.lock()) s->setTour(!s->touring());
        },
        ui::kTouchUpInside);
    m_tourIntervalButton = stripButton("", "wall_tour_seconds");
    m_tourIntervalButton->setFrame(ui::Rect(0, 0, kStageIntervalButton, 24));
    m_tourIntervalButton->addTarget(
        [weak](ui::Control&) {
            auto s = weak.lock();
            if (!s) return;
            auto it = std::find(kTourSeconds.begin(), kTourSeconds.end(), s->m_tourSeconds);
            // Steps to the next interval and wraps after the last. An interval not in the list
            // starts again from the first.
            const size_t next = it == kTourSeconds.end() ? 0 : size_t(it - kTourSeconds.begin() + 1) % kTourSeconds.size();
            s->setTourSeconds(kTourSeconds[next]);
        },
        ui::kTouchUpInside);
    m_tourIntervalButton->setTitle(rt::StringTable::main().format("wall_tour_interval", {m_tourSeconds}));
    for (auto& b : {m_tourIntervalButton, m_tourButton, m_closeButton})
        view()->addSubview(b);
    // The alarm list's button leaves the navigation bar for the strip.
    if (m_rightButton) view()->addSubview(m_rightButton);
}

void RealPlayerViewController::layoutStage() {
    if (!m_stage || !isViewLoaded()) return;
    const double top = wall::area(m_stage->size).maxY();
    double right = m_stage->size.width - m_stage->hostReserve - kStageGap;
    // The buttons are placed from the right edge, left of the host's reserve, one gap apart, 10
    // below the wall area: close, alarm, tour, then the interval.
    auto place = [&](const std::shared_ptr<ui::Button>& b, double width) {
        right -= width;
        if (b) b->setFrame(ui::Rect(right, top + 10, width, 24));
        right -= kStageGap;
    };
    place(m_closeButton, kStageButton);
    place(m_rightButton, kStageButton);
    place(m_tourButton, kStageButton);
    place(m_tourIntervalButton, kStageIntervalButton);
    for (auto& b : {m_tourIntervalButton, m_tourButton, m_closeButton, m_rightButton})
        if (b) view()->bringSubviewToFront(b.get());
}

bool RealPlayerViewController::dropCart(const ui::Point& at, const DevCart& cart) {
    if (!m_currentView || !cart.devInfo()) return false;
    auto pv = m_currentView->view();
    // The drop point is moved into the player's own coordinates. A point outside every tile gives
    // a tile number below 1.
    const ui::Point in(at.x - pv->frame().x(), at.y - pv->frame().y());
    const int n = m_currentView->tileAt(in);
    if (n < 1) return false;
    const std::optional<DevCart> old = m_currentView->cartOf(n);
    std::string why;
    if (!m_currentView->placeCart(n, cart, &why)) {
        // The player's reason is shown, or a general one when it gives none.
        alert(why.empty() ? "alertMsg17" : why);
        return false;
    }
    // The screen's list follows, unless the player holds that very list (it changed it already).
    const auto shown = m_currentView->cartOf(n);
    // A tile that shows nothing after the drop leaves the list as it is.
    if (!shown) return true;
    if (m_currentView->cartList() != m_devCartsArray) {
        bool replaced = false;
        if (old && old->devInfo())
            for (auto& c : *m_devCartsArray)
                if (c.devInfo() && c.devInfo()->djLsh() == old->devInfo()->djLsh() && c.chnNum() == old->chnNum()) {
                    c = *shown;
                    replaced = true;
                    break;
                }
        if (!replaced) {
            // After the page the tile is on.
            const size_t at = std::min(m_devCartsArray->size(), size_t(m_page + 1) * size_t(m_currentView->kind()));
            m_devCartsArray->insert(m_devCartsArray->begin() + long(at), *shown);
        }
    }
    // Only offline carts are written to the history.
    if (!m_isOnline) writeHistory({*shown});
    channelsChanged();
    return true;
}

void RealPlayerViewController::setStreamPolicy(live::wall::StreamPolicy policy) {
    m_streamPolicy = policy;
    // Off a stage the choice is kept but neither applied nor saved.
    if (!m_stage) return;
    if (m_currentView) m_currentView->setStreamPolicy(policy);
    // Every wall from now on starts with it.
    rt::UserDefaults::standard().setInteger(kStreamPolicyKey, int64_t(policy));
}

int RealPlayerViewController::pageCount() const {
    const int kind = m_currentView ? m_currentView->kind() : 1;
    const int count = int(m_devCartsArray->size());
    // Rounds up: 10 carts in 4 tiles give 3 pages. An empty list still counts one page.
    return std::max(1, (count + kind - 1) / std::max(1, kind));
}

bool RealPlayerViewController::turnPage(int step) {
    if (!m_currentView || step == 0) return false;
    // Nothing is taken away from a user who records, talks or waits for a channel.
    for (auto& p : heldPlayers())
        if (p->get_isRecord() || p->get_isOpenVoiceTalk() || !p->get_isCanChangeChn()) return false;
    const int pages = pageCount();
    if (pages <= 1) {
        // One page: a grid that pages through its device's channels turns its own, and after its
        // last comes back to where the tour began.
        if (m_currentView->turnPage(step)) return true;
        // Starting over needs a running tour and the list saved when it began.
        if (!m_touring || !m_tourStart || m_tourStart->empty()) return false;
        auto p = makeInto(m_currentView->kind());
        if (!p) return false;
        auto old = m_currentView;
        showPlayer(p);
        *m_devCartsArray = *m_tourStart;
        p->init(playerEvents(), listFor(p->kind()));
        handOver(old, p);
        setNewTabBar();
        channelsChanged();
        return true;
    }
    // Wraps both ways: with 3 pages, page 2 plus 1 gives 0, and page 0 minus 1 gives 2.
    m_page = ((m_page + step) % pages + pages) % pages;
    auto old = m_currentView;
    auto p = makeInto(old->kind());
    if (!p) return false;
    showPlayer(p);
    p->init(playerEvents(), pageList(m_page));
    handOver(old, p);
    setNewTabBar();
    channelsChanged();
    return true;
}

void RealPlayerViewController::setTour(bool on) {
    if (on == m_touring) return;
    m_touring = on;
    // A new serial makes any turn already scheduled do nothing.
    ++m_tourSerial;
    if (m_tourButton) m_tourButton->setSelected(on);
    if (on) {
        // The list as it is now, for a one-page tour to come back to.
        m_tourStart = std::make_shared<std::vector<DevCart>>(*m_devCartsArray);
        scheduleTour();
    } else {
        m_tourStart.reset();
    }
}

void RealPlayerViewController::setTourSeconds(int seconds) {
    // Intervals not in kTourSeconds are ignored.
    if (std::find(kTourSeconds.begin(), kTourSeconds.end(), seconds) == kTourSeconds.end()) return;
    m_tourSeconds = seconds;
    if (m_tourIntervalButton)
        m_tourIntervalButton->setTitle(rt::StringTable::main().format("wall_tour_interval", {seconds}));
    auto& defaults = rt::UserDefaults::standard();
    // Saved, so later walls start with this interval.
    defaults.setInteger(kTourSecondsKey, seconds);
    // The next turn comes a whole new interval from now.
    if (m_touring) {
        ++m_tourSerial;
        scheduleTour();
    }
}

void RealPlayerViewController::scheduleTour() {
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    // The serial is taken now and compared when the turn is due.
    rt::dispatch_after(std::chrono::seconds(m_tourSeconds), rt::mainQueue(), [weak, serial = m_tourSerial] {
        auto s = weak.lock();
        // A tour turned off, or set again, since this turn was due.
        if (!s || !s->m_touring || s->m_tourSerial != serial) return;
        s->tourTick();
        // The next turn is scheduled even when this one was refused, so the tour goes on until it
        // is turned off.
        s->scheduleTour();
    });
}

void RealPlayerViewController::tourTick() {
    if (!m_touring) return;
    // Always one page onward. turnPage refuses while the user records, talks or waits for a
    // channel.
    turnPage(1);
}

void RealPlayerViewController::channelsChanged() {
    if (on_channels) on_channels(*this);
}

void RealPlayerViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // A wall no longer shown does not tour.
    if (m_stage && !view()->window()) setTour(false);
}

// ---------------------------------------------------------------------------------------------
// Alarms

void RealPlayerViewController::alarm() {
    // With the alarm setting off, the button does nothing.
    if (!m_alarmOn) return;
    // Selected means the alarm list is open: it is closed and the image goes back to normal, which
    // clears a lit alarm. Opening leaves the image as it is.
    if (m_rightButton->isSelected()) {
        for (auto& p : heldPlayers())
            p->closeAlarmView();
        setAlarmButtonImage("navi_alarm_normal.png");
    } else {
        for (auto& p : heldPlayers())
            p->openAlarmView();
    }
    m_rightButton->setSelected(!m_rightButton->isSelected());
}

void RealPlayerViewController::setAlarmButtonImage(const std::string& image) {
    const ui::Image img = ui::Image::named(image);
    // The same image for both states, so selecting the button does not change how it looks.
    m_rightButton->setBackgroundImage(img, ui::kStateNormal);
    m_rightButton->setBackgroundImage(img, ui::kStateSelected);
}

void RealPlayerViewController::applyAlarmSetting(bool alarmOn) {
    // Only the first setting counts.
    if (m_settingsLoaded) return;
    m_settingsLoaded = true;
    m_alarmOn = alarmOn;
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    // An alarm told before the setting was known keeps the button lit.
    if (m_alarmOn) {
        if (!m_alarmLit) setAlarmButtonImage("navi_alarm_normal.png");
        m_rightButton->addTarget(
            [weak](ui::Control&) {
                if (auto s = weak.lock()) s->alarm();
            },
            ui::kTouchUpInside);
    } else if (!m_alarmLit) {
        setAlarmButtonImage("navi_alarm_disable.png");
    }
    // The button stays hidden until the setting is known.
    m_rightButton->setHidden(false);
}

void RealPlayerViewController::didReceivedAlarmInfo(live::GridView*, int) {
    // The lit flag keeps applyAlarmSetting from putting back the plain image.
    m_alarmLit = true;
    setAlarmButtonImage("navi_alarm_highlight.png");
}

// ---------------------------------------------------------------------------------------------
// Channels added and closed

void RealPlayerViewController::didReceivedAddChannel(live::GridView*, std::shared_ptr<std::vector<DevCart>> carts) {
    pushAddChannelViewController(carts);
}

void RealPlayerViewController::pushAddChannelViewController(const CartList& carts) {
    // On a stage the screen can open another only through the host's on_open_screen or a
    // navigation controller.
    if (m_stage && on_open_screen == nullptr && !navigationController()) return;
    if (!m_directory || !m_directory->addChannel) return;
    const auto& make = m_directory->addChannel;
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    auto vc = make(carts ? carts : std::make_shared<std::vector<DevCart>>(),
                   [weak](const CartList& kept, const CartList& added) {
                       auto s = weak.lock();
                       if (!s) return;
                       static const std::vector<DevCart> none;
                       // Null lists are taken as empty.
                       s->reloadPlayView(kept ? *kept : none, added ? *added : none);
                   });
    if (!vc) return;
    // The host's opener comes before the navigation controller.
    if (on_open_screen) on_open_screen(vc);
    else if (auto* nav = navigationController()) nav->pushViewController(vc, true);
}

void RealPlayerViewController::didReceivedRemoveDevCartChnum(live::GridView*, int chnNum) {
    // Only the first cart on that channel leaves, whatever its device. The loop reads a copy and
    // returns right after erasing, so the erase never disturbs it.
    const auto snapshot = *m_devCartsArray;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        if (snapshot[i].chnNum() != chnNum) continue;
        m_devCartsArray->erase(m_devCartsArray->begin() + long(i));
        return;
    }
}

void RealPlayerViewController::didReceivedRemoveDevCart(live::GridView* player, const DevCart& cart) {
    struct Told {
        RealPlayerViewController& s;
        ~Told() { s.channelsChanged(); }
    } told{*this};
    auto info = cart.devInfo();
    if (!info) {
        didReceivedRemoveDevCartChnum(player, cart.chnNum());
        return;
    }
    // Only the closed tile's cart leaves: same channel and same device.
    const auto snapshot = *m_devCartsArray;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const DevCart& c = snapshot[i];
        // Carts without a device record never match.
        if (c.chnNum() != cart.chnNum() || !c.devInfo() || c.devInfo()->djLsh() != info->djLsh()) continue;
        m_devCartsArray->erase(m_devCartsArray->begin() + long(i));
        return;
    }
}

void RealPlayerViewController::didReceivedChangeChannel(live::GridView* player, const DevCart& from, int chnNum) {
    // Told once the list has followed, whichever way this ends.
    struct Told {
        RealPlayerViewController& s;
        ~Told() { s.channelsChanged(); }
    } told{*this};
    // A player holding the screen's own list has changed it already.
    if (player && player->devCartArray() == m_devCartsArray) return;
    auto info = from.devInfo();
    for (DevCart& c : *m_devCartsArray) {
        // Both carts need a device record. They match by the same record or by the same djLsh, and
        // only the first match changes.
        if (c.chnNum() != from.chnNum() || !c.devInfo() || !info) continue;
        if (c.devInfo() != info && c.devInfo()->djLsh() != info->djLsh()) continue;
        c.setChnNum(chnNum);
        return;
    }
}

void RealPlayerViewController::didReceivedPage(live::GridView* player, const std::vector<DevCart>& page) {
    // A player holding the screen's own list has changed it already.
    if (player && player->devCartArray() != m_devCartsArray) *m_devCartsArray = page;
    channelsChanged();
}

// ---------------------------------------------------------------------------------------------
// History

void RealPlayerViewController::writeHistory(const std::vector<DevCart>& carts) {
    if (carts.empty()) return;
    // One local timestamp for every row of this call.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::vector<HistoryInfo> rows;
    for (const DevCart& c : carts) {
        // Carts without a device record are skipped.
        if (!c.devInfo()) continue;
        HistoryInfo h;
        h.dev_id = kry::intValue(c.devInfo()->djLsh());
        h.chn_num = c.chnNum();
        h.time = when;
        rows.push_back(h);
    }
    // The rows and catalogue are captured, so the write needs nothing of the screen.
    rt::dispatch_async(rt::globalQueue(), [rows, catalogue = m_services.catalogueOrOwn()] {
        for (const HistoryInfo& h : rows) catalogue->addHistory(h); // a failed write is not worth telling
    });
}

// ---------------------------------------------------------------------------------------------
// Rotation

void RealPlayerViewController::layoutPlayer(HostedPlayer& p, bool landscape) {
    if (m_stage) {
        // On a stage the player fills the stage's place whatever the orientation.
        p.layoutOnStage(stagePlace());
        return;
    }
    const double h = screenHeight();
    if (landscape) {
        // In landscape the player is the screen height wide and 320 high, and the tool bar is
        // hidden.
        p.view()->setFrame(ui::Rect(0, 0, h, 320));
        p.hideToorBar();
        p.transformViewFrameToLandscape();
    } else {
        p.view()->setFrame(ui::Rect(0, 0, 320, h));
        p.showToorBar();
        p.returnViewFrameFromLandscape();
    }
}

void RealPlayerViewController::willAnimateRotationToOrientation(ui::Orientation to, double duration) {
    ui::ViewController::willAnimateRotationToOrientation(to, duration);
    const bool landscape = ui::isLandscape(to);
    // The navigation bar is hidden in landscape.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(landscape, false);
    for (auto& p : heldPlayers())
        if (p != m_currentView) layoutPlayer(*p, landscape);
    if (m_currentView) layoutPlayer(*m_currentView, landscape);
}
