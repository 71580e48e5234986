// TileView: one tile of a multi-tile player. Its picture view shows the tile's video; its tag is
// its tile number (1..N), set in the layout resource. The players take their tiles from the layout
// resource; a tile can also be made in code with a pan handler and a numbered label.
#pragma once

#include "platform/ui/Gesture.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

class TileView : public ui::View {
protected:
    TileView() = default;

public:
    using PanAction = std::function<void(ui::GestureRecognizer&)>;
    std::string className() const override { return "TileView"; }

    // A black tile that calls `action` for pans over it, with a numbered label.
    static std::shared_ptr<TileView> initWithTarget(PanAction action);
    // Adds one more pan recogniser calling `action`.
    void setTarget(PanAction action);
    // Adds a white label at (90, 90, 30, 30) showing the next number of a process-wide count
    // (the first label made reads "1").
    std::shared_ptr<ui::Label> createLabelAndAddToSelf();

    std::shared_ptr<ui::ImageView> playImage() const { return m_playImage; }
    void setPlayImage(std::shared_ptr<ui::ImageView> v) { m_playImage = std::move(v); }

private:
    std::shared_ptr<ui::ImageView> m_playImage;
};
