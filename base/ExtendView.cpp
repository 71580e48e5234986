/*
 * Builds and animates an expandable menu view. make creates the view and then calls build, which
 * adds two hidden zero-width background images and a full-size main button whose tap calls
 * operatMenuAction. Each tap opens or closes the menu, chosen by the main button's selected state,
 * which is flipped at the end of the call after the animations are started. Opening saves the
 * frame and the button frame in m_frame and m_btnFrame, and closing restores them, so the two must
 * alternate.
 */
#include "base/ExtendView.h"
#include "platform/ui/Make.h"

#include "platform/ui/Animation.h"

#include <cmath>

// build runs only after ui::make, so weak_from_this inside it has an owner; inside the constructor
// it would return an empty pointer.
std::shared_ptr<ExtendView> ExtendView::make(const ui::Rect& frame, std::vector<std::shared_ptr<ui::Button>> buttons) {
    auto v = ui::make<ExtendView>(frame, std::move(buttons));
    v->build();
    return v;
}

ExtendView::ExtendView(const ui::Rect& frame, std::vector<std::shared_ptr<ui::Button>> buttons)
    : ui::View(frame), m_btnArray(std::move(buttons)), m_frame(frame) {}

void ExtendView::build() {
    setAlpha(0.5);
    const double w = frame().width(), h = frame().height();
    m_midImageView = ui::make<ui::ImageView>(ui::Image::named("extend_bg_middle.png"));
    m_midImageView->setFrame({0, 0, 0, h});
    m_midImageView->setHidden(true);
    addSubview(m_midImageView);
    m_leftImageView = ui::make<ui::ImageView>(ui::Image::named("extend_bg_left.png"));
    m_leftImageView->setFrame({-0.0, 0, 0, h});
    m_leftImageView->setHidden(true);
    addSubview(m_leftImageView);
    m_mainBtn = ui::make<ui::Button>(ui::Rect{0, 0, w, h});
    m_mainBtn->setImage(ui::Image::named("extend_icon.png"));
    m_mainBtn->setAdjustsImageWhenHighlighted(false);
    // The view owns the button through m_mainBtn, so the button's action holds only a weak pointer
    // and does not keep the view alive.
    std::weak_ptr<ui::View> weak = weak_from_this();
    m_mainBtn->addTarget(
        [weak](ui::Control&) {
            if (auto self = std::static_pointer_cast<ExtendView>(weak.lock())) self->operatMenuAction();
        },
        ui::kTouchUpInside);
    addSubview(m_mainBtn);
}

void ExtendView::operatMenuAction() {
    const double n = double(m_btnArray.size());
    // The animation blocks hold this shared pointer, so the view stays alive until they have run.
    auto self = std::static_pointer_cast<ExtendView>(shared_from_this());
    ui::AnimationOptions easeOut;
    easeOut.curve = ui::AnimationCurve::EaseOut;
    ui::AnimationOptions interactive;
    interactive.allowUserInteraction = true;

    if (!m_mainBtn->isSelected()) {
        setAlpha(0.8);
        ui::Animation::animate(0.3, 0, easeOut, [self, n] {
            self->m_frame = self->frame();
            const ui::Rect f = self->m_frame;
            // Example: a 40-wide frame at x=300 with 3 buttons becomes x=180, width 160, and the
            // main button moves from x=0 to x=120, so it keeps its place on the screen.
            self->setFrame({f.x() - kSlot * n, f.y(), f.width() + kSlot * n, f.height()});
            self->m_btnFrame = self->m_mainBtn->frame();
            ui::Rect b = self->m_btnFrame;
            self->m_mainBtn->setFrame({b.x() + kSlot * n, b.y(), b.width(), b.height()});
            const double boundsW = self->bounds().width();
            // In that example the middle image spans 0 to 140, and the left cap sits at -20 with
            // width 20, outside the left edge of the bounds.
            self->m_midImageView->setFrame({0, 0, boundsW - f.width() / 2, f.height()});
            self->m_midImageView->setHidden(false);
            self->m_leftImageView->setFrame({-f.width() / 2, 0, f.width() / 2, f.height()});
            self->m_leftImageView->setHidden(false);
        }, [self](bool finished) {
            // A tap that closed the menu while it was opening cut this animation short: the
            // tool buttons stay away.
            if (!finished || !self->isOpen()) return;
            const double H = self->bounds().height();
            for (size_t i = 0; i < self->m_btnArray.size(); ++i) {
                auto& btn = self->m_btnArray[i];
                ui::Rect bf = btn->frame();
                // Button i is centred in slot i: a 30-wide button at i=1 gets x = 40 + 5 = 45.
                btn->setFrame({kSlot * double(i) + (kSlot - bf.width()) / 2, (H - bf.height()) / 2, bf.width(), bf.height()});
                self->addSubview(btn);
            }
            // The tool buttons are added after the main button, so the main button is raised to
            // stay on top.
            self->bringSubviewToFront(self->m_mainBtn.get());
        });
        ui::Animation::animate(0.2, 0, interactive, [self] { self->m_mainBtn->setTransform(ui::Affine::rotation(M_PI / 4)); });
    } else {
        // On closing, the tool buttons leave at once, before the shrink; on opening, they appear
        // only after the grow animation finishes.
        for (auto& btn : m_btnArray) btn->removeFromSuperview();
        ui::Animation::animate(0.2, 0, interactive, [self] { self->m_mainBtn->setTransform(ui::Affine::identity()); });
        ui::Animation::animate(0.3, 0, easeOut, [self] {
            self->setFrame(self->m_frame);
            self->m_mainBtn->setFrame(self->m_btnFrame);
            const double H = self->bounds().height();
            self->m_midImageView->setFrame({0, 0, 0, H});
            self->m_midImageView->setHidden(true);
            self->m_leftImageView->setFrame({0, 0, 0, H});
            self->m_leftImageView->setHidden(true);
        }, [self](bool finished) {
            // Alpha drops back to 0.5 only if no tap reopened the menu during the animation.
            if (finished && !self->isOpen()) self->setAlpha(0.5);
        });
    }
    // The toggle comes after the animations start, so their completions see the new state through
    // isOpen.
    m_mainBtn->setSelected(!m_mainBtn->isSelected());
}
