// The tree of devices and their channels that the device list, the favourites page and the
// channel picker show: device rows over channel rows (DevListCell, ChnListCell). The page gives
// the devices (and, on the favourites page, the channels each shows) and its ticks; the tree
// answers the tree view's questions, ticks and unticks a tapped channel in the selection and keeps
// one expand flag per device row, by position. Main thread.
#pragma once

#include "base/ScreenDirectory.h"
#include "base/stores/DevCart.h"
#include "devices/ChannelCells.h"
#include "devices/ChannelSelection.h"
#include "platform/ui/Gesture.h"
#include "platform/ui/kit/TreeView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChannelTree : public ui::TreeViewDataSource,
                    public ui::TreeViewDelegate,
                    public std::enable_shared_from_this<ChannelTree> {
public:
    // A tree item: a device (level 0) or one of its channels (level 1).
    struct Node {
        std::shared_ptr<DeviceInfo> device;
        int chnNum = 0;  // 0 for a device row
        DevCart cart() const;
    };
    using DeviceList = std::vector<std::shared_ptr<DeviceInfo>>;
    // Device djLsh -> the channels its row shows, ascending.
    using ChannelLists = std::map<std::string, std::vector<int>>;

    struct Style {
        std::string labelPrefix;     // before the rows' accessibility labels ("favorite ")
        bool deviceOptions = false;  // the options button on device rows
        bool expanded = false;       // the flag of a device row the flags did not reach yet
    };

    // `selection` ticks; `locked` (may be null) are channels shown ticked and dimmed that take no
    // touches. Both belong to the page and outlive the tree.
    ChannelTree(Style style, ChannelSelection& selection, const ChannelSelection* locked = nullptr);

    // Becomes the tree view's data source and delegate and handles its row taps.
    void attach(const std::shared_ptr<ui::TreeView>& tree);
    // The rows: each device with the channels 1 to its count, or with `channels` (devices without
    // an entry show none). The expand flags grow to the list with the style's flag.
    void setDevices(DeviceList devices, std::optional<ChannelLists> channels = std::nullopt);
    const DeviceList& devices() const { return m_devices; }
    std::vector<bool>& expandFlags() { return m_expand; }
    const std::vector<bool>& expandFlags() const { return m_expand; }
    // The position of a device row's node, or -1.
    int positionOf(const std::shared_ptr<Node>& node) const;

    // Required: a channel was ticked or unticked (the page updates its buttons and reloads).
    std::function<void()> on_ticks_changed;
    // Notification (optional): a device row's options button, with the row's device.
    std::function<void(const std::shared_ptr<DeviceInfo>& device, int index)> on_device_options;
    // Question (optional; default no): whether a tap on a device row is refused (the page says
    // why); a refused tap leaves the row's flag as it was.
    std::function<bool(const DeviceInfo& device)> refusesDevice;
    // Question (optional; default: the address alone): the second line of a device row.
    std::function<std::string(const DeviceInfo& device, std::string address)> deviceDetail;
    // Question (optional; default no): whether the rows are the cloud device list's (whose
    // thumbnails have names of their own).
    std::function<bool()> isCloudList;
    // Question (optional; default yes): whether a device row may open now.
    std::function<bool()> canExpand;

    // ---- Dragging a channel ----
    using DragPhase = ScreenDirectory::DragPhase;
    // Optional: a channel row pressed and moved sideways is dragged (a desktop's wall takes it
    // where it is let go); told as it begins, moves and ends, with the pointer in the window's
    // coordinates. A drag moves no tick; a vertical move still scrolls, a sideways one that began
    // elsewhere still turns the page.
    std::function<void(const DevCart& cart, DragPhase phase, ui::Point windowPoint)> on_drag_channel;
    // Question (optional; default no): whether a row may be dragged now. While no, rows are not
    // dragged and every move goes to the scroll views as ever.
    std::function<bool()> canDrag;
    // The channel being dragged, while a drag is under way.
    const std::optional<DevCart>& draggedChannel() const { return m_dragged; }

    // ---- The tree view's questions ----
    int numberOfChildren(ui::TreeView&, const ui::TreeItem& item) override;
    ui::TreeItem child(ui::TreeView&, int index, const ui::TreeItem& item) override;
    std::shared_ptr<ui::TableViewCell> cellForItem(ui::TreeView&, const ui::TreeItem& item,
                                                   const ui::TreeNodeInfo& info) override;
    double heightForRow(ui::TreeView&, const ui::TreeItem& item, const ui::TreeNodeInfo& info) override;
    bool shouldExpandRow(ui::TreeView&, const ui::TreeItem& item, const ui::TreeNodeInfo& info) override;
    bool isExpandedAfterReload(ui::TreeView&, const ui::TreeItem& item, int level) override;

    // A row was tapped: a device row's flag follows the tree; a channel row ticks or unticks.
    void rowTapped(ui::TreeView& tree, const ui::TreeItem& item);

    // The address a device row shows: its UID, IP address or domain by kind.
    static std::string addressOf(const DeviceInfo& dev);

private:
    // A device of one channel (a camera): its row stands for that channel.
    static bool isOneChannel(const DeviceInfo& dev);
    // That channel's number as the tree lists it; 0 for a device of more, or none listed.
    int onlyChannelOf(const DeviceInfo& dev) const;

    Style m_style;
    ChannelSelection& m_selection;
    const ChannelSelection* m_locked;
    DeviceList m_devices;
    std::vector<std::shared_ptr<Node>> m_nodes;
    std::optional<ChannelLists> m_channels;
    std::vector<bool> m_expand;
    // The drag's recogniser on the tree's table, the channel row it began on and the one dragged.
    std::shared_ptr<ui::PanGestureRecognizer> m_drag;
    // The scroll views around the tree whose pans were told to wait for a drag to fail.
    std::vector<std::weak_ptr<ui::GestureRecognizer>> m_waiting;
    std::optional<DevCart> m_pressed, m_dragged;
    // The channel rows show thumbnails written after they were laid out again.
    std::unique_ptr<ThumbnailWatch> m_thumbnails;
    void dragChanged(ui::TreeView& tree, ui::PanGestureRecognizer& pan);
};
