#include "devices/DevListView.h"

#include "base/ScreenDirectory.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "cloud/AccountUi.h"
#include "devices/AddDeviceViewController.h"
#include "devices/FavoriteChannels.h"
#include "devices/HomePageBar.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"

#include <algorithm>

using namespace ui;

// ---- The page ----

DevListView::DevListView(const Rect& frame, std::shared_ptr<DeviceRefresh> service,
                         std::shared_ptr<const ScreenDirectory> directory)
    : View(frame),
      m_tree(std::make_shared<ChannelTree>(ChannelTree::Style{"", true, false}, m_selection)),
      m_options(std::make_shared<DeviceOptionActions>(service->sessions()->facade(), directory,
                                                      service->account())),
      m_service(std::move(service)), m_application(directory ? directory->application : nullptr) {
    setBackgroundColor(Color::white());
    // A channel dragged out of the tree goes where the program shows it (a desktop's wall).
    if (directory && directory->channelDrag.moved) {
        m_tree->canDrag = directory->channelDrag.accepts;
        m_tree->on_drag_channel = directory->channelDrag.moved;
    }
}

void DevListView::initDevListView(bool) {
    if (m_treeView) return;
    const Rect b = bounds();
    const double buttonsTop = homepage::addButtonBar(*this);
    m_btnFavor = homepage::addBarButton(*this, 8, "home_bottom_favor", "btnFavor");
    m_btnAddDev = homepage::addBarButton(*this, 112, "home_bottom_addDev", "btnAddDev");
    m_btnPlay = homepage::addBarButton(*this, 216, "home_bottom_play", "btnPlay");
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    m_btnFavor->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnFavoritesAction(); }, kTouchUpInside);
    m_btnAddDev->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnAddAction(); }, kTouchUpInside);
    m_btnPlay->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnPlayAction(); }, kTouchUpInside);

    m_treeView = ui::make<TreeView>(Rect{0, 0, b.size.width, buttonsTop});
    m_treeView->setAccessibilityLabel("deviceTree");
    // The cloud list's devices have no channels to open until a login told their count: the row
    // says that the device is offline.
    m_tree->deviceDetail = [weak](const DeviceInfo& dev, std::string address) {
        auto s = weak.lock();
        if (s && s->isOnline() && kry::intValue(dev.online()) == 0)
            return rt::StringTable::main().format("home_deviceOffline", {address});
        return address;
    };
    // An offline device without a known channel count has nothing to open: say why.
    m_tree->refusesDevice = [](const DeviceInfo& dev) {
        if (kry::intValue(dev.nChnNum()) > 0 || kry::intValue(dev.online()) != 0) return false;
        account::showAlert("webacc_alertMsg12");
        return true;
    };
    m_tree->isCloudList = [weak] {
        auto s = weak.lock();
        return s && s->isOnline();
    };
    m_tree->canExpand = [weak] {
        auto s = weak.lock();
        return !(s && s->isOnline() && s->isPullToRefresh());
    };
    m_tree->on_ticks_changed = [weak] {
        if (auto s = weak.lock()) {
            s->applyButtonRule();
            // Keeps expansion as it is: the flags are those of the device rows.
            s->treeViewReloadData();
        }
    };
    m_tree->on_device_options = [weak](const std::shared_ptr<DeviceInfo>&, int index) {
        if (auto s = weak.lock()) s->showOptionsView(index);
    };
    m_tree->attach(m_treeView);
    addSubview(m_treeView);

    m_options->setAnchor(weak);
    m_options->devices = [weak] {
        auto s = weak.lock();
        return s ? s->deviceArray() : std::make_shared<const DeviceList>();
    };
    m_options->isCloudList = [weak] {
        auto s = weak.lock();
        return s && s->isOnline();
    };
    m_options->isRefreshing = [weak] {
        auto s = weak.lock();
        return s && s->isPullToRefresh();
    };
    m_options->progressHost = [weak]() -> View* {
        auto s = weak.lock();
        return s && s->progressHost ? s->progressHost() : nullptr;
    };
    m_options->on_open_screen = [weak](const ViewController::Ptr& vc) {
        if (auto s = weak.lock()) s->openScreen(vc);
    };
    m_options->on_modified = [weak] {
        if (auto s = weak.lock()) {
            s->treeViewReloadData();
            s->pullToRefresh();
        }
    };
    m_options->on_deleted = [weak](const DeviceInfo& dev, std::shared_ptr<const DeviceList> listAfter, bool cloud) {
        if (auto s = weak.lock()) s->deviceDeleted(dev, std::move(listAfter), cloud);
    };
    m_emptyHint = ui::make<Label>(Rect{20, 150, b.size.width - 40, 60});
    m_emptyHint->setText(rt::localizedString("home_noDevices"));
    m_emptyHint->setNumberOfLines(2);
    m_emptyHint->setTextAlignment(TextAlignment::Center);
    m_emptyHint->setTextColor(Color{0.55, 0.58, 0.62, 1});
    m_emptyHint->setFont(systemFont(15));
    m_emptyHint->setUserInteractionEnabled(false);
    addSubview(m_emptyHint);
    m_treeView->reloadData();

    m_btnFavor->setEnabled(false);
    m_btnPlay->setEnabled(false);

    m_refresh = RefreshControl::addHeader(m_treeView->tableView(), [weak] {
        auto s = weak.lock();
        if (!s) return;
        const bool counted = s->m_handlerPreCounted;
        s->m_handlerPreCounted = false;
        s->m_service->requestPass(counted);
    });
    m_refresh->setTitle(rt::localizedString("home_pullToRefresh"), RefreshControl::State::Idle);
    m_refresh->setTitle(rt::localizedString("home_releaseToRefresh"), RefreshControl::State::Pulling);
    m_refresh->setTitle(rt::localizedString("home_refreshing"), RefreshControl::State::Refreshing);

    // What the refresh service raises (on the main thread).
    m_service->on_spinner = [weak](bool spinning) {
        auto s = weak.lock();
        if (!s || !s->m_refresh) return;
        if (spinning) s->m_refresh->startAnimating();
        else s->m_refresh->endRefreshing();
    };
    m_service->on_list_changed = [weak] {
        if (auto s = weak.lock()) s->treeViewReloadData();
    };
    m_service->on_toast = [weak](const std::string& key) {
        if (auto s = weak.lock()) s->showToast(key);
    };
    // The first refresh.
    m_service->requestPass();
}

