/*
 * Implements the one-line TextField and the multi-line TextView, plus two UTF-8 helpers that both
 * use to count and delete whole characters. In the field, typing, Backspace, paste and cut all go
 * through replaceText, which checks the keyboard kind, the length limit and the delegate before
 * changing m_text and sending kEditingChanged. Focus changes go through becomeFirstResponder and
 * resignFirstResponder. The didBecome/didResign hooks then set m_editing, which every editing path
 * checks first. The whole-text selection in m_allSelected ends on any edit, tap, arrow key or loss
 * of focus. TextView only appends and removes at the end of its text and reports each change
 * through on_change.
 */
#include "platform/ui/kit/TextField.h"

#include "platform/render/Canvas.h"
#include "platform/render/Fonts.h"
#include "platform/ui/LayoutValues.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace ui {

// Walks back over continuation bytes (10xxxxxx) to the lead byte. For example "aé" is 61 C3 A9: A9
// is a continuation, so i drops to 1 and n becomes 2; C3 is not, so the result is 2.
size_t lastCharacterLength(const std::string& s) {
    if (s.empty()) return 0;
    size_t i = s.size() - 1;
    size_t n = 1;
    // n < 4 caps the walk at the longest UTF-8 sequence, so a run of stray continuation bytes
    // still removes at most four bytes.
    while (i > 0 && n < 4 && (uint8_t(s[i]) & 0xC0) == 0x80) {
        --i;
        ++n;
    }
    return n;
}

// Counts every byte that is not a continuation byte, so "héllo" (6 bytes) gives 5.
size_t characterCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TextField::TextField() : TextField(Rect{0, 0, 200, 31}) {}

TextField::TextField(const Rect& frame) : Control(frame) {}

void TextField::setText(const std::string& t) {
    m_text = t;
    m_allSelected = false;
    setNeedsDisplay();
}

void TextField::setPlaceholder(const std::string& p) {
    m_placeholder = p;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool on) {
    m_secure = on;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle s) {
    m_border = s;
    setNeedsDisplay();
}

void TextField::setFont(const Font& f) {
    m_font = f;
    setNeedsDisplay();
}

void TextField::setTextColor(Color c) {
    m_color = c;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment a) {
    m_alignment = a;
    setNeedsDisplay();
}

