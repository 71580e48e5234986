// The favourites page of the home screen (local view only): the channels of favourite group 1 as
// a tree of devices (ascending row id) and their favourite channels (ascending channel). The user
// ticks up to sixteen channels and plays them or deletes them from the favourites. Favourite rows
// whose device has left the local device list are deleted each time the page loads.
//
// The shell installs it with home->setPage(2, page) and calls initFavoritesView(true) each time
// the page is chosen (HomeViewController::on_page_chosen).
#pragma once

#include "app/stores/DevCart.h"
#include "devices/DevListView.h"
#include "platform/ui/Button.h"
#include "platform/ui/kit/TreeView.h"

#include <map>
#include <memory>
#include <vector>

class HomeViewController;

class FavoritesView : public ui::View, public ui::TreeViewDataSource, public ui::TreeViewDelegate {
public:
    std::string className() const override { return "FavoritesView"; }
    static constexpr double kButtonsHeight = 58;

    // Loads the page; reload also reloads an existing tree.
    void initFavoritesView(bool reload);
    void btnPlayAction();
    // Asks for confirmation, then deletes the ticked channels from the favourites.
    void btnDeleteAction();
    // The confirmation's answer: 1 deletes; any answer reloads the tree.
    void deleteAlertAnswered(int buttonIndex);

    void setHomeViewController(HomeViewController* home) { m_home = home; }
    const std::vector<std::shared_ptr<DeviceInfo>>& deviceArray() const { return m_deviceArray; }
    const std::shared_ptr<std::vector<DevCart>>& channelsArray() const { return m_channelsArray; }
    const std::vector<bool>& expandFlags() const { return m_isExpandArray; }
    ui::TreeView* treeView() const { return m_treeView.get(); }
    ui::Button* btnDelete() const { return m_btnDelete.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }

    // ---- The tree's questions ----
    int numberOfChildren(ui::TreeView&, const ui::TreeItem& item) override;
    ui::TreeItem child(ui::TreeView&, int index, const ui::TreeItem& item) override;
    std::shared_ptr<ui::TableViewCell> cellForItem(ui::TreeView&, const ui::TreeItem& item,
                                                   const ui::TreeNodeInfo& info) override;
    double heightForRow(ui::TreeView&, const ui::TreeItem& item, const ui::TreeNodeInfo& info) override;
    bool isExpandedAfterReload(ui::TreeView&, const ui::TreeItem& item, int level) override;

protected:
    explicit FavoritesView(const ui::Rect& frame);

private:
    void build();
    void rowTapped(const ui::TreeItem& item);
    // The local devices that have channels in group 1, ascending; and their channels.
    std::vector<std::shared_ptr<DeviceInfo>> readDevices();
    void setDevices(std::vector<std::shared_ptr<DeviceInfo>> devices);
    bool isTicked(const DevCart& cart) const;
    bool deviceHasTick(const DeviceInfo& dev) const;
    int positionOf(const std::shared_ptr<DevListView::Node>& node) const;
    void applyButtonRule();

    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::Button> m_btnDelete, m_btnPlay;
    std::vector<std::shared_ptr<DeviceInfo>> m_deviceArray;
    std::vector<std::shared_ptr<DevListView::Node>> m_deviceNodes;
    std::map<std::string, std::vector<int>> m_channels;  // device djLsh -> favourite channels, ascending
    std::shared_ptr<std::vector<DevCart>> m_channelsArray;
    std::vector<bool> m_isExpandArray;
    HomeViewController* m_home = nullptr;
};
