#include "devices/DevListView.h"

#include "app/stores/DeviceInfoSqlite.h"
#include "app/stores/AppInfoSqlite.h"
#include "app/stores/FavoritesSqlite.h"
#include "app/stores/MediaFileStores.h"
#include "app/stores/StoreLocks.h"
#include "cloud/CloudAccount.h"
#include "app/shell/ScreenDirectory.h"
#include "cloud/AccountProgress.h"
#include "cloud/WebRESTData.h"
#include "devices/AddDeviceViewController.h"
#include "devices/HomeViewController.h"
#include "devices/ModifyDeviceViewController.h"
#include "devices/OptionsView.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/DispatchGroup.h"
#include "platform/runtime/MainRelease.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Toast.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>

using namespace ui;

namespace {

const Color kDisabledTitle{0.8, 0.8, 0.8, 1};

const app::DeviceListStore& storeFor(bool online) {
    return online ? P2PDeviceInfoSqlite::store() : DeviceInfoSqlite::store();
}

void alert(const std::string& messageKey) {
    AlertView::make(rt::localizedString("alertTitle"), rt::localizedString(messageKey),
                    rt::localizedString("alertOK"))
        ->show();
}

void alertOnMain(const std::string& messageKey) {
    rt::dispatch_async(rt::mainQueue(), [messageKey] { alert(messageKey); });
}

std::shared_ptr<DevListView::Node> nodeOf(const TreeItem& item) {
    return std::static_pointer_cast<DevListView::Node>(item);
}

}  // namespace

bool sameChannel(const DevCart& a, const DevCart& b) {
    if (a.chnNum() != b.chnNum() || !a.devInfo() || !b.devInfo()) return false;
    return a.devInfo()->djLsh() == b.devInfo()->djLsh();
}

DevCart DevListView::Node::cart() const {
    DevCart c;
    c.setDevInfo(device);
    c.setChnNum(chnNum);
    return c;
}

// ---- Cells ----

DevListCell::DevListCell() : TableViewCell(CellStyle::Default, "DevListCell") {
    setSelectionStyle(CellSelectionStyle::None);
    auto& cv = contentView();
    devTypeImage = ui::make<ImageView>(Rect{12, 11, 48, 48});
    lbDevName = ui::make<Label>(Rect{72, 14, 190, 22});
    lbDevName->setFont(boldSystemFont(16));
    lbDevDetail = ui::make<Label>(Rect{72, 38, 190, 18});
    lbDevDetail->setFont(systemFont(13));
    lbDevDetail->setTextColor(Color{0.45, 0.47, 0.5, 1});
    btnMoreImg = ui::make<ImageView>(Rect{282, 25, 20, 20});
    btnMoreImg->setImage(Image::named("home_more"));
    btnMore = ui::make<Button>(Rect{266, 10, 50, 50});
    btnMore->setAccessibilityLabel("more");
    btnMore->addTarget([this](Control&) {
        if (auto page = devListView.lock()) page->showOptionsView(index);
    }, kTouchUpInside);
    for (auto v : std::vector<std::shared_ptr<View>>{devTypeImage, lbDevName, lbDevDetail, btnMoreImg, btnMore})
        cv.addSubview(v);
}

std::string DevListCell::imageNameFor(bool online, bool isIPC, bool isSelected) {
    std::string name = isIPC ? "home_ipc_" : "home_dvr_";
    name += online ? "online" : "offline";
    if (isSelected) name += "_selected";
    return name;
}

void DevListCell::setDeviceState(bool online, bool isIPC, bool isSelected) {
    m_imageName = imageNameFor(online, isIPC, isSelected);
    devTypeImage->setImage(Image::named(m_imageName));
}

