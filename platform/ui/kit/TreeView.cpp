/*
 * Keeps a lazily built tree of nodes that mirrors the data source, and shows its expanded part as
 * the rows of a one-section table view. Adapter serves as the table's data source and delegate and
 * receives its select, display and edit callbacks. It maps a row to a node through m_rows and asks
 * the tree's data source and delegate with that node's TreeNodeInfo. Children are fetched when a
 * node is first flattened or tapped. Expanding, collapsing and reloading rebuild m_rows and then
 * reload the table. m_nodeCount caps the nodes built at kMaxRows, and kMaxDepth caps their depth.
 */
#include "platform/ui/kit/TreeView.h"

#include <algorithm>

namespace ui {

// tree is a raw back pointer that the TreeView destructor clears, so every method checks it before
// use.
class TreeView::Adapter : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Adapter(TreeView* t) : tree(t) {}
    TreeView* tree;

    // Only section 0 exists. Any other section, or a row outside m_rows, gives null.
    Node* node(IndexPath ip) const {
        if (!tree || ip.section != 0 || ip.row < 0 || size_t(ip.row) >= tree->m_rows.size()) return nullptr;
        return tree->m_rows[size_t(ip.row)];
    }
    int numberOfRows(TableView&, int section) override { return tree && section == 0 ? int(tree->m_rows.size()) : 0; }
    std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath ip) override {
        Node* n = node(ip);
        auto ds = tree ? tree->m_dataSource.lock() : nullptr;
        // When there is no node or the data source is gone, an empty cell is answered so the table
        // always gets one.
        if (!n || !ds) return ui::make<TableViewCell>();
        TreeNodeInfo info = tree->infoFor(*n);
        auto cell = ds->cellForItem(*tree, n->item, info);
        if (!cell) cell = ui::make<TableViewCell>();
        auto d = tree->m_delegate.lock();
        // The delegate's indentation is used when there is a delegate; otherwise the node's level
        // is used.
        cell->setIndentationLevel(d ? d->indentationLevel(*tree, n->item, info) : info.level);
        return cell;
    }
    bool canEditRow(TableView&, IndexPath ip) override {
        Node* n = node(ip);
        auto d = tree ? tree->m_delegate.lock() : nullptr;
        // A row is editable only when the owner set on_commit_editing and the delegate allows it.
        return n && d && tree->on_commit_editing && d->canEditRow(*tree, n->item, tree->infoFor(*n));
    }
    void commitEditing(CellEditingStyle style, IndexPath ip) {
        Node* n = node(ip);
        auto fn = tree ? tree->on_commit_editing : nullptr;
        if (n && fn) fn(*tree, style, n->item, tree->infoFor(*n));
    }
    double heightForRow(TableView&, IndexPath ip) override {
        Node* n = node(ip);
        auto d = tree ? tree->m_delegate.lock() : nullptr;
        // -1 tells the table to use its own row height.
        return n && d ? d->heightForRow(*tree, n->item, tree->infoFor(*n)) : -1;
    }
    void willDisplayCell(TableViewCell& cell, IndexPath ip) {
        Node* n = node(ip);
        auto fn = tree ? tree->on_will_display_cell : nullptr;
        if (n && fn) fn(*tree, cell, n->item, tree->infoFor(*n));
    }
    void didSelectRow(TableView& t, IndexPath ip) {
        // The row is deselected at once: the tree reports taps and keeps no selection.
        t.deselectRow(ip, false);
        if (tree) tree->rowTapped(ip.row);
    }
};

TreeView::TreeView(const Rect& frame) : View(frame) {
    m_table = ui::make<TableView>(bounds());
    m_table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    addSubview(m_table);
    m_adapter = std::make_shared<Adapter>(this);
    m_table->setDataSource(m_adapter);
    m_table->setDelegate(m_adapter);
    // The table's handlers capture a weak pointer, so they do not own the adapter and do nothing
    // once it is gone.
    std::weak_ptr<Adapter> weak = m_adapter;
    m_table->on_select_row = [weak](TableView& t, IndexPath ip) {
        if (auto a = weak.lock()) a->didSelectRow(t, ip);
    };
    m_table->on_will_display_cell = [weak](TableView&, TableViewCell& cell, IndexPath ip) {
        if (auto a = weak.lock()) a->willDisplayCell(cell, ip);
    };
    m_table->on_commit_editing = [weak](TableView&, CellEditingStyle style, IndexPath ip) {
        if (auto a = weak.lock()) a->commitEditing(style, ip);
    };
    // The root is always expanded and sits at level -1, so its children are level 0. infoFor and
    // parentForItem report a null parent for them.
    m_root.expanded = true;
    m_root.level = -1;
}

TreeView::~TreeView() { m_adapter->tree = nullptr; }

void TreeView::layoutSubviews() { m_table->setFrame(bounds()); }

TreeNodeInfo TreeView::infoFor(const Node& n) const {
    TreeNodeInfo i;
    i.level = n.level;
    i.expanded = n.expanded;
    i.parent = n.parent && n.parent != &m_root ? n.parent->item : nullptr;
    i.positionInSiblings = n.position;
    return i;
}

