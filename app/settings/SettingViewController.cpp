/*
 * Builds the settings table from fixed tables of section headers, row counts and label keys. It
 * places one long-lived control per row: each is made once in viewDidLoad and moved into a fresh
 * cell every time cellForRow runs. viewWillAppear copies the settings record and the app record
 * from the catalogue into the controls, so viewDidLoad must have run first. Every switch or
 * segment change goes through valueChanged, which writes all of them back in one modifySettings
 * call plus a conditional app-record write. The two folder fields bypass valueChanged:
 * folderEdited trims the text, stores it through MediaFolders and shows the resulting folder.
 */
#include "app/settings/SettingViewController.h"
#include "platform/ui/Make.h"

#include "base/BackButton.h"
#include "base/Common.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/StoreLocks.h"
#include "base/stores/MediaFolders.h"
#include "platform/runtime/Paths.h"
#include "platform/ui/kit/AlertView.h"

#include <mutex>

#include <cstdlib>

namespace {

constexpr int kSections = 5;
constexpr int kFilesSection = 4;
// The header, row-count and label tables are all indexed by section and must stay kSections long;
// kLabels holds nullptr where a section has only one row.
const char* const kSectionHeaders[] = {"set_section1", "set_section2", "set_section3", "set_section4",
                                       "set_section_files"};
const int kRowsInSection[] = {2, 2, 1, 1, 2};
const char* const kLabels[kSections][2] = {
    {"monitorAudio", "stream"},
    {"alarmAudio", "alarmContent"},
    {"saveToPhoto", nullptr},
    {"defaultView", nullptr},
    {"recordingsFolder", "snapshotsFolder"},
};

// A typed folder as a full path: "~" and "~/..." stand for the home folder; spaces around go.
std::string typedFolder(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // Worked example: "  ~/Movies " loses the trailing space above, then the two leading spaces
    // here, leaving "~/Movies" for the home expansion below.
    size_t from = 0;
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
    text.erase(0, from);
    // rfind at position 0 only tests a prefix, and substr(1) keeps the slash: "~/Movies" becomes
    // home + "/Movies", "~" becomes home alone, and "~x" is left as typed.
    if (text == "~" || text.rfind("~/", 0) == 0) text = rt::Paths::userHome() + text.substr(1);
    return text;
}

} // namespace

SettingViewController::SettingViewController(std::shared_ptr<base::DeviceCatalogue> catalogue, qxkry* sdk)
    : ui::TableViewController("SettingViewController", ui::TableStyle::Grouped),
      m_catalogue(catalogue ? std::move(catalogue) : base::DeviceCatalogue::make()), m_sdk(sdk) {
    setSupportedOrientations(ui::kOrientationPortrait);
    setShouldAutorotate(false);
    outlet("setTableView", &m_setTableView);
}

void SettingViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    setTitle(Common::LocalizedString("tab_setting"));
    setLeftBarButtonItem(shell::backButtonItem(*this));

    auto makeSwitch = [this] {
        // The frame is only a starting size: cellForRow moves the control to the right edge of
        // whatever cell holds it.
        auto s = ui::make<ui::Switch>(ui::Rect{251, 15, 51, 31});
        s->addTarget([this](ui::Control&) { valueChanged(); }, ui::kValueChanged);
        return s;
    };
    auto makeSegments = [this](const char* a, const char* b) {
        auto c = ui::make<ui::SegmentedControl>(
            std::vector<std::string>{Common::LocalizedString(a), Common::LocalizedString(b)});
        c->setFrame({150, 15, 150, 29});
        c->addTarget([this](ui::Control&) { valueChanged(); }, ui::kValueChanged);
        return c;
    };
    m_audioSwitch = makeSwitch();
    m_alarmAudioSwitch = makeSwitch();
    m_alarmContentSwitch = makeSwitch();
    m_saveToPhotoSwitch = makeSwitch();
    m_streamControl = makeSegments("mainStream", "subStream");
    m_defaultControl = makeSegments("cloudView", "localView");
    auto makeFolderField = [this](const char* name) {
        auto f = ui::make<ui::TextField>(ui::Rect{10, 28, 300, 26});
        f->setFont(ui::systemFont(13));
        f->setBorderStyle(ui::TextBorderStyle::RoundedRect);
        f->setKeyboardType(ui::KeyboardType::URL);
        f->setReturnKeyType(ui::ReturnKeyType::Done);
        f->setAccessibilityLabel(name);
        // The target holds the field only weakly, so the closure handed to the field does not own
        // the field itself.
        std::weak_ptr<ui::TextField> weak = f;
        f->addTarget(
            [this, weak](ui::Control&) {
                if (auto field = weak.lock()) folderEdited(*field);
            },
            ui::kEditingDidEnd | ui::kEditingDidEndOnExit);
        return f;
    };
    m_recordingsField = makeFolderField("recordingsFolder");
    m_snapshotsField = makeFolderField("snapshotsFolder");
}

