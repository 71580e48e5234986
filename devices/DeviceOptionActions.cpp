/*
 * Runs the per-device options menu of a device list and the actions its rows start.
 * showOptionsView builds one OptionsView over the window the first time and reuses it, fits its
 * rows to the list (cloud or local) and to the device's abilities, and remembers the device's id.
 * A chosen row comes back through optionViews_didSelectRowAtIndex, which finds that device in the
 * current list and calls one action. Delete and push do their service calls and catalogue writes
 * on a worker under account::runWithProgress, and count themselves in m_pendingActions until their
 * main-thread completion. Modify and the device screens go to on_open_screen; results go out
 * through on_deleted and on_modified.
 */
#include "devices/DeviceOptionActions.h"

#include "base/ScreenDirectory.h"
#include "base/DeviceCatalogue.h"
#include "base/stores/StoreLocks.h"
#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "devices/FavoriteChannels.h"
#include "devices/ModifyDeviceViewController.h"
#include "devices/OptionsView.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/AlertView.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>

using namespace ui;

namespace {

// Workers use this to raise alerts: the key is copied into the block, because the caller's string
// may be gone when the main queue runs it.
void alertOnMain(const std::string& messageKey) {
    rt::dispatch_async(rt::mainQueue(), [messageKey] { account::showAlert(messageKey); });
}

}  // namespace

// Reads the list the devices callback gives now. Returns null when there is no callback, no list
// or the index is out of range; for example, index 3 of a three-device list gives null.
std::shared_ptr<DeviceInfo> DeviceOptionActions::deviceAt(int devIndex) const {
    auto list = devices ? devices() : nullptr;
    if (!list || devIndex < 0 || size_t(devIndex) >= list->size()) return nullptr;
    return (*list)[size_t(devIndex)];
}

// Uses the host progressHost gives, when the callback is set and returns a view, so the progress
// can cover more than the list. Otherwise it falls back to the anchor.
View& DeviceOptionActions::overlayHost() {
    if (progressHost)
        if (View* host = progressHost()) return *host;
    return *m_anchor.lock();  // the callers checked that the anchor is there
}

// Does nothing when the device or the anchor view is gone. The menu is made only once; later calls
// only change its rows and the device it acts on.
void DeviceOptionActions::showOptionsView(int index) {
    const auto dev = deviceAt(index);
    auto anchor = m_anchor.lock();
    if (!dev || !anchor) return;
    if (!m_optionsView) {
        // Over the whole window, tab bar included; the menu hides itself when a row is chosen.
        View* host = anchor->window() ? static_cast<View*>(anchor->window()) : anchor.get();
        m_optionsView = ui::make<OptionsView>(host->bounds());
        m_optionsView->initOptionsView();
        // The row callback holds this object weakly, so the menu does not keep it alive and a late
        // tap after it is gone does nothing.
        std::weak_ptr<DeviceOptionActions> weak = weak_from_this();
        m_optionsView->on_select_row = [weak](OptionsView&, int row, int devIndex) {
            if (auto s = weak.lock()) s->optionViews_didSelectRowAtIndex(row, devIndex);
        };
        host->addSubview(m_optionsView);
    }
    // In the cloud list there is no favourites row and there is a push row, whose text offers to
    // turn push on when pushType is 0. The local list has favourites and no push row.
    if (cloudList()) {
        m_optionsView->showFavorEnable(false);
        m_optionsView->showAlarmPushEnable(true);
        m_optionsView->showAlarmPushText(kry::intValue(dev->pushType()) == 0);
    } else {
        m_optionsView->showFavorEnable(true);
        m_optionsView->showAlarmPushEnable(false);
    }
    // The facade's ability flags decide which of the mosaic, keypad and settings rows are shown as
    // usable.
    const DeviceAbilities can = qxkry::deviceAbilities(*dev);
    m_optionsView->showDeviceAbilities(can.mosaic, can.keypad, can.settings);
    // The device's djLsh is kept so that the chosen row reaches this device even if the list is
    // reloaded before the tap.
    m_optionsDeviceId = dev->djLsh();
    m_optionsView->showOptionsView(index);
}

