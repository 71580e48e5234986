// The device tree of the home screen: the devices of the local or the cloud device list, each
// with its channels, online marks and thumbnails; the user ticks up to sixteen channels and hands
// them on with Play, stores them as favourites or opens the add-device screen. Pulling the tree
// down runs the online-state refresh (requestDevicesState), which logs every listed device in.
#pragma once

#include "app/shell/DeviceSessions.h"
#include "app/stores/DevCart.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/RefreshControl.h"
#include "platform/ui/kit/TableViewCell.h"
#include "platform/ui/kit/TreeView.h"
#include "platform/ui/kit/ViewController.h"
#include "sdk/device/facade/qxkry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class qxkry;
class HomeViewController;
class OptionsView;

// At most this many channels are ticked at once on the home pages.
constexpr int MaxSelectedChannels = 16;

// Two carts name the same channel when their devices' djLsh texts and their channels are equal.
bool sameChannel(const DevCart& a, const DevCart& b);

class DevListCell : public ui::TableViewCell {
public:
    std::string className() const override { return "DevListCell"; }
    int index = 0;
    std::weak_ptr<class DevListView> devListView;

    // One of the eight device images by kind, online mark and whether a channel is ticked.
    void setDeviceState(bool online, bool isIPC, bool isSelected);
    static std::string imageNameFor(bool online, bool isIPC, bool isSelected);
    const std::string& deviceImageName() const { return m_imageName; }

    std::shared_ptr<ui::ImageView> devTypeImage;
    std::shared_ptr<ui::Label> lbDevName;
    std::shared_ptr<ui::Label> lbDevDetail;
    std::shared_ptr<ui::ImageView> btnMoreImg;
    std::shared_ptr<ui::Button> btnMore;

protected:
    DevListCell();

private:
    std::string m_imageName;
};

class ChnListCell : public ui::TableViewCell {
public:
    std::string className() const override { return "ChnListCell"; }
    std::shared_ptr<ui::ImageView> chnImage;
    std::shared_ptr<ui::Label> lbChnName;
    std::shared_ptr<ui::Button> btnCheck;
    // The picture shown: a thumbnail file's path, or "dev_pic" when the channel has none.
    std::string picture;

protected:
    ChnListCell();
};

class DevListView : public ui::View, public ui::TreeViewDataSource, public ui::TreeViewDelegate {
public:
    std::string className() const override { return "DevListView"; }

    // A tree item: a device (level 0) or one of its channels (level 1).
    struct Node {
        std::shared_ptr<DeviceInfo> device;
        int chnNum = 0;  // 0 for a device row
        DevCart cart() const;
    };
    using DeviceList = std::vector<std::shared_ptr<DeviceInfo>>;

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
    // Adds the given carts (all ticked ones when null) to favourite group 1 (local view only).
    void btnFavoritesAction(const std::vector<DevCart>* carts = nullptr);
    // The device options menu for the device at that position.
    void showOptionsView(int index);
    void hideOptionsView();
    // A row of the options menu was chosen: hides the menu and runs the row's action on the device
    // at that position.
    void optionViews_didSelectRowAtIndex(int row, int devIndex);
    void btnOptionsAction_modify(int devIndex);
    void btnOptionsAction_delete(int devIndex);
    void btnOptionsAction_favor(int devIndex);
    void btnOptionsAction_push(int devIndex);
    void btnOptionsAction_multiview(int devIndex);
    void btnOptionsAction_remote(int devIndex);
    void btnOptionsAction_setting(int devIndex);
    OptionsView* optionsView() const { return m_optionsView.get(); }
    // Device actions that run on a worker (delete, push) and have not finished yet.
    int pendingActions() const { return m_pendingActions.load(); }

    bool isOnline() const { return m_isOnline.load(); }
    void setIsOnline(bool on) { m_isOnline = on; }
    bool isPullToRefresh() const { return m_isPullToRefresh.load(); }
    void setHomeViewController(HomeViewController* home) { m_home = home; }
    // The service that brings the listed devices up; set before initDevListView (without one the
    // page makes its own on the facade).
    void setDeviceSessions(std::shared_ptr<app::DeviceSessions> sessions) { m_sessions = std::move(sessions); }

    // The ticked channels, in ticking order. The live view keeps this very array, so that what it
    // removes is unticked here too.
    const std::shared_ptr<std::vector<DevCart>>& channelsArray() const { return m_channelsArray; }
    std::shared_ptr<const DeviceList> deviceArray() const;
    const std::vector<bool>& expandFlags() const { return m_isExpandArray; }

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


    // ---- The tree's questions ----
    int numberOfChildren(ui::TreeView&, const ui::TreeItem& item) override;
    ui::TreeItem child(ui::TreeView&, int index, const ui::TreeItem& item) override;
    std::shared_ptr<ui::TableViewCell> cellForItem(ui::TreeView&, const ui::TreeItem& item,
                                                   const ui::TreeNodeInfo& info) override;
    double heightForRow(ui::TreeView&, const ui::TreeItem& item, const ui::TreeNodeInfo& info) override;
    bool shouldExpandRow(ui::TreeView&, const ui::TreeItem& item, const ui::TreeNodeInfo& info) override;
    bool isExpandedAfterReload(ui::TreeView&, const ui::TreeItem& item, int level) override;

    static constexpr double kButtonsHeight = 58;

protected:
    explicit DevListView(const ui::Rect& frame);

private:
    void rowTapped(const ui::TreeItem& item);
    void applyButtonRule();
    bool isTicked(const DevCart& cart) const;
    bool deviceHasTick(const DeviceInfo& dev) const;
    int positionOf(const DeviceInfo& dev, const DeviceList& list) const;
    void setDeviceArray(std::shared_ptr<const DeviceList> list);
    void onMain(std::function<void(DevListView&)> fn, bool wait = false);
    void showToast(const std::string& key);
    void runPass();
    std::shared_ptr<DeviceInfo> deviceAt(int devIndex) const;
    void deleteDeviceConfirmed(std::shared_ptr<DeviceInfo> dev);
    void openDeviceScreen(int row, int devIndex);
    void pushScreen(const std::shared_ptr<ui::ViewController>& vc);
    ui::View& overlayHost();

    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::RefreshControl> m_refresh;
    std::shared_ptr<ui::Label> m_emptyHint;  // shown while the list has no device
    std::shared_ptr<ui::Button> m_btnFavor, m_btnAddDev, m_btnPlay;

    mutable std::mutex m_listMutex;  // guards only the swap of the list reference
    std::shared_ptr<const DeviceList> m_deviceArray;
    std::vector<std::shared_ptr<Node>> m_deviceNodes;  // main thread: the items of level 0
    std::shared_ptr<std::vector<DevCart>> m_channelsArray;
    std::vector<bool> m_isExpandArray;

    std::atomic<bool> m_isOnline{false};
    std::atomic<bool> m_isPullToRefresh{false};
    std::mutex m_passMutex;
    bool m_passRunning = false;
    bool m_passPending = false;
    std::atomic<int> m_finishedPasses{0};
    std::atomic<int> m_issued{0};
    std::atomic<int> m_served{0};
    bool m_handlerPreCounted = false;  // main thread
    int m_devIndex = 0;
    HomeViewController* m_home = nullptr;
    std::shared_ptr<app::DeviceSessions> m_sessions;
    std::shared_ptr<OptionsView> m_optionsView;
    std::string m_optionsDeviceId;  // djLsh of the device the menu was opened for
    std::atomic<int> m_pendingActions{0};
};
