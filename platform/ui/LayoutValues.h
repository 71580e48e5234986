// Reading the values of layout resources: rectangles [x, y, w, h], points [x, y], colours
// ("#RRGGBB", "#RRGGBBAA", [r, g, b] or [r, g, b, a] in 0..1, or a name such as "clear"), fonts
// ({"family": "Helvetica-Bold", "size": 12, "bold": true}), alignments and content modes.
#pragma once

#include "platform/ui/Types.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace ui::layout {

std::optional<Rect> toRect(const nlohmann::json& v);
std::optional<Point> toPoint(const nlohmann::json& v);
std::optional<Size> toSize(const nlohmann::json& v);
std::optional<Color> toColor(const nlohmann::json& v);
std::optional<Font> toFont(const nlohmann::json& v);
std::optional<TextAlignment> toAlignment(const nlohmann::json& v);
std::optional<ContentMode> toContentMode(const nlohmann::json& v);
// A text of a layout: a string-table key, shown as its text (a key the table lacks shows as itself).
std::optional<std::string> toText(const nlohmann::json& v);

}  // namespace ui::layout
