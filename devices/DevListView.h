// The device tree of the home screen: the devices of the local or the cloud device list, each
// with its channels, online marks and thumbnails (a ChannelTree); the user ticks up to sixteen
// channels (a ChannelSelection) and hands them on with Play (on_play), stores them as favourites
// or opens the add-device screen. Each device row's options button opens the device options menu
// (DeviceOptionActions). Pulling the tree down runs the online-state refresh pass
// (requestDevicesState), which has the device-session service log every listed device in.
#pragma once

#include "base/DeviceSessions.h"
#include "base/stores/DevCart.h"
#include "devices/ChannelSelection.h"
#include "devices/ChannelTree.h"
#include "devices/DeviceOptionActions.h"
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
    // Reloads the device list from the store of the current view (under SqliteLock); any thread.
    std::shared_ptr<const DeviceList> refreshDevicesList();
    // Shows the stored list of the current view at once (read on a global queue), without waiting
    // for a refresh pass: after a switch between the local and the cloud list the other list's
    // devices must not stay on screen while a pass runs.
    void reloadStoredList();
    void treeViewReloadData();
    void clearChannelsArray();
    // Starts a refresh as if the user had pulled the tree down (from any thread).
    void pullToRefresh();
    // The online-state refresh pass; blocks, so it runs on a global queue. Passes are single-flight:
    // a pass asked for while one runs starts once that one has ended.
    void requestDevicesState();

    void btnAddAction();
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

    bool isOnline() const { return m_isOnline.load(); }
    void setIsOnline(bool on) { m_isOnline = on; }
    bool isPullToRefresh() const { return m_isPullToRefresh.load(); }
    // The service that brings the listed devices up; set before initDevListView (without one the
    // page makes its own on the facade).
    void setDeviceSessions(std::shared_ptr<app::DeviceSessions> sessions) { m_sessions = std::move(sessions); }

    // The ticked channels, in ticking order. The live view keeps this very array, so that what it
    // removes is unticked here too.
    const CartList& channelsArray() const { return m_selection.carts(); }
    std::shared_ptr<const DeviceList> deviceArray() const;
    const std::vector<bool>& expandFlags() const { return m_tree->expandFlags(); }

    ui::TreeView* treeView() const { return m_treeView.get(); }
    ui::Button* btnFavor() const { return m_btnFavor.get(); }
    ui::Button* btnAddDev() const { return m_btnAddDev.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }
    ui::RefreshControl* refreshControl() const { return m_refresh.get(); }
    ui::Label* emptyHint() const { return m_emptyHint.get(); }
    // Passes finished so far, and whether every refresh asked for so far has run to its end.
    int finishedPasses() const { return m_finishedPasses.load(); }
    bool isRefreshIdle() const;
    // Passes running in the whole process (a pass keeps its page alive until it ends), with the
    // channel pre-connects they started: the facade may go once this is 0.
    static int activePasses();


    static constexpr double kButtonsHeight = homepage::kButtonsHeight;

protected:
    explicit DevListView(const ui::Rect& frame);

private:
    void applyButtonRule();
    void setDeviceArray(std::shared_ptr<const DeviceList> list);
    void onMain(std::function<void(DevListView&)> fn, bool wait = false);
    void showToast(const std::string& key);
    void runPass();
    void openScreen(const ui::ViewController::Ptr& vc);
    void deviceDeleted(const DeviceInfo& dev, std::shared_ptr<const DeviceList> listAfter, bool cloudList);

    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::RefreshControl> m_refresh;
    std::shared_ptr<ui::Label> m_emptyHint;  // shown while the list has no device
    std::shared_ptr<ui::Button> m_btnFavor, m_btnAddDev, m_btnPlay;

    mutable std::mutex m_listMutex;  // guards only the swap of the list reference
    std::shared_ptr<const DeviceList> m_deviceArray;
    ChannelSelection m_selection;
    std::shared_ptr<ChannelTree> m_tree;  // main thread: the rows of the list last shown
    std::shared_ptr<DeviceOptionActions> m_options;

    std::atomic<bool> m_isOnline{false};
    std::atomic<bool> m_isPullToRefresh{false};
    std::mutex m_passMutex;
    bool m_passRunning = false;
    bool m_passPending = false;
    std::atomic<int> m_finishedPasses{0};
    std::atomic<int> m_issued{0};
    std::atomic<int> m_served{0};
    bool m_handlerPreCounted = false;  // main thread
    std::shared_ptr<app::DeviceSessions> m_sessions;
};