void SettingViewController::folderEdited(ui::TextField& field) {
    // Fields are told apart by address; any field other than the recordings one is handled as the
    // snapshots field.
    const bool recordings = &field == m_recordingsField.get();
    const std::string folder = typedFolder(field.text());
    // An empty result skips the alert and reaches a setter; a relative path such as "Videos" only
    // raises the alert, but the field is still rewritten below with the stored folder.
    if (!folder.empty() && folder[0] != '/') {
        ui::AlertView::make(Common::LocalizedString("alertTitle"), Common::LocalizedString("set_folderNotAbsolute"),
                            Common::LocalizedString("alertOK"))
            ->show();
    } else if (recordings) {
        // Only the recordings setter gets the SDK pointer, which may be null.
        MediaFolders::setRecordings(folder, m_sdk);
    } else {
        MediaFolders::setSnapshots(folder);
    }
    // The folder as it is now (the usual one for an empty field).
    field.setText(recordings ? MediaFolders::recordings() : MediaFolders::snapshots());
}

void SettingViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    SetInfo set = m_catalogue->settings();
    m_audioSwitch->setOn(set.monitorAudio != 0);
    m_alarmAudioSwitch->setOn(set.alarmAudio != 0);
    m_alarmContentSwitch->setOn(set.alarmContent != 0);
    m_saveToPhotoSwitch->setOn(set.saveAlbum != 0);
    // The players start on the sub stream for any value but 0 (2 among them).
    m_streamShown = set.stream != 0 ? 1 : 0;
    m_streamControl->setSelectedSegmentIndex(m_streamShown);

    AppInfo app = m_catalogue->appInfo();
    // atoi gives 0 for "0" and for text that is not a number, so only a nonzero value selects
    // segment 0, the cloud list; anything else selects the local list.
    m_defaultControl->setSelectedSegmentIndex(std::atoi(app.isOnlineDevices.c_str()) != 0 ? 0 : 1);
    // The cloud list can be chosen only while logged in to the cloud.
    m_defaultControl->setEnabled(std::atoi(app.p2p_loginState.c_str()) != 0);
    m_recordingsField->setText(MediaFolders::recordings());
    m_snapshotsField->setText(MediaFolders::snapshots());
    tableView().reloadData();
}

int SettingViewController::numberOfRows(ui::TableView&, int section) {
    // Sections outside 0..4 report no rows instead of reading past the table.
    return section >= 0 && section < kSections ? kRowsInSection[section] : 0;
}

std::optional<std::string> SettingViewController::titleForHeader(ui::TableView&, int section) {
    if (section < 0 || section >= kSections) return std::nullopt;
    return Common::LocalizedString(kSectionHeaders[section]);
}

std::shared_ptr<ui::View> SettingViewController::controlFor(ui::IndexPath ip) const {
    // Section and row are packed as section*10+row; for example section 4, row 1 gives 41, the
    // snapshots field. This only holds while no section has ten rows or more.
    switch (ip.section * 10 + ip.row) {
    case 0: return m_audioSwitch;
    case 1: return m_streamControl;
    case 10: return m_alarmAudioSwitch;
    case 11: return m_alarmContentSwitch;
    case 20: return m_saveToPhotoSwitch;
    case 30: return m_defaultControl;
    case 40: return m_recordingsField;
    case 41: return m_snapshotsField;
    default: return nullptr;
    }
}

