// The channel picker of the add-channel screen: the local device list as a tree of devices and
// their channels, with the channels already playing ticked and locked. The user ticks further
// channels up to sixteen in all; Play hands the kept and the new channels to the delegate.
// Loaded from the layout resource "AddView" (registerClasses first), started with initAddView.
#pragma once

#include "app/stores/DevCart.h"
#include "devices/DevListView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layout.h"
#include "platform/ui/kit/TreeView.h"

#include <memory>
#include <vector>

class AddView;

class AddViewDelegate {
public:
    virtual ~AddViewDelegate() = default;
    virtual void addView_didSelectedChannels_newChannels(AddView& view, const std::vector<DevCart>& kept,
                                                         const std::vector<DevCart>& added) = 0;
};

class AddView : public ui::View,
                public ui::LayoutOwner,
                public ui::TreeViewDataSource,
                public ui::TreeViewDelegate {
public:
    std::string className() const override { return "AddView"; }
    // Registers the class for layout resources (once).
    static void registerClasses();

    // Starts (or restarts) the picker with the carts that are playing.
    void initAddView(std::shared_ptr<AddViewDelegate> delegate, const std::vector<DevCart>& playing);
    void btnPlayAction();

    int initDevCartsCount() const { return m_initDevCartsCount; }
    const std::vector<DevCart>& keptChannels() const { return m_keptChannels; }
    const std::vector<DevCart>& newChannels() const { return m_newChannels; }
    const std::vector<std::shared_ptr<DeviceInfo>>& deviceArray() const { return m_deviceArray; }
    const std::vector<bool>& expandFlags() const { return m_isExpandArray; }
    ui::TreeView* treeView() const { return m_treeView.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }

    // ---- The tree's questions ----
    int numberOfChildren(ui::TreeView&, const ui::TreeItem& item) override;
    ui::TreeItem child(ui::TreeView&, int index, const ui::TreeItem& item) override;
    std::shared_ptr<ui::TableViewCell> cellForItem(ui::TreeView&, const ui::TreeItem& item,
                                                   const ui::TreeNodeInfo& info) override;
    double heightForRow(ui::TreeView&, const ui::TreeItem& item, const ui::TreeNodeInfo& info) override;
    bool isExpandedAfterReload(ui::TreeView&, const ui::TreeItem& item, int level) override;

    static constexpr double kButtonsHeight = 58;

protected:
    AddView();

private:
    void rowTapped(const ui::TreeItem& item);
    bool isKept(const DevCart& cart) const;
    bool isNew(const DevCart& cart) const;
    bool deviceHasTick(const DeviceInfo& dev) const;
    int positionOf(const std::shared_ptr<DevListView::Node>& node) const;

    std::weak_ptr<AddViewDelegate> m_delegate;
    int m_initDevCartsCount = 0;
    std::vector<std::shared_ptr<DeviceInfo>> m_deviceArray;
    std::vector<std::shared_ptr<DevListView::Node>> m_deviceNodes;
    std::vector<DevCart> m_keptChannels;
    std::vector<DevCart> m_newChannels;
    std::vector<bool> m_isExpandArray;
    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::Button> m_btnPlay;
};
