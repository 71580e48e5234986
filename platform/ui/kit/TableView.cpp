/*
 * TableView is a scroll view that shows rows from a data source and a delegate. computeGeometry
 * asks them once for counts and heights and caches each section's top, bottom, header and footer
 * heights, row tops and row heights. layoutVisible then uses that cache to place only the cells,
 * headers and footers that meet the current bounds. Setters that change geometry call
 * setNeedsReload, which marks the cache stale; layoutSubviews rebuilds it when it is stale or when
 * the width has changed. Cells that scroll off are reset and pooled by reuse identifier, and the
 * data source's cellForRow can take them back with dequeueReusableCell. The selected row and the
 * swiped row are index paths that survive a reload only while they stay in range. Every row change
 * ends in a full reloadData.
 */
#include "platform/ui/kit/TableView.h"

#include "platform/render/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/kit/Kit.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ui {

namespace {
// Counts from the data source are clamped to these limits in computeGeometry, so negative counts
// become zero and huge counts are capped.
constexpr int kMaxSections = 10000;
constexpr int kMaxRows = 1000000;
const Color kGroupedBackground = Color::fromRGB255(239, 239, 244);
}  // namespace

// A left swipe on a row shows its delete confirmation, except while editing. A right swipe
// anywhere hides it. Both handlers capture the raw this.
TableView::TableView(const Rect& frame, TableStyle style) : ScrollView(frame), m_style(style) {
    registerKitClasses();
    setAlwaysBounceVertical(true);
    setStyle(style);
    m_swipeLeft = ui::make<SwipeGestureRecognizer>();
    m_swipeLeft->setDirection(kSwipeLeft);
    m_swipeLeft->addTarget([this](GestureRecognizer& g) {
        if (g.state() != GestureRecognizer::State::Ended || m_editing) return;
        Point p = g.locationIn(this);
        if (auto ip = indexPathForRowAtPoint(p)) showDeleteConfirmation(*ip);
    });
    addGestureRecognizer(m_swipeLeft);
    m_swipeRight = ui::make<SwipeGestureRecognizer>();
    m_swipeRight->setDirection(kSwipeRight);
    m_swipeRight->addTarget([this](GestureRecognizer& g) {
        if (g.state() == GestureRecognizer::State::Ended) hideDeleteConfirmation();
    });
    addGestureRecognizer(m_swipeRight);
}

// Clears the table back-pointer in visible and pooled cells, so any cell that outlives the table
// no longer points to it.
TableView::~TableView() {
    for (auto& [ip, c] : m_visible) c->m_table = nullptr;
    for (auto& [id, cells] : m_pool)
        for (auto& c : cells) c->m_table = nullptr;
}

void TableView::setStyle(TableStyle s) {
    m_style = s;
    setBackgroundColor(s == TableStyle::Grouped ? kGroupedBackground : Color::white());
    setNeedsReload();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
    ScrollView::setDelegate(d);
    m_tableDelegate = std::move(d);
    setNeedsReload();
}

void TableView::setRowHeight(double h) {
    // A zero, negative, NaN or infinite height is ignored, but the table is still marked for
    // reload.
    if (h > 0 && std::isfinite(h)) m_rowHeight = h;
    setNeedsReload();
}

void TableView::setSectionHeaderHeight(double h) {
    m_headerHeight = h;
    setNeedsReload();
}

void TableView::setSectionFooterHeight(double h) {
    m_footerHeight = h;
    setNeedsReload();
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
    if (m_tableHeader) m_tableHeader->removeFromSuperview();
    m_tableHeader = std::move(v);
    if (m_tableHeader) addSubview(m_tableHeader);
    setNeedsReload();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
    if (m_tableFooter) m_tableFooter->removeFromSuperview();
    m_tableFooter = std::move(v);
    if (m_tableFooter) addSubview(m_tableFooter);
    setNeedsReload();
}