// Writes one copy of the mask sequence per code point, so the drawn string's byte length differs
// from m_text's.
std::string TextField::displayText() const {
    if (!m_secure) return m_text;
    std::string out;
    for (size_t i = 0, n = characterCount(m_text); i < n; ++i) out += "\xE2\x80\xA2";
    return out;
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!window() || !canBecomeFirstResponder()) return false;
    // The delegate is asked before the focused field is made to resign, so a refusal here leaves
    // the current focus untouched.
    if (auto d = m_delegate.lock(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    // A field that may not end its editing keeps the focus.
    if (auto* current = dynamic_cast<TextField*>(window()->firstResponder()); current && current != this)
        if (!current->resignFirstResponder()) return false;
    return View::becomeFirstResponder();
}

bool TextField::resignFirstResponder() {
    // Resigning when not focused succeeds trivially; only a focused field consults the delegate.
    if (!isFirstResponder()) return true;
    if (auto d = m_delegate.lock(); d && !d->textFieldShouldEndEditing(*this)) return false;
    m_resigning = true;
    View::resignFirstResponder();
    m_resigning = false;
    return true;
}

void TextField::didBecomeFirstResponder() {
    m_editing = true;
    // Clearing happens here, after focus is granted, so a refused becomeFirstResponder keeps the
    // text.
    if (m_clearsOnBegin) m_text.clear();
    setNeedsDisplay();
    // A strong reference keeps the field alive if the delegate or an action target drops the last
    // other owner while they run.
    auto keep = shared_from_this();
    if (auto d = m_delegate.lock()) d->textFieldDidBeginEditing(*this);
    sendActions(kEditingDidBegin);
}

void TextField::didResignFirstResponder() {
    m_editing = false;
    m_allSelected = false;
    setNeedsDisplay();
    auto keep = shared_from_this();
    if (auto d = m_delegate.lock()) d->textFieldDidEndEditing(*this);
    sendActions(kEditingDidEnd);
}

// Checks the whole inserted string, so a paste containing one disallowed byte is refused entirely.
// Other keyboard kinds accept anything.
bool TextField::accepts(const std::string& text) const {
    switch (m_keyboard) {
        case KeyboardType::NumberPad:
            for (unsigned char c : text)
                if (!std::isdigit(c)) return false;
            return true;
        case KeyboardType::DecimalPad:
            for (unsigned char c : text)
                if (!std::isdigit(c) && c != '.') return false;
            return true;
        case KeyboardType::PhonePad:
            for (unsigned char c : text)
                if (!std::isdigit(c) && !std::strchr("+*#()- ", c)) return false;
            return true;
        default:
            return true;
    }
}

// With no selection typing appends: a zero-length range at the end, e.g. {5, 0} for a 5-byte text.
TextRange TextField::editRange() const {
    return m_allSelected ? TextRange{0, m_text.size()} : TextRange{m_text.size(), 0};
}

bool TextField::replaceText(TextRange range, const std::string& text) {
    m_allSelected = false;
    setNeedsDisplay();
    // The selection was already cleared above, so even a refused or non-editing call ends it.
    if (!m_editing || !accepts(text)) return false;
    // Clamps out-of-range requests instead of failing: on a 6-byte text, {10, 5} becomes {6, 0}.
    range.location = std::min(range.location, m_text.size());
    range.length = std::min(range.length, m_text.size() - range.location);
    // An empty replacement of an empty range would change nothing, so it sends no event.
    if (text.empty() && range.length == 0) return false;
    if (m_maxLength) {
        // The limit counts characters, not bytes. For example, with "abcd" all selected, limit 5
        // and "xyz" typed: kept = 4 - 4 = 0, and 0 + 3 ≤ 5, so it passes.
        size_t kept = characterCount(m_text) - characterCount(m_text.substr(range.location, range.length));
        if (kept + characterCount(text) > m_maxLength) return false;
    }
    // Kept alive across the delegate call and the kEditingChanged actions, which may release the
    // field.
    auto keep = shared_from_this();
    if (auto d = m_delegate.lock(); d && !d->shouldChangeCharacters(*this, range, text)) return false;
    m_text.replace(range.location, range.length, text);
    setNeedsDisplay();
    sendActions(kEditingChanged);
    return true;
}

// Empty input is dropped here, before replaceText, so it neither ends the selection nor redraws.
void TextField::insertText(const std::string& text) {
    if (!m_editing || text.empty()) return;
    replaceText(editRange(), text);
}

void TextField::deleteBackward() {
    if (!m_editing || m_text.empty()) return;
    // With a selection, Backspace removes the whole text rather than one character.
    if (m_allSelected) {
        replaceText({0, m_text.size()}, "");
        return;
    }
    // Removes one whole UTF-8 character, never a partial byte sequence.
    size_t n = lastCharacterLength(m_text);
    replaceText({m_text.size() - n, n}, "");
}

void TextField::selectAll() {
    if (!m_editing || m_text.empty()) return;
    m_allSelected = true;
    setNeedsDisplay();
}

bool TextField::keyPressed(Key key, unsigned modifiers) {
    const bool ctrl = (modifiers & kModCtrl) != 0;
    switch (key) {
    case Key::Backspace: deleteBackward(); return true;
    case Key::Return: {
        // The field's own return first; the window then presses the default action, unless the
        // delegate kept the key (it handled it, or it must not leave the field).
        auto keep = shared_from_this();
        if (auto d = m_delegate.lock(); d && !d->textFieldShouldReturn(*this)) return true;
        sendActions(kEditingDidEndOnExit);
        return false;
    }
    case Key::A:
        if (!ctrl) return false;
        selectAll();
        return true;
    case Key::C:
    case Key::X:
        if (!ctrl) return false;
        // Copy and cut act only on a whole-text selection. Without one, or under secure entry, the
        // key is still consumed, so nothing else handles Ctrl+C or Ctrl+X.
        if (m_allSelected && !m_secure) {
            Pasteboard::general().setString(m_text);
            if (key == Key::X) replaceText({0, m_text.size()}, "");
        }
        return true;
    case Key::V: {
        if (!ctrl) return false;
        // An empty or non-string pasteboard yields an empty string, which the check below turns
        // into a no-op.
        std::string text = Pasteboard::general().string().value_or("");
        // One line: a field has no other.
        text = text.substr(0, text.find_first_of("\r\n"));
        if (!text.empty()) replaceText(editRange(), text);
        return true;
    }
    case Key::Left:
    case Key::Right:
    case Key::Home:
    case Key::End:
        // The caret stays at the end; moving it ends a selection.
        if (m_allSelected) {
            m_allSelected = false;
            setNeedsDisplay();
        }
        return true;
    default: return false;
    }
}

// Same delegate check and action as the Return branch of keyPressed, without reporting whether the
// key was kept.
void TextField::returnKeyPressed() {
    auto keep = shared_from_this();
    auto d = m_delegate.lock();
    if (d && !d->textFieldShouldReturn(*this)) return;
    sendActions(kEditingDidEndOnExit);
}

void TextField::endTracking(const Touch& t) {
    Control::endTracking(t);
    if (m_allSelected) {
        m_allSelected = false;
        setNeedsDisplay();
    }
    // Focus is taken only when the touch is released inside the field; a drag that ends outside
    // just ends the selection.
    if (bounds().contains(t.locationIn(this))) becomeFirstResponder();
}

namespace {

// The longest end of `text` (whole UTF-8 characters) no wider than `width` points.
std::string endThatFits(const std::string& text, const Font& font, double width) {
    // Fast path: a text that already fits is returned whole, without the binary search.
    if (gfx::Fonts::measure(text, font).width <= width) return text;
    std::vector<size_t> starts;
    // Start offsets begin at 1, so the full text (offset 0) is never a candidate; it was already
    // rejected above.
    for (size_t i = 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // The first start whose end fits (ends only get narrower further on).
    size_t lo = 0, hi = starts.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (gfx::Fonts::measure(text.substr(starts[mid]), font).width <= width) hi = mid;
        else lo = mid + 1;
    }
    // When even the last character alone is too wide, nothing is shown.
    return lo < starts.size() ? text.substr(starts[lo]) : std::string();
}

} // namespace

void TextField::draw(gfx::Canvas& canvas, const Rect& b) {
    switch (m_border) {
        case TextBorderStyle::None: break;
        case TextBorderStyle::Line: canvas.strokeRect(b, Color::black(), 1); break;
        case TextBorderStyle::Bezel: canvas.strokeRect(b, Color::gray(), 1.5); break;
        case TextBorderStyle::RoundedRect:
            canvas.fillRoundedRect(b, 5, Color::white());
            canvas.strokeRoundedRect(b, 5, Color::fromRGB255(204, 204, 204), 1);
            break;
    }
    // Bordered styles keep the text 7 points from each edge; borderless text touches the edges.
    double inset = m_border == TextBorderStyle::None ? 0 : 7;
    std::string shown = displayText();
    bool placeholder = shown.empty();
    if (placeholder) shown = m_placeholder;
    // Clamped at zero so a field narrower than its insets measures against 0, not a negative
    // width.
    double width = std::max(0.0, b.width() - 2 * inset);
    // While typing, the caret sits at the end: a text too long for the field shows its end, as a
    // desktop text field scrolls to its caret; otherwise it shows its start, cut with "...".
    if (m_editing && !placeholder && !m_allSelected) shown = endThatFits(shown, m_font, width - 3);
    else shown = gfx::Fonts::truncateTail(shown, m_font, width);
    Size s = gfx::Fonts::measure(shown, m_font);
    double x = inset;
    // Centering uses the full bounds and ignores the inset; right alignment keeps the inset on the
    // right.
    if (m_alignment == TextAlignment::Center) x = (b.width() - s.width) / 2;
    else if (m_alignment == TextAlignment::Right) x = b.width() - inset - s.width;
    // Centers one line vertically: a 31-point field with a 21-point line height gives y = 5.
    double y = (b.height() - gfx::Fonts::lineHeight(m_font)) / 2;
    if (m_allSelected && !placeholder)
        canvas.fillRect({x, y, s.width, gfx::Fonts::lineHeight(m_font)}, Color::fromRGB255(179, 215, 255));
    canvas.drawText(shown, m_font, placeholder ? Color::fromRGB255(199, 199, 205) : m_color, {x, y});
    if (m_editing && !m_allSelected) {
        // The caret goes 1 point after the text, or at the text's start when showing the
        // placeholder. Its 2-point width plus that gap explains the width - 3 passed to
        // endThatFits.
        double cx = placeholder ? x : x + s.width + 1;
        canvas.fillRect({cx, y + 1, 2, gfx::Fonts::lineHeight(m_font) - 2}, Color::fromRGB255(0, 122, 255));
    }
}

// Each key is handled only when the value has the expected JSON type; otherwise it falls through
// to Control, which decides whether the property is known.
bool TextField::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "text" && value.is_string()) { setText(value.get<std::string>()); return true; }
    if (key == "placeholder" && value.is_string()) { setPlaceholder(*layout::toText(value)); return true; }
    if (key == "secureTextEntry" && value.is_boolean()) { setSecureTextEntry(value.get<bool>()); return true; }
    if (key == "font") {
        if (auto f = layout::toFont(value)) { setFont(*f); return true; }
        return false;
    }
    if (key == "textColor") {
        if (auto c = layout::toColor(value)) { setTextColor(*c); return true; }
        return false;
    }
    if (key == "textAlignment") {
        if (auto a = layout::toAlignment(value)) { setTextAlignment(*a); return true; }
        return false;
    }
    if (key == "keyboardType" && value.is_string()) {
        auto s = value.get<std::string>();
        // Any unrecognized keyboard name selects Default and still counts as applied.
        if (s == "numberPad") setKeyboardType(KeyboardType::NumberPad);
        else if (s == "decimalPad") setKeyboardType(KeyboardType::DecimalPad);
        else if (s == "phonePad") setKeyboardType(KeyboardType::PhonePad);
        else if (s == "emailAddress") setKeyboardType(KeyboardType::EmailAddress);
        else if (s == "URL") setKeyboardType(KeyboardType::URL);
        else if (s == "asciiCapable") setKeyboardType(KeyboardType::ASCIICapable);
        else setKeyboardType(KeyboardType::Default);
        return true;
    }
    if (key == "borderStyle" && value.is_string()) {
        auto s = value.get<std::string>();
        // Likewise, any unknown border name selects None rather than being rejected.
        if (s == "roundedRect") setBorderStyle(TextBorderStyle::RoundedRect);
        else if (s == "line") setBorderStyle(TextBorderStyle::Line);
        else if (s == "bezel") setBorderStyle(TextBorderStyle::Bezel);
        else setBorderStyle(TextBorderStyle::None);
        return true;
    }
    return Control::applyLayoutProperty(key, value);
}

