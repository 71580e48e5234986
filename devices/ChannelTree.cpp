/*
 * Serves a tree view as data source and delegate: device rows (chnNum 0) come from the list given
 * to setDevices, and their channel rows either run from 1 to the device's count or come from the
 * optional per-device channel lists. Device nodes are kept and compared by pointer, so the expand
 * flags can be looked up by position, while channel nodes are built afresh on each request. Taps
 * on channel rows go through the page's ChannelSelection, and the page's optional callbacks answer
 * the remaining questions. attach must run once the object is owned by a shared_ptr, since it
 * hands out shared_from_this and installs the sideways drag recogniser and the thumbnail watch.
 */
#include "devices/ChannelTree.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/ScrollView.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {

// Every item the tree hands out is a Node, so the cast is unchecked; a null item gives a null
// node.
std::shared_ptr<ChannelTree::Node> nodeOf(const TreeItem& item) {
    return std::static_pointer_cast<ChannelTree::Node>(item);
}

}  // namespace

// A device row's cart has channel 0; a channel row's cart carries its number, and both share the
// device pointer.
DevCart ChannelTree::Node::cart() const {
    DevCart c;
    c.setDevInfo(device);
    c.setChnNum(chnNum);
    return c;
}

ChannelTree::ChannelTree(Style style, ChannelSelection& selection, const ChannelSelection* locked)
    : m_style(std::move(style)), m_selection(selection), m_locked(locked) {}

void ChannelTree::attach(const std::shared_ptr<TreeView>& tree) {
    // Needs an existing shared_ptr owner; every callback below captures weak pointers, so the tree
    // view's handlers do not keep this object alive.
    auto self = shared_from_this();
    tree->setDataSource(std::static_pointer_cast<TreeViewDataSource>(self));
    tree->setDelegate(std::static_pointer_cast<TreeViewDelegate>(self));
    std::weak_ptr<ChannelTree> weak = self;
    tree->on_select_row = [weak](TreeView& view, const TreeItem& item, const TreeNodeInfo&) {
        if (auto s = weak.lock()) s->rowTapped(view, item);
    };
    std::weak_ptr<TreeView> weakTree = tree;
    // Thumbnails written since (a live view's last pictures, after it closed): the rows on screen
    // that show those channels read theirs again.
    m_thumbnails = std::make_unique<ThumbnailWatch>([weakTree](const std::vector<std::string>& paths) {
        // The watch may fire after the tree view is gone; then nothing is read.
        auto t = weakTree.lock();
        if (!t) return;
        for (const auto& cell : t->tableView().visibleCells())
            if (auto chn = std::dynamic_pointer_cast<ChnListCell>(cell)) chn->thumbnailsWritten(paths);
    });
    // A channel row pressed and moved sideways is dragged; a vertical move scrolls, as the table's
    // own pan waits until the drag has failed.
    m_drag = ui::make<ui::PanGestureRecognizer>([weak, weakTree](ui::GestureRecognizer& g) {
        auto s = weak.lock();
        auto t = weakTree.lock();
        if (s && t) s->dragChanged(*t, static_cast<ui::PanGestureRecognizer&>(g));
    });
    m_drag->shouldReceiveTouch = [weak, weakTree](ui::GestureRecognizer&, const ui::Touch& touch) {
        auto s = weak.lock();
        auto t = weakTree.lock();
        // Without a drag handler, without canDrag, or while canDrag says no, the recogniser takes
        // no touch and the table scrolls as usual.
        if (!s || !t || !s->on_drag_channel || !s->canDrag || !s->canDrag()) return false;
        // The channel row the press began on, if it is one.
        s->m_pressed.reset();
        auto& table = t->tableView();
        // The table's own coordinates are its content's (its bounds follow the scroll).
        const auto path = table.indexPathForRowAtPoint(table.convertFromWindow(touch.location));
        // A press below the last row finds no path.
        if (!path) return false;
        auto node = nodeOf(t->itemForRow(path->row));
        if (!node || !node->device) return false;
        DevCart pressed = node->cart();
        // A camera's row (a device of one channel) drags that channel, as its channel's row does.
        if (node->chnNum == 0) {
            const int only = s->onlyChannelOf(*node->device);
            // A one-channel device whose channel is not listed gives 0 and is not dragged.
            if (only == 0) return false;
            pressed.setChnNum(only);
        }
        s->m_pressed = pressed;
        // The scroll views around the tree (the home screen's pages) wait for the drag to fail
        // before they move.
        for (ui::View* v = t->superview(); v; v = v->superview()) {
            auto* sv = dynamic_cast<ui::ScrollView*>(v);
            if (!sv) continue;
            auto pan = sv->panGestureRecognizer().shared_from_this();
            // Each outer pan is linked at most once: later presses find it among the weak entries
            // and skip it.
            const bool linked = std::any_of(s->m_waiting.begin(), s->m_waiting.end(),
                                            [&](const auto& w) { return w.lock() == pan; });
            if (linked) continue;
            pan->requireToFail(s->m_drag);
            s->m_waiting.push_back(pan);
        }
        return true;
    };
    m_drag->shouldBegin = [](ui::GestureRecognizer& g) {
        auto& pan = static_cast<ui::PanGestureRecognizer&>(g);
        const ui::Point t = pan.translationIn(nullptr);
        // The drag begins only when the sideways move exceeds 1.5 times the vertical one: 30
        // across and 15 down begins it (30 > 22.5); 30 across and 25 down does not.
        return std::abs(t.x) > 1.5 * std::abs(t.y);
    };
    auto& table = tree->tableView();
    table.addGestureRecognizer(m_drag);
    // The table's own pan waits for the drag to fail, so vertical moves still scroll.
    table.panGestureRecognizer().requireToFail(m_drag);
}

