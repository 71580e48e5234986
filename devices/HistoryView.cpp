/*
 * Shows the recorded channel history as a table with one section per day, and keeps the ticks the
 * user puts on its rows. initHistoryView builds the view once and deletes history rows whose
 * device counts as gone. It then drops ticks of gone devices and regroups the stored rows by day
 * into m_historyDictionary, with m_sectionArray giving the section order. The table's data-source
 * methods read only those two members and m_devices. rowTapped toggles a cart in m_selection, and
 * applyButtonRule enables Play and Favourites only while some channel is ticked.
 */
#include "devices/HistoryView.h"

#include "cloud/AccountUi.h"
#include "devices/ChannelCells.h"
#include "devices/ChannelTree.h"
#include "devices/FavoriteChannels.h"
#include "devices/HomePageBar.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Image.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>

using namespace ui;

namespace {

// A device counts as gone when its djLsh field converts through kry::intValue to 0. The same test
// decides which rows are deleted, which ticks drop and which rows refuse a tap.
bool isGone(const DeviceInfo& d) { return kry::intValue(d.djLsh()) == 0; }

}  // namespace

HistoryCell::HistoryCell() : TableViewCell(CellStyle::Default, "HistoryCell") {
    setSelectionStyle(CellSelectionStyle::None);
    setBackgroundColor(Color::white());
    auto& cv = contentView();
    // Frames are fixed points: the text columns start at x 88, right of the 68-point picture, and
    // the check button ends at x 308.
    chnImage = ui::make<ImageView>(Rect{10, 7, 68, 51});
    lbDevname = ui::make<Label>(Rect{88, 6, 176, 20});
    lbDevname->setFont(boldSystemFont(15));
    lbChnNum = ui::make<Label>(Rect{88, 26, 110, 18});
    lbChnNum->setFont(systemFont(13));
    lbTime = ui::make<Label>(Rect{198, 26, 66, 18});
    lbTime->setFont(systemFont(13));
    lbTime->setTextAlignment(TextAlignment::Right);
    lbTime->setTextColor(Color{0.45, 0.47, 0.5, 1});
    lbDevDetail = ui::make<Label>(Rect{88, 44, 176, 16});
    lbDevDetail->setFont(systemFont(12));
    lbDevDetail->setTextColor(Color{0.45, 0.47, 0.5, 1});
    btnCheck = ui::make<Button>(Rect{278, 18, 30, 30});
    btnCheck->setImage(Image::named("home_chn_check"), kStateNormal);
    btnCheck->setImage(Image::named("home_chn_checked"), kStateSelected);
    btnCheck->setUserInteractionEnabled(false);  // the row tap ticks
    for (auto v : std::vector<std::shared_ptr<View>>{chnImage, lbDevname, lbChnNum, lbTime, lbDevDetail, btnCheck})
        cv.addSubview(v);
}

HistoryView::HistoryView(const Rect& frame, std::shared_ptr<base::DeviceCatalogue> catalogue)
    : View(frame), m_catalogue(std::move(catalogue)) { setBackgroundColor(Color::white()); }

void HistoryView::build() {
    const Rect b = bounds();
    const double buttonsTop = homepage::addButtonBar(*this);
    m_btnFavor = homepage::addBarButton(*this, 40, "home_bottom_favor", "btnHistoryFavor");
    m_btnPlay = homepage::addBarButton(*this, 184, "home_bottom_play", "btnHistoryPlay");
    // shared_from_this needs the view already owned by a shared_ptr, which is why this runs from
    // initHistoryView and not the constructor. The closures hold only weak references, so the
    // buttons and table do not keep the page alive.
    std::weak_ptr<HistoryView> weak = std::static_pointer_cast<HistoryView>(shared_from_this());
    m_btnFavor->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnFavoritesAction(); }, kTouchUpInside);
    m_btnPlay->addTarget([weak](Control&) { if (auto s = weak.lock()) s->btnPlayAction(); }, kTouchUpInside);

    // The table fills the page down to the top of the button bar returned above.
    m_tableView = ui::make<TableView>(Rect{0, 0, b.size.width, buttonsTop});
    m_tableView->setAccessibilityLabel("historyTable");
    m_tableView->setEmptyText(rt::localizedString("history_empty"));
    m_tableView->setBackgroundColor(Color{0.949, 0.949, 0.949, 1});
    auto self = std::static_pointer_cast<HistoryView>(shared_from_this());
    m_tableView->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    m_tableView->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    // The row is deselected at once so no highlight stays; the tick shows on btnCheck instead.
    m_tableView->on_select_row = [weak](TableView& t, IndexPath ip) {
        t.deselectRow(ip, false);
        if (auto s = weak.lock()) s->rowTapped(ip);
    };
    addSubview(m_tableView);
    // For each batch of written thumbnail paths, only the visible cells whose devID and chnNum
    // match are redrawn. cellForRow sets those two fields for this.
    m_thumbnails = std::make_unique<ThumbnailWatch>([weak](const std::vector<std::string>& paths) {
        auto s = weak.lock();
        if (!s) return;
        for (const auto& cell : s->m_tableView->visibleCells()) {
            auto row = std::dynamic_pointer_cast<HistoryCell>(cell);
            if (row && thumbnailWritten(paths, row->devID, row->chnNum))
                row->picture = showChannelThumbnail(*row->chnImage, row->devID, row->chnNum);
        }
    });
}

