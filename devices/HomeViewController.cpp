/*
 * Drives the Home tab's root screen: a pager with the device list on page 0 and pages 1 and 2
 * supplied through setPage, plus the switch between local and cloud device lists. viewDidLoad
 * wires the outlets, falling back to plain views, reports pages scrolled into view and builds the
 * device list; segmentAction reloads the chosen page and scrolls to it. The list choice lives in
 * the catalogue's AppInfo: showTopViewWithOnlineDevices writes it and counts switches.
 * viewWillAppear reads it off the main thread and applies it only if no switch happened meanwhile.
 */
#include "devices/HomeViewController.h"

#include "base/ScreenDirectory.h"
#include "base/DeviceCatalogue.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/ReachabilityMonitor.h"
#include "platform/ui/kit/TabBarController.h"
#include "platform/ui/kit/Toast.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

using namespace ui;

namespace {

// Shows an alert with the localized title, the localized text of messageKey and an OK button.
void alert(const std::string& messageKey) {
    AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(messageKey),
                    rt::localizedString("alertOK"))
        ->show();
}

}  // namespace

const std::shared_ptr<base::DeviceCatalogue>& HomeViewController::catalogue() const { return m_refresh->catalogue(); }

// 367 points on a short screen, 455 otherwise; the pages, the device list and the pager's scroll
// targets all use this height.
double HomeViewController::pageHeight() { return Screen::main().isShort() ? 367 : 455; }

HomeViewController::HomeViewController(std::shared_ptr<DeviceRefresh> refresh,
                                       std::shared_ptr<const ScreenDirectory> directory, rt::Reachability network)
    : ViewController("HomeViewController"), m_refresh(std::move(refresh)), m_directory(std::move(directory)),
      m_network(std::move(network)) {
    // Outlet and action names bind to the resource's views; the action closures capture this
    // directly.
    outlet("scrollView", &m_scrollView);
    outlet("historyView", &m_historyView);
    outlet("favoritesView", &m_favoritesView);
    outlet("topView", &m_topView);
    outlet("segmentedControl", &m_segmentedControl);
    outlet("topLabel", &m_topLabel);
    outlet("switchButton", &m_switchButton);
    action("segmentAction:", [this](View&) { segmentAction(); });
    action("btnSwitchAction:", [this](View&) { btnSwitchAction(); });
}

void HomeViewController::viewDidLoad() {
    // After a logout the stored view mode applies again at the next appearance.
    if (const auto& account = m_refresh->account()) {
        std::weak_ptr<HomeViewController> home = std::static_pointer_cast<HomeViewController>(shared_from_this());
        cloud::Account::Handlers h;
        h.onLoginState = [home](bool loggedIn) {
            auto s = home.lock();
            if (s && !loggedIn) s->refreshOnlineState();
        };
        m_accountEvents = account->subscribe(std::move(h));
    }
    const double h = pageHeight();
    std::weak_ptr<HomeViewController> weak = std::static_pointer_cast<HomeViewController>(shared_from_this());
    // The view is the resource's object 0 (the pager with the history and favourites pages'
    // stand-ins); object 1 is the title bar (the segmented control, the cloud list's title, the
    // switch).
    std::string titleError;
    // The title bar is loaded from object 1 only when no outlet filled it; titleError then carries
    // the loader's message for the log line below.
    if (!m_topView) m_topView = loadChosenObject("HomeViewController", this, 1, &titleError);
    // If any view is still missing, all of them are replaced, including those that did load.
    if (!m_scrollView || !m_historyView || !m_favoritesView || !m_topView || !m_segmentedControl || !m_topLabel ||
        !m_switchButton) {
        std::fprintf(stderr, "HomeViewController: views missing %s\n", titleError.c_str());
        // Plain views, so that a broken resource shows in the screen's test rather than as a crash.
        m_scrollView = ui::make<ScrollView>(Rect{0, 0, 320, h});
        view()->addSubview(m_scrollView);
        m_historyView = ui::make<View>();
        m_favoritesView = ui::make<View>();
        m_topView = ui::make<View>(Rect{0, 0, 320, 29});
        m_segmentedControl = ui::make<SegmentedControl>(std::vector<std::string>{"", "", ""});
        m_topLabel = ui::make<Label>();
        m_switchButton = ui::make<Button>();
    }
    // The pages that a scroll brings into view, each told as it first shows (a drag, a page
    // chosen on the segmented control).
    m_scrollView->addScrollObserver([weak](ScrollView& sv, ScrollEvent e) {
        auto s = weak.lock();
        const double width = sv.bounds().size.width;
        // The width > 0 test guards the division below and also rejects NaN.
        if (!s || e != ScrollEvent::DidScroll || !s->on_page_shown || !(width > 0)) return;
        // x is the offset in page widths; pages floor(x) to ceil(x), limited to 1..2, are reported
        // on every scroll event. For example, offset 480 of width 320 gives x 1.5 and reports
        // pages 1 and 2, offset 320 reports page 1 only, and offset 0 reports none.
        const double x = sv.contentOffset().x / width;
        for (int page = std::max(1, int(std::floor(x))); page <= std::min(2, int(std::ceil(x))); ++page)
            s->on_page_shown(page);
    });
    m_scrollView->on_end_decelerating = [weak](ScrollView& sv) {
        auto s = weak.lock();
        if (!s || sv.bounds().size.width <= 0) return;
        // Truncation picks the segment, so offset 640 of width 320 selects segment 2, and fabs
        // turns a small negative bounce offset such as -20 into segment 0. segmentAction then
        // reloads that page.
        s->m_segmentedControl->setSelectedSegmentIndex(int(std::fabs(sv.contentOffset().x) / sv.bounds().size.width));
        s->segmentAction();
    };

    // The device list fills page 0 at x 0 with the pages' height.
    m_devListView = ui::make<DevListView>(Rect{0, 0, 320, h}, m_refresh, m_directory);
    m_devListView->on_play = [weak](const CartList& carts) {
        if (auto s = weak.lock()) s->realPlayer_deviceCartArray(carts);
    };
    m_devListView->on_open_screen = [weak](const ViewController::Ptr& screen) {
        auto s = weak.lock();
        if (!s) return;
        if (auto* nav = s->navigationController()) nav->pushViewController(screen, true);
    };
    m_devListView->progressHost = [weak]() -> View* {
        auto s = weak.lock();
        auto* nav = s ? s->navigationController() : nullptr;
        return nav ? nav->view().get() : nullptr;
    };
    m_scrollView->addSubview(m_devListView);
    m_devListView->initDevListView(true);
    setTitleView(m_topView);

    showNetworkToast();
    // -100 matches no stored choice, so the first stored read after loading shows the stored list.
    m_curOnline = -100;
}

