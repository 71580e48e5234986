// A desktop keyboard on the toolkit: Tab between text fields, Return and Escape pressing the
// marked controls (bars after the content, nothing under an alert or a presented screen), the
// text fields' editing shortcuts through the pasteboard, and alerts' keys.
#include "platform/ui/Layout.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/kit/NavigationController.h"
#include "platform/ui/kit/TextField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;

namespace {

struct Form : ::testing::Test {
    TestDriver driver;
    // The root starts 20 points below the window's top, so every field and button frame below is
    // relative to a view offset from the window.
    std::shared_ptr<View> root = ui::make<View>(Rect{0, 20, 320, 548});
    std::vector<std::string> pressed;

    void SetUp() override {
        driver.window().addSubview(root);
        // The general pasteboard is shared by every test, so it is cleared here; otherwise a copy
        // made in one test would reach another test's paste checks.
        Pasteboard::general().clear();
    }
    // Adds a text field under the root. The accessibility label is what the Tab test prints when a
    // focus check fails.
    std::shared_ptr<TextField> field(Rect frame, const std::string& name) {
        auto f = ui::make<TextField>(frame);
        f->setAccessibilityLabel(name);
        root->addSubview(f);
        return f;
    }
    // Adds a button marked with a key equivalent, under the given parent or else under the root;
    // tests use the parent to put buttons in bars and covering views. The handler captures `this`,
    // so the fixture must outlive the button.
    std::shared_ptr<Button> button(Rect frame, const std::string& name, KeyEquivalent key, View* parent = nullptr) {
        auto b = ui::make<Button>(frame);
        b->setTitle(name);
        b->setKeyEquivalent(key);
        // A key reaches a button only if it fires kTouchUpInside, and that is the event that
        // appends the name to `pressed`.
        b->addTarget([this, name](Control&) { pressed.push_back(name); }, kTouchUpInside);
        (parent ? *parent : *root).addSubview(b);
        return b;
    }
    // The window's first responder, or null when nothing has focus.
    View* focused() { return driver.window().firstResponder(); }
};

// Delegate that counts the Return questions it gets and lets a test decide whether a field keeps
// Return and whether it may start editing.
struct ReturnLog : TextFieldDelegate {
    bool mayReturn = true;
    bool mayBegin = true;
    int returns = 0;
    // Counts every call, whatever the answer, so a test can tell the field was asked even when no
    // screen action ran.
    bool textFieldShouldReturn(TextField&) override {
        ++returns;
        return mayReturn;
    }
    // Answering false makes the field refuse focus; the Tab test relies on this to show that
    // refusing fields are skipped.
    bool textFieldShouldBeginEditing(TextField&) override { return mayBegin; }
};

}  // namespace

TEST_F(Form, TabMovesThroughTheFieldsInReadingOrderAndSkipsWhatCannotTakeTheFocus) {
    // Added out of order: Tab follows the screen, not the tree.
    auto password = field({20, 100, 280, 31}, "password");
    auto user = field({20, 50, 280, 31}, "user");
    auto port = field({170, 150, 130, 31}, "port");
    auto host = field({20, 150, 130, 31}, "host");
    // The hidden, disabled and refusing fields lie below the four usable ones and must never be
    // reached by Tab.
    auto hidden = field({20, 200, 280, 31}, "hidden");
    hidden->setHidden(true);
    auto disabled = field({20, 250, 280, 31}, "disabled");
    disabled->setEnabled(false);
    auto refusing = field({20, 300, 280, 31}, "refusing");
    auto rules = std::make_shared<ReturnLog>();
    rules->mayBegin = false;
    refusing->setDelegate(rules);

    // Reading order runs top to bottom, then left to right within a row, so host (x 20) comes
    // before port (x 170) at y 150. The fifth Tab wraps from port back to user because the fields
    // at y 200, 250 and 300 are all skipped.
    std::vector<View*> expected{user.get(), password.get(), host.get(), port.get(), user.get()};
    for (View* v : expected) {
        // pressKey returns whether some responder used the key.
        EXPECT_TRUE(driver.pressKey(Key::Tab));
        EXPECT_EQ(focused(), v) << (focused() ? focused()->accessibilityLabel() : "none");
    }
    // Shift+Tab goes backwards: from user it wraps to the last field that can take focus, port,
    // then moves to host.
    EXPECT_TRUE(driver.pressKey(Key::Tab, kModShift));
    EXPECT_EQ(focused(), port.get());
    EXPECT_TRUE(driver.pressKey(Key::Tab, kModShift));
    EXPECT_EQ(focused(), host.get());
    // Typing goes to the field Tab reached.
    driver.typeText("cam.local");
    EXPECT_EQ(host->text(), "cam.local");
}