void HistoryView::initHistoryView(bool) {
    // m_tableView doubles as the built flag, so repeated loads do not add a second bar, buttons or
    // table.
    if (!m_tableView) build();

    // Rows of devices that have gone are deleted. The records read here (under the lock) are the
    // ones the rows show and the ticks carry.
    const auto& catalogue = *m_catalogue;
    const auto storedDevice = [&catalogue](int id) { return catalogue.device(base::DeviceListKind::Local, id); };
    std::vector<HistoryInfo> rows = m_catalogue->history();
    std::map<int, std::shared_ptr<DeviceInfo>> devices;
    // deviceFor reads each device id from the store once per load and caches it, so the pruning
    // pass and m_devices share one record. For example, ten rows of one device cause one read.
    auto deviceFor = [&devices, &storedDevice](int devID) {
        auto it = devices.find(devID);
        if (it == devices.end()) it = devices.emplace(devID, std::make_shared<DeviceInfo>(storedDevice(devID))).first;
        return it->second;
    };
    // Deleting from the store does not change the local copy in rows, so the history is read again
    // below.
    for (const auto& r : rows) {
        if (!isGone(*deviceFor(r.dev_id))) continue;
        m_catalogue->removeHistory(r);
    }
    // Ticks of devices that have gone are dropped.
    m_selection.removeIf([&storedDevice](const DevCart& c) {
        // A cart without a device is dropped too. The check reads the store afresh, so a tick
        // whose device has no history row is still tested.
        return !c.devInfo() || isGone(storedDevice(kry::intValue(c.devInfo()->djLsh())));
    });
    rows = m_catalogue->history();
    // Both maps are cleared so a reload keeps no section or device from the previous load.
    m_historyDictionary.clear();
    m_devices.clear();
    std::vector<std::string> days;
    for (const auto& r : rows) {
        m_devices[r.dev_id] = deviceFor(r.dev_id);
        // The day key is the first 10 characters of the row's time, or the whole text when
        // shorter. For a time "yyyy-MM-dd HH:mm:ss" that is "yyyy-MM-dd", and cellForRow shows the
        // rest from index 11.
        const std::string day = r.time.substr(0, std::min<size_t>(10, r.time.size()));
        auto& list = m_historyDictionary[day];
        // days gets each day once, in the order first met, and arrSeqencing keeps that order among
        // equal keys.
        if (list.empty()) days.push_back(day);
        list.push_back(r);
    }
    m_sectionArray = arrSeqencing(std::move(days));
    // The buttons follow the pruned ticks: if every ticked channel belonged to a gone device, both
    // buttons disable.
    applyButtonRule();
    m_tableView->reloadData();
}

