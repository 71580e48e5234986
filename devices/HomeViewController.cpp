#include "devices/HomeViewController.h"

#include "app/shell/ScreenDirectory.h"
#include "app/stores/AppInfoSqlite.h"
#include "app/stores/StoreLocks.h"
#include "cloud/CloudAccount.h"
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

#include <cmath>
#include <mutex>

using namespace ui;

namespace {

std::mutex g_factoryMutex;
HomeViewController::LiveViewFactory g_liveViewFactory;

void alert(const std::string& messageKey) {
    AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(messageKey),
                    rt::localizedString("alertOK"))
        ->show();
}

AppInfo readAppInfo() {
    std::lock_guard<AppInfoSqliteLock> g(AppInfoSqliteLock::sharedInstance());
    return AppInfoSqlite::getItem();
}

// A page that is not built here yet: a plain list background with its title.
std::shared_ptr<View> placeholderPage(double x, double h, const char* key) {
    auto page = ui::make<View>(Rect{x, 0, 320, h});
    page->setBackgroundColor(Color::white());
    auto label = ui::make<Label>(Rect{0, h / 2 - 11, 320, 22});
    label->setText(rt::localizedString(key));
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(Color{0.6, 0.6, 0.6, 1});
    page->addSubview(label);
    return page;
}

}  // namespace

void HomeViewController::setLiveViewFactory(LiveViewFactory factory) {
    std::lock_guard<std::mutex> g(g_factoryMutex);
    g_liveViewFactory = std::move(factory);
}

bool HomeViewController::hasLiveViewFactory() {
    std::lock_guard<std::mutex> g(g_factoryMutex);
    return bool(g_liveViewFactory);
}

double HomeViewController::pageHeight() { return Screen::main().isShort() ? 367 : 455; }

HomeViewController::HomeViewController(std::shared_ptr<app::DeviceSessions> sessions)
    : m_sessions(std::move(sessions)) {}

void HomeViewController::viewDidLoad() {
    const double h = pageHeight();
    auto root = view();
    root->setBackgroundColor(Color::black());

    m_scrollView = ui::make<ScrollView>(Rect{0, 0, 320, h});
    m_scrollView->setContentSize(Size{960, h});
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setBounces(false);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setShowsVerticalScrollIndicator(false);
    m_scrollView->setBackgroundColor(Color::black());
    std::weak_ptr<HomeViewController> weak = std::static_pointer_cast<HomeViewController>(shared_from_this());
    m_scrollView->on_end_decelerating = [weak](ScrollView& sv) {
        auto s = weak.lock();
        if (!s || sv.bounds().size.width <= 0) return;
        s->m_segmentedControl->setSelectedSegmentIndex(int(std::fabs(sv.contentOffset().x) / sv.bounds().size.width));
        s->segmentAction();
    };
    root->addSubview(m_scrollView);

    m_devListView = ui::make<DevListView>(Rect{0, 0, 320, h});
    m_devListView->setHomeViewController(this);
    m_devListView->setDeviceSessions(m_sessions);
    m_historyView = placeholderPage(320, h, "home_history");
    m_favoritesView = placeholderPage(640, h, "home_favor");
    m_scrollView->addSubview(m_devListView);
    m_scrollView->addSubview(m_historyView);
    m_scrollView->addSubview(m_favoritesView);
    m_devListView->initDevListView(true);

    m_segmentedControl = ui::make<SegmentedControl>(std::vector<std::string>{
        rt::localizedString("home_devList"), rt::localizedString("home_history"), rt::localizedString("home_favor")});
    m_segmentedControl->setFrame(Rect{0, 0, 265, 29});
    m_segmentedControl->setSelectedSegmentIndex(0);
    // White titles on the selected segment, the others in the tint over the black background.
    m_segmentedControl->setTintColor(Color{0.24, 0.55, 0.9, 1});
    m_segmentedControl->setBackgroundColor(Color::black());
    m_segmentedControl->addTarget([weak](Control&) { if (auto s = weak.lock()) s->segmentAction(); }, kValueChanged);

    m_topLabel = ui::make<Label>(Rect{0, 0, 320, 29});
    m_topLabel->setText(rt::localizedString("home_devList"));
    m_topLabel->setTextAlignment(TextAlignment::Center);
    m_topLabel->setTextColor(Color::white());
    m_topLabel->setFont(boldSystemFont(17));
    m_topLabel->setHidden(true);

    m_switchButton = ui::make<Button>(Rect{275, 0, 29, 29});
    m_switchButton->setImage(Image::named("home_switch"), kStateNormal);
    m_switchButton->setImage(Image::named("home_switched"), kStateSelected);
    m_switchButton->setAccessibilityLabel("btnSwitch");
    m_switchButton->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnSwitchAction(); }, kTouchUpInside);

    m_topView = ui::make<View>(Rect{0, 0, 320, 29});
    m_topView->addSubview(m_segmentedControl);
    m_topView->addSubview(m_topLabel);
    m_topView->addSubview(m_switchButton);
    setTitleView(m_topView);

    showNetworkToast();
    m_curOnline = -100;
}

