// Layout resources: objects by index, owner outlets and actions by name (a name the owner lacks
// fails the load), custom classes, view outlets, per-variant overrides, and malformed input.
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;

namespace {

// Outlets bind layout names to the owner's own fields, including a weak_ptr one, so the loader
// writes straight into them; actions bind names to callbacks that the loader wires to controls.
struct SampleOwner : LayoutOwner {
    std::shared_ptr<View> rootView;
    std::weak_ptr<Label> titleLabel;
    std::shared_ptr<ImageView> pictureView;
    std::shared_ptr<Button> okButton, cancelButton;
    // Each action appends its name with the sender's tag, so a test sees both which actions fired
    // and in what order.
    std::vector<std::string> calls;

    SampleOwner() {
        outlet("rootView", &rootView);
        outlet("titleLabel", &titleLabel);
        outlet("pictureView", &pictureView);
        outlet("okButton", &okButton);
        outlet("cancelButton", &cancelButton);
        // Layouts refer to actions by this exact string, trailing colon included.
        action("okClick:", [this](View& v) { calls.push_back("ok:" + std::to_string(v.tag())); });
        action("okDown:", [this](View& v) { calls.push_back("down:" + std::to_string(v.tag())); });
        action("cancelClick:", [this](View&) { calls.push_back("cancel"); });
    }
};

// A custom view class with outlets of its own, as a player whose tiles are its outlets.
struct TilePlayer : View, LayoutOwner {
    // Weak pointers: the player reaches its tiles through these outlets without owning them.
    std::weak_ptr<View> tile1, tile2;
    int clicks = 0;
protected:
    // The constructor is protected, so instances are made with ui::make, as the factory registered
    // in the custom-class test does.
    TilePlayer() {
        outlet("tile1", &tile1);
        outlet("tile2", &tile2);
        action("btnTileClick:", [this](View&) { ++clicks; });
    }

public:
    // Returns the same name that is registered with ViewFactory, so that name in a layout resolves
    // to this class.
    std::string className() const override { return "TilePlayer"; }
};

}  // namespace

// The resource has one top-level object, the root view. Its OK button carries tag 11 and two
// actions, and its cancel button starts disabled.
TEST(Layout, SampleResourceBindsOutletsAndWiresActions) {
    TestDriver driver(Screen::shortScreen());
    SampleOwner owner;
    LayoutResult r = Layout::load("ToolkitSample", &owner);
    ASSERT_TRUE(r.ok) << r.error;
    // The streamed front() is only evaluated when the expectation fails, and then warnings is
    // non-empty.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(owner.rootView, r.object(0));
    ASSERT_TRUE(owner.titleLabel.lock());
    EXPECT_EQ(owner.titleLabel.lock()->text(), "Toolkit sample");
    EXPECT_EQ(owner.titleLabel.lock()->font().family, "Helvetica-Bold");
    ASSERT_TRUE(owner.okButton);
    EXPECT_EQ(owner.okButton->tag(), 11);
    EXPECT_EQ(owner.okButton->frame(), Rect(20, 210, 130, 40));
    EXPECT_FALSE(owner.cancelButton->isEnabled());
    // The resource must hold a view with tag 7, or viewWithTag's result would be dereferenced as
    // null.
    EXPECT_EQ(r.object(0)->viewWithTag(7)->cornerRadius(), 14);

    driver.window().addSubview(r.object(0));
    driver.tap(*owner.okButton);
    driver.tap(*owner.cancelButton);  // disabled: nothing
    // A tap fires the touch-down action before the click action. The disabled cancel button adds
    // nothing.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"down:11", "ok:11"}));
    // An index past the end, here 1 with one object, yields nullptr rather than failing.
    EXPECT_EQ(r.object(1), nullptr);
}