std::vector<std::string> HistoryView::arrSeqencing(std::vector<std::string> days) {
    // The formatter is built once for all calls. Each day text is parsed into Unix seconds and the
    // pairs are sorted by those seconds, largest first.
    static const rt::DateFormatter format("yyyy-MM-dd");
    std::vector<std::pair<int64_t, std::string>> keyed;
    keyed.reserve(days.size());
    for (auto& d : days) {
        auto date = format.parse(d);
        // A text that is not a date sorts after every day.
        keyed.emplace_back(date ? rt::DateFormatter::unixSeconds(*date) : INT64_MIN, std::move(d));
    }
    // stable_sort keeps days with equal keys, such as two texts that fail to parse, in their input
    // order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

void HistoryView::applyButtonRule() {
    // Both buttons follow one rule: enabled exactly when at least one channel is ticked.
    const bool any = !m_selection.empty();
    m_btnFavor->setEnabled(any);
    m_btnPlay->setEnabled(any);
}

const HistoryInfo* HistoryView::rowAt(IndexPath ip) const {
    // Null for any section or row outside the current grouping, so an index path from before a
    // reload reads nothing.
    if (ip.section < 0 || size_t(ip.section) >= m_sectionArray.size()) return nullptr;
    auto it = m_historyDictionary.find(m_sectionArray[size_t(ip.section)]);
    if (it == m_historyDictionary.end() || ip.row < 0 || size_t(ip.row) >= it->second.size()) return nullptr;
    return &it->second[size_t(ip.row)];
}

void HistoryView::btnPlayAction() {
    // Nothing happens without ticks or when on_play is unset.
    if (on_play && !m_selection.empty()) on_play(m_selection.carts());
}

void HistoryView::btnFavoritesAction() {
    // The ticks are copied and passed to addChannelsToFavorites even when empty; an empty list
    // then gets an alert instead of the notice. The ticks stay after the add.
    const std::vector<DevCart> carts = *m_selection.carts();
    addChannelsToFavorites(*m_catalogue, carts);
    if (carts.empty()) account::showAlert("请先选择通道");
    else account::showNotice("alertMsg30");
}

std::shared_ptr<DeviceInfo> HistoryView::deviceOf(int devID) const {
    auto it = m_devices.find(devID);
    // Null both for ids not loaded and for devices that were already gone at load time.
    if (it == m_devices.end() || isGone(*it->second)) return nullptr;
    return it->second;
}

void HistoryView::rowTapped(IndexPath ip) {
    const HistoryInfo* row = rowAt(ip);
    if (!row) return;
    // The cart holds the device as the page read it, under the store lock, when it loaded.
    auto dev = deviceOf(row->dev_id);
    // A row whose device is unknown or gone cannot be ticked.
    if (!dev) return;
    DevCart cart;
    cart.setDevInfo(dev);
    cart.setChnNum(row->chn_num);
    // When the table gives no HistoryCell for the row, only the selection changes; cellForRow
    // reads the tick from m_selection when the row is laid out again.
    auto cell = std::dynamic_pointer_cast<HistoryCell>(m_tableView->cellForRow(ip));
    const auto result = m_selection.toggle(cart);
    // When toggle answers Full, the check button is left as it was; otherwise it shows whether the
    // channel is now ticked.
    if (cell && result != ChannelSelection::Toggle::Full)
        cell->btnCheck->setSelected(result == ChannelSelection::Toggle::Ticked);
    applyButtonRule();
}

// ---- The table's questions ----

int HistoryView::numberOfSections(TableView&) { return int(m_sectionArray.size()); }

// Sections outside m_sectionArray report zero rows.
int HistoryView::numberOfRows(TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sectionArray.size()) return 0;
    auto it = m_historyDictionary.find(m_sectionArray[size_t(section)]);
    return it == m_historyDictionary.end() ? 0 : int(it->second.size());
}

std::optional<std::string> HistoryView::titleForHeader(TableView&, int section) {
    if (section < 0 || size_t(section) >= m_sectionArray.size()) return std::nullopt;
    return m_sectionArray[size_t(section)];
}

std::shared_ptr<TableViewCell> HistoryView::cellForRow(TableView& table, IndexPath ip) {
    // Cells are reused under the identifier "HistoryCell"; when none comes back, or one of another
    // class, a new cell is made.
    auto cell = std::dynamic_pointer_cast<HistoryCell>(table.dequeueReusableCell("HistoryCell"));
    if (!cell) cell = ui::make<HistoryCell>();
    const HistoryInfo* row = rowAt(ip);
    // For an index path outside the grouping the cell is returned as dequeued, still showing
    // whatever it showed before.
    if (!row) return cell;
    const auto known = m_devices.find(row->dev_id);
    // A row whose device is not in m_devices is filled from a default-constructed DeviceInfo.
    const DeviceInfo dev = known != m_devices.end() ? *known->second : DeviceInfo();
    cell->lbDevname->setText(dev.devname());
    cell->lbChnNum->setText(rt::StringTable::main().format("home_chn%i", {row->chn_num}));
    cell->lbDevDetail->setText(ChannelTree::addressOf(dev));
    // Times of 11 characters or fewer show no time.
    cell->lbTime->setText(row->time.size() > 11 ? row->time.substr(11) : std::string());
    cell->devID = row->dev_id;
    cell->chnNum = row->chn_num;
    // picture is kept along with devID and chnNum so the thumbnail watch can redraw this cell
    // later.
    cell->picture = showChannelThumbnail(*cell->chnImage, row->dev_id, row->chn_num);
    DevCart cart;
    cart.setDevInfo(std::make_shared<DeviceInfo>(dev));
    cart.setChnNum(row->chn_num);
    // The tick is looked up with a new cart holding a copy of the row's device and the channel
    // number.
    cell->btnCheck->setSelected(m_selection.contains(cart));
    cell->setAccessibilityLabel("history " + dev.devname() + " channel " + std::to_string(row->chn_num));
    return cell;
}
