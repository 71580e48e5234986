// The device tree of the home screen: the devices of the local or the cloud device list, each
// with its channels, online marks and thumbnails (a ChannelTree); the user ticks up to sixteen
// channels (a ChannelSelection) and hands them on with Play (on_play), stores them as favourites
// or opens the add-device screen. Each device row's options button opens the device options menu
// (DeviceOptionActions). Pulling the tree down asks the refresh service (DeviceRefresh) for an
// online-state refresh pass; the page shows what the service raises - its spinner, the list it
// read again, its messages - and keeps no list of its own.
#pragma once

#include "base/stores/DevCart.h"
#include "devices/ChannelSelection.h"
#include "devices/ChannelTree.h"
#include "devices/DeviceOptionActions.h"
#include "devices/DeviceRefresh.h"
#include "devices/HomePageBar.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/RefreshControl.h"
#include "platform/ui/kit/TreeView.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ui {
class Application;
}

class AddDeviceViewController;
class OptionsView;

class DevListView : public ui::View {
public:
    std::string className() const override { return "DevListView"; }

    using Node = ChannelTree::Node;
    using DeviceList = ChannelTree::DeviceList;
    using CartList = ChannelSelection::Carts;

    // Required (set by the home screen): Play with the ticked channels, this page's own array.
    std::function<void(const CartList& carts)> on_play;
    // Required (set by the home screen): a screen to open over the page (add device, the options
    // menu's screens), its bottom bar already set to hide.
    std::function<void(const ui::ViewController::Ptr& screen)> on_open_screen;
    // Question (optional; default: the page): the view the options' progress covers.
    std::function<ui::View*()> progressHost;

    // Builds the page once; a second call only makes sure the selection exists.
    void initDevListView(bool unused);
    // Reloads the device list from the store of the current view (under the device stores' lock); blocks, so
    // not on the main thread.
    std::shared_ptr<const DeviceList> refreshDevicesList() { return m_service->reloadDevices(); }
    // Shows the stored list of the current view at once (read on a global queue), without waiting
    // for a refresh pass: after a switch between the local and the cloud list the other list's
    // devices must not stay on screen while a pass runs.
    void reloadStoredList() { m_service->reloadDevicesLater(); }
    void treeViewReloadData();
    void clearChannelsArray();
    // Starts a refresh as if the user had pulled the tree down (from any thread).
    void pullToRefresh();
    // The online-state refresh pass (DeviceRefresh::requestDevicesState); blocks.
    void requestDevicesState() { m_service->requestDevicesState(); }

    void btnAddAction();
    // Opens the add-device screen over the home tab, for this page's list; answers it.
    std::shared_ptr<AddDeviceViewController> openAddDevice();
    void btnPlayAction();
    // Adds the ticked channels to favourite group 1 (local view only).
    void btnFavoritesAction();
    // The device options menu and its actions.
    DeviceOptionActions& options() const { return *m_options; }
    void showOptionsView(int index) { m_options->showOptionsView(index); }
    void hideOptionsView() { m_options->hideOptionsView(); }
    void btnOptionsAction_delete(int devIndex) { m_options->btnOptionsAction_delete(devIndex); }
    OptionsView* optionsView() const { return m_options->optionsView(); }
    // Device actions that run on a worker (delete, push) and have not finished yet.
    int pendingActions() const { return m_options->pendingActions(); }

    bool isOnline() const { return m_service->isCloudList(); }
    void setIsOnline(bool on) { m_service->setCloudList(on); }
    bool isPullToRefresh() const { return m_service->isPullToRefresh(); }
    // The refresh service whose list the page shows (the one it was made with).
    const std::shared_ptr<DeviceRefresh>& deviceRefresh() const { return m_service; }

    // The ticked channels, in ticking order. The live view keeps this very array, so that what it
    // removes is unticked here too.
    const CartList& channelsArray() const { return m_selection.carts(); }
    std::shared_ptr<const DeviceList> deviceArray() const { return m_service->devices(); }
    const std::vector<bool>& expandFlags() const { return m_tree->expandFlags(); }

    ui::TreeView* treeView() const { return m_treeView.get(); }
    ui::Button* btnFavor() const { return m_btnFavor.get(); }
    ui::Button* btnAddDev() const { return m_btnAddDev.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }
    ui::RefreshControl* refreshControl() const { return m_refresh.get(); }
    ui::Label* emptyHint() const { return m_emptyHint.get(); }
    // Passes finished so far, and whether every refresh asked for so far has run to its end.
    int finishedPasses() const { return m_service->finishedPasses(); }
    bool isRefreshIdle() const { return m_service->isIdle(); }
    // Passes running in the whole process, with the channel pre-connects they started: the facade
    // may go once this is 0.
    static int activePasses() { return DeviceRefresh::activePasses(); }


    static constexpr double kButtonsHeight = homepage::kButtonsHeight;

protected:
    // `service`: the home screen's refresh service (the program's; required).
    // `directory`: where the options menu finds a device's screens (none: they open nothing), and
    // the application object the add-device screen's QR scanner is handed.
    DevListView(const ui::Rect& frame, std::shared_ptr<DeviceRefresh> service,
                std::shared_ptr<const ScreenDirectory> directory = nullptr);

private:
    void applyButtonRule();
    void showToast(const std::string& key);
    void openScreen(const ui::ViewController::Ptr& vc);
    void deviceDeleted(const DeviceInfo& dev, std::shared_ptr<const DeviceList> listAfter, bool cloudList);

    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::RefreshControl> m_refresh;
    std::shared_ptr<ui::Label> m_emptyHint;  // shown while the list has no device
    std::shared_ptr<ui::Button> m_btnFavor, m_btnAddDev, m_btnPlay;

    ChannelSelection m_selection;
    std::shared_ptr<ChannelTree> m_tree;  // main thread: the rows of the list last shown
    std::shared_ptr<DeviceOptionActions> m_options;

    bool m_handlerPreCounted = false;  // main thread
    // Set before the page is built and never changed after: workers read it.
    std::shared_ptr<DeviceRefresh> m_service;
    ui::Application* m_application = nullptr;
};
