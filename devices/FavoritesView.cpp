#include "devices/FavoritesView.h"

#include "app/stores/DeviceInfoSqlite.h"
#include "app/stores/FavoritesSqlite.h"
#include "app/stores/MediaFileStores.h"
#include "app/stores/StoreLocks.h"
#include "devices/HomeViewController.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>

using namespace ui;

namespace {

const Color kDisabledTitle{0.8, 0.8, 0.8, 1};

DeviceInfo lockedDevice(int id) {
    std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
    return DeviceInfoSqlite::getItem(id);
}

bool deviceGone(const DeviceInfo& d) { return kry::intValue(d.djLsh()) == 0; }

std::shared_ptr<DevListView::Node> nodeOf(const TreeItem& item) {
    return std::static_pointer_cast<DevListView::Node>(item);
}

}  // namespace

FavoritesView::FavoritesView(const Rect& frame) : View(frame) { setBackgroundColor(Color::white()); }

void FavoritesView::build() {
    const Rect b = bounds();
    const double buttonsTop = b.size.height - kButtonsHeight;
    auto bar = ui::make<View>(Rect{0, buttonsTop, b.size.width, kButtonsHeight});
    bar->setBackgroundColor(Color{0.16, 0.18, 0.21, 1});
    addSubview(bar);
    auto makeButton = [&](double x, const char* key, const char* label) {
        auto btn = ui::make<Button>(Rect{x, buttonsTop + 9, 96, 40});
        btn->setTitle(rt::localizedString(key));
        btn->setTitleFont(boldSystemFont(14));
        btn->setTitleColor(Color::white());
        btn->setTitleColor(kDisabledTitle, kStateDisabled);
        btn->setBackgroundImage(Image::named("home_bottom_btn"));
        btn->setAccessibilityLabel(label);
        addSubview(btn);
        return btn;
    };
    m_btnDelete = makeButton(40, "home_bottom_delete", "btnFavoritesDelete");
    m_btnPlay = makeButton(184, "home_bottom_play", "btnFavoritesPlay");
    std::weak_ptr<FavoritesView> weak = std::static_pointer_cast<FavoritesView>(shared_from_this());
    m_btnDelete->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnDeleteAction(); }, kTouchUpInside);
    m_btnPlay->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnPlayAction(); }, kTouchUpInside);

    m_isExpandArray.assign(30, true);
    m_treeView = ui::make<TreeView>(Rect{0, 0, b.size.width, buttonsTop});
    m_treeView->setAccessibilityLabel("favoritesTree");
    m_treeView->tableView().setEmptyText(rt::localizedString("favorites_empty"));
    auto self = std::static_pointer_cast<FavoritesView>(shared_from_this());
    m_treeView->setDataSource(std::static_pointer_cast<TreeViewDataSource>(self));
    m_treeView->setDelegate(std::static_pointer_cast<TreeViewDelegate>(self));
    m_treeView->on_select_row = [weak](TreeView&, const TreeItem& item, const TreeNodeInfo&) {
        if (auto s = weak.lock()) s->rowTapped(item);
    };
    addSubview(m_treeView);
}

std::vector<std::shared_ptr<DeviceInfo>> FavoritesView::readDevices() {
    std::optional<std::vector<int>> ids;
    {
        std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
        ids = FavoritesSqlite::getDevArrayInChnListFromFavoriteGroup(1);
    }
    std::vector<std::shared_ptr<DeviceInfo>> out;
    if (!ids) return out;
    for (int id : *ids) {
        DeviceInfo d = lockedDevice(id);
        if (!deviceGone(d)) out.push_back(std::make_shared<DeviceInfo>(std::move(d)));
    }
    return out;
}

