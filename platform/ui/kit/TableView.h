// A vertical list of rows in sections, on a scroll view: plain or grouped style, section headers
// (titles or views) and footers, row heights, cells asked from the data source only for the rows
// on screen and reused by identifier, selection, reloads, editing mode and swipe-to-delete.
// Main thread only.
#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/kit/ScrollView.h"
#include "platform/ui/kit/TableViewCell.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

struct IndexPath {
    int section = 0;
    int row = 0;
    bool operator==(const IndexPath&) const = default;
    auto operator<=>(const IndexPath&) const = default;
};

enum class TableStyle { Plain, Grouped };
enum class RowAnimation { None, Fade, Right, Left, Top, Bottom, Automatic };
enum class ScrollPosition { None, Top, Middle, Bottom };

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView&) { return 1; }
    virtual int numberOfRows(TableView&, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath ip) = 0;
    virtual std::optional<std::string> titleForHeader(TableView&, int section) { (void)section; return std::nullopt; }
    virtual std::optional<std::string> titleForFooter(TableView&, int section) { (void)section; return std::nullopt; }
    // Whether the row can be deleted (swipe or editing mode); the default: when the table has an
    // on_commit_editing handler.
    virtual bool canEditRow(TableView& table, IndexPath ip);
};

// Questions only; what happens on a table (selection, editing, cells shown) comes out through the
// table's on_* members.
class TableViewDelegate : public ScrollViewDelegate {
public:
    // Negative answers mean "the table's default".
    virtual double heightForRow(TableView&, IndexPath ip) { (void)ip; return -1; }
    virtual double heightForHeader(TableView&, int section) { (void)section; return -1; }
    virtual double heightForFooter(TableView&, int section) { (void)section; return -1; }
    virtual std::shared_ptr<View> viewForHeader(TableView&, int section) { (void)section; return nullptr; }
    virtual std::shared_ptr<View> viewForFooter(TableView&, int section) { (void)section; return nullptr; }
    // Answers the row to select instead, or nothing to refuse.
    virtual std::optional<IndexPath> willSelectRow(TableView&, IndexPath ip) { return ip; }
    virtual CellEditingStyle editingStyleForRow(TableView&, IndexPath ip) { (void)ip; return CellEditingStyle::Delete; }
    virtual std::string titleForDeleteConfirmation(TableView&, IndexPath ip) { (void)ip; return "Delete"; }
};

class TableView : public ScrollView {
protected:
    explicit TableView(const Rect& frame = {}, TableStyle style = TableStyle::Plain);
public:
    ~TableView() override;
    std::string className() const override { return "TableView"; }

    TableStyle style() const { return m_style; }
    void setStyle(TableStyle s);

