// A row of a table: the built-in styles (default, value one, value two, subtitle) with an image,
// a text and a detail text, an accessory (disclosure indicator, checkmark, detail button or a view),
// selection styles and a content view that holds custom subviews. Cells loaded from a layout
// resource put their subviews into the content view when they are first laid out.
#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace ui {

class TableView;

enum class CellStyle { Default, Value1, Value2, Subtitle };
enum class CellAccessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class CellSelectionStyle { None, Blue, Gray, Default };
enum class CellEditingStyle { None, Delete, Insert };

class TableViewCell : public View {
protected:
    TableViewCell();
    explicit TableViewCell(CellStyle style, const std::string& reuseIdentifier = {});
public:
    std::string className() const override { return "TableViewCell"; }

    CellStyle style() const { return m_style; }
    const std::string& reuseIdentifier() const { return m_reuseId; }
    void setReuseIdentifier(const std::string& id) { m_reuseId = id; }

    View& contentView();
    const std::shared_ptr<View>& sharedContentView();
    ImageView& imageView();
    Label& textLabel();
    // Present in every style but the default one.
    Label* detailTextLabel();

    CellAccessory accessoryType() const { return m_accessory; }
    void setAccessoryType(CellAccessory a);
    const std::shared_ptr<View>& accessoryView() const { return m_accessoryView; }
    void setAccessoryView(std::shared_ptr<View> v);
    CellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(CellSelectionStyle s) { m_selectionStyle = s; }
    void setBackgroundView(std::shared_ptr<View> v);
    void setSelectedBackgroundView(std::shared_ptr<View> v);

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted, bool animated = false);

    int indentationLevel() const { return m_indentLevel; }
    void setIndentationLevel(int level);
    double indentationWidth() const { return m_indentWidth; }
    void setIndentationWidth(double w);

    // The swipe-to-delete button while it shows (set by the table).
    bool isShowingDeleteConfirmation() const { return m_deleteButton != nullptr; }

    // Called before the table hands a reused cell out again.
    virtual void prepareForReuse() {}

    TableView* tableView() const { return m_table; }

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    void touchesBegan(const std::vector<Touch*>& touches) override;
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void touchesCancelled(const std::vector<Touch*>& touches) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

private:
    friend class TableView;
    void build();
    void adoptLoadedSubviews();
    void showDeleteButton(const std::string& title, std::function<void()> onTap);
    void hideDeleteButton();
    bool isInternal(const View* v) const;

    CellStyle m_style = CellStyle::Default;
    std::string m_reuseId;
    std::shared_ptr<View> m_content;
    std::shared_ptr<ImageView> m_image;
    std::shared_ptr<Label> m_text;
    std::shared_ptr<Label> m_detail;
    CellAccessory m_accessory = CellAccessory::None;
    std::shared_ptr<View> m_accessoryView;
    std::shared_ptr<View> m_backgroundView, m_selectedBackgroundView;
    std::shared_ptr<View> m_deleteButton;
    CellSelectionStyle m_selectionStyle = CellSelectionStyle::Blue;
    bool m_selected = false;
    bool m_highlighted = false;
    int m_indentLevel = 0;
    double m_indentWidth = 10;
    TableView* m_table = nullptr;
    bool m_touchMoved = false;
};

}  // namespace ui