void DeviceOptionActions::hideOptionsView() {
    if (m_optionsView) m_optionsView->btnHideAction();
}

void DeviceOptionActions::optionViews_didSelectRowAtIndex(int row, int devIndex) {
    hideOptionsView();
    // A refresh may have reloaded the list while the menu was open: the action goes to the device
    // the menu was opened for, wherever it is now, and to none when it has gone.
    if (!m_optionsDeviceId.empty()) {
        auto list = devices ? devices() : nullptr;
        // Starts at -1 so that a device no longer in the list stops the action. If several entries
        // share the id, the last one wins. With no remembered id, the menu's own index is used
        // unchanged.
        devIndex = -1;
        if (list)
            for (size_t i = 0; i < list->size(); ++i)
                if ((*list)[i]->djLsh() == m_optionsDeviceId) devIndex = int(i);
        if (devIndex < 0) return;
    }
    switch (row) {
    case OptionsView::Modify: btnOptionsAction_modify(devIndex); break;
    case OptionsView::Delete: btnOptionsAction_delete(devIndex); break;
    case OptionsView::Favor: btnOptionsAction_favor(devIndex); break;
    case OptionsView::Push: btnOptionsAction_push(devIndex); break;
    case OptionsView::Multiview: btnOptionsAction_multiview(devIndex); break;
    case OptionsView::Remote: btnOptionsAction_remote(devIndex); break;
    case OptionsView::Setting: btnOptionsAction_setting(devIndex); break;
    default: break;
    }
}

// Opens the modify screen with the same facade and account. setIsOnline is told whether this is
// the cloud list.
void DeviceOptionActions::btnOptionsAction_modify(int devIndex) {
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    auto modify = ui::make<ModifyDeviceViewController>(m_sdk, m_account);
    modify->setDevInfo(dev);
    modify->setIsOnline(cloudList());
    std::weak_ptr<DeviceOptionActions> weak = weak_from_this();
    // The save makes the facade's device again with the new credentials, perhaps while a running
    // refresh still logs the old one in and then stores it offline: a refresh after the save (it
    // starts once a running one has ended) logs the new one in and stores its mark.
    modify->on_saved = [weak](const DeviceInfo&) {
        auto s = weak.lock();
        if (s && s->on_modified) s->on_modified();
    };
    modify->setHidesBottomBarWhenPushed(true);
    if (on_open_screen) on_open_screen(modify);
}

void DeviceOptionActions::btnOptionsAction_delete(int devIndex) {
    // Deleting is refused while a refresh is running, because the refresh would store the list
    // again.
    if (isRefreshing && isRefreshing()) {
        account::showAlert("alertMsg44");
        return;
    }
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    auto confirm = AlertView::make(rt::localizedString("alertTitle"),
                                   rt::StringTable::main().format("alertMsg3", {dev->devname()}),
                                   rt::localizedString("alertCancel"), {rt::localizedString("alertDelete")});
    std::weak_ptr<DeviceOptionActions> weak = weak_from_this();
    confirm->on_button = [weak, dev](AlertView&, int index) {
        // Only button index 1, the Delete button, goes on. The record is captured from when the
        // alert was made.
        if (index != 1) return;
        if (auto s = weak.lock()) s->deleteDeviceConfirmed(dev);
    };
    confirm->show();
}

