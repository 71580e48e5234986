// TileView: one tile of a multi-tile player. Its picture view shows the tile's video; its tag is
// its tile number (1..N), set in the layout resource.
#pragma once

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <memory>

class TileView : public ui::View {
protected:
    TileView() = default;

public:
    std::string className() const override { return "TileView"; }

    std::shared_ptr<ui::ImageView> playImage() const { return m_playImage; }
    void setPlayImage(std::shared_ptr<ui::ImageView> v) { m_playImage = std::move(v); }

private:
    std::shared_ptr<ui::ImageView> m_playImage;
};
