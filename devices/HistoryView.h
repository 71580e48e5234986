// The history page of the home screen (local view only): the channels watched recently, in
// sections by day, newest day first. The user ticks up to four channels and plays them or adds
// them to favourite group 1. Rows whose device has left the local device list are deleted from
// the store each time the page loads.
//
// The shell installs it with home->setPage(1, page) and calls initHistoryView each time the page
// is chosen (the home screen's on_page_chosen).
#pragma once

#include "base/stores/DevCart.h"
#include "base/DeviceCatalogue.h"
#include "devices/ChannelCells.h"
#include "devices/ChannelSelection.h"
#include "devices/HomePageBar.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/TableViewCell.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HistoryCell : public ui::TableViewCell {
public:
    std::string className() const override { return "HistoryCell"; }
    std::shared_ptr<ui::ImageView> chnImage;
    std::shared_ptr<ui::Label> lbDevname, lbChnNum, lbDevDetail, lbTime;
    std::shared_ptr<ui::Button> btnCheck;
    // The picture shown: a thumbnail file's path, or "dev_pic".
    std::string picture;
    // The channel whose thumbnail it is.
    int devID = 0, chnNum = 0;

protected:
    HistoryCell();
};

class HistoryView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    std::string className() const override { return "HistoryView"; }

    // At most this many channels are ticked on this page.
    static constexpr int kMaxTicks = 4;
    static constexpr double kButtonsHeight = homepage::kButtonsHeight;

    // Loads (or reloads) the page: deletes orphaned rows, prunes the ticks, groups by day.
    void initHistoryView(bool unused = true);
    void btnPlayAction();
    void btnFavoritesAction();
    // Day texts "yyyy-MM-dd", newest first.
    static std::vector<std::string> arrSeqencing(std::vector<std::string> days);

    // Required (set by the home pages' installer): Play with the ticked channels.
    std::function<void(const ChannelSelection::Carts& carts)> on_play;

    const std::vector<std::string>& sectionArray() const { return m_sectionArray; }
    const std::map<std::string, std::vector<HistoryInfo>>& historyDictionary() const { return m_historyDictionary; }
    const ChannelSelection::Carts& channelsArray() const { return m_selection.carts(); }
    ui::TableView* tableView() const { return m_tableView.get(); }
    ui::Button* btnFavor() const { return m_btnFavor.get(); }
    ui::Button* btnPlay() const { return m_btnPlay.get(); }

    // Tapping a row: ticks or unticks its channel.
    void rowTapped(ui::IndexPath ip);

    // ---- The table's questions ----
    int numberOfSections(ui::TableView&) override;
    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    std::optional<std::string> titleForHeader(ui::TableView&, int section) override;
    bool canEditRow(ui::TableView&, ui::IndexPath) override { return false; }
    double heightForRow(ui::TableView&, ui::IndexPath) override { return 65; }

protected:
    // `catalogue`: the history and the device list the page shows (required).
    HistoryView(const ui::Rect& frame, std::shared_ptr<base::DeviceCatalogue> catalogue);

private:
    void build();
    const HistoryInfo* rowAt(ui::IndexPath ip) const;
    void applyButtonRule();
    // The device of a row as read when the page loaded; null when it had gone.
    std::shared_ptr<DeviceInfo> deviceOf(int devID) const;

    const std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    std::shared_ptr<ui::TableView> m_tableView;
    // The rows show thumbnails written after they were laid out again.
    std::unique_ptr<ThumbnailWatch> m_thumbnails;
    std::shared_ptr<ui::Button> m_btnFavor, m_btnPlay;
    std::map<std::string, std::vector<HistoryInfo>> m_historyDictionary;
    std::vector<std::string> m_sectionArray;
    std::map<int, std::shared_ptr<DeviceInfo>> m_devices;  // by row id, read under the device stores' lock
    // This page keeps fewer channels than the others: its own alert, with its own number.
    ChannelSelection m_selection{kMaxTicks, [] {
        return rt::StringTable::main().format("history_alertMaxChannels", {kMaxTicks});
    }};
};
