// Text input: a one-line text field (placeholder, secure entry, keyboard kind, return key, border,
// a delegate that may refuse to begin, change, return or end editing) and a multi-line text view.
// A tap focuses the field; typed text arrives while it is the first responder. A number pad takes
// digits only. Main thread only.
//
// A focused field also takes a desktop keyboard's habits: Backspace deletes the last character
// (or the selection), Ctrl+A selects the whole text (typing or pasting then replaces it), Ctrl+C
// and Ctrl+X copy and cut the selection to the general pasteboard (never from secure entry),
// Ctrl+V pastes its first line as far as the keyboard kind, the length limit and the delegate
// accept it. Return asks the delegate, then leaves the key to the window (the screen's default
// action) unless the delegate refused it. Tab reaches every enabled field.
#pragma once

#include "platform/ui/Control.h"

#include <memory>
#include <string>

namespace ui {

class TextField;

enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress, DecimalPad };
enum class ReturnKeyType { Default, Go, Next, Done, Search, Send, Join };
enum class TextBorderStyle { None, Line, Bezel, RoundedRect };

// A range of bytes of the text (UTF-8).
struct TextRange {
    size_t location = 0;
    size_t length = 0;
};

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool shouldChangeCharacters(TextField&, TextRange range, const std::string& replacement) {
        (void)range, (void)replacement;
        return true;
    }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
};

class TextField : public Control {
protected:
    TextField();
    explicit TextField(const Rect& frame);
public:
    std::string className() const override { return "TextField"; }

    const std::string& text() const { return m_text; }
    void setText(const std::string& t);
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(const std::string& p);
    bool isSecureTextEntry() const { return m_secure; }
    void setSecureTextEntry(bool on);
    KeyboardType keyboardType() const { return m_keyboard; }
    void setKeyboardType(KeyboardType k) { m_keyboard = k; }
    ReturnKeyType returnKeyType() const { return m_returnKey; }
    void setReturnKeyType(ReturnKeyType r) { m_returnKey = r; }
    TextBorderStyle borderStyle() const { return m_border; }
    void setBorderStyle(TextBorderStyle s);
    const Font& font() const { return m_font; }
    void setFont(const Font& f);
    Color textColor() const { return m_color; }
    void setTextColor(Color c);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment a);
    bool clearsOnBeginEditing() const { return m_clearsOnBegin; }
    void setClearsOnBeginEditing(bool on) { m_clearsOnBegin = on; }
    // 0: no limit. Longer input is refused.
    size_t maxLength() const { return m_maxLength; }
    void setMaxLength(size_t n) { m_maxLength = n; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> d) { m_delegate = std::move(d); }

    bool isEditing() const { return m_editing; }
    // Focus with the delegate's consent (false when refused or not in a window).
    bool becomeFirstResponder();
    // Gives up the focus unless the delegate refuses.
    bool resignFirstResponder();
    // What is drawn: the text, or one bullet a character for secure entry.
    std::string displayText() const;

    // Whether Ctrl+A selected the whole text (until the next change, tap or loss of focus).
    bool isAllSelected() const { return m_allSelected; }
    void selectAll();

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void returnKeyPressed() override;
    bool keyPressed(Key key, unsigned modifiers) override;
    bool acceptsTabFocus() const override { return isEnabled(); }
    bool focusFromKeyboard() override { return becomeFirstResponder(); }
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

protected:
    void endTracking(const Touch& t) override;

private:
    bool accepts(const std::string& text) const;
    // Replaces `range` of the text as typing would: the keyboard kind, the length limit and the
    // delegate may refuse it. Ends the selection either way.
    bool replaceText(TextRange range, const std::string& text);
    // The range typing replaces: the selection, else the end of the text.
    TextRange editRange() const;
    std::string m_text, m_placeholder;
    bool m_allSelected = false;
    bool m_secure = false;
    KeyboardType m_keyboard = KeyboardType::Default;
    ReturnKeyType m_returnKey = ReturnKeyType::Default;
    TextBorderStyle m_border = TextBorderStyle::None;
    Font m_font = systemFont(17);
    Color m_color = Color::black();
    TextAlignment m_alignment = TextAlignment::Left;
    bool m_clearsOnBegin = false;
    size_t m_maxLength = 0;
    bool m_editing = false;
    bool m_resigning = false;
    std::weak_ptr<TextFieldDelegate> m_delegate;
};

// Several lines of text, editable or not (then it only shows the text).
class TextView : public View {
protected:
    TextView();
    explicit TextView(const Rect& frame);
public:
    std::string className() const override { return "TextView"; }

    const std::string& text() const { return m_text; }
    void setText(const std::string& t);
    bool isEditable() const { return m_editable; }
    void setEditable(bool on) { m_editable = on; }
    const Font& font() const { return m_font; }
    void setFont(const Font& f);
    Color textColor() const { return m_color; }
    void setTextColor(Color c);
    // Told after each change by typing.
    std::function<void(TextView&)> on_change;

    bool canBecomeFirstResponder() const override { return m_editable; }
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void returnKeyPressed() override { insertText("\n"); }
    bool keyPressed(Key key, unsigned modifiers) override;
    bool acceptsTabFocus() const override { return m_editable; }
    void touchesEnded(const std::vector<Touch*>& touches) override;
    void draw(gfx::Canvas& canvas, const Rect& bounds) override;
    bool applyLayoutProperty(const std::string& key, const nlohmann::json& value) override;

private:
    std::string m_text;
    bool m_editable = true;
    Font m_font = systemFont(14);
    Color m_color = Color::black();
};

// The byte length of the last UTF-8 character of `s` (0 for an empty text).
size_t lastCharacterLength(const std::string& s);
// The number of characters (code points) of a UTF-8 text.
size_t characterCount(const std::string& s);

}  // namespace ui
