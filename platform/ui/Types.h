// Basic types of the view toolkit: geometry from the renderer, and small enums the views share.
#pragma once

#include "platform/render/Fonts.h"
#include "platform/render/Geometry.h"

#include <cstdint>

namespace ui {

using gfx::Affine;
using gfx::Color;
using gfx::Point;
using gfx::Rect;
using gfx::Size;
using Transform = gfx::Affine;
using Font = gfx::FontSpec;

// Fonts as the screens name them.
inline Font systemFont(double size) { return Font{"system", size, false}; }
inline Font boldSystemFont(double size) { return Font{"system", size, true}; }
inline Font fontWithName(const char* family, double size) { return Font{family, size, false}; }

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center, Top, Bottom, Left, Right };

enum class TextAlignment { Left, Center, Right };

enum class Orientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4 };

inline bool isLandscape(Orientation o) { return o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight; }

// Bit sets of orientations.
enum OrientationMask : unsigned {
    kOrientationPortrait = 1u << 1,
    kOrientationPortraitUpsideDown = 1u << 2,
    kOrientationLandscapeLeft = 1u << 3,
    kOrientationLandscapeRight = 1u << 4,
    kOrientationLandscape = kOrientationLandscapeLeft | kOrientationLandscapeRight,
    kOrientationAll = kOrientationPortrait | kOrientationPortraitUpsideDown | kOrientationLandscape,
    kOrientationAllButUpsideDown = kOrientationPortrait | kOrientationLandscape,
};

inline unsigned maskFor(Orientation o) { return 1u << unsigned(o); }

// Integer values as the screens store them (black opaque is 2).
enum class StatusBarStyle { Default = 0, LightContent = 1, BlackOpaque = 2 };

}  // namespace ui