ChnListCell::ChnListCell() : TableViewCell(CellStyle::Default, "ChnListCell") {
    setSelectionStyle(CellSelectionStyle::None);
    auto& cv = contentView();
    chnImage = ui::make<ImageView>(Rect{40, 7, 68, 51});
    lbChnName = ui::make<Label>(Rect{120, 21, 140, 22});
    lbChnName->setFont(systemFont(15));
    btnCheck = ui::make<Button>(Rect{272, 18, 30, 30});
    btnCheck->setImage(Image::named("home_chn_check"), kStateNormal);
    btnCheck->setImage(Image::named("home_chn_checked"), kStateSelected);
    btnCheck->setUserInteractionEnabled(false);  // the row tap ticks
    for (auto v : std::vector<std::shared_ptr<View>>{chnImage, lbChnName, btnCheck}) cv.addSubview(v);
}

// ---- The page ----

DevListView::DevListView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::white());
}

std::shared_ptr<const DevListView::DeviceList> DevListView::deviceArray() const {
    std::lock_guard<std::mutex> g(m_listMutex);
    return m_deviceArray ? m_deviceArray : std::make_shared<const DeviceList>();
}

void DevListView::setDeviceArray(std::shared_ptr<const DeviceList> list) {
    std::lock_guard<std::mutex> g(m_listMutex);
    m_deviceArray = std::move(list);
}

void DevListView::initDevListView(bool) {
    if (!m_channelsArray) m_channelsArray = std::make_shared<std::vector<DevCart>>();
    if (m_treeView) return;
    const Rect b = bounds();
    const double buttonsTop = b.size.height - kButtonsHeight;
    auto makeButton = [&](double x, const char* key, const char* label) {
        auto btn = ui::make<Button>(Rect{x, buttonsTop + 9, 96, 40});
        btn->setTitle(rt::localizedString(key));
        btn->setTitleFont(boldSystemFont(14));
        btn->setTitleColor(Color::white());
        btn->setTitleColor(kDisabledTitle, kStateDisabled);
        btn->setBackgroundImage(Image::named("home_bottom_btn"));
        btn->setAccessibilityLabel(label);
        return btn;
    };
    auto bar = ui::make<View>(Rect{0, buttonsTop, b.size.width, kButtonsHeight});
    bar->setBackgroundColor(Color{0.16, 0.18, 0.21, 1});
    addSubview(bar);
    m_btnFavor = makeButton(8, "home_bottom_favor", "btnFavor");
    m_btnAddDev = makeButton(112, "home_bottom_addDev", "btnAddDev");
    m_btnPlay = makeButton(216, "home_bottom_play", "btnPlay");
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    m_btnFavor->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnFavoritesAction(); }, kTouchUpInside);
    m_btnAddDev->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnAddAction(); }, kTouchUpInside);
    m_btnPlay->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnPlayAction(); }, kTouchUpInside);
    addSubview(m_btnFavor);
    addSubview(m_btnAddDev);
    addSubview(m_btnPlay);

    m_treeView = ui::make<TreeView>(Rect{0, 0, b.size.width, buttonsTop});
    m_treeView->setAccessibilityLabel("deviceTree");
    auto self = std::static_pointer_cast<DevListView>(shared_from_this());
    m_treeView->setDataSource(std::static_pointer_cast<TreeViewDataSource>(self));
    m_treeView->setDelegate(std::static_pointer_cast<TreeViewDelegate>(self));
    m_treeView->on_select_row = [weak](TreeView&, const TreeItem& item, const TreeNodeInfo&) {
        if (auto s = weak.lock()) s->rowTapped(item);
    };
    addSubview(m_treeView);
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
        if (auto s = weak.lock()) {
            if (s->m_handlerPreCounted) s->m_handlerPreCounted = false;
            else ++s->m_issued;
        }
        rt::dispatch_async(rt::globalQueue(), [weak] {
            if (auto s = rt::lockForWorker(weak)) s->requestDevicesState();
        });
    });
    m_refresh->setTitle(rt::localizedString("home_pullToRefresh"), RefreshControl::State::Idle);
    m_refresh->setTitle(rt::localizedString("home_releaseToRefresh"), RefreshControl::State::Pulling);
    m_refresh->setTitle(rt::localizedString("home_refreshing"), RefreshControl::State::Refreshing);

    if (!m_sessions) m_sessions = app::DeviceSessions::make(qxkry::sharedInstance());
    ++m_issued;
    rt::dispatch_async(rt::globalQueue(), [weak] {
        if (auto s = rt::lockForWorker(weak)) s->requestDevicesState();
    });
}

