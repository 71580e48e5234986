// The device options menu of the device list and what its rows do: modify (the modify screen),
// delete (after a confirmation; the cloud list's device is unregistered and deleted from the
// account first), add all channels to the favourites (local list), turn alarm pushes on or off
// (cloud list), and open the mosaic, the remote keypad or the device settings of a reachable
// device. The menu lies over the whole window; an action goes to the device the menu was opened
// for, wherever a refresh has moved it since. Main thread, except where a member says otherwise.
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/stores/DevCart.h"
#include "cloud/Account.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/ViewController.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OptionsView;
class qxkry;
struct ScreenDirectory;

class DeviceOptionActions : public std::enable_shared_from_this<DeviceOptionActions> {
public:
    using DeviceList = std::vector<std::shared_ptr<DeviceInfo>>;

    // `sdk`: the program's facade (the device tree hands on its session service's); `directory`:
    // where a reachable device's screens come from (none: they open nothing); `account`: the
    // program's cloud account, on whose service a cloud-list device is changed, deleted and
    // registered for pushes (none: those requests fail as unanswered).
    explicit DeviceOptionActions(qxkry* sdk, std::shared_ptr<const ScreenDirectory> directory = nullptr,
                                 std::shared_ptr<cloud::Account> account = nullptr)
        : m_sdk(sdk), m_directory(std::move(directory)), m_account(std::move(account)),
          m_catalogue(cloud::catalogueOf(m_account)) {}

    // `anchor` is the view the menu is opened from: the menu covers its window (or the view itself
    // while it has none). Nothing opens before it is set.
    void setAnchor(std::weak_ptr<ui::View> anchor) { m_anchor = std::move(anchor); }

    // ---- Questions, all required (set by the owner before the menu opens) ----
    // The devices as the list shows them now, by position.
    std::function<std::shared_ptr<const DeviceList>()> devices;
    // Whether the list is the cloud device list.
    std::function<bool()> isCloudList;
    // Whether an online-state refresh is running (a delete waits for it to end).
    std::function<bool()> isRefreshing;
    // The view a delete's or a push change's progress covers (null: the anchor).
    std::function<ui::View*()> progressHost;

    // ---- Events ----
    // Required: a screen to open over the list (modify, mosaic, keypad, settings).
    std::function<void(const ui::ViewController::Ptr& screen)> on_open_screen;
    // Required: the modify screen saved the device (the list reloads and refreshes).
    std::function<void()> on_modified;
    // Required: the device was deleted; `listAfter` is the stored list of that kind after the delete.
    std::function<void(const DeviceInfo& device, std::shared_ptr<const DeviceList> listAfter, bool cloudList)>
        on_deleted;

    // The menu for the device at that position.
    void showOptionsView(int index);
    void hideOptionsView();
    // A row of the menu was chosen: hides the menu and runs the row's action.
    void optionViews_didSelectRowAtIndex(int row, int devIndex);
    void btnOptionsAction_modify(int devIndex);
    void btnOptionsAction_delete(int devIndex);
    void btnOptionsAction_favor(int devIndex);
    void btnOptionsAction_push(int devIndex);
    void btnOptionsAction_multiview(int devIndex);
    void btnOptionsAction_remote(int devIndex);
    void btnOptionsAction_setting(int devIndex);

    OptionsView* optionsView() const { return m_optionsView.get(); }
    // Actions that run on a worker (delete, push) and have not finished yet; any thread.
    int pendingActions() const { return m_pendingActions.load(); }

private:
    qxkry* const m_sdk;
    const std::shared_ptr<const ScreenDirectory> m_directory;
    const std::shared_ptr<cloud::Account> m_account;
    const std::shared_ptr<base::DeviceCatalogue> m_catalogue; // the account's
    std::shared_ptr<DeviceInfo> deviceAt(int devIndex) const;
    void deleteDeviceConfirmed(std::shared_ptr<DeviceInfo> dev);
    void openDeviceScreen(int row, int devIndex);
    ui::View& overlayHost();
    bool cloudList() const { return isCloudList && isCloudList(); }

    std::weak_ptr<ui::View> m_anchor;
    std::shared_ptr<OptionsView> m_optionsView;
    std::string m_optionsDeviceId;  // djLsh of the device the menu was opened for
    std::atomic<int> m_pendingActions{0};
};