// The label is created only the first time non-empty text arrives. Later empty text keeps the
// label, and layoutEmptyText hides it.
void TableView::setEmptyText(const std::string& text) {
    m_emptyText = text;
    if (!m_emptyLabel && !text.empty()) {
        m_emptyLabel = ui::make<Label>();
        m_emptyLabel->setTextAlignment(TextAlignment::Center);
        m_emptyLabel->setNumberOfLines(0);
        m_emptyLabel->setFont(systemFont(15));
        m_emptyLabel->setTextColor(Color::fromRGB255(128, 128, 128));
        m_emptyLabel->setBackgroundColor(Color::clear());
        m_emptyLabel->setUserInteractionEnabled(false);
        m_emptyLabel->setAccessibilityLabel("emptyText");
    }
    if (m_emptyLabel) m_emptyLabel->setText(text);
    layoutEmptyText();
}

bool TableView::isShowingEmptyText() const {
    return m_emptyLabel && m_emptyLabel->superview() == this && !m_emptyLabel->isHidden();
}

void TableView::layoutEmptyText() {
    if (!m_emptyLabel) return;
    size_t rows = 0;
    for (const auto& info : m_sections) rows += info.rowTops.size();
    // The empty text shows only when text is set, no section has any rows, and the geometry is
    // current.
    const bool show = !m_emptyText.empty() && rows == 0 && m_geometryValid;
    m_emptyLabel->setHidden(!show);
    if (!show) return;
    const Rect b = bounds();
    const double top = b.y() + m_headerTop;
    const double free = std::max(0.0, b.height() - m_headerTop);
    const double width = std::max(0.0, b.width() - 40);
    const double height = std::min(80.0, std::max(free, 0.0));
    // The label is inset 20 points on each side and is at most 80 tall. It is pushed down by half
    // the leftover space, capped at 60: with 400 free points the height is 80 and the offset is
    // min(60, 160) = 60.
    m_emptyLabel->setFrame({b.x() + 20, top + std::max(0.0, std::min(60.0, (free - height) / 2)), width, height});
    if (m_emptyLabel->superview() != this) addSubview(m_emptyLabel);
    bringSubviewToFront(m_emptyLabel.get());
}

void TableView::setBackgroundView(std::shared_ptr<View> v) {
    if (m_backgroundView) m_backgroundView->removeFromSuperview();
    m_backgroundView = std::move(v);
    // Inserted at index 0 so it stays behind the rows; layoutVisible sizes it to the bounds and
    // sends it to the back again.
    if (m_backgroundView) insertSubview(m_backgroundView, 0);
    setNeedsLayout();
}

void TableView::setNeedsReload() {
    // Nothing is asked of the data source now; the next layout pass recomputes the geometry.
    m_geometryValid = false;
    setNeedsLayout();
}

// ---- Geometry ----

double TableView::defaultHeaderHeight(int section, bool footer) {
    // The height is chosen in order. First, a finite, non-negative delegate value, capped at
    // 10000. Next, the fixed header or footer height, if it is non-negative and the section has a
    // title or a custom view. Otherwise the style default: grouped gives kGroupedHeaderHeight with
    // content or 10 without, and plain gives kPlainHeaderHeight or 0. A negative fixed height
    // therefore means the style default is used.
    auto ds = m_dataSource.lock();
    auto d = m_tableDelegate.lock();
    double h = -1;
    if (d) h = footer ? d->heightForFooter(*this, section) : d->heightForHeader(*this, section);
    if (h >= 0 && std::isfinite(h)) return std::min(h, 10000.0);
    double fixed = footer ? m_footerHeight : m_headerHeight;
    bool hasContent = false;
    if (ds) hasContent = footer ? ds->titleForFooter(*this, section).has_value() : ds->titleForHeader(*this, section).has_value();
    if (!hasContent && d) hasContent = (footer ? d->viewForFooter(*this, section) : d->viewForHeader(*this, section)) != nullptr;
    if (fixed >= 0 && hasContent) return fixed;
    if (m_style == TableStyle::Grouped) return hasContent ? kGroupedHeaderHeight : 10;
    return hasContent ? kPlainHeaderHeight : 0;
}

