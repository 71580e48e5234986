// The channel picker of the add-channel screen: the local device list as a tree of devices and
// their channels, with the channels already playing ticked and locked. The user ticks further
// channels up to sixteen in all; Play raises on_play with the kept and the new channels.
// Loaded from the layout resource "AddView" (registerClasses first), started with initAddView.
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/stores/DevCart.h"
#include "devices/ChannelSelection.h"
#include "devices/ChannelTree.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layout.h"
#include "platform/ui/kit/TreeView.h"

#include <functional>
#include <memory>
#include <vector>

class AddView : public ui::View, public ui::LayoutOwner {
public:
    std::string className() const override { return "AddView"; }
    // Registers the class for layout resources (once).
    static void registerClasses();

    // Required (set by the hosting screen before initAddView): Play was pressed; the channels that
    // were playing and stay, and the newly ticked ones.
    std::function<void(const std::vector<DevCart>& kept, const std::vector<DevCart>& added)> on_play;

    // Starts (or restarts) the picker with the carts that are playing.
    // `catalogue`: the local device list the picker offers.
    void initAddView(const std::vector<DevCart>& playing, const std::shared_ptr<base::DeviceCatalogue>& catalogue);
    void btnPlayAction();

    int initDevCartsCount() const { return m_initDevCartsCount; }
    const std::vector<DevCart>& keptChannels() const { return *m_kept.carts(); }
    const std::vector<DevCart>& newChannels() const { return *m_new.carts(); }
    const std::vector<std::shared_ptr<DeviceInfo>>& deviceArray() const { return m_tree->devices(); }
    const std::vector<bool>& expandFlags() const { return m_tree->expandFlags(); }
    ui::TreeView* treeView() const { return m_treeView.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }

    static constexpr double kButtonsHeight = 58;

protected:
    AddView();

private:
    int m_initDevCartsCount = 0;
    // The playing channels (ticked and locked) and the new ones; the picker says nothing when the
    // sixteen are reached.
    ChannelSelection m_kept{MaxSelectedChannels, nullptr};
    ChannelSelection m_new{MaxSelectedChannels, nullptr};
    std::shared_ptr<ChannelTree> m_tree;
    std::shared_ptr<ui::TreeView> m_treeView;
    std::shared_ptr<ui::Button> m_btnPlay;
};
