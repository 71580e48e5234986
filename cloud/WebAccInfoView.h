// The account panel of the cloud account screen (layout resource "WebAccInfoView"): a table of
// three rows: the user name, the push settings (on_push_settings: the host opens them), and the
// logout (after a confirmation; on_logged_out once it is done).
#pragma once

#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/kit/TableView.h"

#include <functional>
#include <memory>
#include <string>

namespace cloud {
class Account;
}

class WebAccInfoView : public ui::View, public ui::LayoutOwner, public ui::TableViewDataSource {
public:
    // Shows and logs out `account`.
    static std::shared_ptr<WebAccInfoView> load(const ui::Rect& frame, std::shared_ptr<cloud::Account> account);
    std::string className() const override { return "WebAccInfoView"; }
    const std::string& layoutError() const { return m_layoutError; }

    // Reads the stored user name and reloads the table.
    void initWebAccInfoView();
    // Asks before logging out; the logout itself.
    void confirmLogout();
    void btnLogoutAction();

    int numberOfSections(ui::TableView&) override { return 3; }
    int numberOfRows(ui::TableView&, int) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView& table, ui::IndexPath ip);

    // Required (set by the host): the logout has ended; raised on the main thread.
    std::function<void()> on_logged_out;
    // Required (set by the host): the push settings row was chosen.
    std::function<void()> on_push_settings;

    const std::string& userName() const { return mUserName; }
    ui::TableView* tableView() const { return m_tableView.get(); }

protected:
    explicit WebAccInfoView(const ui::Rect& frame);

private:
    std::shared_ptr<cloud::Account> m_account;
    std::string m_layoutError;
    std::string mUserName;
    std::shared_ptr<ui::TableView> m_tableView;
};