void ChannelTree::dragChanged(TreeView& tree, ui::PanGestureRecognizer& pan) {
    using State = ui::GestureRecognizer::State;
    const ui::Point at = pan.locationIn(nullptr);
    switch (pan.state()) {
    case State::Began:
        // A pan whose press was not on a channel row leaves m_pressed empty, so m_dragged stays
        // empty and later phases are ignored too.
        if (!m_pressed) return;
        m_dragged = m_pressed;
        // Scrolling stays off for the drag so the table does not move under the pointer; the end
        // or cancel branch turns it back on.
        tree.tableView().setScrollEnabled(false);
        if (on_drag_channel) on_drag_channel(*m_dragged, DragPhase::Began, at);
        return;
    case State::Changed:
        if (m_dragged && on_drag_channel) on_drag_channel(*m_dragged, DragPhase::Moved, at);
        return;
    case State::Ended:
    case State::Cancelled: {
        if (!m_dragged) return;
        // Copied before the reset, so the handler still gets the channel while draggedChannel()
        // already reports no drag.
        const DevCart cart = *m_dragged;
        m_dragged.reset();
        m_pressed.reset();
        tree.tableView().setScrollEnabled(true);
        if (on_drag_channel)
            on_drag_channel(cart, pan.state() == State::Ended ? DragPhase::Ended : DragPhase::Cancelled, at);
        return;
    }
    default: return;
    }
}

void ChannelTree::setDevices(DeviceList devices, std::optional<ChannelLists> channels) {
    // New device nodes replace the old ones, so items the tree view still holds stop matching by
    // pointer until it reloads.
    m_devices = std::move(devices);
    m_channels = std::move(channels);
    m_nodes.clear();
    for (auto& d : m_devices) {
        auto n = std::make_shared<Node>();
        n->device = d;
        m_nodes.push_back(n);
    }
    // Flags only grow: with 3 flags and 5 devices the two new rows get the style's flag; with 5
    // flags and 3 devices the extra two stay.
    if (m_expand.size() < m_devices.size()) m_expand.resize(m_devices.size(), m_style.expanded);
}

int ChannelTree::positionOf(const std::shared_ptr<Node>& node) const {
    // Matches by pointer identity, so channel nodes and nodes from before the last setDevices give
    // -1.
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i] == node) return int(i);
    return -1;
}