void DeviceOptionActions::deleteDeviceConfirmed(std::shared_ptr<DeviceInfo> dev) {
    // Without the anchor there is no view for the progress, so nothing is done.
    if (m_anchor.expired()) return;
    struct Outcome {
        bool deleted = false;
        std::shared_ptr<const DeviceList> list;  // the list after the delete
    };
    auto outcome = std::make_shared<Outcome>();
    const bool online = cloudList();
    std::weak_ptr<DeviceOptionActions> weak = weak_from_this();
    // Counted until the completion runs; if this object is gone by then, the count is left as it
    // is.
    ++m_pendingActions;
    account::runWithProgress(
        overlayHost(), "HUDMsg1", true,
        [outcome, online, dev, sdk = m_sdk, account = m_account, catalogue = m_catalogue] {
            // The record's djLsh is used as its row in the catalogue.
            const int row = kry::intValue(dev->djLsh());
            const auto listKind = online ? base::DeviceListKind::Cloud : base::DeviceListKind::Local;
            // For a cloud device the service comes first: push is unregistered if it is on
            // (pushType 1), then the device is deleted from the account. Any nonzero answer stops
            // before the local store is touched. -1 or -2 gives webacc_alertMsg8, any other code
            // webacc_alertMsg10, and a missing account counts as -11.
            if (online) {
                const AppInfo app = catalogue->appInfo();
                const std::string token = catalogue->apiToken(app);
                const std::vector<std::string> sn{dev->uuid()};
                auto refused = [](int r) {
                    alertOnMain(r == -1 || r == -2 ? "webacc_alertMsg8" : "webacc_alertMsg10");
                };
                if (!account) return refused(-11);
                if (kry::intValue(dev->pushType()) == 1) {
                    const int r =
                        account->rest().unregisterAllDevicesToServerWithToken(token, &sn, app.device_token);
                    if (r != 0) return refused(r);
                }
                const int r = account->rest().deleteDeviceWithToken(token, dev->uuid());
                if (r != 0) return refused(r);
            }
            const bool written = catalogue->remove(listKind, row);
            // The list is read back even when the remove failed, but it is only passed on after a
            // successful delete.
            auto list = std::make_shared<DeviceList>();
            for (auto& d : catalogue->devices(listKind)) list->push_back(std::make_shared<DeviceInfo>(std::move(d)));
            outcome->list = list;
            if (!written) {
                alertOnMain("dev_deleteFailed");
                return;
            }
            outcome->deleted = true;
            // The device goes from the facade too: logged out, its links closed.
            const int devID = sdk->devmanager_get_devID_fromDeviceInfo(*dev);
            // A devID of 0 or less means the facade does not know this device, so there is nothing
            // to log out.
            if (devID > 0) sdk->devmanager_deleteDevice_devID(devID);
        },
        [weak, outcome, dev, online] {
            auto s = weak.lock();
            if (!s) return;
            --s->m_pendingActions;
            // Runs on the main thread; only a stored delete tells the owner, which gets the new
            // list and which list kind it was.
            if (outcome->deleted && s->on_deleted) s->on_deleted(*dev, outcome->list, online);
        });
}

void DeviceOptionActions::btnOptionsAction_favor(int devIndex) {
    // Favourites exist only for the local list. One cart is made for each channel from 1 to the
    // channel count, which is clamped to 0..256; a count of "4" adds channels 1 to 4. A count of 0
    // adds nothing, yet the notice is still shown.
    if (cloudList()) return;
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    std::vector<DevCart> carts;
    const int channels = std::clamp(kry::intValue(dev->nChnNum()), 0, 256);
    for (int c = 1; c <= channels; ++c) {
        DevCart cart;
        cart.setDevInfo(dev);
        cart.setChnNum(c);
        carts.push_back(cart);
    }
    addChannelsToFavorites(*m_catalogue, carts);
    account::showNotice("alertMsg30");
}

