// The root screen of the Home tab: a horizontal pager with the device tree, the history page and
// the favourites page; the switch between the local and the cloud device list; the hand-off of
// ticked channels to the live view.
//
// The shell hosts it with: auto home = ui::make<HomeViewController>(refresh, directory); as the
// root of the Home tab's navigation controller; `refresh`, the program's online-state refresh
// service (DeviceRefresh, on its device-session service and events adapter), is the device tree's.
// From the program's screen directory it takes the live view (ScreenDirectory::liveView), the
// device screens of the options menu and the cloud login panel (ScreenDirectory::cloudLoginPanel),
// which a logged-out user's switch opens over the tab bar; a login there calls defaultDidFinish().
#pragma once

#include "base/ScreenDirectory.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DevCart.h"
#include "devices/DevListView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ReachabilityMonitor.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

class HomeViewController : public ui::ViewController {
public:
    using CartList = std::shared_ptr<std::vector<DevCart>>;

    // The hand-off: the carts a page ticked, to the live view.
    void realPlayer_deviceCartArray(const CartList& carts);
    void devListView_pullToRefresh();
    void refreshOnlineState() { m_curOnline = -100; }
    // The device catalogue the home screen and its pages read and change the lists through.
    const std::shared_ptr<base::DeviceCatalogue>& catalogue() const;
    // The login panel has finished with a successful login: it goes, and the stored mode applies.
    void defaultDidFinish();
    void segmentAction();
    void btnSwitchAction();
    void showTopViewWithOnlineDevices(bool online);

    bool isOnline() const { return m_isOnline; }
    void setIsOnline(bool on) { m_isOnline = on; }

    // Events out.
    // Required (set by the home pages' installer): a page (1 history, 2 favourites) was chosen;
    // its owner initialises it again.
    std::function<void(int page)> on_page_chosen;
    // Set by the home pages' installer: the pager is scrolled so that part of a page (1 or 2)
    // shows; its owner makes the page if it has not yet (the pages are made when first shown).
    std::function<void(int page)> on_page_shown;
    // Puts the history (1) or favourites (2) page in place of the one shown there now.
    void setPage(int page, std::shared_ptr<ui::View> view);
    // The cloud login panel while it is shown (a logged-out user's switch opened it).
    const std::shared_ptr<ui::View>& loginPanel() const { return m_loginPanel; }

    const std::shared_ptr<DevListView>& devListView() const { return m_devListView; }
    ui::ScrollView* scrollView() const { return m_scrollView.get(); }
    ui::SegmentedControl* segmentedControl() const { return m_segmentedControl.get(); }
    ui::Button* switchButton() const { return m_switchButton.get(); }
    ui::Label* topLabel() const { return m_topLabel.get(); }
    const std::shared_ptr<ui::ViewController>& realPlayerViewController() const { return m_realPlayerViewController; }
    int curOnline() const { return m_curOnline; }
    // Reads of the stored list choice that viewWillAppear started and whose answer has not been
    // applied yet (0: the switch shows what the store holds).
    int pendingModeReads() const { return m_pendingModeReads; }
    // The height of the pages: the screen less the status, navigation and tab bars.
    static double pageHeight();

    void viewWillAppear(bool animated) override;
    // While the screen shows, its device list follows the devices (DeviceRefresh::startWatching).
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

protected:
    // `refresh`: required (tests make one on a session service of their rig). `directory`: the
    // screens it opens (none: Play, the options menu's screens and the login panel open nothing).
    // `network`: what the network line that opens the screen tells of (default: the machine's).
    explicit HomeViewController(std::shared_ptr<DeviceRefresh> refresh,
                                std::shared_ptr<const ScreenDirectory> directory = nullptr,
                                rt::Reachability network = rt::Reachability());
    void viewDidLoad() override;

private:
    void showNetworkToast();
    void showLoginPanel();
    // Follows the stored login state and list choice (read off the main thread).
    void applyStoredMode(const AppInfo& app);

    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<DevListView> m_devListView;
    std::shared_ptr<ui::View> m_historyView;
    std::shared_ptr<ui::View> m_favoritesView;
    std::shared_ptr<ui::View> m_topView;
    std::shared_ptr<ui::SegmentedControl> m_segmentedControl;
    std::shared_ptr<ui::Label> m_topLabel;
    std::shared_ptr<ui::Button> m_switchButton;
    std::shared_ptr<ui::ViewController> m_realPlayerViewController;
    std::shared_ptr<ui::View> m_loginPanel;
    std::shared_ptr<DeviceRefresh> m_refresh;
    cloud::Account::SubscriptionPtr m_accountEvents;
    std::shared_ptr<const ScreenDirectory> m_directory;
    const ui::ReachabilityMonitor m_network;
    int m_curOnline = -100;
    int m_listSwitches = 0;      // main thread: calls of showTopViewWithOnlineDevices so far
    int m_pendingModeReads = 0;  // main thread
    bool m_isOnline = false;
};