void TableView::computeGeometry() {
    // The flag is set before the work, so the numberOfRows calls at the end do not start the
    // computation again.
    m_geometryValid = true;
    m_sections.clear();
    auto ds = m_dataSource.lock();
    auto d = m_tableDelegate.lock();
    double y = 0;
    if (m_tableHeader) {
        // The table header keeps its current height and is stretched to the table's width.
        m_headerTop = m_tableHeader->bounds().height();
        m_tableHeader->setFrame({0, 0, bounds().width(), m_headerTop});
        y = m_headerTop;
    } else {
        m_headerTop = 0;
    }
    int n = ds ? std::clamp(ds->numberOfSections(*this), 0, kMaxSections) : 0;
    for (int s = 0; s < n; ++s) {
        SectionInfo info;
        info.top = y;
        info.headerHeight = defaultHeaderHeight(s, false);
        y += info.headerHeight;
        int rows = std::clamp(ds->numberOfRows(*this, s), 0, kMaxRows);
        info.rowTops.reserve(size_t(rows));
        info.rowHeights.reserve(size_t(rows));
        for (int r = 0; r < rows; ++r) {
            double h = d ? d->heightForRow(*this, {s, r}) : -1;
            // The negated test also catches NaN, so a NaN, negative or infinite delegate height
            // falls back to m_rowHeight.
            if (!(h >= 0) || !std::isfinite(h)) h = m_rowHeight;
            h = std::min(h, 10000.0);
            info.rowTops.push_back(y);
            info.rowHeights.push_back(h);
            y += h;
        }
        info.footerHeight = defaultHeaderHeight(s, true);
        y += info.footerHeight;
        info.bottom = y;
        m_sections.push_back(std::move(info));
    }
    if (m_tableFooter) {
        double h = m_tableFooter->bounds().height();
        m_tableFooter->setFrame({0, y, bounds().width(), h});
        y += h;
    }
    setContentSize({bounds().width(), y});
    // A selection or swiped row that no longer exists is dropped: {1,5} is cleared once section 1
    // has only 3 rows.
    if (m_selected && (m_selected->section >= n || m_selected->row >= numberOfRows(m_selected->section)))
        m_selected.reset();
    if (m_swipedRow && (m_swipedRow->section >= n || m_swipedRow->row >= numberOfRows(m_swipedRow->section)))
        m_swipedRow.reset();
}

void TableView::ensureGeometry() {
    if (!m_geometryValid) computeGeometry();
}

int TableView::numberOfSections() {
    ensureGeometry();
    return int(m_sections.size());
}

int TableView::numberOfRows(int section) {
    ensureGeometry();
    if (section < 0 || size_t(section) >= m_sections.size()) return 0;
    return int(m_sections[size_t(section)].rowTops.size());
}

Rect TableView::rectForRow(IndexPath ip) {
    ensureGeometry();
    if (ip.section < 0 || size_t(ip.section) >= m_sections.size()) return {};
    auto& s = m_sections[size_t(ip.section)];
    if (ip.row < 0 || size_t(ip.row) >= s.rowTops.size()) return {};
    double x = m_style == TableStyle::Grouped ? kGroupedMargin : 0;
    return {x, s.rowTops[size_t(ip.row)], bounds().width() - 2 * x, s.rowHeights[size_t(ip.row)]};
}

Rect TableView::rectForHeader(int section) {
    ensureGeometry();
    if (section < 0 || size_t(section) >= m_sections.size()) return {};
    auto& s = m_sections[size_t(section)];
    return {0, s.top, bounds().width(), s.headerHeight};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    ensureGeometry();
    for (size_t s = 0; s < m_sections.size(); ++s) {
        auto& info = m_sections[s];
        if (p.y < info.top || p.y >= info.bottom) continue;
        // upper_bound finds the first row starting below y, and the row before it is the
        // candidate. With tops 44, 88, 132 and heights 44, y=100 lands on row 1. A point in the
        // header (before the first row) or in the footer (past the last row's bottom) gives
        // nullopt.
        auto it = std::upper_bound(info.rowTops.begin(), info.rowTops.end(), p.y);
        if (it == info.rowTops.begin()) return std::nullopt;
        size_t r = size_t(it - info.rowTops.begin()) - 1;
        if (p.y < info.rowTops[r] + info.rowHeights[r]) return IndexPath{int(s), int(r)};
        return std::nullopt;
    }
    return std::nullopt;
}

