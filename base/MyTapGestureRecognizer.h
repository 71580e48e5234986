// A tap recogniser that carries the table position of the thing tapped (the event centre's
// picture cells read it in their action).
#pragma once

#include "platform/ui/Gesture.h"
#include "platform/ui/kit/TableView.h"

#include <optional>

class MyTapGestureRecognizer : public ui::TapGestureRecognizer {
public:
    using ui::TapGestureRecognizer::TapGestureRecognizer;

    const std::optional<ui::IndexPath>& indexPath() const { return m_indexPath; }
    void setIndexPath(std::optional<ui::IndexPath> ip) { m_indexPath = ip; }

private:
    std::optional<ui::IndexPath> m_indexPath;
};