void HomeViewController::showNetworkToast() {
    std::weak_ptr<HomeViewController> weak = std::static_pointer_cast<HomeViewController>(shared_from_this());
    rt::dispatch_async(rt::globalQueue(), [weak] {
        const std::string key = ReachabilityMonitor::networkKindKey();
        rt::dispatch_async(rt::mainQueue(), [weak, key] {
            if (auto s = weak.lock()) Toast::show(*s->view(), rt::localizedString(key), 3.0, "bottom");
        });
    });
}

void HomeViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    m_devListView->treeViewReloadData();
    segmentAction();
    const AppInfo app = readAppInfo();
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
    if (i < 0 || i > 2) return;
    if (i == 0) m_devListView->initDevListView(true);
    else if (on_page_chosen) on_page_chosen(i);
    m_scrollView->scrollRectToVisible(Rect{320.0 * i, 0, 320, pageHeight()}, true);
}

void HomeViewController::showTopViewWithOnlineDevices(bool online) {
    m_isOnline = online;
    bool written = false;
    int stored = 0;
    written = AppInfoSqlite::modify([&](AppInfo& app) {
        app.isOnlineDevices = online ? "1" : "0";
        stored = online ? 1 : 0;
    });
    (void)written;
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
    m_devListView->setIsOnline(online);
    m_devListView->reloadStoredList();
    m_devListView->pullToRefresh();
    m_devListView->clearChannelsArray();
    m_curOnline = stored;
}

void HomeViewController::btnSwitchAction() {
    m_devListView->hideOptionsView();
    if (m_devListView->isPullToRefresh()) {
        alert("alertMsg44");
        return;
    }
    CloudListState::sharedInstance().setIsPullInEvent(true);
    const AppInfo app = readAppInfo();
    if (kry::intValue(app.p2p_loginState) != 0) {
        m_switchButton->setSelected(!m_switchButton->isSelected());
        showTopViewWithOnlineDevices(m_switchButton->isSelected());
    } else {
        showLoginPanel();
    }
}

void HomeViewController::showLoginPanel() {
    const auto& make = ScreenDirectory::shared().cloudLoginPanel;
    if (!make) return;
    if (m_loginPanel) m_loginPanel->removeFromSuperview();
    m_loginPanel = make(this);
    if (!m_loginPanel) return;
    // Over the whole tab shell (the tab bar included), as the first-run chooser lies.
    View* host = tabBarController() ? tabBarController()->view().get() : view().get();
    m_loginPanel->setFrame(host->bounds());
    host->addSubview(m_loginPanel);
}

void HomeViewController::setPage(int page, std::shared_ptr<View> v) {
    if ((page != 1 && page != 2) || !v || !m_scrollView) return;
    auto& slot = page == 1 ? m_historyView : m_favoritesView;
    if (slot) slot->removeFromSuperview();
    v->setFrame(Rect{320.0 * page, 0, 320, pageHeight()});
    slot = std::move(v);
    m_scrollView->addSubview(slot);
}

void HomeViewController::defaultDidFinish() {
    if (m_loginPanel) {
        m_loginPanel->removeFromSuperview();
        m_loginPanel.reset();
    }
    viewWillAppear(false);
}

void HomeViewController::devListView_pullToRefresh() { m_devListView->pullToRefresh(); }

void HomeViewController::realPlayer_deviceCartArray(const CartList& carts) {
    qxkry* sdk = qxkry::sharedInstance();
    if (!carts || carts->empty()) return;
    m_realPlayerViewController.reset();
    if (carts->size() == 1) {
        const auto& dev = carts->front().devInfo();
        if (dev && dev->isP2P() == "1" && sdk->return_p2pserver_status() > 1) {
            alert("alertMsg34");
            return;
        }
    }
    const bool cloud = m_switchButton->isSelected();
    LiveViewFactory factory;
    {
        std::lock_guard<std::mutex> g(g_factoryMutex);
        factory = g_liveViewFactory;
    }
    if (!factory) return;
    auto vc = factory(carts, cloud);
    if (!vc) return;
    vc->setHidesBottomBarWhenPushed(true);
    m_realPlayerViewController = vc;
    if (auto nav = navigationController()) nav->pushViewController(vc, true);
}
