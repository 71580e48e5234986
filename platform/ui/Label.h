// One or more lines of text: font, colour, alignment, number of lines (0: as many as needed),
// tail truncation, optional shadow and shrinking to fit the width. Centred vertically in its bounds.
#pragma once

#include "platform/ui/View.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

class Label : public View {
protected:
    Label();
    explicit Label(const Rect& frame);
public:
    std::string className() const override { return "Label"; }

    const std::string& text() const { return m_text; }
    void setText(const std::string& text);
    const Font& font() const { return m_font; }
    void setFont(const Font& font);
    Color textColor() const { return m_textColor; }
    void setTextColor(Color c);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int n);
    std::optional<Color> shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::optional<Color> c);
    Size shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(Size s);
    bool adjustsFontSizeToFitWidth() const { return m_adjusts; }
    void setAdjustsFontSizeToFitWidth(bool on);
    double minimumScaleFactor() const { return m_minScale; }
    void setMinimumScaleFactor(double f);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool on);
    std::optional<Color> highlightedTextColor() const { return m_highlightedColor; }
    void setHighlightedTextColor(std::optional<Color> c);

    // The size the text needs within `size` (width limits wrapping; 0 means unlimited).
    Size sizeThatFits(Size size) const override;
    // The lines as drawn in the current bounds, and the font they are drawn with.
    std::vector<std::string> layoutLines() const;
    // What the text covers now (bounds coordinates): the bounds, and the lines and their shadow
    // where they reach past them.
    Rect inkBox() const;
    Font effectiveFont() const;

    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

private:
    std::string m_text;
    Font m_font = systemFont(17);
    Color m_textColor = Color::black();
    TextAlignment m_alignment = TextAlignment::Left;
    int m_lines = 1;
    std::optional<Color> m_shadowColor;
    Size m_shadowOffset{0, -1};
    bool m_adjusts = false;
    double m_minScale = 0;
    bool m_highlighted = false;
    std::optional<Color> m_highlightedColor;
};

}  // namespace ui
