// A table cell with a label and a horizontal picker of items: the chosen item sits in the middle
// (under a selection glass when shown) and its neighbours peek in from the left and right insets.
// A drag moves the strip and lets go on the nearest item; a tap on a neighbour picks it.
// on_select_item hears of each choice by the user with the cell's index path. Main thread only.
#pragma once

#include "platform/ui/kit/TableView.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class HorizontalPickerCell;

class HorizontalPickerDataSource {
public:
    virtual ~HorizontalPickerDataSource() = default;
    virtual int numberOfItems(HorizontalPickerCell&) = 0;
    virtual std::string titleForItem(HorizontalPickerCell&, int index) = 0;
};

class HorizontalPickerCell : public TableViewCell {
protected:
    explicit HorizontalPickerCell(const std::string& reuseIdentifier = "HorizontalPickerCell");
public:
    std::string className() const override { return "HorizontalPickerCell"; }

    Label& label() { return *m_label; }
    void setDataSource(std::weak_ptr<HorizontalPickerDataSource> ds) { m_dataSource = std::move(ds); reloadData(); }
    // The user chose another item; the index path of the cell when it is in a table.
    std::function<void(HorizontalPickerCell&, int index, std::optional<IndexPath> indexPath)> on_select_item;
    void reloadData();
    int numberOfItems() const { return m_count; }
    std::string titleForItem(int index) const;

    int selectedIndex() const { return m_count ? m_selected : -1; }
    // Clamped to the items there are; tells no on_select_item.
    void selectItem(int index, bool animated);
    bool showsSelectionGlass() const { return m_glass; }
    void setShowsSelectionGlass(bool on) { m_glass = on; setNeedsDisplay(); }
    double leftPeekInset() const { return m_leftInset; }
    double rightPeekInset() const { return m_rightInset; }
    void setPeekInsets(double left, double right);
    // The strip's area in the cell and the rectangle of the middle item.
    Rect pickerRect() const;
    Rect selectionRect() const;

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    void touchesBegan(const std::vector<Touch*>& touches) override;
    void touchesMoved(const std::vector<Touch*>& touches) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void touchesCancelled(const std::vector<Touch*>& touches) override;

    static constexpr int kMaxItems = 10000;

private:
    void userSelect(int index);
    void handlePan(PanGestureRecognizer& g);
    std::shared_ptr<PanGestureRecognizer> m_pan;
    bool m_dragging = false;
    std::weak_ptr<HorizontalPickerDataSource> m_dataSource;
    std::shared_ptr<Label> m_label;
    int m_count = 0;
    int m_selected = 0;
    double m_position = 0;
    bool m_glass = false;
    double m_leftInset = 35, m_rightInset = 35;
    int m_touchId = -1;
    Point m_touchStart;
    double m_startPosition = 0;
};

}  // namespace ui
