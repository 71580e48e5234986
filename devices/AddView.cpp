/*
 * Builds the channel picker. initAddView loads the local devices into a ChannelTree that ticks
 * into m_new while showing m_kept as locked, creates the tree view only once, and resets Play to
 * disabled. The tree's tick callback enables Play only while the total number selected differs
 * from the starting count. Play hands both selections to on_play.
 */
#include "devices/AddView.h"

#include "base/DeviceCatalogue.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"

#include <algorithm>
#include <mutex>

using namespace ui;

namespace {

// The light grey title Play shows while it is disabled.
const Color kDisabledTitle{0.8, 0.8, 0.8, 1};

}  // namespace

void AddView::registerClasses() {
    static std::once_flag once;
    // call_once keeps a second call from registering the factory again.
    std::call_once(once, [] { ViewFactory::registerClass("AddView", [] { return ui::make<AddView>(); }); });
}

// m_kept and m_new are declared before m_tree, so both exist when the tree takes m_new and the
// address of m_kept.
AddView::AddView() : m_tree(std::make_shared<ChannelTree>(ChannelTree::Style{"", false, true}, m_new, &m_kept)) {
    setBackgroundColor(Color::white());
    outlet("btnPlay", &m_btnPlay);
    action("btnPlayAction:", [this](View&) { btnPlayAction(); });
}

void AddView::initAddView(const std::vector<DevCart>& playing, const std::shared_ptr<base::DeviceCatalogue>& catalogue) {
    m_initDevCartsCount = int(playing.size());
    std::vector<DeviceInfo> rows = catalogue->devices(base::DeviceListKind::Local);
    ChannelTree::DeviceList devices;
    for (auto& r : rows) devices.push_back(std::make_shared<DeviceInfo>(std::move(r)));
    m_kept.assign(playing);
    // With a limit of 16 and 5 playing carts, 11 more channels can be ticked.
    m_new.setLimit(MaxSelectedChannels - int(m_kept.size()));
    // One flag per device, all expanded at first; the list may have grown since.
    m_tree->setDevices(std::move(devices));
    // The tree view and tick callback are made on the first call only; a restart reuses them and
    // just reloads the data.
    if (!m_treeView) {
        auto& flags = m_tree->expandFlags();
        // Pads the flags to at least 30, with the new ones expanded; existing flags keep their
        // values.
        if (flags.size() < 30) flags.resize(30, true);
        const Rect b = bounds();
        m_treeView = ui::make<TreeView>(Rect{0, 0, b.size.width, std::max(0.0, b.size.height - kButtonsHeight)});
        m_treeView->setAccessibilityLabel("channelTree");
        std::weak_ptr<AddView> weak = std::static_pointer_cast<AddView>(shared_from_this());
        m_tree->on_ticks_changed = [weak] {
            auto s = weak.lock();
            if (!s) return;
            if (s->m_btnPlay)
                s->m_btnPlay->setEnabled(int(s->m_kept.size() + s->m_new.size()) != s->m_initDevCartsCount);
            s->m_treeView->reloadData();
        };
        m_tree->attach(m_treeView);
        addSubview(m_treeView);
    }
    m_treeView->reloadData();
    if (m_btnPlay) {
        m_btnPlay->setTitle(rt::localizedString("home_bottom_play"));
        m_btnPlay->setTitleColor(kDisabledTitle, kStateDisabled);
        // Play is disabled on every start or restart until the tick count changes.
        m_btnPlay->setEnabled(false);
    }
}

void AddView::btnPlayAction() {
    if (on_play) on_play(*m_kept.carts(), *m_new.carts());
}