TEST_F(Form, ReturnAsksTheFieldThenPressesTheDefaultActionAndEscapeTheWayBack) {
    auto user = field({20, 50, 280, 31}, "user");
    auto rules = std::make_shared<ReturnLog>();
    user->setDelegate(rules);
    button({20, 100, 130, 44}, "Login", KeyEquivalent::Return);
    button({170, 100, 130, 44}, "Back", KeyEquivalent::Escape);
    auto disabled = button({20, 150, 130, 44}, "Disabled", KeyEquivalent::Escape);
    disabled->setEnabled(false);

    // With the field focused, Return goes first to its delegate; the Return-marked button is
    // pressed only when the delegate answers true.
    user->becomeFirstResponder();
    EXPECT_TRUE(driver.pressKey(Key::Return));
    EXPECT_EQ(rules->returns, 1);
    EXPECT_EQ(pressed, std::vector<std::string>{"Login"});
    // A field whose delegate keeps Return (a passcode checking itself) keeps it from the screen.
    rules->mayReturn = false;
    // Return still counts as used although nothing was pressed, because the delegate kept it.
    EXPECT_TRUE(driver.pressKey(Key::Return));
    EXPECT_EQ(rules->returns, 2);
    EXPECT_EQ(pressed.size(), 1u);
    // Escape presses the enabled Back button; the disabled button that shares the key is passed
    // over.
    EXPECT_TRUE(driver.pressKey(Key::Escape));
    EXPECT_EQ(pressed, (std::vector<std::string>{"Login", "Back"}));
    // Keys nobody answers are not used.
    user->resignFirstResponder();
    // With no focus and no control marked for PageDown, nothing uses the key.
    EXPECT_FALSE(driver.pressKey(Key::PageDown));
}

TEST_F(Form, ContentComesBeforeBarsAndCoveringViewsHideWhatIsUnder) {
    auto bar = ui::make<NavigationBar>();
    bar->setFrame({0, 20, 320, 44});
    // The bar is added to the window, not to the root, so it lies above the root's content in
    // z-order.
    driver.window().addSubview(bar);
    button({5, 7, 48, 30}, "Back", KeyEquivalent::Escape, bar.get());
    // An open picker's Cancel, below the bar in z-order, wins over the bar's back button.
    auto picker = ui::make<View>(Rect{0, 300, 320, 260});
    root->addSubview(picker);
    button({10, 0, 42, 42}, "Cancel", KeyEquivalent::Escape, picker.get());
    // Cancel and Back both answer Escape; the content's Cancel is chosen first.
    driver.pressKey(Key::Escape);
    EXPECT_EQ(pressed, std::vector<std::string>{"Cancel"});
    // Once the picker is hidden its Cancel stops answering, and Escape falls through to the bar.
    picker->setHidden(true);
    driver.pressKey(Key::Escape);
    EXPECT_EQ(pressed, (std::vector<std::string>{"Cancel", "Back"}));

    // A view over the whole window (a presented screen) takes the keys: nothing under it answers.
    auto cover = ui::make<View>(driver.window().bounds());
    driver.window().addSubview(cover);
    pressed.clear();
    EXPECT_FALSE(driver.pressKey(Key::Escape));
    // A field added under the cover cannot be reached by Tab either.
    field({20, 50, 280, 31}, "under");
    EXPECT_FALSE(driver.pressKey(Key::Tab));
    EXPECT_TRUE(pressed.empty());
}