void HomeViewController::showNetworkToast() {
    std::weak_ptr<HomeViewController> weak = std::static_pointer_cast<HomeViewController>(shared_from_this());
    // networkKindKey runs on a global queue; the toast is shown on the main queue, and only while
    // the controller still exists.
    rt::dispatch_async(rt::globalQueue(), [weak, network = m_network] {
        const std::string key = network.networkKindKey();
        rt::dispatch_async(rt::mainQueue(), [weak, key] {
            if (auto s = weak.lock()) Toast::show(*s->view(), rt::localizedString(key), 3.0, "bottom");
        });
    });
}

void HomeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // segmentAction reruns the current segment's load, so a shown history or favourites page
    // reloads through on_page_chosen on each appearance.
    m_devListView->treeViewReloadData();
    segmentAction();
    // The stored login state and list choice are read on a global queue; the switch follows on
    // the main queue, unless the list was switched meanwhile (that choice is newer than the read).
    std::weak_ptr<HomeViewController> weak = std::static_pointer_cast<HomeViewController>(shared_from_this());
    // The switch count is captured before the read. A switch made before the answer arrives makes
    // that answer stale, and it is dropped, while m_pendingModeReads drops by one either way.
    const int switches = m_listSwitches;
    ++m_pendingModeReads;
    rt::dispatch_async(rt::globalQueue(), [weak, switches, catalogue = catalogue()] {
        AppInfo app = catalogue->appInfo();
        rt::dispatch_async(rt::mainQueue(), [weak, switches, app = std::move(app)] {
            auto s = weak.lock();
            if (!s) return;
            --s->m_pendingModeReads;
            if (s->m_listSwitches == switches) s->applyStoredMode(app);
        });
    });
}

void HomeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    m_devListView->deviceRefresh()->startWatching();
}

void HomeViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    m_devListView->deviceRefresh()->stopWatching();
}

void HomeViewController::applyStoredMode(const AppInfo& app) {
    // Logged in: the switch is enabled and the stored choice applied unless already shown; a
    // stored 1 means cloud, any other value local. Logged out: only a selected switch is reset, to
    // the local list.
    if (kry::intValue(app.p2p_loginState) != 0) {
        m_switchButton->setEnabled(true);
        const int stored = kry::intValue(app.isOnlineDevices);
        if (m_curOnline == stored) return;
        const bool cloud = stored == 1;
        m_switchButton->setSelected(cloud);
        showTopViewWithOnlineDevices(cloud);
    } else if (m_switchButton->isSelected()) {
        m_switchButton->setSelected(false);
        showTopViewWithOnlineDevices(false);
    }
}

void HomeViewController::segmentAction() {
    const int i = m_segmentedControl->selectedSegmentIndex();
    // An index outside 0..2, such as -1 for no selection, does nothing.
    if (i < 0 || i > 2) return;
    if (i == 0) m_devListView->initDevListView(true);
    else if (on_page_chosen) on_page_chosen(i);
    // Each page is 320 points wide, so segment i lies at x 320 * i.
    m_scrollView->scrollRectToVisible(Rect{320.0 * i, 0, 320, pageHeight()}, true);
}