// A 750x1334 size and a screen without a mode both count as tall, alongside the tall screen
// itself.
TEST(Layout, ScreenClassChoosesTheVariant) {
    struct Case {
        Screen screen;
        bool tall;
    } cases[] = {{Screen::shortScreen(), false}, {Screen::tallScreen(), true}, {Screen::withoutMode(), true},
                 {Screen(Size{750, 1334}), true}};
    for (auto& c : cases) {
        // The main screen is global, so each case sets its own and puts the saved one back
        // afterwards.
        Screen saved = Screen::main();
        Screen::setMain(c.screen);
        SampleOwner owner;
        EXPECT_EQ(Layout::variant(), c.tall ? "tall" : "short");
        auto view = Layout::loadObject("ToolkitSample", &owner);
        ASSERT_TRUE(view);
        EXPECT_EQ(view, owner.rootView);
        // The variant replaces the frame and the one property it names; the rest is shared.
        EXPECT_EQ(view->frame().height(), c.tall ? 568 : 480);
        // Only the tall variant overrides the background colour; the short value comes from the
        // shared definition.
        EXPECT_EQ(view->backgroundColor(), c.tall ? Color::fromRGB255(0x10, 0x20, 0x30) : Color::fromRGB255(0x20, 0x24, 0x2C));
        // Both variants share the same six subviews and the same button frame.
        EXPECT_EQ(view->subviews().size(), 6u);
        ASSERT_TRUE(owner.okButton);
        EXPECT_EQ(owner.okButton->frame(), Rect(20, 210, 130, 40));
        Screen::setMain(saved);
    }
    EXPECT_TRUE(Screen::withoutMode().isTall());
    EXPECT_EQ(Screen::shortScreen().size(), Size(320, 480));
    EXPECT_EQ(Screen::tallScreen().size(), Size(320, 568));
}

// The class must be registered before the load. Otherwise "TilePlayer" would be an unknown class,
// and a plain View would stand in for it.
TEST(Layout, CustomClassesTakeTheirOwnOutletsAndActions) {
    ViewFactory::registerClass("TilePlayer", [] { return ui::make<TilePlayer>(); });
    const char* json = R"({"objects": [
        {"class": "View"},
        {"class": "TilePlayer", "frame": [0, 0, 320, 240], "outlet": "player", "subviews": [
            {"frame": [0, 0, 160, 120], "tag": 1, "viewOutlet": "tile1"},
            {"frame": [160, 0, 160, 120], "tag": 2, "viewOutlet": "tile2", "subviews": [
                {"class": "Button", "frame": [0, 0, 40, 40], "actions": [
                    {"event": "touchUpInside", "action": "btnTileClick:", "target": "view"}]}
            ]}
        ]}
    ]})";
    // This owner has only the player outlet. The tiles bind through viewOutlet to TilePlayer's own
    // outlets, and target "view" sends btnTileClick: to the enclosing TilePlayer.
    struct Owner : LayoutOwner {
        std::shared_ptr<TilePlayer> player;
        Owner() { outlet("player", &player); }
    } owner;
    TestDriver driver;
    LayoutResult r = Layout::loadString(json, &owner);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ASSERT_TRUE(owner.player);
    // Index 1, because object 0 is the plain View listed first.
    EXPECT_EQ(owner.player, r.object(1));
    EXPECT_EQ(owner.player->tile1.lock()->tag(), 1);
    EXPECT_EQ(owner.player->tile2.lock()->tag(), 2);
    driver.window().addSubview(owner.player);
    // The tile's first subview is the Button declared in the JSON.
    auto button = owner.player->tile2.lock()->subviews()[0];
    driver.tap(*button);
    EXPECT_EQ(owner.player->clicks, 1);
}

// None of these inputs fails the load: the unknown class, the wrong-typed and unknown properties,
// the action without an event, the unknown event, the variant that names a class and the
// non-object entry. Each yields a warning instead.
TEST(Layout, UnknownClassesAndPropertiesAreWarningsNotFailures) {
    const char* json = R"([
        {"class": "NoSuchClass", "frame": [0, 0, 10, 10], "subviews": [{"class": "Label"}]},
        {"class": "Label", "outlet": "titleLabel", "properties": {"text": 5, "bogus": true}},
        {"class": "View", "actions": [{"action": "okClick:"}]},
        {"class": "Button", "actions": [{"event": "noSuchEvent", "action": "okClick:"}]},
        {"class": "View", "variants": {"tall": {"class": "Label", "subviews": []}, "short": 3}},
        42
    ])";
    Screen saved = Screen::main();
    // A tall screen makes the object's "tall" variant apply, so its attempt to change the class is
    // what gets tested.
    Screen::setMain(Screen::tallScreen());
    SampleOwner owner;
    LayoutResult r = Layout::loadString(json, &owner);
    // Restored before the assertions, so a failing ASSERT cannot leave the tall screen in place
    // for later tests.
    Screen::setMain(saved);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.size(), 6u);
    EXPECT_TRUE(r.object(0));  // a plain view stands in for the unknown class, with its subviews
    EXPECT_EQ(r.object(0)->subviews().size(), 1u);
    EXPECT_EQ(r.object(4)->className(), "View");  // a variant cannot change the class
    // The bare number still takes a slot, which is why size is 6, but no object is made for it.
    EXPECT_EQ(r.object(5), nullptr);
    EXPECT_EQ(r.warnings.size(), 8u);
    for (auto& w : r.warnings) SCOPED_TRACE(w);
}

