// The phone's screen: its current mode in pixels (when it can tell), its size in points and scale.
// A screen whose mode is exactly 640x960 pixels is "short" (320x480 points); every other screen,
// and a screen that cannot report its mode, is "tall" (320x568 points).
#pragma once

#include "platform/ui/Types.h"

#include <optional>
#include <string>

namespace ui {

class Screen {
public:
    Screen() = default;
    explicit Screen(std::optional<Size> modePixels, double scale = 2) : m_mode(modePixels), m_scale(scale) {}

    static Screen shortScreen() { return Screen(Size{640, 960}); }
    static Screen tallScreen() { return Screen(Size{640, 1136}); }
    // A screen that does not answer the question of its mode (counts as tall).
    static Screen withoutMode() { return Screen(std::nullopt); }
    // "short" or "tall" (as --screen takes it); nothing for another word.
    static std::optional<Screen> named(const std::string& name);

    // The main screen of the process (tall unless set).
    static Screen& main();
    static void setMain(const Screen& s);

    const std::optional<Size>& currentMode() const { return m_mode; }
    double scale() const { return m_scale; }
    bool isShort() const { return m_mode && m_mode->width == 640 && m_mode->height == 960; }
    bool isTall() const { return !isShort(); }
    // Portrait size in points.
    Size size() const { return isShort() ? Size{320, 480} : Size{320, 568}; }
    Rect bounds() const { return {0, 0, size().width, size().height}; }

private:
    std::optional<Size> m_mode = Size{640, 1136};
    double m_scale = 2;
};

}  // namespace ui