    void setDataSource(std::weak_ptr<TableViewDataSource> ds) { m_dataSource = std::move(ds); setNeedsReload(); }
    void setDelegate(std::weak_ptr<TableViewDelegate> d);
    std::shared_ptr<TableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return m_tableDelegate.lock(); }

    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double h);
    double sectionHeaderHeight() const { return m_headerHeight; }
    void setSectionHeaderHeight(double h);
    double sectionFooterHeight() const { return m_footerHeight; }
    void setSectionFooterHeight(double h);
    Color separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(Color c) { m_separatorColor = c; setNeedsDisplay(); }
    bool showsSeparators() const { return m_separators; }
    void setShowsSeparators(bool on) { m_separators = on; setNeedsDisplay(); }
    void setTableHeaderView(std::shared_ptr<View> v);
    void setTableFooterView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& tableHeaderView() const { return m_tableHeader; }
    void setBackgroundView(std::shared_ptr<View> v);
    // A short text shown over the table while it has no row at all (empty: none is shown), such
    // as "No recordings yet.": a list that can be empty says so instead of showing a bare page.
    void setEmptyText(const std::string& text);
    const std::string& emptyText() const { return m_emptyText; }
    bool isShowingEmptyText() const;
    bool allowsSelection() const { return m_allowsSelection; }
    void setAllowsSelection(bool on) { m_allowsSelection = on; }

    // ---- Events ----
    // A row was selected by a tap (after willSelectRow agreed); not told for selectRow().
    std::function<void(TableView&, IndexPath)> on_select_row;
    // A tap selected another row: the one that lost its selection (told before on_select_row).
    std::function<void(TableView&, IndexPath)> on_deselect_row;
    // The detail-disclosure button of a row's cell was tapped.
    std::function<void(TableView&, IndexPath)> on_accessory_tapped;
    // A cell is about to be shown for a row (fresh on screen or after a reload).
    std::function<void(TableView&, TableViewCell&, IndexPath)> on_will_display_cell;
    // The user confirmed an edit (the delete button): the owner changes its data and then the
    // table (deleteRows or reloadData). Without a handler no row offers the delete button.
    std::function<void(TableView&, CellEditingStyle, IndexPath)> on_commit_editing;

    // ---- Data ----
    void reloadData();
    void reloadSections(const std::vector<int>& sections, RowAnimation animation = RowAnimation::None);
    void reloadRows(const std::vector<IndexPath>& rows, RowAnimation animation = RowAnimation::None);
    void insertRows(const std::vector<IndexPath>& rows, RowAnimation animation = RowAnimation::None);
    void deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation = RowAnimation::None);
    void beginUpdates() {}
    void endUpdates() { reloadData(); }
    int numberOfSections();
    int numberOfRows(int section);

    // A queued cell of that identifier, or null (then the data source makes one).
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    size_t reusePoolSize() const;

    // ---- Cells and geometry ----
    // The cell on screen for the row, or null when it is not visible.
    std::shared_ptr<TableViewCell> cellForRow(IndexPath ip);
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point contentPoint);
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    Rect rectForRow(IndexPath ip);
    Rect rectForHeader(int section);
    void scrollToRow(IndexPath ip, ScrollPosition position, bool animated);

    // ---- Selection ----
    std::optional<IndexPath> indexPathForSelectedRow() const { return m_selected; }
    void selectRow(std::optional<IndexPath> ip, bool animated, ScrollPosition position = ScrollPosition::None);
    void deselectRow(IndexPath ip, bool animated);

    // ---- Editing ----
    bool isEditing() const { return m_editing; }
    void setEditing(bool editing, bool animated = false);
    // The row whose delete button shows after a swipe, if any.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const { return m_swipedRow; }
    // Shows the delete button of a row as a swipe to the left does (when the row may be edited).
    bool showDeleteConfirmation(IndexPath ip);
    void hideDeleteConfirmation();

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;
    // A table is a vertical list: the upright wheel over it stays with it, even when its rows
    // fit (it never reaches a sideways pager that holds the table).
    bool scrollWheel(Point location, Point delta, unsigned modifiers) override;

    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kPlainHeaderHeight = 22;
    static constexpr double kGroupedHeaderHeight = 36;
    static constexpr double kGroupedMargin = 10;

    // Called by cells.
    void cellTapped(TableViewCell& cell);
    void cellTouchBegan(TableViewCell& cell);
    void cellAccessoryTapped(TableViewCell& cell);

protected:
    void didScroll() override;

private:
    struct SectionInfo {
        double top = 0;          // content y of the header
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops;  // content y of each row
        std::vector<double> rowHeights;
        double bottom = 0;
    };
    void setNeedsReload();
    void ensureGeometry();
    void computeGeometry();
    void layoutVisible();
    void enqueue(const std::shared_ptr<TableViewCell>& cell);
    std::shared_ptr<View> makeHeaderView(int section, bool footer);
    void commitDelete(IndexPath ip);
    double defaultHeaderHeight(int section, bool footer);
    bool rowIsEditable(IndexPath ip);
    bool isLastRowOfGroup(IndexPath ip);
    void refreshEditingControls();

    TableStyle m_style;
    std::weak_ptr<TableViewDataSource> m_dataSource;
    std::weak_ptr<TableViewDelegate> m_tableDelegate;
    double m_rowHeight = kDefaultRowHeight;
    double m_headerHeight = -1, m_footerHeight = -1;
    Color m_separatorColor = Color::fromRGB255(224, 224, 224);
    bool m_separators = true;
    bool m_allowsSelection = true;
    std::shared_ptr<View> m_tableHeader, m_tableFooter, m_backgroundView;
    std::string m_emptyText;
    std::shared_ptr<Label> m_emptyLabel;
    void layoutEmptyText();
    bool m_geometryValid = false;
    std::vector<SectionInfo> m_sections;
    double m_headerTop = 0;  // height of the table header view
    std::map<IndexPath, std::shared_ptr<TableViewCell>> m_visible;
    std::map<int, std::shared_ptr<View>> m_headerViews, m_footerViews;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> m_pool;
    std::optional<IndexPath> m_selected;
    bool m_editing = false;
    std::optional<IndexPath> m_swipedRow;
    std::shared_ptr<SwipeGestureRecognizer> m_swipeLeft, m_swipeRight;
    bool m_inLayout = false;
};

}  // namespace ui
