// A segmented control: titles or images per segment, one selected; a tap on another segment
// selects it and sends valueChanged. Main thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

#include <string>
#include <vector>

namespace ui {

class SegmentedControl : public Control {
protected:
    SegmentedControl();
    explicit SegmentedControl(const std::vector<std::string>& titles);
public:
    std::string className() const override { return "SegmentedControl"; }

    static constexpr int kNoSegment = -1;

    int numberOfSegments() const { return int(m_segments.size()); }
    void insertSegment(const std::string& title, int at);
    void insertSegment(const Image& image, int at);
    void removeAllSegments();
    void setTitle(const std::string& title, int segment);
    std::string titleForSegment(int segment) const;
    void setImage(const Image& image, int segment);
    Image imageForSegment(int segment) const;
    void setEnabledForSegment(bool on, int segment);
    bool isEnabledForSegment(int segment) const;
    int selectedSegmentIndex() const { return m_selected; }
    // Out-of-range indexes select nothing (kNoSegment). Sends no action.
    void setSelectedSegmentIndex(int i);
    bool isMomentary() const { return m_momentary; }
    void setMomentary(bool on) { m_momentary = on; }
    Color tintColor() const { return m_tint; }
    void setTintColor(Color c);
    // The selected segment's title (default white, on the tint): the bar's own colour where the
    // tint is white.
    Color selectedTitleColor() const { return m_selectedTitle; }
    void setSelectedTitleColor(Color c);
    // The segment under a point of the control, or kNoSegment.
    int segmentAt(Point p) const;

    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    void endTracking(const Touch& t) override;

private:
    struct Segment {
        std::string title;
        Image image;
        bool enabled = true;
    };
    std::vector<Segment> m_segments;
    int m_selected = kNoSegment;
    bool m_momentary = false;
    Color m_tint = Color::fromRGB255(0, 122, 255);
    Color m_selectedTitle = Color::white();
};

}  // namespace ui
