/*
 * Builds tiles in code: initWithTarget makes a black tile, attaches a pan recogniser through
 * setTarget and adds a label numbered from one atomic counter shared by every tile in the process.
 */
#include "liveview/TileView.h"

#include "platform/ui/Make.h"

#include <atomic>

namespace {
std::atomic<int> g_labelCount{0};
}

std::shared_ptr<TileView> TileView::initWithTarget(PanAction action) {
    auto t = ui::make<TileView>();
    t->setBackgroundColor(ui::Color::black());
    t->setTarget(std::move(action));
    t->createLabelAndAddToSelf();
    return t;
}

void TileView::setTarget(PanAction action) {
    // Each call adds another recogniser and keeps the earlier ones, so calling it twice fires both
    // actions.
    addGestureRecognizer(ui::make<ui::PanGestureRecognizer>(std::move(action)));
}

std::shared_ptr<ui::Label> TileView::createLabelAndAddToSelf() {
    auto label = ui::make<ui::Label>();
    label->setFrame(ui::Rect(90, 90, 30, 30));
    label->setText(std::to_string(++g_labelCount));
    label->setTextColor(ui::Color::white());
    label->setBackgroundColor(ui::Color::clear());
    addSubview(label);
    return label;
}