std::shared_ptr<ui::TableViewCell> SettingViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
    // One cell per row, made afresh: each holds its own control.
    auto cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    cell->setBackgroundColor(ui::Color::white());
    // A folder's row: its name above, its field across the row.
    const bool folderRow = ip.section == kFilesSection;
    auto label = ui::make<ui::Label>(folderRow ? ui::Rect{10, 4, 300, 22} : ui::Rect{10, 10, 150, 40});
    label->setBackgroundColor(ui::Color::clear());
    // The bounds test keeps the kLabels lookup inside the table; a nullptr key leaves the label
    // empty.
    if (ip.section >= 0 && ip.section < kSections && ip.row >= 0 && ip.row < 2 && kLabels[ip.section][ip.row])
        label->setText(Common::LocalizedString(kLabels[ip.section][ip.row]));
    label->setFont(ui::systemFont(15));
    cell->contentView().addSubview(label);
    if (auto control = controlFor(ip); control && folderRow) {
        control->removeFromSuperview();
        const double width = cell->contentView().bounds().width();
        ui::Rect f = control->frame();
        // The folder field spans the content width less 20, matching its x of 10 on each side; for
        // example width 300 gives 280. A width of 28 or less keeps the field's own frame.
        if (width > 28) f.size.width = width - 20;
        control->setFrame(f);
        control->setAutoresizingMask(ui::kFlexibleWidth);
        cell->contentView().addSubview(control);
    } else if (control) {
        control->removeFromSuperview();
        // Right-aligned in the row, whatever the grouped margins leave of its width.
        ui::Rect f = control->frame();
        double width = cell->contentView().bounds().width();
        // Worked example: a 51-wide switch at x 251 in a content width of 290 ends at 302, which
        // is past 282, so x becomes 290 - 8 - 51 = 231. A width of 0 leaves the frame as it is.
        if (width > 0 && f.x() + f.width() > width - 8) f.origin.x = width - 8 - f.width();
        control->setFrame(f);
        // A flexible left margin keeps the control at the right edge when the cell widens later.
        control->setAutoresizingMask(ui::kFlexibleLeftMargin);
        cell->contentView().addSubview(control);
    }
    return cell;
}

void SettingViewController::valueChanged() {
    // All four switches are rewritten from the controls in each call, so the record always matches
    // every switch, not just the one that changed.
    m_catalogue->modifySettings([this](SetInfo& set) {
        set.monitorAudio = m_audioSwitch->isOn() ? 1 : 0;
        set.alarmAudio = m_alarmAudioSwitch->isOn() ? 1 : 0;
        set.alarmContent = m_alarmContentSwitch->isOn() ? 1 : 0;
        set.saveAlbum = m_saveToPhotoSwitch->isOn() ? 1 : 0;
        // The stored stream stays as read (a value this screen has no segment of among them)
        // unless the user picked the other segment.
        const int picked = m_streamControl->selectedSegmentIndex() > 0 ? 1 : 0;
        if (picked != m_streamShown) {
            set.stream = picked;
            m_streamShown = picked;
        }
        // alarmPush and the keypad's vibration (no setting on a computer) keep the values read.
    });
    // Read outside the closure, so the closure only captures a bool.
    const bool cloud = m_defaultControl->selectedSegmentIndex() == 0;
    // The record is written only while logged in to the cloud.
    m_catalogue->modifyAppInfoIf([cloud](AppInfo& app) {
        // Returning false leaves the app record unwritten; viewWillAppear disables the segment
        // while logged out.
        if (std::atoi(app.p2p_loginState.c_str()) == 0) return false;
        app.isOnlineDevices = std::string(1, cloud ? '1' : '0');
        return true;
    });
}