void TreeView::loadChildren(Node& n) {
    // The node is marked loaded before anything is asked, so a missing data source, the depth cap
    // or the row cap leaves it empty rather than asking again. Because the root is at -1, levels
    // run from 0 to 31.
    if (n.childrenLoaded) return;
    n.childrenLoaded = true;
    n.children.clear();
    auto ds = m_dataSource.lock();
    if (!ds || n.level + 1 >= kMaxDepth) return;
    int count = ds->numberOfChildren(*this, n.item);
    // The count is clamped to what remains under kMaxRows. For example, with 199990 nodes built, a
    // request for 50 children gets 10. The inner min keeps the unsigned subtraction from wrapping.
    count = std::clamp(count, 0, int(std::min<size_t>(kMaxRows, kMaxRows - std::min(kMaxRows, m_nodeCount))));
    auto d = m_delegate.lock();
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<Node>();
        c->item = ds->child(*this, i, n.item);
        c->parent = &n;
        c->level = n.level + 1;
        c->position = i;
        // A new child is collapsed unless the delegate says it starts expanded.
        c->expanded = d && d->isExpandedAfterReload(*this, c->item, c->level);
        ++m_nodeCount;
        n.children.push_back(std::move(c));
    }
}

// Counts the node itself plus all of its loaded descendants.
size_t TreeView::subtreeSize(const Node& n) {
    size_t total = 1;
    for (auto& c : n.children) total += subtreeSize(*c);
    return total;
}

// Pre-order walk: each child is followed by its visible descendants. Rows stop being added once
// kMaxRows is reached.
void TreeView::flattenInto(Node& n) {
    if (!n.expanded) return;
    loadChildren(n);
    for (auto& c : n.children) {
        if (m_rows.size() >= kMaxRows) return;
        m_rows.push_back(c.get());
        flattenInto(*c);
    }
}

void TreeView::flatten() {
    m_rows.clear();
    flattenInto(m_root);
}

// Drops every node and resets the count, so all expansion state comes back from
// isExpandedAfterReload.
void TreeView::reloadData() {
    m_root.children.clear();
    m_root.childrenLoaded = false;
    m_nodeCount = 0;
    flatten();
    m_table->reloadData();
}

// This is a linear search of the visible rows only, so items under collapsed parents are not
// found. Matching is by pointer identity.
TreeView::Node* TreeView::nodeForItem(const TreeItem& item) const {
    if (!item) return nullptr;
    for (Node* n : m_rows)
        if (n->item == item) return n;
    return nullptr;
}

TreeItem TreeView::itemForRow(int row) const {
    if (row < 0 || size_t(row) >= m_rows.size()) return nullptr;
    return m_rows[size_t(row)]->item;
}

std::optional<int> TreeView::rowForItem(const TreeItem& item) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->item == item) return int(i);
    return std::nullopt;
}

int TreeView::levelForItem(const TreeItem& item) const {
    Node* n = nodeForItem(item);
    return n ? n->level : -1;
}

TreeItem TreeView::parentForItem(const TreeItem& item) const {
    Node* n = nodeForItem(item);
    return n && n->parent && n->parent != &m_root ? n->parent->item : nullptr;
}

bool TreeView::isExpanded(const TreeItem& item) const {
    Node* n = nodeForItem(item);
    return n && n->expanded;
}

std::shared_ptr<TableViewCell> TreeView::cellForItem(const TreeItem& item) {
    auto row = rowForItem(item);
    return row ? m_table->cellForRow({0, *row}) : nullptr;
}

void TreeView::expandRow(const TreeItem& item) {
    Node* n = nodeForItem(item);
    if (!n || n->expanded) return;
    n->expanded = true;
    // The children are asked afresh each time a row opens.
    m_nodeCount -= std::min(m_nodeCount, subtreeSize(*n) - 1);
    n->children.clear();
    n->childrenLoaded = false;
    flatten();
    m_table->reloadData();
}

void TreeView::collapseRow(const TreeItem& item) {
    Node* n = nodeForItem(item);
    if (!n || !n->expanded) return;
    // Collapsing keeps the loaded children in the tree and only hides them from m_rows.
    n->expanded = false;
    flatten();
    m_table->reloadData();
}

void TreeView::rowTapped(int row) {
    if (row < 0 || size_t(row) >= m_rows.size()) return;
    // Holds the tree alive while delegate callbacks run, since they may release it.
    auto keep = shared_from_this();
    Node* n = m_rows[size_t(row)];
    // The item is copied because the node can be destroyed by an expand or reload during the
    // callbacks.
    TreeItem item = n->item;
    auto d = m_delegate.lock();
    // Children are loaded only to learn whether the row can expand. A row with none only reports
    // the tap.
    loadChildren(*n);
    if (!n->children.empty()) {
        TreeNodeInfo info = infoFor(*n);
        if (n->expanded) {
            if (!d || d->shouldCollapseRow(*this, item, info)) collapseRow(item);
        } else if (!d || d->shouldExpandRow(*this, item, info)) {
            expandRow(item);
        }
    }
    // The node may be gone if the delegate reloads; look it up again for the tap.
    Node* now = nodeForItem(item);
    if (auto fn = on_select_row; fn && now) fn(*this, item, infoFor(*now));
}

}  // namespace ui
