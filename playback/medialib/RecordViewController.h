// The list of local recordings, newest first: a row per MP4 file of the recordings folder, read
// afresh each time the list comes into view. Under each file name the row shows the channel the
// recording is of and its length, as the file itself says (read off the main thread). A row plays its recording; edit mode offers "empty"
// (delete them all); a swipe deletes one. A row leaves only when its file is gone, and a deletion
// that failed says so.
#pragma once

#include "playback/medialib/RecordPlayerViewController.h"
#include "platform/ui/kit/TableViewController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RecordViewController : public ui::TableViewController {
public:
    // Removes a recording's file (or folder): true when it went.
    using RemoveFile = std::function<bool(const std::string& path)>;

protected:
    // `remove`: how a deletion removes the file (none: RecordManager::deleteFilePath).
    explicit RecordViewController(RemoveFile remove = {});

public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView&, ui::IndexPath ip) override;
    bool canEditRow(ui::TableView&, ui::IndexPath) override { return true; }
    void commitEditing(ui::TableView&, ui::CellEditingStyle style, ui::IndexPath ip) override;
    std::string titleForDeleteConfirmation(ui::TableView&, ui::IndexPath) override;

    void editButtonClick();
    void doneButtonClick();
    void emptyButtonClick();

    const std::vector<std::string>& recordArray() const { return m_recordArray; }
    // The line under a row's file name ("Channel 2 · 0:20"); empty until the file was read.
    std::string detailText(const std::string& path) const;
    std::shared_ptr<RecordPlayerViewController> recordPlayerViewController() const { return m_player; }

private:
    const RemoveFile m_remove;
    void reloadRecords();

    std::weak_ptr<ui::TableView> m_tvRecordView;
    std::vector<std::string> m_recordArray;
    std::map<std::string, std::string> m_details;
    uint64_t m_detailsAsked = 0;
    ui::BarButtonItem m_backButton, m_editButton, m_doneButton, m_emptyButton;
    std::shared_ptr<RecordPlayerViewController> m_player;
};