// ---- TextView ----

TextView::TextView() : TextView(Rect{0, 0, 200, 100}) {}

// Clipping keeps wrapped lines that run past the bottom from drawing outside the view.
TextView::TextView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::white());
    setClipsToBounds(true);
}

void TextView::setText(const std::string& t) {
    m_text = t;
    setNeedsDisplay();
}

void TextView::setFont(const Font& f) {
    m_font = f;
    setNeedsDisplay();
}

void TextView::setTextColor(Color c) {
    m_color = c;
    setNeedsDisplay();
}

// Text is only ever appended at the end; there is no caret or selection in this view.
void TextView::insertText(const std::string& text) {
    if (!m_editable || text.empty()) return;
    m_text += text;
    setNeedsDisplay();
    if (on_change) on_change(*this);
}

void TextView::deleteBackward() {
    if (!m_editable || m_text.empty()) return;
    // Erases the final UTF-8 character's bytes, so a multi-byte character is removed in one press.
    m_text.erase(m_text.size() - lastCharacterLength(m_text));
    setNeedsDisplay();
    if (on_change) on_change(*this);
}

bool TextView::keyPressed(Key key, unsigned modifiers) {
    if (key == Key::Return) {
        returnKeyPressed();
        return true;
    }
    return View::keyPressed(key, modifiers);
}

