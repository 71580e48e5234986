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
#include "platform/ui/Application.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ScrollView.h"

#include <array>
#include <ctime>
#include <mutex>

namespace {

using live::L;

constexpr std::array<int, 4> kKinds{1, 4, 9, 16};
// The layout buttons' pictures: enabled, and disabled (the layout on screen).
constexpr const char* kLayoutImages[4][2] = {{"toorbar_1view_default", "toorbar_1view_selected"},
                                             {"toorbar_4view_default", "toorbar_4view_selected"},
                                             {"toorbar_9view_default", "toorbar_9view_selected"},
                                             {"toorbar_16view_default", "toorbar_16view_selected"}};

double screenHeight() { return ui::Screen::main().isShort() ? 480 : 568; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Makers

int RealPlayerViewController::PlayerChoiceRule(size_t carts) {
    if (carts == 1) return 1;
    if (carts >= 5 && carts <= 9) return 9;
    if (carts >= 10) return 16;
    return 4;
}

std::map<int, RealPlayerViewController::PlayerMaker> RealPlayerViewController::builtInPlayerMakers() {
    std::map<int, PlayerMaker> out;
    for (int tiles : kKinds)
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
    default: order = {16, 9, 4, 1}; break;
    }
    for (int k : order)
        if (services.hasPlayerMaker(k)) return k;
    return 0;
}

std::shared_ptr<GridPlayer> GridPlayer::make(int tiles, const live::Services& services) {
    auto view = live::GridView::load(tiles, services);
    if (!view) return nullptr;
    return std::make_shared<GridPlayer>(view);
}

void GridPlayer::init(PlayerEvents events, std::shared_ptr<std::vector<DevCart>> carts) {
    live::GridView& p = *m_view;
    if (auto f = std::move(events.on_alarm_info)) p.on_alarm_info = [f](live::GridView& v, int value) { f(&v, value); };
    if (auto f = std::move(events.on_change_channel))
        p.on_change_channel = [f](live::GridView& v, const DevCart& from, int chnNum) { f(&v, from, chnNum); };
    // The one-tile player takes no added channels, closes no tile and does not page.
    if (!p.single()) {
        if (auto f = std::move(events.on_add_channel))
            p.on_add_channel = [f](live::GridView& v, std::shared_ptr<std::vector<DevCart>> c) { f(&v, std::move(c)); };
        if (auto f = std::move(events.on_remove_cart))
            p.on_remove_cart = [f](live::GridView& v, const DevCart& cart) { f(&v, cart); };
        if (auto f = std::move(events.on_page))
            p.on_page = [f](live::GridView& v, const std::vector<DevCart>& page) { f(&v, page); };
    }
    p.init(std::move(carts));
}

// ---------------------------------------------------------------------------------------------
// Creation

RealPlayerViewController::RealPlayerViewController(CartList carts) : m_devCartsArray(std::move(carts)) {
    if (!m_devCartsArray) m_devCartsArray = std::make_shared<std::vector<DevCart>>();
    setShouldAutorotate(true);
    setSupportedOrientations(ui::kOrientationAllButUpsideDown);
    setHidesBottomBarWhenPushed(true);
}

std::shared_ptr<RealPlayerViewController> RealPlayerViewController::initWithDeviceCartArray(
    const CartList& carts, bool isOnline, live::Services services, std::shared_ptr<const ScreenDirectory> directory) {
    auto s = ui::make<RealPlayerViewController>(carts);
    s->m_isOnline = isOnline;
    s->m_services = std::move(services);
    s->m_directory = std::move(directory);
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
    rt::dispatch_async(rt::globalQueue(), [weak] {
        const bool alarmOn = SetInfoSqlite::getItem().alarmContent != 0;
        rt::dispatch_async(rt::mainQueue(), [weak, alarmOn] {
            if (auto s = weak.lock()) s->applyAlarmSetting(alarmOn);
        });
    });
    s->navigationItem().rightBarButtonItem = ui::BarButtonItem::withCustomView(s->m_rightButton);
    s->setTitle(L("monitor"));

    auto p = s->makeInto(PlayerChoiceRule(copies->size()));
    if (p) {
        s->m_currentView = p;
        if (p->kind() == 1 && copies->size() > 1) copies->resize(1);
        else if (int(copies->size()) > p->kind()) copies->resize(size_t(p->kind()));
        p->init(s->playerEvents(), copies);
        p->start();
    }
    return s;
}

void RealPlayerViewController::viewDidLoad() {
    view()->setBackgroundColor(ui::Color::black());
    if (m_currentView) {
        view()->addSubview(m_currentView->view());
        layoutPlayer(*m_currentView, false);
    }
    setNewTabBar();
    if (auto* application = m_services.facilities.application) application->setIdleTimerDisabled(true);
    if (!m_isOnline) writeHistory(*m_devCartsArray);
}

// ---------------------------------------------------------------------------------------------
// Players held

PlayerEvents RealPlayerViewController::playerEvents() {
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
    return e;
}

std::shared_ptr<HostedPlayer>& RealPlayerViewController::slot(int kind) {
    switch (kind) {
    case 1: return m_player1View;
    case 9: return m_player9View;
    case 16: return m_player16View;
    default: return m_player4View;
    }
}

std::shared_ptr<HostedPlayer> RealPlayerViewController::heldPlayer(int kind) const {
    switch (kind) {
    case 1: return m_player1View;
    case 4: return m_player4View;
    case 9: return m_player9View;
    case 16: return m_player16View;
    default: return nullptr;
    }
}

std::vector<std::shared_ptr<HostedPlayer>> RealPlayerViewController::heldPlayers() const {
    std::vector<std::shared_ptr<HostedPlayer>> held;
    for (int k : kKinds)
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
    slot(p->kind()) = p;
    return p;
}

void RealPlayerViewController::showPlayer(const std::shared_ptr<HostedPlayer>& p) {
    if (m_currentView && m_currentView != p) m_currentView->view()->removeFromSuperview();
    m_currentView = p;
    if (isViewLoaded()) {
        view()->addSubview(p->view());
        layoutPlayer(*p, ui::isLandscape(interfaceOrientation()));
    }
}

RealPlayerViewController::CartList RealPlayerViewController::listFor(int kind) const {
    const size_t fits = size_t(kind);
    if (m_devCartsArray->size() <= fits) return m_devCartsArray;
    return std::make_shared<std::vector<DevCart>>(m_devCartsArray->begin(), m_devCartsArray->begin() + long(fits));
}

// ---------------------------------------------------------------------------------------------
// Guards and leaving

void RealPlayerViewController::alert(const std::string& key) {
    m_lastAlertKey = key;
    ui::AlertView::make(L("alertTitle"), L(key), L("alertOK"))->show();
}

bool RealPlayerViewController::showAlertView() {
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

bool RealPlayerViewController::back() {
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
    for (auto& p : held)
        p->exitDeleteDevice();
    if (auto* nav = navigationController()) nav->popViewController(true);
    if (auto* application = m_services.facilities.application) application->setIdleTimerDisabled(false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Layout switches

void RealPlayerViewController::changView(int tag) {
    if (tag < 1 || tag > 4) return;
    const int kind = kKinds[size_t(tag - 1)];
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    rt::dispatch_async(rt::mainQueue(), [weak, kind] {
        if (auto s = weak.lock()) s->changeLayout(kind);
    });
}

void RealPlayerViewController::changeLayout(int kind) {
    if (showAlertView()) return;
    auto old = m_currentView;
    if (m_devCartsArray->empty()) {
        // Every tile was closed: there is nothing to lay out. The player stays as it is, live,
        // so its add buttons still take new channels (an exited player would leave them
        // connecting for good).
        alert("alertMsg17");
        return;
    }
    auto p = makeInto(kind);
    if (!p) return;
    showPlayer(p);
    // One tile shows the selected tile's channel (the first cart when no tile with a cart is
    // selected).
    std::optional<DevCart> one = old ? old->selectedCart() : std::nullopt;
    CartList list = p->kind() == 1 ? std::make_shared<std::vector<DevCart>>(1, one ? *one : m_devCartsArray->front())
                                   : listFor(p->kind());
    p->init(playerEvents(), list);
    handOver(old, p);
    setNewTabBar();
    if (auto bar = std::dynamic_pointer_cast<ui::ScrollView>(p->toorBarView())) bar->setContentOffset({320, 0}, false);
}

void RealPlayerViewController::handOver(const std::shared_ptr<HostedPlayer>& old,
                                        const std::shared_ptr<HostedPlayer>& next) {
    if (m_alarmOn && m_rightButton->isSelected()) next->openAlarmView();
    m_waitingStart = next;
    if (old && old != next) {
        std::weak_ptr<RealPlayerViewController> weak =
            std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
        ++m_exitsPending;
        old->exitDeleteDevice([weak] {
            auto s = weak.lock();
            if (!s) return;
            --s->m_exitsPending;
            s->startWhenStopped();
        });
    }
    startWhenStopped();
}

void RealPlayerViewController::startWhenStopped() {
    // The streams of every player exited so far are stopped first: a player replaced before it
    // started has no stops of its own, but the one before it may still be sending them.
    if (m_exitsPending > 0) return;
    auto next = m_waitingStart.lock();
    m_waitingStart.reset();
    // A player that was replaced again meanwhile never starts.
    if (next && next == m_currentView) next->start();
}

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
    const size_t K = kept.size(), T = K + added.size();
    const int now = m_currentView ? m_currentView->kind() : 0;

    // The layout the new count needs: 0 keeps the current player and reloads it.
    int target = 0;
    if (!m_currentView) {
        target = -1; // nothing to show them on
    } else if (K <= 4 && T <= 4 && now == 4) {
    } else if (K <= 4 && T >= 5 && T <= 9 && now == 4) {
        target = 9;
    } else if (K <= 4 && T >= 10 && now == 4) {
        target = 16;
    } else if (T <= 9 && now == 9) {
    } else if (K <= 9 && T >= 10 && now != 16) {
        target = 16;
    } else if (T >= 10 || (T <= 9 && now == 16)) {
    } else {
        target = -1;
    }
    // A larger layout that is not available here falls back to the current one: reload it.
    if (target > 0 && availableKind(target, m_services) == now) target = 0;
    // A replaced player is exited, which would end its recording or talk without a word: as on
    // leaving, the user finishes them first, and the channels are not added.
    if (target > 0) {
        if (m_currentView->get_isRecord()) return alert("alertMsg13");
        if (m_currentView->get_isOpenVoiceTalk()) return alert("monitor_alertMsg_talking");
    }

    auto list = std::make_shared<std::vector<DevCart>>(kept);
    list->insert(list->end(), added.begin(), added.end());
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
}

// ---------------------------------------------------------------------------------------------
// Tool bar

void RealPlayerViewController::setNewTabBar() {
    for (auto& b : m_tabButtons)
        b->removeFromSuperview();
    m_tabButtons.clear();
    if (!m_currentView) return;
    auto bar = m_currentView->toorBarView();
    if (!bar) return;
    if (auto sv = std::dynamic_pointer_cast<ui::ScrollView>(bar)) {
        sv->setPagingEnabled(true);
        sv->setShowsHorizontalScrollIndicator(false);
        sv->setContentSize({640, 44});
    }
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    const int current = m_currentView->kind();
    for (int i = 0; i < 4; ++i) {
        const int kind = kKinds[size_t(i)];
        const std::string n = std::to_string(kind);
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
        sv->setContentOffset({tag * 320.0, 0}, true);
    } else if (bar) {
        auto b = bar->bounds();
        b.origin.x = tag * 320.0;
        bar->setBounds(b);
    }
}

// ---------------------------------------------------------------------------------------------
// Alarms

void RealPlayerViewController::alarm() {
    if (!m_alarmOn) return;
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
    m_rightButton->setBackgroundImage(img, ui::kStateNormal);
    m_rightButton->setBackgroundImage(img, ui::kStateSelected);
}

void RealPlayerViewController::applyAlarmSetting(bool alarmOn) {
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
    m_rightButton->setHidden(false);
}

void RealPlayerViewController::didReceivedAlarmInfo(live::GridView*, int) {
    m_alarmLit = true;
    setAlarmButtonImage("navi_alarm_highlight.png");
}

// ---------------------------------------------------------------------------------------------
// Channels added and closed

void RealPlayerViewController::didReceivedAddChannel(live::GridView*, std::shared_ptr<std::vector<DevCart>> carts) {
    pushAddChannelViewController(carts);
}

void RealPlayerViewController::pushAddChannelViewController(const CartList& carts) {
    if (!m_directory || !m_directory->addChannel) return;
    const auto& make = m_directory->addChannel;
    std::weak_ptr<RealPlayerViewController> weak =
        std::static_pointer_cast<RealPlayerViewController>(shared_from_this());
    auto vc = make(carts ? carts : std::make_shared<std::vector<DevCart>>(),
                   [weak](const CartList& kept, const CartList& added) {
                       auto s = weak.lock();
                       if (!s) return;
                       static const std::vector<DevCart> none;
                       s->reloadPlayView(kept ? *kept : none, added ? *added : none);
                   });
    if (!vc) return;
    if (auto* nav = navigationController()) nav->pushViewController(vc, true);
}

void RealPlayerViewController::didReceivedRemoveDevCartChnum(live::GridView*, int chnNum) {
    const auto snapshot = *m_devCartsArray;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        if (snapshot[i].chnNum() != chnNum) continue;
        m_devCartsArray->erase(m_devCartsArray->begin() + long(i));
        return;
    }
}

void RealPlayerViewController::didReceivedRemoveDevCart(live::GridView* player, const DevCart& cart) {
    auto info = cart.devInfo();
    if (!info) {
        didReceivedRemoveDevCartChnum(player, cart.chnNum());
        return;
    }
    // Only the closed tile's cart leaves: same channel and same device.
    const auto snapshot = *m_devCartsArray;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const DevCart& c = snapshot[i];
        if (c.chnNum() != cart.chnNum() || !c.devInfo() || c.devInfo()->djLsh() != info->djLsh()) continue;
        m_devCartsArray->erase(m_devCartsArray->begin() + long(i));
        return;
    }
}

void RealPlayerViewController::didReceivedChangeChannel(live::GridView* player, const DevCart& from, int chnNum) {
    // A player holding the screen's own list has changed it already.
    if (player && player->devCartArray() == m_devCartsArray) return;
    auto info = from.devInfo();
    for (DevCart& c : *m_devCartsArray) {
        if (c.chnNum() != from.chnNum() || !c.devInfo() || !info) continue;
        if (c.devInfo() != info && c.devInfo()->djLsh() != info->djLsh()) continue;
        c.setChnNum(chnNum);
        return;
    }
}

void RealPlayerViewController::didReceivedPage(live::GridView* player, const std::vector<DevCart>& page) {
    // A player holding the screen's own list has changed it already.
    if (player && player->devCartArray() == m_devCartsArray) return;
    *m_devCartsArray = page;
}

// ---------------------------------------------------------------------------------------------
// History

void RealPlayerViewController::writeHistory(const std::vector<DevCart>& carts) {
    if (carts.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::vector<HistoryInfo> rows;
    for (const DevCart& c : carts) {
        if (!c.devInfo()) continue;
        HistoryInfo h;
        h.dev_id = kry::intValue(c.devInfo()->djLsh());
        h.chn_num = c.chnNum();
        h.time = when;
        rows.push_back(h);
    }
    rt::dispatch_async(rt::globalQueue(), [rows] {
        for (const HistoryInfo& h : rows) {
            std::lock_guard lock(HistoryInfoSqlite::lock());
            HistoryInfoSqlite::addHistoryInfo(h); // a failed write is not worth telling
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Rotation

void RealPlayerViewController::layoutPlayer(HostedPlayer& p, bool landscape) {
    const double h = screenHeight();
    if (landscape) {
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
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(landscape, false);
    for (auto& p : heldPlayers())
        if (p != m_currentView) layoutPlayer(*p, landscape);
    if (m_currentView) layoutPlayer(*m_currentView, landscape);
}
