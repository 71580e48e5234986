/*
 * Shows a dimmed overlay with a bottom panel holding a title and three row buttons: copy the text,
 * save the picture, cancel. show() builds the subviews, stretches the sheet over the host view and
 * places them at once. Each button reaches its action through a weak reference, and every action
 * ends in finish(), which closes the sheet and calls on_finish once. While the picture is being
 * saved, m_saving blocks every action until the album answers.
 */
#include "platform/services/ShareSheet.h"

#include "platform/runtime/StringTable.h"
#include "platform/services/Pasteboard.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/ui/Make.h"

#include <algorithm>

namespace svc {

namespace {

// The text of a string key, or our English text while the table has none.
std::string text(const std::string& key, const char* english) {
    // Uses the table's translation only when the key exists, so a missing key shows the given
    // English text and not the raw key.
    return rt::StringTable::main().contains(key) ? rt::localizedString(key) : english;
}

// The three rows differ only in title and weight (bold for Cancel); a disabled row shows its title
// in light gray.
std::shared_ptr<ui::Button> rowButton(const std::string& title, bool bold) {
    auto b = ui::make<ui::Button>();
    b->setTitle(title);
    b->setTitleColor(ui::Color::fromRGB255(0, 122, 255));
    b->setTitleColor(ui::Color::lightGray(), ui::kStateDisabled);
    b->setTitleFont(bold ? ui::boldSystemFont(18) : ui::systemFont(18));
    b->setBackgroundColor(ui::Color::fromRGB255(250, 250, 250));
    b->setBorderWidth(0.5);
    b->setBorderColor(ui::Color::fromRGB255(200, 200, 200));
    return b;
}

} // namespace

ShareSheet::ShareSheet(ShareContent content) : m_content(std::move(content)) {}

std::shared_ptr<ShareSheet> ShareSheet::show(ui::View& view, ShareContent content, Completion finish) {
    // build() runs before setFrame so the subviews exist when the frame is set; layoutSubviews
    // returns early until m_panel exists.
    auto sheet = ui::make<ShareSheet>(std::move(content));
    sheet->on_finish = std::move(finish);
    sheet->build();
    sheet->setFrame(view.bounds());
    sheet->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view.addSubview(sheet);
    // Called here so the rows are placed as soon as the sheet is added, before any later layout
    // pass.
    sheet->layoutSubviews();
    return sheet;
}

std::string ShareSheet::shareText() const {
    // The text wins when set; with both fields empty the result is "" and the copy row is
    // disabled.
    return m_content.text.empty() ? m_content.defaultContent : m_content.text;
}

void ShareSheet::build() {
    // This translucent background is what dims the host view outside the panel.
    setBackgroundColor(ui::Color::white(0, 0.4));
    m_panel = ui::make<ui::View>();
    m_panel->setBackgroundColor(ui::Color::fromRGB255(235, 235, 240));
    addSubview(m_panel);
    m_title = ui::make<ui::Label>();
    m_title->setText(m_content.title.empty() ? text("share_sheet_title", "Share") : m_content.title);
    m_title->setFont(ui::systemFont(13));
    m_title->setTextColor(ui::Color::darkGray());
    m_title->setTextAlignment(ui::TextAlignment::Center);
    m_title->setBackgroundColor(ui::Color::clear());
    m_panel->addSubview(m_title);

    // The sheet owns the buttons and the buttons own their targets, so a strong capture would keep
    // the sheet alive through that loop.
    std::weak_ptr<View> weak = weak_from_this();
    // Turns a member function into a control handler; the cast is needed because weak_from_this is
    // typed as View, and a sheet already freed is ignored.
    auto action = [weak](void (ShareSheet::*fn)()) {
        return [weak, fn](ui::Control&) {
            if (auto self = std::static_pointer_cast<ShareSheet>(weak.lock()))
                ((*self).*fn)();
        };
    };
    m_copy = rowButton(text("share_copy_text", "Copy Text"), false);
    m_copy->addTarget(action(&ShareSheet::copyText), ui::kTouchUpInside);
    // Enabled only when there is text to copy; the same rule on the picture applies to the save
    // row.
    m_copy->setEnabled(!shareText().empty());
    m_save = rowButton(text("share_save_picture", "Save Picture"), false);
    m_save->addTarget(action(&ShareSheet::savePicture), ui::kTouchUpInside);
    m_save->setEnabled(!m_content.image.empty());
    m_cancel = rowButton(text("share_cancel", "Cancel"), true);
    m_cancel->addTarget(action(&ShareSheet::cancel), ui::kTouchUpInside);
    // Escape acts as the Cancel row.
    m_cancel->setKeyEquivalent(ui::KeyEquivalent::Escape);
    for (auto& b : {m_copy, m_save, m_cancel})
        m_panel->addSubview(b);
}

void ShareSheet::layoutSubviews() {
    if (!m_panel)
        return;
    const ui::Rect b = bounds();
    const double titleH = 36, gap = 8;
    // Title, two action rows, a gap, then Cancel: 36 + 2*48 + 8 + 48 = 188 points.
    const double h = titleH + 2 * kRowHeight + gap + kRowHeight;
    // Pinned to the bottom at full width: in bounds 600 tall the panel starts at y = 412.
    m_panel->setFrame({0, b.height() - h, b.width(), h});
    m_title->setFrame({10, 0, b.width() - 20, titleH});
    m_copy->setFrame({0, titleH, b.width(), kRowHeight});
    m_save->setFrame({0, titleH + kRowHeight, b.width(), kRowHeight});
    m_cancel->setFrame({0, titleH + 2 * kRowHeight + gap, b.width(), kRowHeight});
}

void ShareSheet::copyText() {
    // Ignored after the sheet has closed or while a save is running, so one result only is
    // reported.
    if (m_finished || m_saving)
        return;
    const std::string t = shareText();
    if (t.empty()) {
        // Reached when copyText is called directly, since the disabled button cannot trigger it.
        finish(ShareState::Fail, "nothing to copy");
        return;
    }
    Pasteboard::general().setString(t);
    finish(ShareState::Success, {});
}

void ShareSheet::savePicture() {
    if (m_finished || m_saving)
        return;
    if (m_content.image.empty()) {
        finish(ShareState::Fail, "no picture to save");
        return;
    }
    // Writing a PNG takes a moment: off the main thread, the buttons off meanwhile.
    m_saving = true;
    for (auto& b : {m_copy, m_save, m_cancel})
        b->setEnabled(false);
    // The strong capture keeps the sheet alive until the album calls back, even if nothing else
    // still holds it.
    auto self = std::static_pointer_cast<ShareSheet>(shared_from_this());
    PhotoAlbum::shared().saveImageAsync(m_content.image, [self](const PhotoAlbum::Result& r) {
        self->m_saving = false;
        self->finish(r.ok ? ShareState::Success : ShareState::Fail, r.error);
    });
}

void ShareSheet::cancel() {
    if (m_finished || m_saving)
        return;
    finish(ShareState::Cancel, {});
}

void ShareSheet::finish(ShareState state, const std::string& error) {
    if (m_finished)
        return;
    // Set before anything else, so a call made while the completion runs returns at once.
    m_finished = true;
    // Removing the sheet may drop its last owner; this reference keeps it alive until the
    // completion has returned.
    auto keep = shared_from_this();
    removeFromSuperview();
    // Moved out so on_finish is empty afterwards and cannot run twice.
    if (auto done = std::move(on_finish))
        done(state, error);
}

} // namespace svc