// ---- Cells ----

void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
    // Each cell is reset before pooling. Cells with no reuse identifier are unlinked and dropped,
    // and each pool holds at most 64 cells, so extra cells are not kept.
    cell->removeFromSuperview();
    cell->hideDeleteButton();
    cell->setHighlighted(false);
    cell->setSelected(false);
    if (cell->reuseIdentifier().empty()) {
        cell->m_table = nullptr;
        return;
    }
    auto& pool = m_pool[cell->reuseIdentifier()];
    if (pool.size() < 64) pool.push_back(cell);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
    // Hands back the most recently pooled cell, after prepareForReuse, or null when the pool for
    // that identifier is empty.
    auto it = m_pool.find(identifier);
    if (it == m_pool.end() || it->second.empty()) return nullptr;
    auto c = it->second.back();
    it->second.pop_back();
    c->prepareForReuse();
    return c;
}

size_t TableView::reusePoolSize() const {
    size_t n = 0;
    for (auto& [id, cells] : m_pool) n += cells.size();
    return n;
}

// A delegate view wins. Otherwise a title is wrapped in a plain box with the label tagged 1, so
// layoutVisible can inset it. With no title it returns null and the section keeps blank space.
std::shared_ptr<View> TableView::makeHeaderView(int section, bool footer) {
    auto d = m_tableDelegate.lock();
    if (d) {
        auto v = footer ? d->viewForFooter(*this, section) : d->viewForHeader(*this, section);
        if (v) return v;
    }
    auto ds = m_dataSource.lock();
    if (!ds) return nullptr;
    auto title = footer ? ds->titleForFooter(*this, section) : ds->titleForHeader(*this, section);
    if (!title) return nullptr;
    auto l = ui::make<Label>();
    l->setText(*title);
    if (m_style == TableStyle::Grouped) {
        l->setFont(systemFont(14));
        l->setTextColor(Color::fromRGB255(109, 109, 114));
        l->setBackgroundColor(Color::clear());
    } else {
        l->setFont(boldSystemFont(15));
        l->setBackgroundColor(Color::fromRGB255(247, 247, 247, 0.95));
    }
    // Text inset from the edge.
    auto box = ui::make<View>();
    box->setBackgroundColor(l->backgroundColor());
    l->setBackgroundColor(Color::clear());
    l->setTag(1);
    box->addSubview(l);
    box->drawHook = nullptr;
    return box;
}

