/*
 * Makes a view controller that serves as its own table's data source and delegate. loadView uses
 * the first table found in a loaded layout, or else creates a full-screen one. adopt wires the
 * table's data source, delegate and on_* events to the controller's virtual methods through weak
 * references. sharedTableView adds a new table whenever the adopted one is gone. viewWillAppear
 * can clear the selection and reloads the table each time.
 */
#include "platform/ui/kit/TableViewController.h"

#include "platform/ui/Screen.h"

namespace ui {

namespace {
// Depth-first, checking the view before its subviews; the first table found wins, and a null view
// gives null.
std::shared_ptr<TableView> findTable(const std::shared_ptr<View>& v) {
    if (!v) return nullptr;
    if (auto t = std::dynamic_pointer_cast<TableView>(v)) return t;
    for (auto& s : v->subviews())
        if (auto t = findTable(s)) return t;
    return nullptr;
}
}  // namespace

TableViewController::TableViewController(TableStyle style) : m_style(style) {}

TableViewController::TableViewController(std::string layoutName, TableStyle style)
    : ViewController(std::move(layoutName)), m_style(style) {}

void TableViewController::loadView() {
    if (!layoutName().empty()) ViewController::loadView();
    std::shared_ptr<TableView> table = isViewLoaded() ? findTable(view()) : nullptr;
    if (!table) {
        table = ui::make<TableView>(Screen::main().bounds(), m_style);
        table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        setView(table);
    }
    adopt(table);
}

void TableViewController::adopt(const std::shared_ptr<TableView>& table) {
    m_table = table;
    // Needs the controller to be owned by a shared_ptr, since shared_from_this is used.
    auto self = std::dynamic_pointer_cast<TableViewController>(shared_from_this());
    table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    // Weak: the controller owns its view, the view must not own the controller.
    std::weak_ptr<TableViewController> weak = self;
    table->on_select_row = [weak](TableView& t, IndexPath ip) {
        if (auto c = weak.lock()) c->didSelectRow(t, ip);
    };
    table->on_deselect_row = [weak](TableView& t, IndexPath ip) {
        if (auto c = weak.lock()) c->didDeselectRow(t, ip);
    };
    table->on_accessory_tapped = [weak](TableView& t, IndexPath ip) {
        if (auto c = weak.lock()) c->accessoryButtonTapped(t, ip);
    };
    table->on_will_display_cell = [weak](TableView& t, TableViewCell& cell, IndexPath ip) {
        if (auto c = weak.lock()) c->willDisplayCell(t, cell, ip);
    };
    table->on_commit_editing = [weak](TableView& t, CellEditingStyle style, IndexPath ip) {
        if (auto c = weak.lock()) c->commitEditing(t, style, ip);
    };
}

TableView& TableViewController::tableView() { return *sharedTableView(); }

std::shared_ptr<TableView> TableViewController::sharedTableView() {
    // Called first so the view, and with it any table from loadView, exists before m_table is
    // read.
    view();
    auto t = m_table.lock();
    if (!t) {
        // The view was replaced by one without a table: give it one.
        t = ui::make<TableView>(view()->bounds(), m_style);
        t->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        view()->addSubview(t);
        adopt(t);
    }
    return t;
}

std::shared_ptr<TableViewCell> TableViewController::cellForRow(TableView&, IndexPath) {
    // A new default-style cell with no reuse identifier on every call; subclasses are expected to
    // override this.
    return ui::make<TableViewCell>();
}

void TableViewController::viewWillAppear(bool animated) {
    auto t = m_table.lock();
    // Nothing happens before a table is adopted. The deselection uses the same animation flag, and
    // the reload runs on every appearance.
    if (!t) return;
    if (m_clearsSelection)
        if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, animated);
    t->reloadData();
}

}  // namespace ui
