// Small controls: an on/off switch, a segmented control (titles or images per segment), a slider
// (0..1 by default; touch down, value changed while dragging, touch up) and a toolbar of items.
// Main thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/kit/ViewController.h"

#include <string>
#include <vector>

namespace ui {

// Constructors are protected; Kit.cpp creates instances through ui::make.
class Switch : public Control {
public:
protected:
    Switch();
    explicit Switch(const Rect& frame);
public:
    std::string className() const override { return "Switch"; }

    bool isOn() const { return m_on; }
    // Sends no action (only a user's tap does).
    void setOn(bool on, bool animated = false);
    Color onTintColor() const { return m_onTint; }
    void setOnTintColor(Color c);

    // Always 51 × 31, whatever size is proposed.
    Size sizeThatFits(Size size) const override { (void)size; return {51, 31}; }
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    void endTracking(const Touch& t) override;

private:
    bool m_on = false;
    // On tint used by default until setOnTintColor changes it.
    Color m_onTint = Color::fromRGB255(76, 217, 100);
};

class SegmentedControl : public Control {
public:
protected:
    SegmentedControl();
    explicit SegmentedControl(const std::vector<std::string>& titles);
public:
    std::string className() const override { return "SegmentedControl"; }

    // Index meaning no segment is selected; it is the default for a new control.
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
    // Stores the flag only; its effect is in the tracking code.
    void setMomentary(bool on) { m_momentary = on; }
    Color tintColor() const { return m_tint; }
    void setTintColor(Color c);
    // The segment under a point of the control, or kNoSegment.
    int segmentAt(Point p) const;

    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    void endTracking(const Touch& t) override;

private:
    // One entry per segment: the segment can carry a title or an image, and it starts enabled.
    struct Segment {
        std::string title;
        Image image;
        bool enabled = true;
    };
    std::vector<Segment> m_segments;
    // Starts at kNoSegment, so a new control has no selection.
    int m_selected = kNoSegment;
    bool m_momentary = false;
    Color m_tint = Color::fromRGB255(0, 122, 255);
};

// Like the other controls, it is built through ui::make.
class Slider : public Control {
public:
protected:
    Slider();
    explicit Slider(const Rect& frame);
public:
    std::string className() const override { return "Slider"; }

    double value() const { return m_value; }
    // Clamped to the range; sends no action.
    void setValue(double v, bool animated = false);
    double minimumValue() const { return m_min; }
    double maximumValue() const { return m_max; }
    void setMinimumValue(double v);
    void setMaximumValue(double v);
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool on) { m_continuous = on; }
    void setThumbImage(const Image& image) { m_thumb = image; setNeedsDisplay(); }
    void setMinimumTrackTintColor(Color c) { m_minTint = c; setNeedsDisplay(); }
    void setMaximumTrackTintColor(Color c) { m_maxTint = c; setNeedsDisplay(); }
    // The value a touch at x (own coordinates) stands for.
    double valueAt(double x) const;

    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    // The three tracking hooks share track() for the per-touch work.
    bool beginTracking(const Touch& t) override;
    bool continueTracking(const Touch& t) override;
    void endTracking(const Touch& t) override;

private:
    void track(const Touch& t);
    // The default range is 0..1 with the value at 0.
    double m_value = 0, m_min = 0, m_max = 1;
    bool m_continuous = true;
    bool m_changedWhileTracking = false;
    Image m_thumb;
    Color m_minTint = Color::fromRGB255(0, 122, 255);
    Color m_maxTint = Color::fromRGB255(183, 183, 183);
};

// A plain View rather than a Control, so it sends no control actions itself.
class Toolbar : public View {
public:
protected:
    Toolbar();
    explicit Toolbar(const Rect& frame);
public:
    std::string className() const override { return "Toolbar"; }

    void setItems(std::vector<BarButtonItem> items, bool animated = false);
    // Returned by reference, so the reference sees the items of any later setItems call.
    const std::vector<BarButtonItem>& items() const { return m_items; }
    // Enables or disables item `i` (its view follows).
    void setItemEnabled(int i, bool on);
    bool isItemEnabled(int i) const;
    // The view standing for item `i` (null for spaces).
    View* viewForItem(int i) const;
    void setBackgroundImage(const Image& image) { m_background = image; setNeedsDisplay(); }

    void layoutSubviews() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;

    // The bar's height in points, the same as NavigationBar::kHeight.
    static constexpr double kHeight = 44;

private:
    std::vector<BarButtonItem> m_items;
    std::vector<std::shared_ptr<View>> m_views;
    Image m_background;
};

}  // namespace ui