void TableView::layoutVisible() {
    // Guards against re-entry: changing frames and subviews here can lead to didScroll, which
    // would call this method again.
    if (m_inLayout) return;
    m_inLayout = true;
    ensureGeometry();
    auto ds = m_dataSource.lock();
    auto d = m_tableDelegate.lock();
    Rect b = bounds();
    double top = b.y(), bottom = b.maxY();
    if (m_backgroundView) {
        m_backgroundView->setFrame(b);
        sendSubviewToBack(m_backgroundView.get());
    }
    layoutEmptyText();
    std::map<IndexPath, std::shared_ptr<TableViewCell>> keep;
    std::vector<IndexPath> wanted;
    std::map<int, std::shared_ptr<View>> headers, footers;
    for (size_t s = 0; s < m_sections.size(); ++s) {
        auto& info = m_sections[s];
        // Sections entirely above or below the visible bounds are skipped.
        if (info.bottom <= top || info.top >= bottom) continue;
        int sec = int(s);
        // A plain table shows the header of every section on screen (the top one sticks).
        bool headerShows = m_style == TableStyle::Plain || info.top + info.headerHeight > top;
        // A cached header view is reused; only a section that was not shown before builds a new
        // one.
        if (info.headerHeight > 0 && info.top < bottom && headerShows) {
            auto it = m_headerViews.find(sec);
            std::shared_ptr<View> hv = it != m_headerViews.end() ? it->second : makeHeaderView(sec, false);
            if (hv) headers[sec] = hv;
        }
        double footTop = info.bottom - info.footerHeight;
        if (info.footerHeight > 0 && footTop < bottom && info.bottom > top) {
            auto it = m_footerViews.find(sec);
            std::shared_ptr<View> fv = it != m_footerViews.end() ? it->second : makeHeaderView(sec, true);
            if (fv) footers[sec] = fv;
        }
        // The walk starts at the last row whose top is at or above the visible top, so a row that
        // is only partly visible at the top is included.
        auto first = std::upper_bound(info.rowTops.begin(), info.rowTops.end(), top);
        size_t r = first == info.rowTops.begin() ? 0 : size_t(first - info.rowTops.begin()) - 1;
        for (; r < info.rowTops.size() && info.rowTops[r] < bottom; ++r) {
            if (info.rowTops[r] + info.rowHeights[r] <= top) continue;
            wanted.push_back({sec, int(r)});
        }
    }
    // Cells that left the screen go to the pool first, so that the new rows can reuse them.
    for (auto& [ip, cell] : m_visible)
        if (std::find(wanted.begin(), wanted.end(), ip) == wanted.end()) enqueue(cell);
    // Cells already on screen keep their state. Fresh cells from the data source get their
    // selection, a delete button and the will-display callback. A null cell leaves a gap.
    for (auto& ip : wanted) {
        auto it = m_visible.find(ip);
        std::shared_ptr<TableViewCell> cell;
        bool fresh = false;
        if (it != m_visible.end()) {
            cell = it->second;
        } else if (ds) {
            cell = ds->cellForRow(*this, ip);
            fresh = true;
        }
        if (!cell) continue;
        cell->m_table = this;
        Rect r = rectForRow(ip);
        // The cell is 1 point shorter so the separator drawn in draw shows beneath it. The last
        // row of a grouped section and rows 1 point tall or less keep their full height.
        if (m_separators && r.height() > 1 && !isLastRowOfGroup(ip)) r.size.height -= 1;
        cell->setFrame(r);
        if (cell->superview() != this) addSubview(cell);
        if (fresh) {
            cell->setSelected(m_selected && *m_selected == ip);
            if (m_editing && rowIsEditable(ip)) {
                IndexPath at = ip;
                cell->showDeleteButton(d ? d->titleForDeleteConfirmation(*this, ip) : "Delete", [this, at] { commitDelete(at); });
            } else if (m_swipedRow && *m_swipedRow == ip) {
                IndexPath at = ip;
                cell->showDeleteButton(d ? d->titleForDeleteConfirmation(*this, ip) : "Delete", [this, at] { commitDelete(at); });
            }
            if (auto fn = on_will_display_cell) fn(*this, *cell, ip);
        }
        keep[ip] = cell;
    }
    m_visible = std::move(keep);
    // Headers and footers no longer wanted are removed from the view; those kept are reused as
    // they are.
    for (auto& [s, v] : m_headerViews)
        if (!headers.count(s)) v->removeFromSuperview();
    for (auto& [s, v] : m_footerViews)
        if (!footers.count(s)) v->removeFromSuperview();
    m_headerViews = std::move(headers);
    m_footerViews = std::move(footers);
    for (auto& [s, v] : m_headerViews) {
        auto& info = m_sections[size_t(s)];
        double y = info.top;
        // Plain tables keep the header of the top section in view while its rows scroll under it.
        double stick = top + contentInset().top;
        // The header sticks at the visible top but never below the section's last row. With top 0,
        // header 22, no footer, bottom 300: scrolled to 250 gives y=min(250, 278) = 250, and at
        // 290 it is pushed up to 278.
        if (m_style == TableStyle::Plain && y < stick) y = std::min(stick, info.bottom - info.footerHeight - info.headerHeight);
        v->setFrame({0, y, b.width(), info.headerHeight});
        // Only labels found by tag 1 are inset 15 points on each side; other header views keep
        // their own layout.
        if (auto* l = v->viewWithTag(1); l && l != v.get()) l->setFrame({15, 0, std::max(0.0, b.width() - 30), info.headerHeight});
        if (v->superview() != this) addSubview(v);
        else bringSubviewToFront(v.get());
    }
    for (auto& [s, v] : m_footerViews) {
        auto& info = m_sections[size_t(s)];
        v->setFrame({0, info.bottom - info.footerHeight, b.width(), info.footerHeight});
        if (auto* l = v->viewWithTag(1); l && l != v.get()) l->setFrame({15, 0, std::max(0.0, b.width() - 30), info.footerHeight});
        if (v->superview() != this) addSubview(v);
    }
    m_inLayout = false;
}

