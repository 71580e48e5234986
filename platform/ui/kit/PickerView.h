// Spinning-wheel pickers: a picker view of components and rows (titles or custom views per row)
// with a selection indicator, and a date picker (date, time, or date and time) with minimum and
// maximum dates. A drag turns the component under the finger and lets go on the nearest row; a
// tap on a row above or below the middle turns it there; the mouse wheel turns the component under
// the pointer a row a notch. The data source and delegate answer
// questions (rows, titles, row views, sizes); the user's selection arrives in `on_select`. Main
// thread only.
#pragma once

#include "platform/runtime/DateFormatter.h"
#include "platform/ui/Control.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponents(PickerView&) = 0;
    virtual int numberOfRows(PickerView&, int component) = 0;
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<std::string> titleForRow(PickerView&, int row, int component) { (void)row, (void)component; return std::nullopt; }
    // A custom view for the row (reusing the view given back when there is one); null: the title.
    virtual std::shared_ptr<View> viewForRow(PickerView&, int row, int component, std::shared_ptr<View> reusing) {
        (void)row, (void)component, (void)reusing;
        return nullptr;
    }
    virtual double rowHeight(PickerView&, int component) { (void)component; return -1; }
    virtual double widthForComponent(PickerView&, int component) { (void)component; return -1; }
};

class PickerView : public View {
protected:
    PickerView();
    explicit PickerView(const Rect& frame);
public:
    std::string className() const override { return "PickerView"; }

    void setDataSource(std::weak_ptr<PickerViewDataSource> ds) { m_dataSource = std::move(ds); reloadAllComponents(); }
    void setDelegate(std::weak_ptr<PickerViewDelegate> d) { m_delegate = std::move(d); reloadAllComponents(); }
    bool showsSelectionIndicator() const { return m_indicator; }
    void setShowsSelectionIndicator(bool on) { m_indicator = on; setNeedsDisplay(); }

    int numberOfComponents() const { return int(m_components.size()); }
    int numberOfRows(int component) const;
    // Row selected in the component, or -1 when it has no rows.
    int selectedRow(int component) const;
    // Clamped to the rows there are; tells no delegate (as a program change).
    void selectRow(int row, int component, bool animated);
    void reloadAllComponents();
    void reloadComponent(int component);
    // The custom view shown for a row, if any.
    std::shared_ptr<View> viewForRow(int row, int component) const;
    // Where component `c` lies across the picker.
    Rect componentRect(int component) const;
    double rowHeightFor(int component) const;
    // The size of a row of the component (a row view's box).
    Size rowSizeForComponent(int component) const;

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    void touchesBegan(const std::vector<Touch*>& touches) override;
    void touchesMoved(const std::vector<Touch*>& touches) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void touchesCancelled(const std::vector<Touch*>& touches) override;
    bool blocksAncestorTaps() const override { return true; }
    // A notch of the wheel turns the component under the pointer by a row (as a user's selection).
    bool scrollWheel(Point location, Point delta, unsigned modifiers) override;

    static constexpr double kDefaultRowHeight = 32;
    static constexpr int kMaxComponents = 16;
    static constexpr int kMaxRows = 100000;

    // The user let go on a different row (not sent for selectRow).
    std::function<void(int row, int component)> on_select;

private:
    struct RowView {
        std::shared_ptr<View> box;   // the row's place
        std::shared_ptr<View> view;  // the delegate's view inside it
    };
    struct Component {
        int rows = 0;
        int selected = 0;
        double position = 0;  // the row at the middle, fractional while dragging
        std::map<int, RowView> views;
    };
    void loadComponent(int c);
    void userSelect(int row, int component);
    int componentAt(Point p) const;

    std::weak_ptr<PickerViewDataSource> m_dataSource;
    std::weak_ptr<PickerViewDelegate> m_delegate;
    std::vector<Component> m_components;
    bool m_indicator = false;
    int m_dragComponent = -1;
    int m_touchId = -1;
    Point m_touchStart;
    double m_startPosition = 0;
    bool m_moved = false;
};

}  // namespace ui