TEST_F(Form, AlertsAnswerReturnAndEscape) {
    // A Return button on the screen under every alert; `pressed` staying empty shows that the
    // alert kept the key.
    button({20, 100, 130, 44}, "Screen", KeyEquivalent::Return);
    struct Case {
        std::optional<std::string> cancel;
        std::vector<std::string> others;
        Key key;
        int expectedIndex;  // -1: the alert stays
    };
    // With a cancel button, Escape picks index 0 (the cancel) and Return picks the single other
    // button. A lone button answers both keys. With two other buttons Return picks nothing, while
    // Escape still cancels.
    for (const Case& c : std::vector<Case>{
             {"Cancel", {"Delete"}, Key::Return, 1},
             {"Cancel", {"Delete"}, Key::Escape, 0},
             {std::nullopt, {"OK"}, Key::Return, 0},
             {std::nullopt, {"OK"}, Key::Escape, 0},
             {"Cancel", {"One", "Two"}, Key::Return, -1},
             {"Cancel", {"One", "Two"}, Key::Escape, 0},
         }) {
        auto alert = AlertView::make("Title", "Message", c.cancel, c.others);
        int index = -1;
        alert->on_button = [&](AlertView&, int i) { index = i; };
        alert->show();
        // Showing and dismissing go through the run loop, so it is drained before the key and
        // again after it.
        driver.runUntilIdle();
        driver.pressKey(c.key);
        driver.runUntilIdle();
        EXPECT_EQ(index, c.expectedIndex) << c.others.size() << " buttons, key " << int(c.key);
        // Never the screen under the alert.
        EXPECT_TRUE(pressed.empty());
        // An alert still shown, as in the -1 case, is dismissed through index 0 without animation,
        // so the next case starts with no alert up.
        if (alert->isVisible()) alert->dismissWithClickedButtonIndex(0, false);
        driver.runUntilIdle();
    }
}

TEST_F(Form, EscapeOnAPushedScreenGoesBack) {
    auto first = ui::make<ViewController>();
    first->setTitle("Devices");
    auto nav = ui::make<NavigationController>(first);
    // Installing the navigation controller as the window's root puts its screens on the window.
    ViewController::setRootViewController(driver.window(), nav);
    driver.runUntilIdle();
    // The root screen has nowhere to go back to.
    EXPECT_FALSE(driver.pressKey(Key::Escape));
    auto second = ui::make<ViewController>();
    // The push is animated; the idle run lets it finish before Escape is pressed.
    nav->pushViewController(second, true);
    driver.runUntilIdle();
    EXPECT_TRUE(driver.pressKey(Key::Escape));
    driver.runUntilIdle();
    EXPECT_EQ(nav->topViewController(), first.get());
}

TEST_F(Form, EditingShortcutsGoThroughThePasteboard) {
    auto f = field({20, 50, 280, 31}, "name");
    f->becomeFirstResponder();
    // Typing leaves the caret at the end with nothing selected.
    driver.typeText("front door");
    // Nothing selected: copy gives nothing.
    driver.pressKey(Key::C, kModCtrl);
    // string() is an optional; empty means nothing was copied.
    EXPECT_FALSE(Pasteboard::general().string());
    driver.pressKey(Key::A, kModCtrl);
    EXPECT_TRUE(f->isAllSelected());
    driver.pressKey(Key::C, kModCtrl);
    EXPECT_EQ(Pasteboard::general().string(), "front door");
    // Typing replaces the selection; Backspace deletes one character, or the whole selection.
    driver.typeText("gate");
    EXPECT_EQ(f->text(), "gate");
    driver.pressKey(Key::Backspace);
    EXPECT_EQ(f->text(), "gat");
    driver.pressKey(Key::A, kModCtrl);
    driver.pressKey(Key::Backspace);
    EXPECT_EQ(f->text(), "");
    // Paste appends the first line; cut empties the field and keeps the text.
    Pasteboard::general().setString("back yard\nsecond line");
    driver.typeText("x ");
    driver.pressKey(Key::V, kModCtrl);
    EXPECT_EQ(f->text(), "x back yard");
    driver.pressKey(Key::A, kModCtrl);
    driver.pressKey(Key::X, kModCtrl);
    EXPECT_EQ(f->text(), "");
    // Cut put the whole selection on the pasteboard before emptying the field.
    EXPECT_EQ(Pasteboard::general().string(), "x back yard");
    // Without Ctrl the letters are typed text, not shortcuts.
    EXPECT_FALSE(driver.pressKey(Key::V));
}