void TableView::layoutSubviews() {
    // A change of width recomputes the geometry, since row rects and the content size depend on
    // it. A zero width does not trigger this.
    if (!m_geometryValid || (contentSize().width != bounds().width() && bounds().width() > 0)) computeGeometry();
    ScrollView::layoutSubviews();
    layoutVisible();
}

void TableView::didScroll() {
    // Each scroll lays out the visible rows again, which brings new cells in and pools old ones.
    if (!m_inLayout) layoutVisible();
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath ip) {
    // Only on-screen rows have cells; for an off-screen row this returns null even when the row
    // exists.
    if (!m_geometryValid) layoutSubviews();
    auto it = m_visible.find(ip);
    return it == m_visible.end() ? nullptr : it->second;
}

// Reads m_visible as it is, without bringing stale geometry up to date first.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto& [ip, c] : m_visible)
        if (c.get() == cell) return ip;
    return std::nullopt;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    if (!m_geometryValid) layoutSubviews();
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& [ip, c] : m_visible) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    if (!m_geometryValid) layoutSubviews();
    std::vector<IndexPath> out;
    for (auto& [ip, c] : m_visible) out.push_back(ip);
    return out;
}

void TableView::scrollToRow(IndexPath ip, ScrollPosition position, bool animated) {
    Rect r = rectForRow(ip);
    if (r.isEmpty()) return;
    double h = bounds().height();
    Point off = contentOffset();
    switch (position) {
        case ScrollPosition::Top: off.y = r.y(); break;
        // Middle centres the row: a row at y=440 with height 44 in a 400-point view gives 462 -
        // 200 = 262 before clampOffset.
        case ScrollPosition::Middle: off.y = r.midY() - h / 2; break;
        case ScrollPosition::Bottom: off.y = r.maxY() - h; break;
        case ScrollPosition::None: scrollRectToVisible(r, animated); return;
    }
    setContentOffset(clampOffset(off), animated);
}

// ---- Data ----

void TableView::reloadData() {
    // Every cell, header and footer is dropped and rebuilt. If the content shrank, the offset is
    // pulled back into range unless the user is dragging.
    hideDeleteConfirmation();
    for (auto& [ip, c] : m_visible) enqueue(c);
    m_visible.clear();
    for (auto& [s, v] : m_headerViews) v->removeFromSuperview();
    for (auto& [s, v] : m_footerViews) v->removeFromSuperview();
    m_headerViews.clear();
    m_footerViews.clear();
    computeGeometry();
    Point c = clampOffset(contentOffset());
    if (c != contentOffset() && !isDragging()) setContentOffset(c);
    layoutVisible();
    setNeedsDisplay();
}