std::shared_ptr<const DevListView::DeviceList> DevListView::refreshDevicesList() {
    std::vector<DeviceInfo> rows;
    {
        std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
        rows = storeFor(isOnline()).getDeviceInfoList();
    }
    auto list = std::make_shared<DeviceList>();
    list->reserve(rows.size());
    for (auto& r : rows) list->push_back(std::make_shared<DeviceInfo>(std::move(r)));
    std::shared_ptr<const DeviceList> result = list;
    setDeviceArray(result);
    return result;
}

void DevListView::reloadStoredList() {
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    rt::dispatch_async(rt::globalQueue(), [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->refreshDevicesList();
        s->onMain([](DevListView& page) { page.treeViewReloadData(); });
    });
}

void DevListView::treeViewReloadData() {
    if (!m_treeView) return;
    auto list = deviceArray();
    // The expand flags follow positions and grow with the list.
    if (m_isExpandArray.size() < list->size()) m_isExpandArray.resize(list->size(), false);
    m_deviceNodes.clear();
    for (auto& d : *list) {
        auto n = std::make_shared<Node>();
        n->device = d;
        m_deviceNodes.push_back(n);
    }
    m_treeView->reloadData();
    if (m_emptyHint) m_emptyHint->setHidden(!m_deviceNodes.empty());
    applyButtonRule();
}

void DevListView::clearChannelsArray() {
    if (m_channelsArray) m_channelsArray->clear();
    applyButtonRule();
}

void DevListView::applyButtonRule() {
    if (!m_btnFavor) return;
    const bool any = m_channelsArray && !m_channelsArray->empty();
    m_btnPlay->setEnabled(any);
    m_btnFavor->setEnabled(any && !isOnline());
}

bool DevListView::isTicked(const DevCart& cart) const {
    if (!m_channelsArray) return false;
    return std::any_of(m_channelsArray->begin(), m_channelsArray->end(),
                       [&](const DevCart& c) { return sameChannel(c, cart); });
}

bool DevListView::deviceHasTick(const DeviceInfo& dev) const {
    if (!m_channelsArray) return false;
    const std::string id = dev.djLsh();
    return std::any_of(m_channelsArray->begin(), m_channelsArray->end(),
                       [&](const DevCart& c) { return c.devInfo() && c.devInfo()->djLsh() == id; });
}

int DevListView::positionOf(const DeviceInfo& dev, const DeviceList& list) const {
    const std::string id = dev.djLsh();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->djLsh() == id) return int(i);
    return -1;
}

void DevListView::pullToRefresh() {
    ++m_issued;
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    rt::dispatch_async(rt::mainQueue(), [weak] {
        auto s = weak.lock();
        if (!s || !s->m_refresh) return;
        if (s->m_refresh->isRefreshing()) {
            // The control ignores a pull while it spins: ask for a pass directly.
            rt::dispatch_async(rt::globalQueue(), [weak] {
                if (auto p = rt::lockForWorker(weak)) p->requestDevicesState();
            });
        } else {
            s->m_handlerPreCounted = true;
            s->m_refresh->beginRefreshing();
            s->m_handlerPreCounted = false;
        }
    });
}

void DevListView::btnAddAction() {
    auto add = ui::make<AddDeviceViewController>();
    add->setIsOnline(isOnline());
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    // The new device is logged in by a refresh of the tree.
    add->on_device_added = [weak](const DeviceInfo&) {
        if (auto s = weak.lock()) s->pullToRefresh();
    };
    pushScreen(add);
}

void DevListView::btnPlayAction() {
    if (m_home) m_home->realPlayer_deviceCartArray(m_channelsArray);
}

