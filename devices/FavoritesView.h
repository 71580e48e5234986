// The favourites page of the home screen (local view only): the channels of favourite group 1 as
// a tree of devices (ascending row id) and their favourite channels (ascending channel). The user
// ticks up to sixteen channels and plays them or deletes them from the favourites. Favourite rows
// whose device has left the local device list are deleted each time the page loads.
//
// The shell installs it with home->setPage(2, page) and calls initFavoritesView(true) each time
// the page is chosen (the home screen's on_page_chosen).
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/stores/DevCart.h"
#include "devices/ChannelSelection.h"
#include "devices/ChannelTree.h"
#include "devices/HomePageBar.h"
#include "platform/ui/Button.h"
#include "platform/ui/kit/TreeView.h"

#include <functional>
#include <memory>
#include <vector>

class FavoritesView : public ui::View {
public:
    std::string className() const override { return "FavoritesView"; }
    static constexpr double kButtonsHeight = homepage::kButtonsHeight;

    // Loads the page; reload also reloads an existing tree.
    void initFavoritesView(bool reload);
    void btnPlayAction();
    // Asks for confirmation, then deletes the ticked channels from the favourites.
    void btnDeleteAction();
    // The confirmation's answer: 1 deletes; any answer reloads the tree.
    void deleteAlertAnswered(int buttonIndex);

    // Required (set by the home pages' installer): Play with the ticked channels.
    std::function<void(const ChannelSelection::Carts& carts)> on_play;

    const std::vector<std::shared_ptr<DeviceInfo>>& deviceArray() const { return m_tree->devices(); }
    const ChannelSelection::Carts& channelsArray() const { return m_selection.carts(); }
    const std::vector<bool>& expandFlags() const { return m_tree->expandFlags(); }
    ui::TreeView* treeView() const { return m_treeView.get(); }
    ui::Button* btnDelete() const { return m_btnDelete.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }

protected:
    // `catalogue`: the favourites and the device list the page shows (required).
    FavoritesView(const ui::Rect& frame, std::shared_ptr<base::DeviceCatalogue> catalogue);

private:
    void build();
    // The local devices that have channels in group 1, ascending; and their channels.
    std::vector<std::shared_ptr<DeviceInfo>> readDevices();
    void setDevices(std::vector<std::shared_ptr<DeviceInfo>> devices);
    void applyButtonRule();

    const std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::Button> m_btnDelete, m_btnPlay;
    ChannelSelection m_selection;
    std::shared_ptr<ChannelTree> m_tree;
};