TEST_F(Form, PastingHonoursSecureEntryTheKeyboardKindAndTheLimit) {
    struct Case {
        const char* name;
        KeyboardType keyboard;
        bool secure;
        size_t maxLength;
        std::string before, paste, after;
        std::string copied;  // what Ctrl+A, Ctrl+C leaves on the pasteboard
    };
    // A secure field copies nothing, so the pasteboard still holds the pasted "12". The number pad
    // rejects "8a" whole, leaving "80". A limit of 4 rejects "de" outright, since "abc"+"de" would
    // be 5 characters; the paste is not cut to "abcd". In these cases a maxLength of 0 blocks
    // nothing.
    for (const Case& c : std::vector<Case>{
             {"plain", KeyboardType::Default, false, 0, "ab", "cd", "abcd", "abcd"},
             {"secure field copies nothing", KeyboardType::Default, true, 0, "pw", "12", "pw12", "12"},
             {"digits only", KeyboardType::NumberPad, false, 0, "80", "8a", "80", "80"},
             {"digits pasted", KeyboardType::NumberPad, false, 0, "80", "80", "8080", "8080"},
             {"over the limit", KeyboardType::Default, false, 4, "abc", "de", "abc", "abc"},
         }) {
        auto f = field({20, 50, 280, 31}, c.name);
        f->setKeyboardType(c.keyboard);
        f->setSecureTextEntry(c.secure);
        f->setMaxLength(c.maxLength);
        f->becomeFirstResponder();
        // The text is set after focusing, and the paste is added after it.
        f->setText(c.before);
        Pasteboard::general().setString(c.paste);
        driver.pressKey(Key::V, kModCtrl);
        EXPECT_EQ(f->text(), c.after) << c.name;
        driver.pressKey(Key::A, kModCtrl);
        driver.pressKey(Key::C, kModCtrl);
        EXPECT_EQ(Pasteboard::general().string(), c.copied) << c.name;
        // Each case's field is removed, so the next case's field is the only one on the root.
        f->removeFromSuperview();
    }
}

TEST(KeyEquivalentLayout, LayoutsMarkControls) {
    // Registers the kit's classes by name so the layout can build "Button" objects.
    registerKitClasses();
    // keyEquivalent takes either one name or a list. "space" is not accepted; it produces a
    // warning rather than a failed load.
    auto r = Layout::loadString(R"({"objects": [
        {"class": "Button", "frame": [0, 0, 10, 10], "properties": {"keyEquivalent": "return"}},
        {"class": "Button", "frame": [0, 0, 10, 10], "properties": {"keyEquivalent": ["return", "escape"]}},
        {"class": "Button", "frame": [0, 0, 10, 10], "properties": {"keyEquivalent": "space"}}]})",
                                nullptr);
    auto one = std::dynamic_pointer_cast<Control>(r.object(0));
    auto both = std::dynamic_pointer_cast<Control>(r.object(1));
    ASSERT_TRUE(one && both);
    EXPECT_TRUE(one->answersKey(KeyEquivalent::Return));
    EXPECT_FALSE(one->answersKey(KeyEquivalent::Escape));
    EXPECT_TRUE(both->answersKey(KeyEquivalent::Return) && both->answersKey(KeyEquivalent::Escape));
    EXPECT_FALSE(r.warnings.empty());  // an unknown key is reported
}
