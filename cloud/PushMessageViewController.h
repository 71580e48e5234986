// The received alarm push payloads in event-centre rows; a row opens the event detail with its
// payload. Close and ignore-all go out through on_close and on_ignore_all. Nothing in the
// application opens this screen yet.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/ViewController.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class EventCell;

class PushMessageViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
public:
    // Notifications (optional; the button does nothing without one): Close, and Ignore all.
    std::function<void()> on_close;
    std::function<void()> on_ignore_all;

    // The payloads handed in; taken when the view loads (refreshTableView takes them again).
    std::vector<nlohmann::json> pushMessageArray;

    void refreshTableView();
    void btnCloseAction();
    void btnIgnoreAllAction();
    void openDetail(int row);

    const std::vector<double>& cellHeights() const { return m_pushCellHeightArray; }
    ui::TableView* tableView() const { return m_tableView.get(); }

    int numberOfRows(ui::TableView&, int section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath ip) override;
    double heightForRow(ui::TableView&, ui::IndexPath ip) override;

    // 203 when the payload's "aps" "num" is 1 or more, else 96.
    static double heightOfPayload(const nlohmann::json& payload);

protected:
    PushMessageViewController();
    void viewDidLoad() override;

private:
    std::vector<nlohmann::json> m_pushMessagesArray;
    std::vector<double> m_pushCellHeightArray;
    std::shared_ptr<std::mutex> m_pictureLock = std::make_shared<std::mutex>();
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::Button> m_btnClose, m_btnIgnoreAll;
};
