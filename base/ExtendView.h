// The players' expandable tool menu: a main button that slides a strip of tool buttons open to
// its left (40 points a button) and turns its icon by 45 degrees; a second tap closes it. While
// closed the view has its original frame and alpha 0.5; while open it is wider, extended to the
// left, with alpha 0.8, and the main button stays where it was on the screen. Main thread only.
#pragma once

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <memory>
#include <vector>

class ExtendView : public ui::View {
public:
    static std::shared_ptr<ExtendView> make(const ui::Rect& frame, std::vector<std::shared_ptr<ui::Button>> buttons);
    std::string className() const override { return "ExtendView"; }

    // The main button's action: opens the menu when closed, closes it when open.
    void operatMenuAction();
    bool isOpen() const { return m_mainBtn->isSelected(); }
    ui::Button& mainButton() { return *m_mainBtn; }
    const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return m_btnArray; }

    static constexpr double kSlot = 40;

protected:
    ExtendView(const ui::Rect& frame, std::vector<std::shared_ptr<ui::Button>> buttons);

private:
    void build();

    std::shared_ptr<ui::Button> m_mainBtn;
    std::shared_ptr<ui::ImageView> m_midImageView;
    std::shared_ptr<ui::ImageView> m_leftImageView;
    std::vector<std::shared_ptr<ui::Button>> m_btnArray;
    ui::Rect m_frame;
    ui::Rect m_btnFrame;
};