// Each case uses a name SampleOwner lacks, or an outlet whose type does not fit. "titleLabel"
// holds a Label, so a Button cannot bind to it.
TEST(Layout, NamesTheOwnerLacksFailTheLoad) {
    struct Case {
        const char* json;
        const char* named;
    } cases[] = {
        {R"([{"class": "Label", "outlet": "titleLabl"}])", "outlet titleLabl"},
        {R"([{"class": "Button", "outlet": "titleLabel"}])", "outlet titleLabel"},  // wrong class
        {R"([{"class": "Button", "actions": [{"action": "okClik:"}]}])", "action okClik:"},
        {R"([{"subviews": [{"viewOutlet": "tile9"}]}])", "view outlet tile9"},
        {R"([{"class": "Button", "variants": {"short": {"outlet": "nope"}}}])", "outlet nope"},
    };
    Screen saved = Screen::main();
    // A short screen makes the "short" variant in the last case apply, so its outlet is checked
    // too.
    Screen::setMain(Screen::shortScreen());
    for (auto& c : cases) {
        SampleOwner owner;
        LayoutResult r = Layout::loadString(c.json, &owner);
        EXPECT_FALSE(r.ok) << c.json;
        EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
        // A failed check still returns the built objects.
        EXPECT_TRUE(r.object(0)) << "the tree is still built";
        // Without an owner there is nothing to check against.
        EXPECT_TRUE(Layout::loadString(c.json, nullptr).ok) << c.json;
    }
    Screen::setMain(saved);
}

TEST(Layout, MalformedResourcesFailCleanly) {
    // These are an empty string, unclosed JSON, null, a non-array objects field, a missing objects
    // field and a bare string. Each must fail with an error text and no objects.
    for (const char* bad : {"", "{", "null", "{\"objects\": 3}", "{\"other\": []}", "\"text\""}) {
        LayoutResult r = Layout::loadString(bad, nullptr);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_FALSE(r.error.empty()) << bad;
        EXPECT_TRUE(r.objects.empty()) << bad;
    }
    EXPECT_FALSE(Layout::load("NoSuchLayout", nullptr).ok);
    // A name with parent-directory steps does not load.
    EXPECT_FALSE(Layout::load("../../etc/passwd", nullptr).ok);
    // Values of the wrong type or out of range are skipped, never thrown.
    LayoutResult r = Layout::loadString(
        R"([{"frame": [0, 0, -5, 10], "tag": "x", "properties": {"alpha": "high", "frame": [1, 2, 3],
            "backgroundColor": "#12345", "font": {"size": -3}}, "subviews": {"a": 1}}])",
        nullptr);
    ASSERT_TRUE(r.ok);
    // Seven warnings, one per bad value, and the load still succeeds.
    EXPECT_EQ(r.warnings.size(), 7u);
}

// Builds 200 levels of nested subviews around an empty object.
TEST(Layout, DeepNestingIsBounded) {
    std::string json = "[";
    for (int i = 0; i < 200; ++i) json += R"({"subviews": [)";
    json += "{}";
    for (int i = 0; i < 200; ++i) json += "]}";
    json += "]";
    LayoutResult r = Layout::loadString(json, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.object(0));
    int depth = 0;
    // Counts the steps from the root down through first children until a view has none, so the
    // count is the depth the loader kept.
    for (View* v = r.object(0).get(); !v->subviews().empty(); v = v->subviews()[0].get()) ++depth;
    EXPECT_EQ(depth, Layout::kMaxDepth);
    // Dropping the levels beyond kMaxDepth is reported as a warning.
    EXPECT_FALSE(r.warnings.empty());
}
