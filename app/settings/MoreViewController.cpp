/*
 * Runs the More tab as a grouped table of five fixed rows, each taking its title key and image
 * name from kRowSpecs by row index. Selecting a row asks the screen directory for the matching
 * screen. When the directory lacks that maker, the tab falls back to a placeholder or to a
 * default-built screen, then pushes the result on the navigation controller. The passcode row is
 * built here instead, and its settings-changed event reloads the table so that row's On/Off detail
 * follows the lock.
 */
#include "app/settings/MoreViewController.h"
#include "platform/ui/Make.h"

#include "app/passcode/VqPasscodeLock.h"
#include "app/settings/HelpViewController.h"
#include "app/settings/SettingViewController.h"
#include "base/Common.h"
#include "base/PlaceholderScreen.h"
#include "base/ScreenDirectory.h"
#include "platform/ui/kit/NavigationController.h"

namespace {

struct Row {
    const char* key;
    const char* image;
};
// Indexed by row number, so its order must match the cases in didSelectRow and the row 4 test in
// cellForRow.
constexpr Row kRowSpecs[MoreViewController::kRows] = {
    {"tab_media", "more_media"},     {"webacc", "more_cloud"},       {"tab_setting", "more_setting"},
    {"tab_version", "more_version"}, {"tab_password", "more_password"},
};

} // namespace

MoreViewController::MoreViewController(std::shared_ptr<const ScreenDirectory> directory)
    : ui::TableViewController("MoreViewController", ui::TableStyle::Grouped), m_directory(std::move(directory)) {
    setSupportedOrientations(ui::kOrientationPortrait);
    setShouldAutorotate(false);
    outlet("tvMoreView", &m_tvMoreView);
}

void MoreViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    setTitle(Common::LocalizedString("tab_more"));
}

void MoreViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    tableView().reloadData();
}

int MoreViewController::numberOfRows(ui::TableView&, int) {
    return kRows;
}

std::shared_ptr<ui::TableViewCell> MoreViewController::cellForRow(ui::TableView& table, ui::IndexPath ip) {
    auto cell = table.dequeueReusableCell("more");
    // Value1 cells carry a detail label; only the passcode row fills it, and every other row gets
    // an empty string so a reused cell never keeps the On/Off text.
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Value1, "more");
    const Row& row = kRowSpecs[ip.row];
    cell->textLabel().setText(Common::LocalizedString(row.key));
    cell->imageView().setImage(ui::Image::named(row.image));
    if (ui::Label* detail = cell->detailTextLabel())
        detail->setText(ip.row == 4 ? Common::LocalizedString(VqPasscodeLock::sharedLock().isPasscodeRequired() ? "On" : "Off")
                                    : "");
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    return cell;
}

void MoreViewController::didSelectRow(ui::TableView& table, ui::IndexPath ip) {
    auto* nav = navigationController();
    // A null directory is read as one with no makers at all, so every case below takes its
    // fallback screen.
    static const ScreenDirectory none;
    const ScreenDirectory& directory = m_directory ? *m_directory : none;
    ui::ViewController::Ptr next;
    switch (ip.row) {
    case 0:
        next = directory.mediaLibrary ? directory.mediaLibrary() : nullptr;
        if (!next) next = PlaceholderScreen::make("tab_media");
        break;
    case 1:
        next = directory.webAccount ? directory.webAccount() : nullptr;
        if (!next) next = PlaceholderScreen::make("webacc");
        break;
    case 2:
        next = directory.settings ? directory.settings() : nullptr;
        if (!next) next = ui::make<SettingViewController>();
        break;
    case 3:
        next = directory.help ? directory.help() : nullptr;
        if (!next) next = ui::make<HelpViewController>();
        break;
    case 4: {
        auto settings = ui::make<VqPasscodeSettingsViewController>();
        // The callback holds this tab weakly so the pushed settings screen does not keep it alive;
        // once the tab is gone the event does nothing.
        std::weak_ptr<ViewController> weak = weak_from_this();
        settings->on_settings_changed = [weak](VqPasscodeSettingsViewController& changed) {
            if (auto self = std::static_pointer_cast<MoreViewController>(weak.lock())) self->didSettingsChanged(changed);
        };
        next = settings;
        break;
    }
    default: break;
    }
    if (next && nav) {
        // A placeholder gets its localized title here, from the same key it was made with.
        if (auto* placeholder = dynamic_cast<PlaceholderScreen*>(next.get()))
            placeholder->setTitle(Common::LocalizedString(placeholder->titleKey()));
        // Every pushed screen but the passcode settings hides the tab bar.
        next->setHidesBottomBarWhenPushed(ip.row != 4);
        nav->pushViewController(next, true);
    }
    // The row is deselected even when nothing was pushed, for example when there is no navigation
    // controller.
    table.deselectRow(ip, true);
}

void MoreViewController::didSettingsChanged(VqPasscodeSettingsViewController&) {
    tableView().reloadData();
}