void TableView::reloadSections(const std::vector<int>& sections, RowAnimation animation) {
    (void)sections;
    // The sections are ignored: any animation other than None fades the whole table for 0.25
    // seconds (only in a window), then reloads everything.
    if (animation != RowAnimation::None && window()) {
        Transition t;
        t.type = TransitionType::Fade;
        t.duration = 0.25;
        Animation::addTransition(*this, t, "reload");
    }
    reloadData();
}

void TableView::reloadRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    (void)rows;
    reloadSections({}, animation);
}

void TableView::insertRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    reloadSections({}, animation);
    (void)rows;
}

void TableView::deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    // If the selected row is among the deleted rows, the selection is cleared before the reload.
    if (m_selected && std::find(rows.begin(), rows.end(), *m_selected) != rows.end()) m_selected.reset();
    reloadSections({}, animation);
}

// ---- Selection ----

void TableView::selectRow(std::optional<IndexPath> ip, bool animated, ScrollPosition position) {
    // Any earlier selection is always cleared first, so passing nullopt or an invalid path just
    // deselects. on_select_row is not called.
    if (m_selected) {
        if (auto c = cellForRow(*m_selected)) c->setSelected(false, animated);
    }
    m_selected.reset();
    if (!ip || rectForRow(*ip).isEmpty()) return;
    m_selected = ip;
    if (position != ScrollPosition::None) scrollToRow(*ip, position, animated);
    if (auto c = cellForRow(*ip)) c->setSelected(true, animated);
}

void TableView::deselectRow(IndexPath ip, bool animated) {
    if (auto c = cellForRow(ip)) {
        c->setSelected(false, animated);
        c->setHighlighted(false, animated);
    }
    if (m_selected && *m_selected == ip) m_selected.reset();
}

void TableView::cellTouchBegan(TableViewCell& cell) {
    // No highlight while a delete confirmation is open, while selection is off, or while editing.
    if (m_swipedRow) return;
    if (!m_allowsSelection || m_editing) return;
    cell.setHighlighted(true);
}

void TableView::cellTapped(TableViewCell& cell) {
    // The strong reference keeps the cell alive even if a callback below reloads the table and the
    // cell leaves the pool.
    auto keep = std::static_pointer_cast<TableViewCell>(cell.shared_from_this());
    cell.setHighlighted(false);
    // A tap while a swipe confirmation is open only closes it.
    if (m_swipedRow) {
        hideDeleteConfirmation();
        return;
    }
    if (!m_allowsSelection || m_editing) return;
    auto ip = indexPathForCell(&cell);
    if (!ip) return;
    auto d = m_tableDelegate.lock();
    // willSelectRow can redirect the selection or cancel it by returning nullopt.
    std::optional<IndexPath> target = d ? d->willSelectRow(*this, *ip) : ip;
    if (!target || rectForRow(*target).isEmpty()) return;
    // The old selection is deselected and reported before the new one is set and reported.
    if (m_selected && *m_selected != *target) {
        IndexPath old = *m_selected;
        deselectRow(old, false);
        if (auto fn = on_deselect_row) fn(*this, old);
    }
    m_selected = target;
    if (auto c = cellForRow(*target)) c->setSelected(true);
    if (auto fn = on_select_row) fn(*this, *target);
}

void TableView::cellAccessoryTapped(TableViewCell& cell) {
    // Keeps the table alive while on_accessory_tapped runs.
    auto keep = shared_from_this();
    if (auto ip = indexPathForCell(&cell))
        if (auto fn = on_accessory_tapped) fn(*this, *ip);
}

// ---- Editing ----

bool TableViewDataSource::canEditRow(TableView& table, IndexPath) { return bool(table.on_commit_editing); }

bool TableView::isLastRowOfGroup(IndexPath ip) {
    // Grouped tables end each section's box without a line.
    return m_style == TableStyle::Grouped && ip.row + 1 == numberOfRows(ip.section);
}