void DevListView::showOptionsView(int index) {
    auto list = deviceArray();
    if (index < 0 || size_t(index) >= list->size()) return;
    const auto dev = (*list)[size_t(index)];
    if (!m_optionsView) {
        // Over the whole window, tab bar included; the menu hides itself when a row is chosen.
        View* host = window() ? static_cast<View*>(window()) : static_cast<View*>(this);
        m_optionsView = ui::make<OptionsView>(host->bounds());
        m_optionsView->initOptionsView();
        std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
        m_optionsView->on_select_row = [weak](OptionsView&, int row, int devIndex) {
            if (auto s = weak.lock()) s->optionViews_didSelectRowAtIndex(row, devIndex);
        };
        host->addSubview(m_optionsView);
    }
    if (isOnline()) {
        m_optionsView->showFavorEnable(false);
        m_optionsView->showAlarmPushEnable(true);
        m_optionsView->showAlarmPushText(kry::intValue(dev->pushType()) == 0);
    } else {
        m_optionsView->showFavorEnable(true);
        m_optionsView->showAlarmPushEnable(false);
    }
    m_optionsDeviceId = dev->djLsh();
    m_optionsView->showOptionsView(index);
}

void DevListView::hideOptionsView() {
    if (m_optionsView) m_optionsView->btnHideAction();
}

void DevListView::btnFavoritesAction(const std::vector<DevCart>* carts) {
    if (isOnline()) return;
    std::vector<DevCart> toAdd = carts ? *carts : (m_channelsArray ? *m_channelsArray : std::vector<DevCart>{});
    for (const auto& c : toAdd) {
        if (!c.devInfo()) continue;
        const int devID = kry::intValue(c.devInfo()->djLsh());
        const int chn = c.chnNum();
        std::optional<std::vector<ChnListInfo>> read;
        {
            std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
            read = FavoritesSqlite::getChnListFromFavoriteGroup(1);
        }
        if (!read) continue;  // unreadable group: adding could duplicate rows
        const auto& rows = *read;
        const bool known = std::any_of(rows.begin(), rows.end(), [&](const ChnListInfo& r) {
            return r.dev_id == devID && r.selectChnNum == chn;
        });
        if (!known) {
            std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
            FavoritesSqlite::addChnToFavoriteGroup(1, devID, chn);
        }
    }
    alert("alertMsg30");
}

// ---- The tree's questions ----

int DevListView::numberOfChildren(TreeView&, const TreeItem& item) {
    if (!item) return int(m_deviceNodes.size());
    auto n = nodeOf(item);
    if (n->chnNum != 0 || !n->device) return 0;
    // Bounded: a device never has more channels than its protocol can name.
    return std::clamp(kry::intValue(n->device->nChnNum()), 0, 256);
}

TreeItem DevListView::child(TreeView&, int index, const TreeItem& item) {
    if (!item) {
        if (index < 0 || size_t(index) >= m_deviceNodes.size()) return nullptr;
        return m_deviceNodes[size_t(index)];
    }
    auto n = nodeOf(item);
    auto c = std::make_shared<Node>();
    c->device = n->device;
    c->chnNum = index + 1;
    return c;
}