void FavoritesView::setDevices(std::vector<std::shared_ptr<DeviceInfo>> devices) {
    m_deviceArray = std::move(devices);
    m_deviceNodes.clear();
    m_channels.clear();
    for (auto& d : m_deviceArray) {
        auto n = std::make_shared<DevListView::Node>();
        n->device = d;
        m_deviceNodes.push_back(n);
        std::optional<std::vector<ChnListInfo>> rows;
        {
            std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
            rows = FavoritesSqlite::getChnListFromFavoriteGroup_dev_id(1, kry::intValue(d->djLsh()));
        }
        auto& chans = m_channels[d->djLsh()];
        if (rows)
            for (const auto& r : *rows) chans.push_back(r.selectChnNum);
    }
    // Devices beyond the first flags start expanded too.
    if (m_isExpandArray.size() < m_deviceArray.size()) m_isExpandArray.resize(m_deviceArray.size(), true);
}

void FavoritesView::initFavoritesView(bool reload) {
    const bool first = !m_treeView;
    if (first) build();
    if (!m_channelsArray) m_channelsArray = std::make_shared<std::vector<DevCart>>();

    std::optional<std::vector<ChnListInfo>> rows;
    {
        std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
        rows = FavoritesSqlite::getChnListFromFavoriteGroup(1);
    }
    if (rows) {
        for (const auto& r : *rows) {
            if (!deviceGone(lockedDevice(r.dev_id))) continue;
            std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
            FavoritesSqlite::deleteChnToFavoriteGroup(r.djlsh);
        }
    }
    std::erase_if(*m_channelsArray, [](const DevCart& c) {
        return !c.devInfo() || deviceGone(lockedDevice(kry::intValue(c.devInfo()->djLsh())));
    });
    setDevices(readDevices());
    applyButtonRule();
    if (first || reload) m_treeView->reloadData();
}

void FavoritesView::applyButtonRule() {
    const bool any = m_channelsArray && !m_channelsArray->empty();
    m_btnDelete->setEnabled(any);
    m_btnPlay->setEnabled(any);
}

void FavoritesView::btnPlayAction() {
    if (m_home && m_channelsArray && !m_channelsArray->empty()) m_home->realPlayer_deviceCartArray(m_channelsArray);
}

void FavoritesView::btnDeleteAction() {
    auto a = AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg42"),
                             rt::localizedString("alertCancel"), {rt::localizedString("alertDelete")});
    std::weak_ptr<FavoritesView> weak = std::static_pointer_cast<FavoritesView>(shared_from_this());
    a->on_button = [weak](AlertView&, int index) {
        if (auto s = weak.lock()) s->deleteAlertAnswered(index);
    };
    a->show();
}

void FavoritesView::deleteAlertAnswered(int buttonIndex) {
    if (buttonIndex == 1) {
        for (const auto& c : *m_channelsArray) {
            if (!c.devInfo()) continue;
            std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
            FavoritesSqlite::deleteChnToFavoriteGroupWithDev_id(kry::intValue(c.devInfo()->djLsh()), c.chnNum());
        }
        auto fresh = readDevices();
        // Each remaining device keeps its own expand flag at its new position.
        std::vector<bool> flags;
        for (size_t i = 0; i < m_deviceArray.size(); ++i) {
            const std::string id = m_deviceArray[i]->djLsh();
            const bool kept = std::any_of(fresh.begin(), fresh.end(), [&](const auto& d) { return d->djLsh() == id; });
            if (kept) flags.push_back(i < m_isExpandArray.size() ? bool(m_isExpandArray[i]) : true);
        }
        for (size_t i = m_deviceArray.size(); i < m_isExpandArray.size(); ++i) flags.push_back(m_isExpandArray[i]);
        m_isExpandArray = std::move(flags);
        setDevices(std::move(fresh));
        m_channelsArray->clear();
        applyButtonRule();
    }
    m_treeView->reloadData();
}

bool FavoritesView::isTicked(const DevCart& cart) const {
    return std::any_of(m_channelsArray->begin(), m_channelsArray->end(),
                       [&](const DevCart& c) { return sameChannel(c, cart); });
}

bool FavoritesView::deviceHasTick(const DeviceInfo& dev) const {
    const std::string id = dev.djLsh();
    return std::any_of(m_channelsArray->begin(), m_channelsArray->end(),
                       [&](const DevCart& c) { return c.devInfo() && c.devInfo()->djLsh() == id; });
}