void DevListView::treeViewReloadData() {
    if (!m_treeView) return;
    auto list = deviceArray();
    // The expand flags follow positions and grow with the list.
    m_tree->setDevices(DeviceList(list->begin(), list->end()));
    m_treeView->reloadData();
    if (m_emptyHint) m_emptyHint->setHidden(!list->empty());
    applyButtonRule();
}

void DevListView::clearChannelsArray() {
    m_selection.clear();
    applyButtonRule();
}

void DevListView::applyButtonRule() {
    if (!m_btnFavor) return;
    const bool any = !m_selection.empty();
    m_btnPlay->setEnabled(any);
    m_btnFavor->setEnabled(any && !isOnline());
}

void DevListView::pullToRefresh() {
    // Counted at once, so that the refresh is not idle from now until the pass it asks for ends.
    auto service = m_service;
    service->countRequest();
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    rt::dispatch_async(rt::mainQueue(), [weak, service] {
        auto s = weak.lock();
        if (!s || !s->m_refresh) {
            // The page went (or was never built): the pass counted above still runs.
            service->requestPass(true);
            return;
        }
        if (s->m_refresh->isRefreshing()) {
            // The control ignores a pull while it spins: ask for a pass directly.
            s->m_service->requestPass(true);
        } else {
            s->m_handlerPreCounted = true;
            s->m_refresh->beginRefreshing();
            s->m_handlerPreCounted = false;
        }
    });
}

void DevListView::btnAddAction() { openAddDevice(); }

std::shared_ptr<AddDeviceViewController> DevListView::openAddDevice() {
    auto add = ui::make<AddDeviceViewController>(m_service->sessions()->facade(), m_service->account(), m_application);
    add->setIsOnline(isOnline());
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    // The new device is logged in by a refresh of the tree.
    add->on_device_added = [weak](const DeviceInfo&) {
        if (auto s = weak.lock()) s->pullToRefresh();
    };
    add->setHidesBottomBarWhenPushed(true);
    openScreen(add);
    return add;
}

void DevListView::btnPlayAction() {
    if (on_play) on_play(m_selection.carts());
}

void DevListView::openScreen(const ViewController::Ptr& vc) {
    if (vc && on_open_screen) on_open_screen(vc);
}

void DevListView::btnFavoritesAction() {
    if (isOnline()) return;
    addChannelsToFavorites(*m_service->catalogue(), *m_selection.carts());
    account::showNotice("alertMsg30");
}

// ---- The online-state refresh's messages ----

void DevListView::showToast(const std::string& key) {
    // Over the tree, so that the buttons under it stay readable.
    View* over = m_treeView ? static_cast<View*>(m_treeView.get()) : this;
    Toast::show(*over, rt::localizedString(key), 3.0, "bottom");
}

// ---- The device options ----

void DevListView::deviceDeleted(const DeviceInfo& dev, std::shared_ptr<const DeviceList> listAfter, bool cloudList) {
    // The flags follow the rows the tree shows now, which may have moved since the menu was
    // opened: the flag that goes is the one at the device's present row.
    auto& flags = m_tree->expandFlags();
    const auto& shown = m_tree->devices();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i]->djLsh() != dev.djLsh()) continue;
        if (i < flags.size()) flags.erase(flags.begin() + ptrdiff_t(i));
        break;
    }
    m_service->setDevices(listAfter, cloudList);
    const auto& keep = *listAfter;
    m_selection.removeIf([&](const DevCart& c) {
        return !c.devInfo() || std::none_of(keep.begin(), keep.end(), [&](const auto& d) {
            return d->djLsh() == c.devInfo()->djLsh();
        });
    });
    applyButtonRule();
    treeViewReloadData();
}