void DeviceOptionActions::btnOptionsAction_push(int devIndex) {
    if (!cloudList() || m_anchor.expired()) return;
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    // The row switches push: on when pushType is 0, otherwise off.
    const bool turnOn = kry::intValue(dev->pushType()) == 0;
    // The worker and the completion share message and done; the completion reads them only after
    // the worker has finished.
    auto message = std::make_shared<std::string>();
    auto done = std::make_shared<bool>(false); // the message says it was done: a notice
    std::weak_ptr<DeviceOptionActions> weak = weak_from_this();
    ++m_pendingActions;
    account::runWithProgress(
        overlayHost(), turnOn ? "alarmPush_push_opening" : "alarmPush_push_closing", false,
        [dev, turnOn, message, done, account = m_account, catalogue = m_catalogue] {
            const AppInfo app = catalogue->appInfo();
            const std::string token = catalogue->apiToken(app);
            const std::vector<std::string> sn{dev->uuid()};
            // A missing account counts as -11. Then -1 or -2 is one alert and any other nonzero
            // answer is the failure alert for that direction.
            const int r = !account ? -11
                : turnOn ? account->rest().registerAllDevicesToServerWithToken(token, &sn, app.device_token)
                         : account->rest().unregisterAllDevicesToServerWithToken(token, &sn, app.device_token);
            if (r == -1 || r == -2) {
                *message = "webacc_alertMsg8";
                return;
            }
            if (r != 0) {
                *message = turnOn ? "push_alertMsg2" : "push_alertMsg3";
                return;
            }
            // Only the push field is written: a refresh may have stored the online mark and the
            // channel count since the menu's copy of the record was read.
            const std::string pushType = turnOn ? "1" : "0";
            const bool written = catalogue->modify(
                base::DeviceListKind::Cloud, kry::intValue(dev->djLsh()), [&](DeviceInfo& stored) { stored.setPushType(pushType); });
            if (!written) {
                *message = "dev_storeFailed";
                return;
            }
            // The menu's copy is changed only after the stored record was written, so the next
            // menu shows the right push text.
            dev->setPushType(pushType);
            *message = turnOn ? "alarmPush_push_openSucc" : "alarmPush_push_closeSucc";
            *done = true;
        },
        [weak, message, done] {
            if (auto s = weak.lock()) --s->m_pendingActions;
            // A success shows a notice; any other message shows an alert.
            if (*done) account::showNotice(*message);
            else if (!message->empty()) account::showAlert(*message);
        });
}

void DeviceOptionActions::openDeviceScreen(int row, int devIndex) {
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    // A standard camera has no mosaic and no keypad, and one known only by its stream address no
    // settings: the greyed row says why instead.
    const DeviceAbilities can = qxkry::deviceAbilities(*dev);
    // The checks run in order: missing ability, then offline (online below 1), then a P2P device
    // while return_p2pserver_status is 2 or more, then a missing directory entry. Each failed
    // check stops with its own alert or silently.
    const char* refusal = row == OptionsView::Multiview && !can.mosaic  ? "home_cameraNoMosaic"
                          : row == OptionsView::Remote && !can.keypad   ? "home_cameraNoKeypad"
                          : row == OptionsView::Setting && !can.settings ? "home_cameraNoSettings"
                                                                        : nullptr;
    if (refusal) {
        account::showAlert(refusal);
        return;
    }
    if (kry::intValue(dev->online()) < 1) {
        account::showAlert("webacc_alertMsg12");
        return;
    }
    if (dev->isP2P() == "1" && m_sdk->return_p2pserver_status() >= 2) {
        account::showAlert("alertMsg34");
        return;
    }
    if (!m_directory) return;
    const ScreenDirectory& directory = *m_directory;
    // Multiview opens the zero-channel screen, Remote opens the remote keypad, and any other row
    // opens the device settings screen.
    const ScreenDirectory::DeviceScreen* maker = row == OptionsView::Multiview ? &directory.zeroChannel
                                                 : row == OptionsView::Remote  ? &directory.remoteKeypad
                                                                               : &directory.deviceSettings;
    if (!*maker) return;  // that screen is not part of the program yet
    auto vc = (*maker)(*dev, cloudList());
    if (!vc) return;
    // Only the settings screen gets its title set here.
    if (row == OptionsView::Setting) vc->setTitle(rt::localizedString("home_options_setting"));
    vc->setHidesBottomBarWhenPushed(true);
    if (on_open_screen) on_open_screen(vc);
}

// The three rows share openDeviceScreen, which is told which row was chosen.
void DeviceOptionActions::btnOptionsAction_multiview(int devIndex) { openDeviceScreen(OptionsView::Multiview, devIndex); }
void DeviceOptionActions::btnOptionsAction_remote(int devIndex) { openDeviceScreen(OptionsView::Remote, devIndex); }
void DeviceOptionActions::btnOptionsAction_setting(int devIndex) { openDeviceScreen(OptionsView::Setting, devIndex); }
