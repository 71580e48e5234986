#include "devices/AddView.h"

#include "app/stores/DeviceInfoSqlite.h"
#include "app/stores/MediaFileStores.h"
#include "app/stores/StoreLocks.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"

#include <algorithm>
#include <mutex>

using namespace ui;

namespace {

const Color kDisabledTitle{0.8, 0.8, 0.8, 1};

std::shared_ptr<DevListView::Node> nodeOf(const TreeItem& item) {
    return std::static_pointer_cast<DevListView::Node>(item);
}

}  // namespace

void AddView::registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] { ViewFactory::registerClass("AddView", [] { return ui::make<AddView>(); }); });
}

AddView::AddView() {
    setBackgroundColor(Color::white());
    outlet("btnPlay", &m_btnPlay);
    action("btnPlayAction:", [this](View&) { btnPlayAction(); });
}

void AddView::initAddView(std::shared_ptr<AddViewDelegate> delegate, const std::vector<DevCart>& playing) {
    m_delegate = delegate;
    m_initDevCartsCount = int(playing.size());
    std::vector<DeviceInfo> rows;
    {
        std::lock_guard<SqliteLock> g(SqliteLock::sharedInstance());
        rows = DeviceInfoSqlite::getDeviceInfoList();
    }
    m_deviceArray.clear();
    m_deviceNodes.clear();
    for (auto& r : rows) {
        auto dev = std::make_shared<DeviceInfo>(std::move(r));
        m_deviceArray.push_back(dev);
        auto n = std::make_shared<DevListView::Node>();
        n->device = dev;
        m_deviceNodes.push_back(n);
    }
    m_keptChannels = playing;
    // One flag per device, all expanded at first; the list may have grown since.
    if (m_isExpandArray.size() < m_deviceArray.size()) m_isExpandArray.resize(m_deviceArray.size(), true);
    if (!m_treeView) {
        if (m_isExpandArray.size() < 30) m_isExpandArray.resize(30, true);
        const Rect b = bounds();
        m_treeView = ui::make<TreeView>(Rect{0, 0, b.size.width, std::max(0.0, b.size.height - kButtonsHeight)});
        m_treeView->setAccessibilityLabel("channelTree");
        auto self = std::static_pointer_cast<AddView>(shared_from_this());
        m_treeView->setDataSource(std::static_pointer_cast<TreeViewDataSource>(self));
        m_treeView->setDelegate(std::static_pointer_cast<TreeViewDelegate>(self));
        std::weak_ptr<AddView> weak = self;
        m_treeView->on_select_row = [weak](TreeView&, const TreeItem& item, const TreeNodeInfo&) {
            if (auto s = weak.lock()) s->rowTapped(item);
        };
        addSubview(m_treeView);
    }
    m_treeView->reloadData();
    if (m_btnPlay) {
        m_btnPlay->setTitle(rt::localizedString("home_bottom_play"));
        m_btnPlay->setTitleColor(kDisabledTitle, kStateDisabled);
        m_btnPlay->setEnabled(false);
    }
}

void AddView::btnPlayAction() {
    if (auto d = m_delegate.lock()) d->addView_didSelectedChannels_newChannels(*this, m_keptChannels, m_newChannels);
}

bool AddView::isKept(const DevCart& cart) const {
    return std::any_of(m_keptChannels.begin(), m_keptChannels.end(),
                       [&](const DevCart& c) { return sameChannel(c, cart); });
}

bool AddView::isNew(const DevCart& cart) const {
    return std::any_of(m_newChannels.begin(), m_newChannels.end(),
                       [&](const DevCart& c) { return sameChannel(c, cart); });
}

bool AddView::deviceHasTick(const DeviceInfo& dev) const {
    const std::string id = dev.djLsh();
    auto onDevice = [&](const DevCart& c) { return c.devInfo() && c.devInfo()->djLsh() == id; };
    return std::any_of(m_keptChannels.begin(), m_keptChannels.end(), onDevice) ||
           std::any_of(m_newChannels.begin(), m_newChannels.end(), onDevice);
}

int AddView::positionOf(const std::shared_ptr<DevListView::Node>& node) const {
    for (size_t i = 0; i < m_deviceNodes.size(); ++i)
        if (m_deviceNodes[i] == node) return int(i);
    return -1;
}

// ---- The tree's questions ----

int AddView::numberOfChildren(TreeView&, const TreeItem& item) {
    if (!item) return int(m_deviceNodes.size());
    auto n = nodeOf(item);
    if (n->chnNum != 0 || !n->device) return 0;
    // A count that is not a number gives no rows; an absurd one is bounded.
    return std::clamp(kry::intValue(n->device->nChnNum()), 0, 256);
}