std::shared_ptr<TableViewCell> DevListView::cellForItem(TreeView& tree, const TreeItem& item, const TreeNodeInfo&) {
    auto n = nodeOf(item);
    const DeviceInfo& dev = *n->device;
    if (n->chnNum == 0) {
        auto cell = std::dynamic_pointer_cast<DevListCell>(tree.dequeueReusableCell("DevListCell"));
        if (!cell) cell = ui::make<DevListCell>();
        auto list = deviceArray();
        const int pos = positionOf(dev, *list);
        cell->index = pos < 0 ? 0 : pos;
        cell->lbDevName->setText(dev.devname());
        const std::string kind = dev.isP2P();
        std::string detail = kind == "1" ? dev.uuid() : kind == "0" ? dev.ipaddr() : dev.domain();
        // The cloud list's devices have no channels to open until a login told their count: the
        // row says that the device is offline.
        if (isOnline() && kry::intValue(dev.online()) == 0)
            detail = rt::StringTable::main().format("home_deviceOffline", {detail});
        cell->lbDevDetail->setText(detail);
        cell->devListView = std::static_pointer_cast<DevListView>(shared_from_this());
        cell->setDeviceState(kry::intValue(dev.online()) != 0, kry::intValue(dev.nChnNum()) == 1, deviceHasTick(dev));
        cell->setAccessibilityLabel("device " + dev.devname());
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<ChnListCell>(tree.dequeueReusableCell("ChnListCell"));
    if (!cell) cell = ui::make<ChnListCell>();
    cell->lbChnName->setText(rt::StringTable::main().format("home_chn%i", {n->chnNum}));
    auto thumb = ThumbnailManager::getPathWithDeviceID(kry::intValue(dev.djLsh()), n->chnNum);
    if (thumb) {
        cell->chnImage->setImage(Image::fromFile(*thumb));
        cell->picture = *thumb;
    } else {
        cell->chnImage->setImage(Image::named("dev_pic"));
        cell->picture = "dev_pic";
    }
    cell->btnCheck->setSelected(isTicked(n->cart()));
    cell->setAccessibilityLabel(dev.devname() + " channel " + std::to_string(n->chnNum));
    return cell;
}

double DevListView::heightForRow(TreeView&, const TreeItem& item, const TreeNodeInfo&) {
    return nodeOf(item)->chnNum == 0 ? 70 : 65;
}

bool DevListView::shouldExpandRow(TreeView&, const TreeItem&, const TreeNodeInfo&) {
    return !(isOnline() && isPullToRefresh());
}

bool DevListView::isExpandedAfterReload(TreeView&, const TreeItem& item, int level) {
    if (level != 0) return false;
    auto n = nodeOf(item);
    for (size_t i = 0; i < m_deviceNodes.size(); ++i)
        if (m_deviceNodes[i] == n) return i < m_isExpandArray.size() && m_isExpandArray[i];
    return false;
}

void DevListView::rowTapped(const TreeItem& item) {
    auto n = nodeOf(item);
    if (n->chnNum > 0) {
        const DevCart cart = n->cart();
        auto cell = std::dynamic_pointer_cast<ChnListCell>(m_treeView->cellForItem(item));
        auto it = std::find_if(m_channelsArray->begin(), m_channelsArray->end(),
                               [&](const DevCart& c) { return sameChannel(c, cart); });
        if (it != m_channelsArray->end()) {
            if (cell) cell->btnCheck->setSelected(false);
            m_channelsArray->erase(it);
        } else if (int(m_channelsArray->size()) < MaxSelectedChannels) {
            if (cell) cell->btnCheck->setSelected(true);
            m_channelsArray->push_back(cart);
        } else {
            alert("alertMsg23");
        }
        applyButtonRule();
        // Keeps expansion as it is: the flags are those of the device rows.
        treeViewReloadData();
        return;
    }
    // An offline device without a known channel count has nothing to open: say why.
    if (n->device && kry::intValue(n->device->nChnNum()) <= 0 && kry::intValue(n->device->online()) == 0) {
        alert("webacc_alertMsg12");
        return;
    }
    auto list = deviceArray();
    int pos = positionOf(*n->device, *list);
    if (pos < 0) {
        for (size_t i = 0; i < m_deviceNodes.size(); ++i)
            if (m_deviceNodes[i] == n) pos = int(i);
    }
    if (pos < 0) return;
    if (m_isExpandArray.size() <= size_t(pos)) m_isExpandArray.resize(size_t(pos) + 1, false);
    m_isExpandArray[size_t(pos)] = m_treeView->isExpanded(item);
}

// ---- The online-state refresh ----

void DevListView::onMain(std::function<void(DevListView&)> fn, bool wait) {
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    auto block = [weak, fn = std::move(fn)] {
        if (auto s = weak.lock()) fn(*s);
    };
    if (wait) rt::dispatch_sync(rt::mainQueue(), block);
    else rt::dispatch_async(rt::mainQueue(), block);
}

void DevListView::showToast(const std::string& key) {
    onMain([key](DevListView& s) {
        // Over the tree, so that the buttons under it stay readable.
        View* over = s.m_treeView ? static_cast<View*>(s.m_treeView.get()) : &s;
        Toast::show(*over, rt::localizedString(key), 3.0, "bottom");
    });
}

namespace {
std::atomic<int> g_activePasses{0};
}

int DevListView::activePasses() { return g_activePasses.load(); }

bool DevListView::isRefreshIdle() const {
    return m_served.load() >= m_issued.load() && !m_isPullToRefresh.load();
}

void DevListView::requestDevicesState() {
    {
        std::lock_guard<std::mutex> g(m_passMutex);
        if (m_passRunning) {
            m_passPending = true;
            return;
        }
        m_passRunning = true;
    }
    ++g_activePasses;
    for (;;) {
        const int target = m_issued.load();
        runPass();
        int served = m_served.load();
        while (served < target && !m_served.compare_exchange_weak(served, target)) {}
        std::lock_guard<std::mutex> g(m_passMutex);
        if (!m_passPending) {
            m_passRunning = false;
            break;
        }
        m_passPending = false;
    }
    ++m_finishedPasses;
    --g_activePasses;
}

void DevListView::runPass() {
    // The store is chosen once: a view switch during the pass asks for a new pass instead of
    // letting this one write into the other list.
    const bool online = isOnline();
    onMain([](DevListView& s) { if (s.m_refresh) s.m_refresh->startAnimating(); });
    refreshDevicesList();
    onMain([](DevListView& s) { s.treeViewReloadData(); });

    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());

    AppInfo app;
    {
        std::lock_guard<AppInfoSqliteLock> g(AppInfoSqliteLock::sharedInstance());
        app = AppInfoSqlite::getItem();
    }
    if (app.p2p_loginState == "1") CloudAccount::cloudTokenRefresh();
    CloudAccount::cloudDeviceListSync(online);

    std::shared_ptr<const DeviceList> list;
    {
        std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
        storeFor(online).updateDevState(false, -1);
        std::vector<DeviceInfo> rows = storeFor(online).getDeviceInfoList();
        auto l = std::make_shared<DeviceList>();
        for (auto& r : rows) l->push_back(std::make_shared<DeviceInfo>(std::move(r)));
        list = l;
    }
    if (online == isOnline()) setDeviceArray(list);
    onMain([](DevListView& s) { s.treeViewReloadData(); });

    m_isPullToRefresh = true;
    // The pre-connects a pass starts count as part of it, so that whoever waits for passes waits
    // for them too.
    struct PassWork {
        PassWork() { ++g_activePasses; }
        ~PassWork() { --g_activePasses; }
    };
    std::vector<std::shared_ptr<const DeviceInfo>> devices(list->begin(), list->end());
    m_sessions->refreshOnlineState(
        devices, online ? app::DeviceListKind::Cloud : app::DeviceListKind::Local,
        [weak] {
            if (auto s = weak.lock()) s->showToast("network_failToServer");
        },
        std::make_shared<PassWork>());

    if (online == isOnline()) refreshDevicesList();
    onMain([](DevListView& s) { s.treeViewReloadData(); });
    onMain([](DevListView& s) { if (s.m_refresh) s.m_refresh->endRefreshing(); }, true);
    m_isPullToRefresh = false;
}