// A row is editable when the data source allows it and there is no delegate or the delegate's
// style is Delete. The default canEditRow allows editing only when on_commit_editing is set.
bool TableView::rowIsEditable(IndexPath ip) {
    auto ds = m_dataSource.lock();
    if (!ds || !ds->canEditRow(*this, ip)) return false;
    auto d = m_tableDelegate.lock();
    return !d || d->editingStyleForRow(*this, ip) == CellEditingStyle::Delete;
}

void TableView::setEditing(bool editing, bool animated) {
    if (m_editing == editing) return;
    // The cross-fade starts before the state change, so the new editing controls fade in.
    if (animated) Animation::crossFade(*this);
    hideDeleteConfirmation();
    m_editing = editing;
    refreshEditingControls();
}

// Only visible cells are updated here; rows that come on screen later get their button in
// layoutVisible.
void TableView::refreshEditingControls() {
    auto d = m_tableDelegate.lock();
    for (auto& [ip, cell] : m_visible) {
        bool show = (m_editing && rowIsEditable(ip)) || (m_swipedRow && *m_swipedRow == ip);
        // showDeleteButton runs only when the cell is not already showing a confirmation.
        if (show && !cell->isShowingDeleteConfirmation()) {
            IndexPath at = ip;
            cell->showDeleteButton(d ? d->titleForDeleteConfirmation(*this, ip) : "Delete", [this, at] { commitDelete(at); });
        } else if (!show) {
            cell->hideDeleteButton();
        }
    }
}

bool TableView::showDeleteConfirmation(IndexPath ip) {
    // Replacing m_swipedRow means only one row shows a swipe confirmation; the refresh hides the
    // button on the earlier row.
    if (m_editing || rectForRow(ip).isEmpty() || !rowIsEditable(ip)) return false;
    m_swipedRow = ip;
    refreshEditingControls();
    return true;
}

void TableView::hideDeleteConfirmation() {
    if (!m_swipedRow) return;
    m_swipedRow.reset();
    refreshEditingControls();
}

void TableView::commitDelete(IndexPath ip) {
    auto keep = shared_from_this();
    // The swiped row is cleared first. The index path is then checked again, because the rows may
    // have changed since the button was made.
    m_swipedRow.reset();
    if (ip.section < numberOfSections() && ip.row < numberOfRows(ip.section))
        if (auto fn = on_commit_editing) fn(*this, CellEditingStyle::Delete, ip);
    refreshEditingControls();
}

// ---- Drawing ----

void TableView::draw(gfx::Canvas& canvas, const Rect&) {
    // Separators are drawn only under visible rows, inset 15 points. Grouped rows also get a white
    // 1-point strip, so the 15-point gap on the left shows white.
    if (!m_separators) return;
    for (auto& [ip, cell] : m_visible) {
        if (isLastRowOfGroup(ip)) continue;
        Rect r = rectForRow(ip);
        if (m_style == TableStyle::Grouped) canvas.fillRect({r.x(), r.maxY() - 1, r.width(), 1}, Color::white());
        canvas.fillRect({r.x() + 15, r.maxY() - 1, std::max(0.0, r.width() - 15), 1}, m_separatorColor);
    }
}

bool TableView::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "style" && value.is_string()) {
        // Any style string other than "grouped" gives Plain.
        setStyle(value.get<std::string>() == "grouped" ? TableStyle::Grouped : TableStyle::Plain);
        return true;
    }
    if (key == "rowHeight" && value.is_number()) {
        setRowHeight(value.get<double>());
        return true;
    }
    if (key == "separatorStyle" && value.is_string()) {
        // Any separatorStyle other than "none" turns separators on.
        setShowsSeparators(value.get<std::string>() != "none");
        return true;
    }
    return ScrollView::applyLayoutProperty(key, value);
}

bool TableView::scrollWheel(Point location, Point delta, unsigned modifiers) {
    if (ScrollView::scrollWheel(location, delta, modifiers)) return true;
    // Vertical wheel input without Shift is reported as handled whenever scrolling is enabled,
    // even when ScrollView::scrollWheel returned false.
    return delta.y != 0 && !(modifiers & kModShift) && isScrollEnabled();
}

}  // namespace ui
