// A controller whose view is a table that fills it, with the controller as the table's data source
// and delegate (subclasses answer the table's questions). The table's on_* events are wired to the
// virtual handlers below, so a subclass overrides didSelectRow and the like. Rows are not editable
// unless a subclass answers canEditRow (and handles commitEditing). By default the selection is
// cleared each time the screen is about to appear.
#pragma once

#include "platform/ui/kit/TableView.h"
#include "platform/ui/kit/ViewController.h"

namespace ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
protected:
    explicit TableViewController(TableStyle style = TableStyle::Plain);
    // The table comes from a layout resource (its first TableView, or the view itself).
    TableViewController(std::string layoutName, TableStyle style);

public:
    TableView& tableView();
    std::shared_ptr<TableView> sharedTableView();
    TableStyle style() const { return m_style; }
    bool clearsSelectionOnViewWillAppear() const { return m_clearsSelection; }
    void setClearsSelectionOnViewWillAppear(bool on) { m_clearsSelection = on; }

    int numberOfRows(TableView&, int section) override { (void)section; return 0; }
    std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath ip) override;
    bool canEditRow(TableView&, IndexPath ip) override { (void)ip; return false; }

    // The table's events (wired to its on_* members; replacing those members bypasses these).
    virtual void didSelectRow(TableView&, IndexPath ip) { (void)ip; }
    virtual void didDeselectRow(TableView&, IndexPath ip) { (void)ip; }
    virtual void accessoryButtonTapped(TableView&, IndexPath ip) { (void)ip; }
    virtual void willDisplayCell(TableView&, TableViewCell& cell, IndexPath ip) { (void)cell, (void)ip; }
    virtual void commitEditing(TableView&, CellEditingStyle style, IndexPath ip) { (void)style, (void)ip; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    void adopt(const std::shared_ptr<TableView>& table);

    TableStyle m_style;
    std::weak_ptr<TableView> m_table;
    bool m_clearsSelection = true;
};

}  // namespace ui
