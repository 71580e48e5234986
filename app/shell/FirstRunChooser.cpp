/*
 * Shows a full-screen first-run chooser: the bundle's display name, a localized prompt, and two
 * buttons (cloud and local) on a gradient. Both buttons share one handler, which posts on_finished
 * to the main run loop so that it runs after the tap has been handled. The handler holds the
 * chooser only weakly, so nothing runs if the chooser is already gone. Which choice was made is
 * not passed on; a host that needs it can reach the buttons through cloudButton() and
 * localButton().
 */
#include "app/shell/FirstRunChooser.h"
#include "platform/ui/Make.h"

#include "base/Common.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Screen.h"

std::shared_ptr<FirstRunChooser> FirstRunChooser::make(std::function<void()> onFinished) {
    // build runs only after ui::make has returned the shared pointer, because it calls
    // shared_from_this.
    auto v = ui::make<FirstRunChooser>();
    v->on_finished = std::move(onFinished);
    v->build(ui::Screen::main().bounds());
    return v;
}

void FirstRunChooser::build(const ui::Rect& b) {
    setFrame(b);
    setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    setGradient(ui::Gradient{ui::Color::fromRGB255(34, 64, 110), ui::Color::fromRGB255(12, 24, 44)});

    // Vertical places are fractions of the screen height. For an 800-point height the title sits
    // at y 176 and the prompt at 226.
    m_title = ui::make<ui::Label>(ui::Rect{0, b.height() * 0.22, b.width(), 40});
    m_title->setText(rt::Bundle::main().displayName());
    m_title->setFont(ui::boldSystemFont(28));
    m_title->setTextColor(ui::Color::white());
    m_title->setTextAlignment(ui::TextAlignment::Center);
    addSubview(m_title);

    m_prompt = ui::make<ui::Label>(ui::Rect{20, b.height() * 0.22 + 50, b.width() - 40, 40});
    m_prompt->setText(Common::LocalizedString("default_choose"));
    m_prompt->setFont(ui::systemFont(15));
    m_prompt->setNumberOfLines(2);
    m_prompt->setTextColor(ui::Color::fromRGB255(200, 214, 235));
    m_prompt->setTextAlignment(ui::TextAlignment::Center);
    addSubview(m_prompt);

    // Each button is inset 40 points on both sides and is 44 high. For an 800-point height the
    // cloud button lands at y 440 and the local button at 500.
    auto makeButton = [&](const char* key, double y, ui::Color color) {
        auto btn = ui::make<ui::Button>(ui::Rect{40, y, b.width() - 80, 44});
        btn->setTitle(Common::LocalizedString(key));
        btn->setTitleFont(ui::boldSystemFont(17));
        btn->setTitleColor(ui::Color::white());
        btn->setBackgroundColor(color);
        btn->setCornerRadius(8);
        addSubview(btn);
        return btn;
    };
    m_cloud = makeButton("cloudView", b.height() * 0.55, ui::Color::fromRGB255(83, 152, 232));
    m_local = makeButton("localView", b.height() * 0.55 + 60, ui::Color::fromRGB255(70, 80, 96));
    // The host takes the chooser away: tell it after the tap has been handled.
    std::weak_ptr<FirstRunChooser> weak = std::static_pointer_cast<FirstRunChooser>(shared_from_this());
    auto finish = [weak](ui::Control&) {
        // Deferring through the run loop lets the host remove the chooser without tearing it down
        // inside its own touch handling.
        rt::RunLoop::main().post([weak] {
            auto self = weak.lock();
            if (self && self->on_finished) self->on_finished();
        });
    };
    m_cloud->addTarget(finish, ui::kTouchUpInside);
    m_local->addTarget(finish, ui::kTouchUpInside);
}