std::string ChannelTree::addressOf(const DeviceInfo& dev) {
    // What the kind says of the device: a recorder's UID, address or domain; a camera's row says
    // what it is, with its address (a stream's stored without credentials).
    const kry::KindDescriptor& kind = kry::descriptorOf(dev);
    const std::string detail = kind.detail(dev);
    // Without a format key the kind's detail is shown as it is.
    return kind.detailKey.empty() ? detail : rt::StringTable::main().format(kind.detailKey, {detail});
}

// ---- The tree view's questions ----

bool ChannelTree::isOneChannel(const DeviceInfo& dev) {
    // Either the device's kind says it has one channel or the device reports a count of one.
    return kry::descriptorOf(dev).singleChannel || dev.channelCount() == 1;
}

int ChannelTree::onlyChannelOf(const DeviceInfo& dev) const {
    if (!isOneChannel(dev)) return 0;
    // Without channel lists the tree numbers channels from 1, so the only one is 1.
    if (!m_channels) return 1;
    auto it = m_channels->find(dev.djLsh());
    // A device listed with exactly one channel gives it, e.g. the list {4} gives 4; no entry, an
    // empty list or two entries give 0.
    return it != m_channels->end() && it->second.size() == 1 ? it->second.front() : 0;
}

int ChannelTree::numberOfChildren(TreeView&, const TreeItem& item) {
    // A null item is the root: one child per device node.
    if (!item) return int(m_nodes.size());
    auto n = nodeOf(item);
    // Channel rows and nodes without a device have no children.
    if (n->chnNum != 0 || !n->device) return 0;
    if (m_channels) {
        auto it = m_channels->find(n->device->djLsh());
        return it == m_channels->end() ? 0 : int(it->second.size());
    }
    // A count that is not a number gives no rows; an absurd one is bounded (a device never has
    // more channels than its protocol can name).
    return std::clamp(kry::intValue(n->device->nChnNum()), 0, 256);
}

TreeItem ChannelTree::child(TreeView&, int index, const TreeItem& item) {
    if (!item) {
        // An index outside the device list gives a null item.
        if (index < 0 || size_t(index) >= m_nodes.size()) return nullptr;
        return m_nodes[size_t(index)];
    }
    auto n = nodeOf(item);
    // Channel nodes are new on each call, so positionOf never finds them and they compare only
    // through their cart.
    auto c = std::make_shared<Node>();
    c->device = n->device;
    if (m_channels) {
        auto it = m_channels->find(n->device->djLsh());
        if (it == m_channels->end() || index < 0 || size_t(index) >= it->second.size()) return nullptr;
        c->chnNum = it->second[size_t(index)];
    } else {
        // Without lists, index 0 is channel 1 and index 3 is channel 4.
        c->chnNum = index + 1;
    }
    return c;
}

