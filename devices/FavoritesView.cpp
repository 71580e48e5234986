/*
 * Shows the catalogue's favourite channels as a device tree with Delete and Play buttons. The tree
 * writes ticks into m_selection, which it shares with this view, and each tick change re-enables
 * the buttons and redraws. initFavoritesView builds the view on its first call. On every call it
 * purges the favourites of vanished devices before rereading. A confirmed Delete removes the
 * ticked channels, rereads the devices and keeps each device's own expand flag.
 */
#include "devices/FavoritesView.h"
#include "devices/HomePageBar.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>

using namespace ui;

namespace {

// A djLsh whose integer value is 0 counts as a device no longer in the local list.
bool deviceGone(const DeviceInfo& d) { return kry::intValue(d.djLsh()) == 0; }

}  // namespace

// m_selection is declared before m_tree, so it is already constructed when the tree is given it.
FavoritesView::FavoritesView(const Rect& frame, std::shared_ptr<base::DeviceCatalogue> catalogue)
    : View(frame), m_catalogue(std::move(catalogue)), m_tree(std::make_shared<ChannelTree>(ChannelTree::Style{"favorite ", false, true}, m_selection)) {
    setBackgroundColor(Color::white());
}

void FavoritesView::build() {
    const Rect b = bounds();
    const double buttonsTop = homepage::addButtonBar(*this);
    m_btnDelete = homepage::addBarButton(*this, 40, "home_bottom_delete", "btnFavoritesDelete");
    m_btnPlay = homepage::addBarButton(*this, 184, "home_bottom_play", "btnFavoritesPlay");
    // shared_from_this needs the view to be owned by a shared_ptr; the handlers hold weak pointers
    // and do nothing once the view is gone.
    std::weak_ptr<FavoritesView> weak = std::static_pointer_cast<FavoritesView>(shared_from_this());
    m_btnDelete->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnDeleteAction(); }, kTouchUpInside);
    m_btnPlay->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnPlayAction(); }, kTouchUpInside);

    // The first thirty device positions start expanded.
    m_tree->expandFlags().assign(30, true);
    // The tree fills the width and stops at the top of the button bar.
    m_treeView = ui::make<TreeView>(Rect{0, 0, b.size.width, buttonsTop});
    m_treeView->setAccessibilityLabel("favoritesTree");
    m_treeView->tableView().setEmptyText(rt::localizedString("favorites_empty"));
    m_tree->on_ticks_changed = [weak] {
        if (auto s = weak.lock()) {
            s->applyButtonRule();
            s->m_treeView->reloadData();
        }
    };
    m_tree->attach(m_treeView);
    addSubview(m_treeView);
}

std::vector<std::shared_ptr<DeviceInfo>> FavoritesView::readDevices() {
    std::vector<std::shared_ptr<DeviceInfo>> out;
    for (int id : m_catalogue->favoriteDevices()) {
        DeviceInfo d = m_catalogue->device(base::DeviceListKind::Local, id);
        if (!deviceGone(d)) out.push_back(std::make_shared<DeviceInfo>(std::move(d)));
    }
    return out;
}

void FavoritesView::setDevices(std::vector<std::shared_ptr<DeviceInfo>> devices) {
    ChannelTree::ChannelLists channels;
    for (auto& d : devices) {
        auto& chans = channels[d->djLsh()];
        for (const auto& r : m_catalogue->favoriteChannelsOf(kry::intValue(d->djLsh()))) chans.push_back(r.selectChnNum);
    }
    // Devices beyond the first flags start expanded too.
    m_tree->setDevices(std::move(devices), std::move(channels));
}

void FavoritesView::initFavoritesView(bool reload) {
    const bool first = !m_treeView;
    if (first) build();

    const auto& catalogue = *m_catalogue;
    const auto stored = [&catalogue](int id) { return catalogue.device(base::DeviceListKind::Local, id); };
    // Before the tree is rebuilt, favourite rows whose device is gone are deleted from the
    // catalogue and ticks on such devices are dropped.
    for (const auto& r : m_catalogue->favoriteChannels())
        if (deviceGone(stored(r.dev_id))) m_catalogue->removeFavorite(r.djlsh);
    m_selection.removeIf([&stored](const DevCart& c) {
        return !c.devInfo() || deviceGone(stored(kry::intValue(c.devInfo()->djLsh())));
    });
    setDevices(readDevices());
    applyButtonRule();
    if (first || reload) m_treeView->reloadData();
}

void FavoritesView::applyButtonRule() {
    const bool any = !m_selection.empty();
    m_btnDelete->setEnabled(any);
    m_btnPlay->setEnabled(any);
}

void FavoritesView::btnPlayAction() {
    if (on_play && !m_selection.empty()) on_play(m_selection.carts());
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
    // Index 1 is Delete; 0 is Cancel and leaves the favourites as they were.
    if (buttonIndex == 1) {
        for (const auto& c : *m_selection.carts()) {
            if (!c.devInfo()) continue;
            m_catalogue->removeFavoriteChannel(kry::intValue(c.devInfo()->djLsh()), c.chnNum());
        }
        auto fresh = readDevices();
        // Each remaining device keeps its own expand flag at its new position.
        const auto& shown = m_tree->devices();
        auto& old = m_tree->expandFlags();
        std::vector<bool> flags;
        for (size_t i = 0; i < shown.size(); ++i) {
            const std::string id = shown[i]->djLsh();
            const bool kept = std::any_of(fresh.begin(), fresh.end(), [&](const auto& d) { return d->djLsh() == id; });
            if (kept) flags.push_back(i < old.size() ? bool(old[i]) : true);
        }
        // Flags past the shown devices are kept but move forward, so later positions still start
        // expanded.
        for (size_t i = shown.size(); i < old.size(); ++i) flags.push_back(old[i]);
        old = std::move(flags);
        setDevices(std::move(fresh));
        // The deleted channels were the ticked ones, so the selection is emptied and both buttons
        // are disabled.
        m_selection.clear();
        applyButtonRule();
    }
    // Any answer redraws the tree, Cancel included.
    m_treeView->reloadData();
}