// ---- The device options ----

std::shared_ptr<DeviceInfo> DevListView::deviceAt(int devIndex) const {
    auto list = deviceArray();
    if (devIndex < 0 || size_t(devIndex) >= list->size()) return nullptr;
    return (*list)[size_t(devIndex)];
}

View& DevListView::overlayHost() {
    if (m_home)
        if (auto* nav = m_home->navigationController()) return *nav->view();
    return *this;
}

void DevListView::pushScreen(const std::shared_ptr<ViewController>& vc) {
    if (!vc) return;
    vc->setHidesBottomBarWhenPushed(true);
    if (!m_home) return;
    if (auto* nav = m_home->navigationController()) nav->pushViewController(vc, true);
}

void DevListView::optionViews_didSelectRowAtIndex(int row, int devIndex) {
    hideOptionsView();
    // A refresh may have reloaded the list while the menu was open: the action goes to the device
    // the menu was opened for, wherever it is now, and to none when it has gone.
    if (!m_optionsDeviceId.empty()) {
        auto list = deviceArray();
        devIndex = -1;
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i]->djLsh() == m_optionsDeviceId) devIndex = int(i);
        if (devIndex < 0) return;
    }
    m_devIndex = devIndex;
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

void DevListView::btnOptionsAction_modify(int devIndex) {
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    auto modify = ui::make<ModifyDeviceViewController>();
    modify->setDevInfo(dev);
    modify->setIsOnline(isOnline());
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    // The save makes the facade's device again with the new credentials, perhaps while a running
    // refresh still logs the old one in and then stores it offline: a refresh after the save (it
    // starts once a running one has ended) logs the new one in and stores its mark.
    modify->on_saved = [weak](const DeviceInfo&) {
        if (auto s = weak.lock()) {
            s->treeViewReloadData();
            s->pullToRefresh();
        }
    };
    pushScreen(modify);
}

