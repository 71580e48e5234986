/*
 * Builds the placeholder screen. Once its view loads, the screen lays one grey, centred label with
 * the localized tab title across the view.
 */
#include "base/PlaceholderScreen.h"
#include "platform/ui/Make.h"

#include "base/Common.h"

std::shared_ptr<PlaceholderScreen> PlaceholderScreen::make(const std::string& titleKey) {
    return ui::make<PlaceholderScreen>(titleKey);
}

void PlaceholderScreen::viewDidLoad() {
    auto v = view();
    v->setBackgroundColor(ui::Color::fromRGB255(242, 242, 242));
    ui::Rect b = v->bounds();
    // The label is 30 high with its top 40 above the middle: on a 480-high view it spans 200 to
    // 230. The mask keeps it full width and vertically placed on resize.
    m_label = ui::make<ui::Label>(ui::Rect{0, b.height() / 2 - 40, b.width(), 30});
    m_label->setText(Common::LocalizedString(m_titleKey));
    m_label->setTextAlignment(ui::TextAlignment::Center);
    m_label->setFont(ui::boldSystemFont(17));
    m_label->setTextColor(ui::Color::fromRGB255(150, 150, 150));
    m_label->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin | ui::kFlexibleBottomMargin);
    v->addSubview(m_label);
}