TreeItem AddView::child(TreeView&, int index, const TreeItem& item) {
    if (!item) {
        if (index < 0 || size_t(index) >= m_deviceNodes.size()) return nullptr;
        return m_deviceNodes[size_t(index)];
    }
    auto c = std::make_shared<DevListView::Node>();
    c->device = nodeOf(item)->device;
    c->chnNum = index + 1;
    return c;
}

std::shared_ptr<TableViewCell> AddView::cellForItem(TreeView& tree, const TreeItem& item, const TreeNodeInfo&) {
    auto n = nodeOf(item);
    const DeviceInfo& dev = *n->device;
    if (n->chnNum == 0) {
        auto cell = std::dynamic_pointer_cast<DevListCell>(tree.dequeueReusableCell("DevListCell"));
        if (!cell) cell = ui::make<DevListCell>();
        cell->lbDevName->setText(dev.devname());
        const std::string kind = dev.isP2P();
        cell->lbDevDetail->setText(kind == "1" ? dev.uuid() : kind == "0" ? dev.ipaddr() : dev.domain());
        // No device options here.
        cell->btnMoreImg->setHidden(true);
        cell->btnMore->setHidden(true);
        cell->devListView.reset();
        cell->setDeviceState(kry::intValue(dev.online()) != 0, kry::intValue(dev.nChnNum()) == 1, deviceHasTick(dev));
        cell->setAccessibilityLabel("device " + dev.devname());
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<ChnListCell>(tree.dequeueReusableCell("ChnListCell"));
    if (!cell) cell = ui::make<ChnListCell>();
    const DevCart cart = n->cart();
    cell->lbChnName->setText(rt::StringTable::main().format("home_chn%i", {n->chnNum}));
    auto thumb = ThumbnailManager::getPathWithDeviceID(kry::intValue(dev.djLsh()), n->chnNum);
    if (thumb) {
        cell->chnImage->setImage(Image::fromFile(*thumb));
        cell->picture = *thumb;
    } else {
        cell->chnImage->setImage(Image::named("dev_pic"));
        cell->picture = "dev_pic";
    }
    if (isKept(cart)) {
        // A playing channel stays ticked: its row ignores touches.
        cell->btnCheck->setSelected(true);
        cell->btnCheck->setAlpha(0.5);
        cell->setUserInteractionEnabled(false);
    } else {
        cell->btnCheck->setSelected(isNew(cart));
        cell->btnCheck->setAlpha(1.0);
        cell->setUserInteractionEnabled(true);
    }
    cell->setAccessibilityLabel(dev.devname() + " channel " + std::to_string(n->chnNum));
    return cell;
}

double AddView::heightForRow(TreeView&, const TreeItem& item, const TreeNodeInfo&) {
    return nodeOf(item)->chnNum == 0 ? 70 : 65;
}

bool AddView::isExpandedAfterReload(TreeView&, const TreeItem& item, int level) {
    if (level != 0) return false;
    const int pos = positionOf(nodeOf(item));
    return pos >= 0 && size_t(pos) < m_isExpandArray.size() && m_isExpandArray[size_t(pos)];
}

void AddView::rowTapped(const TreeItem& item) {
    auto n = nodeOf(item);
    if (n->chnNum == 0) {
        const int pos = positionOf(n);
        if (pos < 0) return;
        if (m_isExpandArray.size() <= size_t(pos)) m_isExpandArray.resize(size_t(pos) + 1, true);
        m_isExpandArray[size_t(pos)] = m_treeView->isExpanded(item);
        return;
    }
    const DevCart cart = n->cart();
    // A playing channel cannot be unticked (its cell takes no touches; a tap that reaches here
    // anyway changes nothing).
    if (isKept(cart)) return;
    auto cell = std::dynamic_pointer_cast<ChnListCell>(m_treeView->cellForItem(item));
    auto it = std::find_if(m_newChannels.begin(), m_newChannels.end(),
                           [&](const DevCart& c) { return sameChannel(c, cart); });
    if (it != m_newChannels.end()) {
        m_newChannels.erase(it);
        if (cell) cell->btnCheck->setSelected(false);
    } else if (m_keptChannels.size() + m_newChannels.size() < size_t(MaxSelectedChannels)) {
        m_newChannels.push_back(cart);
        if (cell) cell->btnCheck->setSelected(true);
    }
    if (m_btnPlay)
        m_btnPlay->setEnabled(int(m_keptChannels.size() + m_newChannels.size()) != m_initDevCartsCount);
    m_treeView->reloadData();
}