void DevListView::btnOptionsAction_delete(int devIndex) {
    if (isPullToRefresh()) {
        alert("alertMsg44");
        return;
    }
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    auto confirm = AlertView::make(rt::localizedString("alertTitle"),
                                   rt::StringTable::main().format("alertMsg3", {dev->devname()}),
                                   rt::localizedString("alertCancel"), {rt::localizedString("alertDelete")});
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    confirm->on_button = [weak, dev](AlertView&, int index) {
        if (index != 1) return;
        if (auto s = weak.lock()) s->deleteDeviceConfirmed(dev);
    };
    confirm->show();
}

void DevListView::deleteDeviceConfirmed(std::shared_ptr<DeviceInfo> dev) {
    struct Outcome {
        bool deleted = false;
        std::shared_ptr<const DeviceList> list;  // the list after the delete
    };
    auto outcome = std::make_shared<Outcome>();
    const bool online = isOnline();
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    ++m_pendingActions;
    account::runWithProgress(
        overlayHost(), "HUDMsg1", true,
        [outcome, online, dev] {
            const int row = kry::intValue(dev->djLsh());
            if (online) {
                AppInfo app;
                {
                    std::lock_guard<AppInfoSqliteLock> g(AppInfoSqliteLock::sharedInstance());
                    app = AppInfoSqlite::getItem();
                }
                const std::vector<std::string> sn{dev->uuid()};
                auto refused = [](int r) {
                    alertOnMain(r == -1 || r == -2 ? "webacc_alertMsg8" : "webacc_alertMsg10");
                };
                if (kry::intValue(dev->pushType()) == 1) {
                    const int r = WebRESTData::unregisterAllDevicesToServerWithToken(app.p2p_apitoken, &sn,
                                                                                     app.device_token);
                    if (r != 0) return refused(r);
                }
                const int r = WebRESTData::deleteDeviceWithToken(app.p2p_apitoken, dev->uuid());
                if (r != 0) return refused(r);
            }
            bool written = false;
            auto list = std::make_shared<DeviceList>();
            {
                std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
                written = storeFor(online).deleteItem(row);
                for (auto& d : storeFor(online).getDeviceInfoList())
                    list->push_back(std::make_shared<DeviceInfo>(std::move(d)));
            }
            outcome->list = list;
            if (!written) {
                alertOnMain("dev_deleteFailed");
                return;
            }
            outcome->deleted = true;
            // The device goes from the facade too: logged out, its links closed.
            qxkry* sdk = qxkry::sharedInstance();
            const int devID = sdk->devmanager_get_devID_fromDeviceInfo(*dev);
            if (devID > 0) sdk->devmanager_deleteDevice_devID(devID);
        },
        [weak, outcome, dev, online] {
            auto s = weak.lock();
            if (!s) return;
            --s->m_pendingActions;
            if (!outcome->deleted) return;
            // The flags follow the rows the tree shows now, which may have moved since the menu
            // was opened: the flag that goes is the one at the device's present row.
            for (size_t i = 0; i < s->m_deviceNodes.size(); ++i) {
                if (s->m_deviceNodes[i]->device->djLsh() != dev->djLsh()) continue;
                if (i < s->m_isExpandArray.size()) s->m_isExpandArray.erase(s->m_isExpandArray.begin() + ptrdiff_t(i));
                break;
            }
            if (online == s->isOnline()) s->setDeviceArray(outcome->list);
            if (s->m_channelsArray) {
                const auto& keep = *outcome->list;
                std::erase_if(*s->m_channelsArray, [&](const DevCart& c) {
                    return !c.devInfo() || std::none_of(keep.begin(), keep.end(), [&](const auto& d) {
                        return d->djLsh() == c.devInfo()->djLsh();
                    });
                });
            }
            s->applyButtonRule();
            s->treeViewReloadData();
        });
}