void TextView::touchesEnded(const std::vector<Touch*>& touches) {
    (void)touches;
    if (m_editable) becomeFirstResponder();
}

void TextView::draw(gfx::Canvas& canvas, const Rect& b) {
    double lh = gfx::Fonts::lineHeight(m_font);
    // Wraps within the width minus a 5-point margin on each side, at least 1 point wide.
    auto lines = gfx::Fonts::wrap(m_text, m_font, std::max(1.0, b.width() - 10), 0);
    double y = 5;
    for (auto& l : lines) {
        // Stops once a line would start below the bounds. The line that starts just inside may
        // still overflow and is clipped.
        if (y > b.height()) break;
        canvas.drawText(l, m_font, m_color, {5, y});
        y += lh;
    }
}

bool TextView::applyLayoutProperty(const std::string& key, const nlohmann::json& value) {
    if (key == "text" && value.is_string()) { setText(value.get<std::string>()); return true; }
    if (key == "editable" && value.is_boolean()) { setEditable(value.get<bool>()); return true; }
    if (key == "font") {
        if (auto f = layout::toFont(value)) { setFont(*f); return true; }
        return false;
    }
    if (key == "textColor") {
        if (auto c = layout::toColor(value)) { setTextColor(*c); return true; }
        return false;
    }
    return View::applyLayoutProperty(key, value);
}

}  // namespace ui
