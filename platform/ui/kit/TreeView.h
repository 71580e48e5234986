// An expandable tree over a table view: the data source answers the children of an item (a null
// item is the root), the child at a position and the cell of an item; the delegate answers row
// heights, indentation, whether a row may expand or be edited and whether an item is expanded
// after a reload. Events come out through on_* members. A tap on a row with children expands or
// collapses it (when the delegate allows), then on_select_row is told of the tap.
//
// Items are shared pointers of any type; the tree compares them by identity.
#pragma once

#include "platform/ui/kit/TableView.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

using TreeItem = std::shared_ptr<void>;

class TreeView;

struct TreeNodeInfo {
    int level = 0;            // depth: 0 for the children of the root
    bool expanded = false;
    TreeItem parent;          // null for the children of the root
    int positionInSiblings = 0;
};

class TreeViewDataSource {
public:
    virtual ~TreeViewDataSource() = default;
    virtual int numberOfChildren(TreeView&, const TreeItem& item) = 0;
    virtual TreeItem child(TreeView&, int index, const TreeItem& item) = 0;
    virtual std::shared_ptr<TableViewCell> cellForItem(TreeView&, const TreeItem& item, const TreeNodeInfo& info) = 0;
};

class TreeViewDelegate {
public:
    virtual ~TreeViewDelegate() = default;
    // Negative: the table's row height.
    virtual double heightForRow(TreeView&, const TreeItem& item, const TreeNodeInfo& info) { (void)item, (void)info; return -1; }
    virtual int indentationLevel(TreeView&, const TreeItem& item, const TreeNodeInfo& info) { (void)item; return info.level; }
    virtual bool shouldExpandRow(TreeView&, const TreeItem& item, const TreeNodeInfo& info) { (void)item, (void)info; return true; }
    virtual bool shouldCollapseRow(TreeView&, const TreeItem& item, const TreeNodeInfo& info) { (void)item, (void)info; return true; }
    virtual bool isExpandedAfterReload(TreeView&, const TreeItem& item, int level) { (void)item, (void)level; return false; }
    // Whether the row offers the delete button (also needs an on_commit_editing handler).
    virtual bool canEditRow(TreeView&, const TreeItem& item, const TreeNodeInfo& info) { (void)item, (void)info; return false; }
};

class TreeView : public View {
protected:
    explicit TreeView(const Rect& frame = {});
public:
    ~TreeView() override;
    std::string className() const override { return "TreeView"; }

    void setDataSource(std::weak_ptr<TreeViewDataSource> ds) { m_dataSource = std::move(ds); }
    void setDelegate(std::weak_ptr<TreeViewDelegate> d) { m_delegate = std::move(d); }

    // ---- Events ----
    // A row was tapped (after it expanded or collapsed); the info is the item's after that.
    std::function<void(TreeView&, const TreeItem&, const TreeNodeInfo&)> on_select_row;
    // A cell is about to be shown for an item.
    std::function<void(TreeView&, TableViewCell&, const TreeItem&, const TreeNodeInfo&)> on_will_display_cell;
    // The user confirmed an edit of an item (the delete button): the owner changes its data and reloads.
    std::function<void(TreeView&, CellEditingStyle, const TreeItem&, const TreeNodeInfo&)> on_commit_editing;

    // Asks the data source for everything again; expansion comes from isExpandedAfterReload.
    void reloadData();
    TableView& tableView() { return *m_table; }
    const std::shared_ptr<TableView>& sharedTableView() const { return m_table; }

    // The cell on screen for the item, or null.
    std::shared_ptr<TableViewCell> cellForItem(const TreeItem& item);
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier) {
        return m_table->dequeueReusableCell(identifier);
    }
    // Rows as shown (expanded parents followed by their children).
    size_t numberOfVisibleRows() const { return m_rows.size(); }
    TreeItem itemForRow(int row) const;
    std::optional<int> rowForItem(const TreeItem& item) const;
    int levelForItem(const TreeItem& item) const;
    TreeItem parentForItem(const TreeItem& item) const;
    bool isExpanded(const TreeItem& item) const;
    void expandRow(const TreeItem& item);
    void collapseRow(const TreeItem& item);

    void layoutSubviews() override;

    // Bounds on what the data source may build.
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxRows = 200000;

private:
    struct Node {
        TreeItem item;
        Node* parent = nullptr;
        int level = 0;
        int position = 0;
        bool expanded = false;
        bool childrenLoaded = false;
        std::vector<std::unique_ptr<Node>> children;
    };
    class Adapter;
    friend class Adapter;
    void loadChildren(Node& n);
    void flatten();
    void flattenInto(Node& n);
    static size_t subtreeSize(const Node& n);
    Node* nodeForItem(const TreeItem& item) const;
    TreeNodeInfo infoFor(const Node& n) const;
    void rowTapped(int row);

    std::shared_ptr<TableView> m_table;
    std::shared_ptr<Adapter> m_adapter;
    std::weak_ptr<TreeViewDataSource> m_dataSource;
    std::weak_ptr<TreeViewDelegate> m_delegate;
    Node m_root;
    std::vector<Node*> m_rows;
    size_t m_nodeCount = 0;
};

}  // namespace ui