int FavoritesView::positionOf(const std::shared_ptr<DevListView::Node>& node) const {
    for (size_t i = 0; i < m_deviceNodes.size(); ++i)
        if (m_deviceNodes[i] == node) return int(i);
    return -1;
}

// ---- The tree's questions ----

int FavoritesView::numberOfChildren(TreeView&, const TreeItem& item) {
    if (!item) return int(m_deviceNodes.size());
    auto n = nodeOf(item);
    if (n->chnNum != 0 || !n->device) return 0;
    auto it = m_channels.find(n->device->djLsh());
    return it == m_channels.end() ? 0 : int(it->second.size());
}

TreeItem FavoritesView::child(TreeView&, int index, const TreeItem& item) {
    if (!item) {
        if (index < 0 || size_t(index) >= m_deviceNodes.size()) return nullptr;
        return m_deviceNodes[size_t(index)];
    }
    auto n = nodeOf(item);
    auto it = m_channels.find(n->device->djLsh());
    if (it == m_channels.end() || index < 0 || size_t(index) >= it->second.size()) return nullptr;
    auto c = std::make_shared<DevListView::Node>();
    c->device = n->device;
    c->chnNum = it->second[size_t(index)];
    return c;
}

std::shared_ptr<TableViewCell> FavoritesView::cellForItem(TreeView& tree, const TreeItem& item, const TreeNodeInfo&) {
    auto n = nodeOf(item);
    const DeviceInfo& dev = *n->device;
    if (n->chnNum == 0) {
        auto cell = std::dynamic_pointer_cast<DevListCell>(tree.dequeueReusableCell("DevListCell"));
        if (!cell) cell = ui::make<DevListCell>();
        cell->lbDevName->setText(dev.devname());
        const std::string kind = dev.isP2P();
        cell->lbDevDetail->setText(kind == "1" ? dev.uuid() : kind == "0" ? dev.ipaddr() : dev.domain());
        // No device options from this page.
        cell->btnMoreImg->setHidden(true);
        cell->btnMore->setHidden(true);
        cell->devListView.reset();
        cell->setDeviceState(kry::intValue(dev.online()) != 0, kry::intValue(dev.nChnNum()) == 1, deviceHasTick(dev));
        cell->setAccessibilityLabel("favorite device " + dev.devname());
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
    cell->setAccessibilityLabel("favorite " + dev.devname() + " channel " + std::to_string(n->chnNum));
    return cell;
}

double FavoritesView::heightForRow(TreeView&, const TreeItem& item, const TreeNodeInfo&) {
    return nodeOf(item)->chnNum == 0 ? 70 : 65;
}

bool FavoritesView::isExpandedAfterReload(TreeView&, const TreeItem& item, int level) {
    if (level != 0) return false;
    const int pos = positionOf(nodeOf(item));
    return pos >= 0 && size_t(pos) < m_isExpandArray.size() && m_isExpandArray[size_t(pos)];
}

void FavoritesView::rowTapped(const TreeItem& item) {
    auto n = nodeOf(item);
    if (n->chnNum == 0) {
        const int pos = positionOf(n);
        if (pos < 0) return;
        if (m_isExpandArray.size() <= size_t(pos)) m_isExpandArray.resize(size_t(pos) + 1, true);
        // The tree has already expanded or folded the row: the flag follows it.
        m_isExpandArray[size_t(pos)] = m_treeView->isExpanded(item);
        return;
    }
    const DevCart cart = n->cart();
    auto it = std::find_if(m_channelsArray->begin(), m_channelsArray->end(),
                           [&](const DevCart& c) { return sameChannel(c, cart); });
    if (it != m_channelsArray->end()) {
        m_channelsArray->erase(it);
    } else if (int(m_channelsArray->size()) < MaxSelectedChannels) {
        m_channelsArray->push_back(cart);
    } else {
        AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("alertMsg23"),
                        rt::localizedString("alertOK"))
            ->show();
    }
    applyButtonRule();
    m_treeView->reloadData();
}
