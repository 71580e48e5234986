// The settings screen: the switches and choices of the settings record that every player reads
// (listening, default stream, alarm sound, alarm list, album copies of snapshots) and, when logged
// in to the cloud, which device list the home tab shows. It reads both records each time it is
// shown and writes after every change. A stored stream other than 0 shows as the sub stream, as the
// players read it, and is kept until the user picks a stream. The keypad's vibration has no row (a
// computer can't vibrate): its stored value is kept as read.
// Its last section shows the folders that recordings and snapshots go to, each in a field the user
// may edit: a full path ("~/" for the home folder) is kept when the editing ends; an empty field
// goes back to the usual folder; anything else is refused with a word and the field shows the
// folder again.
#pragma once

#include "platform/ui/kit/SegmentedControl.h"
#include "platform/ui/kit/Switch.h"
#include "platform/ui/kit/TextField.h"
#include "platform/ui/kit/TableViewController.h"

#include "base/DeviceCatalogue.h"

#include <memory>

class qxkry;

class SettingViewController : public ui::TableViewController {
protected:
    // `catalogue`: the app record the default-list choice is read from and written to (none: a
    // catalogue of the screen's own over the program's store files). `sdk`: the facade whose next
    // recordings go to a recordings folder the user changes (none: only the setting changes).
    explicit SettingViewController(std::shared_ptr<base::DeviceCatalogue> catalogue = {}, qxkry* sdk = nullptr);

public:

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfSections(ui::TableView&) override { return 5; }
    int numberOfRows(ui::TableView&, int section) override;
    std::optional<std::string> titleForHeader(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    double heightForRow(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
    std::optional<ui::IndexPath> willSelectRow(ui::TableView&, ui::IndexPath) override { return std::nullopt; }

    // The one handler of every control.
    void valueChanged();

    ui::Switch& audioSwitch() { return *m_audioSwitch; }
    ui::Switch& alarmAudioSwitch() { return *m_alarmAudioSwitch; }
    ui::Switch& alarmContentSwitch() { return *m_alarmContentSwitch; }
    ui::Switch& saveToPhotoSwitch() { return *m_saveToPhotoSwitch; }
    ui::SegmentedControl& streamControl() { return *m_streamControl; }
    ui::SegmentedControl& defaultControl() { return *m_defaultControl; }
    ui::TextField& recordingsField() { return *m_recordingsField; }
    ui::TextField& snapshotsField() { return *m_snapshotsField; }

    static constexpr double kRowHeight = 60;

private:
    std::shared_ptr<base::DeviceCatalogue> m_catalogue;
    qxkry* const m_sdk;
    std::shared_ptr<ui::View> controlFor(ui::IndexPath ip) const;
    // The editing of a folder's field has ended.
    void folderEdited(ui::TextField& field);

    std::weak_ptr<ui::TableView> m_setTableView;
    std::shared_ptr<ui::Switch> m_audioSwitch, m_alarmAudioSwitch, m_alarmContentSwitch,
        m_saveToPhotoSwitch;
    std::shared_ptr<ui::SegmentedControl> m_streamControl, m_defaultControl;
    std::shared_ptr<ui::TextField> m_recordingsField, m_snapshotsField;
    // The stream segment shown for the stored value: the value is rewritten only once the user
    // picks another segment.
    int m_streamShown = 0;
};
