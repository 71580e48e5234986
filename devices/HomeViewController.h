// The root screen of the Home tab: a horizontal pager with the device tree, the history page and
// the favourites page; the switch between the local and the cloud device list; the hand-off of
// ticked channels to the live view.
//
// The shell hosts it with: auto home = ui::make<HomeViewController>(); as the root of the Home
// tab's navigation controller. The live view installs HomeViewController::setLiveViewFactory; the
// cloud login panel is opened through on_show_login (the panel calls defaultDidFinish()).
#pragma once

#include "app/stores/DevCart.h"
#include "devices/DevListView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

class HomeViewController : public ui::ViewController {
public:
    using CartList = std::shared_ptr<std::vector<DevCart>>;
    // Makes the live-view screen for the carts (the page's own array) in a view mode.
    using LiveViewFactory = std::function<std::shared_ptr<ui::ViewController>(const CartList& carts, bool isOnline)>;
    static void setLiveViewFactory(LiveViewFactory factory);

    // The hand-off: the carts a page ticked, to the live view.
    void realPlayer_deviceCartArray(const CartList& carts);
    void devListView_pullToRefresh();
    void refreshOnlineState() { m_curOnline = -100; }
    void defaultDidFinish();
    void segmentAction();
    void btnSwitchAction();
    void showTopViewWithOnlineDevices(bool online);

    bool isOnline() const { return m_isOnline; }
    void setIsOnline(bool on) { m_isOnline = on; }

    // Events out.
    // Every hand-off that opens the live view (after the checks), with the page's own array.
    std::function<void(const CartList& carts, bool isOnline)> on_hand_off;
    // A page (1 history, 2 favourites) was chosen; its owner initialises it again.
    std::function<void(int page)> on_page_chosen;
    // Puts the history (1) or favourites (2) page in place of the one shown there now.
    void setPage(int page, std::shared_ptr<ui::View> view);
    // A logged-out user asked for the cloud view: the cloud login panel opens over the tab bar.
    std::function<void(HomeViewController&)> on_show_login;

    const std::shared_ptr<DevListView>& devListView() const { return m_devListView; }
    ui::ScrollView* scrollView() const { return m_scrollView.get(); }
    ui::SegmentedControl* segmentedControl() const { return m_segmentedControl.get(); }
    ui::Button* switchButton() const { return m_switchButton.get(); }
    ui::Label* topLabel() const { return m_topLabel.get(); }
    const std::shared_ptr<ui::ViewController>& realPlayerViewController() const { return m_realPlayerViewController; }
    int curOnline() const { return m_curOnline; }
    // The height of the pages: the screen less the status, navigation and tab bars.
    static double pageHeight();

    void viewWillAppear(bool animated) override;

protected:
    HomeViewController();
    void viewDidLoad() override;

private:
    void showNetworkToast();

    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<DevListView> m_devListView;
    std::shared_ptr<ui::View> m_historyView;
    std::shared_ptr<ui::View> m_favoritesView;
    std::shared_ptr<ui::View> m_topView;
    std::shared_ptr<ui::SegmentedControl> m_segmentedControl;
    std::shared_ptr<ui::Label> m_topLabel;
    std::shared_ptr<ui::Button> m_switchButton;
    std::shared_ptr<ui::ViewController> m_realPlayerViewController;
    int m_curOnline = -100;
    bool m_isOnline = false;
};