void DevListView::btnOptionsAction_favor(int devIndex) {
    if (isOnline()) return;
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
    btnFavoritesAction(&carts);
}

void DevListView::btnOptionsAction_push(int devIndex) {
    if (!isOnline()) return;
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    const bool turnOn = kry::intValue(dev->pushType()) == 0;
    auto message = std::make_shared<std::string>();
    std::weak_ptr<DevListView> weak = std::static_pointer_cast<DevListView>(shared_from_this());
    ++m_pendingActions;
    account::runWithProgress(
        overlayHost(), turnOn ? "alarmPush_push_opening" : "alarmPush_push_closing", false,
        [dev, turnOn, message] {
            AppInfo app;
            {
                std::lock_guard<AppInfoSqliteLock> g(AppInfoSqliteLock::sharedInstance());
                app = AppInfoSqlite::getItem();
            }
            const std::vector<std::string> sn{dev->uuid()};
            const int r = turnOn
                ? WebRESTData::registerAllDevicesToServerWithToken(app.p2p_apitoken, &sn, app.device_token)
                : WebRESTData::unregisterAllDevicesToServerWithToken(app.p2p_apitoken, &sn, app.device_token);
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
            const bool written = P2PDeviceInfoSqlite::modifyItem(
                kry::intValue(dev->djLsh()), [&](DeviceInfo& stored) { stored.setPushType(pushType); });
            if (!written) {
                *message = "dev_storeFailed";
                return;
            }
            dev->setPushType(pushType);
            *message = turnOn ? "alarmPush_push_openSucc" : "alarmPush_push_closeSucc";
        },
        [weak, message] {
            if (auto s = weak.lock()) --s->m_pendingActions;
            if (!message->empty()) alert(*message);
        });
}

void DevListView::openDeviceScreen(int row, int devIndex) {
    auto dev = deviceAt(devIndex);
    if (!dev) return;
    if (kry::intValue(dev->online()) < 1) {
        alert("webacc_alertMsg12");
        return;
    }
    if (dev->isP2P() == "1" && qxkry::sharedInstance()->return_p2pserver_status() >= 2) {
        alert("alertMsg34");
        return;
    }
    auto& directory = ScreenDirectory::shared();
    const ScreenDirectory::DeviceScreen* maker = row == OptionsView::Multiview ? &directory.zeroChannel
                                                 : row == OptionsView::Remote  ? &directory.remoteKeypad
                                                                               : &directory.deviceSettings;
    if (!*maker) return;  // that screen is not part of the program yet
    auto vc = (*maker)(*dev, isOnline());
    if (!vc) return;
    if (row == OptionsView::Setting) vc->setTitle(rt::localizedString("home_options_setting"));
    pushScreen(vc);
}

void DevListView::btnOptionsAction_multiview(int devIndex) { openDeviceScreen(OptionsView::Multiview, devIndex); }
void DevListView::btnOptionsAction_remote(int devIndex) { openDeviceScreen(OptionsView::Remote, devIndex); }
void DevListView::btnOptionsAction_setting(int devIndex) { openDeviceScreen(OptionsView::Setting, devIndex); }
