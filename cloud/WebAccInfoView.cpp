/*
 * Builds the account panel from its layout and fills a three-section table. The push-settings row
 * goes to the host. The logout row goes through a confirmation and then a logout run through
 * account::runWithProgress.
 */
#include "cloud/WebAccInfoView.h"

#include "base/DeviceCatalogue.h"
#include "base/stores/StoreLocks.h"
#include "cloud/AccountForms.h"
#include "cloud/AccountProgress.h"
#include "cloud/AccountUi.h"
#include "cloud/Account.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TableViewCell.h"

WebAccInfoView::WebAccInfoView(const ui::Rect& frame) : ui::View(frame) {
    outlet("tableView", &m_tableView);
}

std::shared_ptr<WebAccInfoView> WebAccInfoView::load(const ui::Rect& frame, std::shared_ptr<cloud::Account> account) {
    auto panel = ui::make<WebAccInfoView>(frame);
    // The account is set before the layout loads. A layout failure leaves its message in
    // m_layoutError and does not stop the load.
    panel->m_account = std::move(account);
    panel->m_layoutError = account::loadPanel(*panel, panel.get(), "WebAccInfoView");
    if (panel->m_tableView) {
        std::weak_ptr<WebAccInfoView> weak = panel;
        // The table holds the panel only weakly, and so does the row closure, so neither keeps the
        // panel alive.
        panel->m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(panel));
        panel->m_tableView->on_select_row = [weak](ui::TableView& table, ui::IndexPath ip) {
            if (auto p = weak.lock()) p->didSelectRow(table, ip);
        };
    }
    return panel;
}

void WebAccInfoView::initWebAccInfoView() {
    {
        mUserName = cloud::catalogueOf(m_account)->appInfo().p2p_username;
    }
    if (m_tableView) m_tableView->reloadData();
}

std::shared_ptr<ui::TableViewCell> WebAccInfoView::cellForRow(ui::TableView&, ui::IndexPath ip) {
    // Each row gets a new cell because nothing is dequeued, so every reload builds all three
    // afresh.
    auto cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default, "WebAccInfoCellIdentifier");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    switch (ip.section) {
    case 0: cell->textLabel().setText(rt::localizedString("webacc_acc") + ": " + mUserName); break;
    case 1:
        cell->textLabel().setText(rt::localizedString("webacc_pushsetting"));
        cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
        cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
        break;
    // Every section past 1 is the logout row, with one row each.
    default:
        cell->textLabel().setText(rt::localizedString("webacc_logout"));
        cell->textLabel().setTextAlignment(ui::TextAlignment::Center);
        break;
    }
    return cell;
}

void WebAccInfoView::didSelectRow(ui::TableView& table, ui::IndexPath ip) {
    if (ip.section == 1) {
        if (on_push_settings) on_push_settings();
    } else if (ip.section == 2) {
        confirmLogout();
    }
    // Runs for every section, after the host or the confirmation has been started.
    table.deselectRow(ip, true);
}

void WebAccInfoView::confirmLogout() {
    auto alert = ui::AlertView::make(rt::localizedString("alertTitle"), rt::localizedString("webacc_alertMsg13"),
                                     rt::localizedString("alertCancel"), {rt::localizedString("webacc_logout")});
    std::weak_ptr<WebAccInfoView> weak = std::static_pointer_cast<WebAccInfoView>(shared_from_this());
    alert->on_button = [weak](ui::AlertView&, int index) {
        // Any index other than 1 stops here, so only the logout button logs out.
        if (index != 1) return;
        if (auto p = weak.lock()) p->btnLogoutAction();
    };
    alert->show();
}

void WebAccInfoView::btnLogoutAction() {
    std::weak_ptr<WebAccInfoView> weak = std::static_pointer_cast<WebAccInfoView>(shared_from_this());
    // The completion holds the panel weakly: if the panel is gone when the logout ends,
    // on_logged_out is not raised.
    account::runWithProgress(*this, "HUDMsg7", false, [account = m_account] { account->logout(); }, [weak] {
        auto self = weak.lock();
        if (self && self->on_logged_out) self->on_logged_out();
    });
}