std::shared_ptr<TableViewCell> ChannelTree::cellForItem(TreeView& tree, const TreeItem& item, const TreeNodeInfo&) {
    auto n = nodeOf(item);
    const DeviceInfo& dev = *n->device;
    if (n->chnNum == 0) {
        auto cell = std::dynamic_pointer_cast<DevListCell>(tree.dequeueReusableCell("DevListCell"));
        if (!cell) cell = ui::make<DevListCell>();
        const int pos = positionOf(n);
        // A node not among the current ones gets index 0.
        cell->index = pos < 0 ? 0 : pos;
        cell->lbDevName->setText(dev.devname());
        std::string detail = addressOf(dev);
        if (deviceDetail) detail = deviceDetail(dev, std::move(detail));
        cell->lbDevDetail->setText(detail);
        cell->btnMoreImg->setHidden(!m_style.deviceOptions);
        cell->btnMore->setHidden(!m_style.deviceOptions);
        // Cleared first because a reused cell may still carry another row's handler.
        cell->on_more = nullptr;
        if (m_style.deviceOptions) {
            std::weak_ptr<ChannelTree> weak = weak_from_this();
            std::weak_ptr<DeviceInfo> device = n->device;
            cell->on_more = [weak, device](int index) {
                auto s = weak.lock();
                auto d = device.lock();
                if (s && d && s->on_device_options) s->on_device_options(d, index);
            };
        }
        // A device row shows ticked while any of its channels is ticked or locked.
        const bool ticked = m_selection.hasDevice(dev) || (m_locked && m_locked->hasDevice(dev));
        const bool oneChannel = isOneChannel(dev);
        cell->setDeviceState(dev.isOnline(), oneChannel,
                             ticked);
        cell->setAccessibilityLabel(m_style.labelPrefix + "device " + dev.devname());
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<ChnListCell>(tree.dequeueReusableCell("ChnListCell"));
    if (!cell) cell = ui::make<ChnListCell>();
    const DevCart cart = n->cart();
    cell->lbChnName->setText(rt::StringTable::main().format("home_chn%i", {n->chnNum}));
    // The thumbnail is looked up by the integer value of djLsh, the channel and whether the rows
    // are the cloud list's.
    cell->showThumbnail(kry::intValue(dev.djLsh()), n->chnNum, isCloudList && isCloudList());
    if (m_locked) {
        // A locked channel stays ticked: its row ignores touches.
        const bool locked = m_locked->contains(cart);
        // A locked channel shows ticked even when the selection lacks it, dimmed to half alpha.
        cell->btnCheck->setSelected(locked || m_selection.contains(cart));
        cell->btnCheck->setAlpha(locked ? 0.5 : 1.0);
        cell->setUserInteractionEnabled(!locked);
    } else {
        cell->btnCheck->setSelected(m_selection.contains(cart));
    }
    cell->setAccessibilityLabel(m_style.labelPrefix + dev.devname() + " channel " + std::to_string(n->chnNum));
    return cell;
}

double ChannelTree::heightForRow(TreeView&, const TreeItem& item, const TreeNodeInfo&) {
    // Device rows are 70 high, channel rows 65.
    return nodeOf(item)->chnNum == 0 ? 70 : 65;
}

bool ChannelTree::shouldExpandRow(TreeView&, const TreeItem&, const TreeNodeInfo&) {
    // Without a canExpand question any device row may open.
    return !canExpand || canExpand();
}

bool ChannelTree::isExpandedAfterReload(TreeView&, const TreeItem& item, int level) {
    // Only device rows keep a flag; rows of any other level come back folded.
    if (level != 0) return false;
    const int pos = positionOf(nodeOf(item));
    // A position past the end of the flags comes back folded.
    return pos >= 0 && size_t(pos) < m_expand.size() && m_expand[size_t(pos)];
}

void ChannelTree::rowTapped(TreeView& tree, const TreeItem& item) {
    auto n = nodeOf(item);
    if (n->chnNum == 0) {
        // Checked before the flag is read, so the refused row's flag keeps its value.
        if (!n->device || (refusesDevice && refusesDevice(*n->device))) return;
        const int pos = positionOf(n);
        if (pos < 0) return;
        // Grows the flags to reach this row, filling with the style's flag.
        if (m_expand.size() <= size_t(pos)) m_expand.resize(size_t(pos) + 1, m_style.expanded);
        // The tree has already expanded or folded the row: the flag follows it.
        m_expand[size_t(pos)] = tree.isExpanded(item);
        return;
    }
    const DevCart cart = n->cart();
    // A locked channel cannot be unticked (its cell takes no touches; a tap that reaches here
    // anyway changes nothing).
    if (m_locked && m_locked->contains(cart)) return;
    // Ticks, unticks or, at the limit, lets the selection show its alert.
    const auto result = m_selection.toggle(cart);
    // On Full the check box is left as it was; in every case the page is still told below.
    if (result != ChannelSelection::Toggle::Full)
        if (auto cell = std::dynamic_pointer_cast<ChnListCell>(tree.cellForItem(item)))
            cell->btnCheck->setSelected(result == ChannelSelection::Toggle::Ticked);
    if (on_ticks_changed) on_ticks_changed();
}