void HomeViewController::showTopViewWithOnlineDevices(bool online) {
    // The switch is counted first, so any stored-mode read already under way is discarded.
    ++m_listSwitches;
    m_isOnline = online;
    bool written = false;
    int stored = 0;
    // stored is set only inside the closure, so if modifyAppInfo does not run it, m_curOnline
    // becomes 0 below.
    written = catalogue()->modifyAppInfo([&](AppInfo& app) {
        app.isOnlineDevices = std::string(1, online ? '1' : '0');
        stored = online ? 1 : 0;
    });
    (void)written;
    // The cloud list hides the segmented control, locks the pager and forces segment 0, which
    // brings the pager back to the device list.
    if (online) {
        m_segmentedControl->setHidden(true);
        m_topLabel->setHidden(false);
        m_scrollView->setScrollEnabled(false);
        m_devListView->hideOptionsView();
        m_segmentedControl->setSelectedSegmentIndex(0);
        segmentAction();
    } else {
        m_segmentedControl->setHidden(false);
        m_topLabel->setHidden(true);
        m_scrollView->setScrollEnabled(true);
    }
    // Both modes end with the device list reloaded, refreshed and its ticks cleared.
    m_devListView->setIsOnline(online);
    m_devListView->reloadStoredList();
    m_devListView->pullToRefresh();
    m_devListView->clearChannelsArray();
    m_curOnline = stored;
}

void HomeViewController::btnSwitchAction() {
    m_devListView->hideOptionsView();
    // A switch during a pull-to-refresh is refused with an alert.
    if (m_devListView->isPullToRefresh()) {
        alert("alertMsg44");
        return;
    }
    if (const auto& account = m_refresh->account()) account->setIsPullInEvent(true);
    const AppInfo app = catalogue()->appInfo();
    // The login state is read synchronously here; a logged-out user gets the login panel instead
    // of a switch.
    if (kry::intValue(app.p2p_loginState) != 0) {
        m_switchButton->setSelected(!m_switchButton->isSelected());
        showTopViewWithOnlineDevices(m_switchButton->isSelected());
    } else {
        showLoginPanel();
    }
}

void HomeViewController::showLoginPanel() {
    // Without a directory or a panel factory, the switch opens nothing.
    if (!m_directory || !m_directory->cloudLoginPanel) return;
    const auto& make = m_directory->cloudLoginPanel;
    // A panel already shown is removed before the new one takes its place.
    if (m_loginPanel) m_loginPanel->removeFromSuperview();
    std::weak_ptr<HomeViewController> weak = std::static_pointer_cast<HomeViewController>(shared_from_this());
    m_loginPanel = make([weak] {
        if (auto self = weak.lock()) self->defaultDidFinish();
    });
    if (!m_loginPanel) return;
    // Over the whole tab shell (the tab bar included), as the first-run chooser lies.
    View* host = tabBarController() ? tabBarController()->view().get() : view().get();
    m_loginPanel->setFrame(host->bounds());
    host->addSubview(m_loginPanel);
}

void HomeViewController::setPage(int page, std::shared_ptr<View> v) {
    // Only pages 1 and 2 are accepted, and only once the pager exists.
    if ((page != 1 && page != 2) || !v || !m_scrollView) return;
    auto& slot = page == 1 ? m_historyView : m_favoritesView;
    if (slot) slot->removeFromSuperview();
    // Page n sits at x 320 * n inside the pager.
    v->setFrame(Rect{320.0 * page, 0, 320, pageHeight()});
    slot = std::move(v);
    m_scrollView->addSubview(slot);
}

void HomeViewController::defaultDidFinish() {
    if (m_loginPanel) {
        m_loginPanel->removeFromSuperview();
        m_loginPanel.reset();
    }
    // Rerunning viewWillAppear reloads the tree and reads the stored mode again after the login.
    viewWillAppear(false);
}

void HomeViewController::devListView_pullToRefresh() { m_devListView->pullToRefresh(); }

void HomeViewController::realPlayer_deviceCartArray(const CartList& carts) {
    // The facade is fetched before any check but used only in the single-cart case.
    qxkry* sdk = m_refresh->sessions()->facade();
    // Null or empty carts do nothing and keep the previous live view.
    if (!carts || carts->empty()) return;
    // The previous live view is released before the checks below, so a refused play also drops it.
    m_realPlayerViewController.reset();
    if (carts->size() == 1) {
        const auto& dev = carts->front().devInfo();
        // A single P2P device is refused with an alert when the p2p server status is above 1; with
        // several carts, none is checked.
        if (dev && dev->isP2P() == "1" && sdk->return_p2pserver_status() > 1) {
            alert("alertMsg34");
            return;
        }
    }
    // The switch state tells the live view which list the carts came from.
    const bool cloud = m_switchButton->isSelected();
    if (!m_directory || !m_directory->liveView) return;
    auto vc = m_directory->liveView(carts, cloud);
    if (!vc) return;
    vc->setHidesBottomBarWhenPushed(true);
    m_realPlayerViewController = vc;
    if (auto nav = navigationController()) nav->pushViewController(vc, true);
}
