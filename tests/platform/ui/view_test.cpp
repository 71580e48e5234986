// Views: geometry, the subview tree, coordinate conversion and the hit-testing rules.
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace view_test {

using namespace ui;

namespace {
constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<View> makeView(Rect r) { return ui::make<View>(r); }
}  // namespace

TEST(View, FrameBoundsAndCenterStayInStep) {
    auto v = makeView({10, 20, 100.5, 50});
    EXPECT_EQ(v->frame(), Rect(10, 20, 100.5, 50));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100.5, 50));
    EXPECT_EQ(v->center(), Point(60.25, 45));
    v->setCenter({0, 0});
    EXPECT_EQ(v->frame(), Rect(-50.25, -25, 100.5, 50));
    v->setBounds({5, 5, 20, 10});
    EXPECT_EQ(v->frame(), Rect(-10, -5, 20, 10));
    // A negative size from a caller becomes empty, never negative.
    v->setFrame({0, 0, -5, 10});
    EXPECT_EQ(v->bounds().size, Size(0, 10));
}

TEST(View, RotatedFrameIsTheBoundingBoxAndConversionFollowsTheTransform) {
    auto parent = makeView({0, 0, 300, 300});
    auto v = makeView({100, 100, 100, 50});
    parent->addSubview(v);
    v->setTransform(Affine::rotation(kPi / 2));
    Rect f = v->frame();
    EXPECT_NEAR(f.x(), 125, 1e-9);
    EXPECT_NEAR(f.y(), 75, 1e-9);
    EXPECT_NEAR(f.width(), 50, 1e-9);
    EXPECT_NEAR(f.height(), 100, 1e-9);
    // The view's top-left corner turns a quarter clockwise around its centre (150, 125).
    Point p = v->convertToSuperview({0, 0});
    EXPECT_NEAR(p.x, 175, 1e-9);
    EXPECT_NEAR(p.y, 75, 1e-9);
    Point back = v->convertFromSuperview(p);
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
}

TEST(View, BoundsOriginShiftsTheContent) {
    auto scroller = makeView({0, 0, 100, 100});
    auto child = makeView({0, 200, 10, 10});
    scroller->addSubview(child);
    scroller->setBounds({0, 195, 100, 100});
    EXPECT_EQ(child->convertPointTo({0, 0}, scroller.get()), Point(0, 200));
    EXPECT_EQ(child->convertToWindow({0, 0}), Point(0, 200));  // no window: the root's coordinates
    auto window = ui::make<Window>(Screen::tallScreen());
    window->addSubview(scroller);
    EXPECT_EQ(child->convertToWindow({0, 0}), Point(0, 5));
}

TEST(View, SubviewOrderAndMoves) {
    auto a = makeView({}), b = makeView({}), c = makeView({});
    auto root = makeView({});
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubview(c, 0);
    ASSERT_EQ(root->subviews().size(), 3u);
    EXPECT_EQ(root->subviews()[0], c);
    EXPECT_EQ(root->subviews()[2], b);
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(root->subviews().back(), c);
    root->sendSubviewToBack(b.get());
    EXPECT_EQ(root->subviews().front(), b);
    // Adding again moves it to the top; adding to another parent moves it there.
    root->addSubview(b);
    EXPECT_EQ(root->subviews().back(), b);
    auto other = makeView({});
    other->addSubview(b);
    EXPECT_EQ(b->superview(), other.get());
    EXPECT_EQ(root->subviews().size(), 2u);
    // Cycles are refused.
    EXPECT_FALSE(b->addSubview(other));
    EXPECT_FALSE(b->addSubview(b));
    b->removeFromSuperview();
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_TRUE(other->subviews().empty());
}

TEST(View, RemovingTheLastReferenceFromInsideIsSafe) {
    auto root = makeView({});
    root->addSubview(makeView({}));
    View* child = root->subviews()[0].get();
    child->removeFromSuperview();  // the superview held the only reference
    EXPECT_TRUE(root->subviews().empty());
}

TEST(View, ViewWithTagSearchesDepthFirst) {
    auto root = makeView({});
    auto a = makeView({}), b = makeView({}), c = makeView({});
    a->setTag(1);
    b->setTag(2);
    c->setTag(2);
    root->addSubview(a);
    a->addSubview(b);
    root->addSubview(c);
    EXPECT_EQ(root->viewWithTag(2), b.get());
    EXPECT_EQ(root->viewWithTag(1), a.get());
    EXPECT_EQ(root->viewWithTag(99), nullptr);
}

struct HitCase {
    const char* name;
    bool hidden;
    double alpha;
    bool interaction;
    bool expectChild;
};

class HitTestRules : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTestRules, SkipsInvisibleAndInactiveViews) {
    const HitCase& hc = GetParam();
    auto root = makeView({0, 0, 100, 100});
    auto child = makeView({10, 10, 50, 50});
    auto grandchild = makeView({0, 0, 20, 20});
    root->addSubview(child);
    child->addSubview(grandchild);
    child->setHidden(hc.hidden);
    child->setAlpha(hc.alpha);
    child->setUserInteractionEnabled(hc.interaction);
    View* hit = root->hitTest({15, 15});
    if (hc.expectChild) EXPECT_EQ(hit, grandchild.get()) << hc.name;
    else EXPECT_EQ(hit, root.get()) << hc.name;  // neither the view nor its subviews
}

INSTANTIATE_TEST_SUITE_P(Cases, HitTestRules,
                         ::testing::Values(HitCase{"visible", false, 1, true, true},
                                           HitCase{"hidden", true, 1, true, false},
                                           HitCase{"alpha below 0.01", false, 0.009, true, false},
                                           HitCase{"alpha at 0.01", false, 0.01, true, true},
                                           HitCase{"interaction off", false, 1, false, false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(View, HitTestPrefersTheTopmostAndStaysInsideTheParent) {
    auto root = makeView({0, 0, 100, 100});
    auto below = makeView({0, 0, 60, 60});
    auto above = makeView({30, 30, 60, 60});
    root->addSubview(below);
    root->addSubview(above);
    EXPECT_EQ(root->hitTest({40, 40}), above.get());
    EXPECT_EQ(root->hitTest({10, 10}), below.get());
    // A subview sticking out of its parent is not hit outside the parent.
    auto sticking = makeView({50, 50, 100, 100});
    above->addSubview(sticking);
    EXPECT_EQ(root->hitTest({85, 85}), sticking.get());
    EXPECT_EQ(root->hitTest({95, 95}), root.get());
    EXPECT_EQ(root->hitTest({200, 200}), nullptr);
    // Edges: the left/top edge is inside, the right/bottom edge is not.
    EXPECT_EQ(root->hitTest({0, 0}), below.get());
    EXPECT_EQ(root->hitTest({100, 50}), nullptr);
}

TEST(View, HitTestFollowsARotation) {
    auto root = makeView({0, 0, 200, 200});
    auto bar = makeView({50, 90, 100, 20});  // a horizontal bar through the middle
    root->addSubview(bar);
    EXPECT_EQ(root->hitTest({60, 100}), bar.get());
    bar->setTransform(Affine::rotation(kPi / 2));  // now vertical
    EXPECT_EQ(root->hitTest({60, 100}), root.get());
    EXPECT_EQ(root->hitTest({100, 60}), bar.get());
}

TEST(View, AutoresizingFollowsTheSuperview) {
    auto parent = makeView({0, 0, 320, 480});
    auto bar = makeView({0, 440, 320, 40});  // a tool bar pinned to the bottom, full width
    bar->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
    auto centred = makeView({110, 190, 100, 100});
    centred->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin | kFlexibleBottomMargin);
    auto fixed = makeView({10, 10, 20, 20});
    auto stretch = makeView({10, 10, 300, 460});
    stretch->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    for (auto& v : {bar, centred, fixed, stretch}) parent->addSubview(v);

    parent->setFrame({0, 0, 480, 320});
    EXPECT_EQ(bar->frame(), Rect(0, 280, 480, 40));
    EXPECT_EQ(centred->frame(), Rect(190, 110, 100, 100));
    EXPECT_EQ(fixed->frame(), Rect(10, 10, 20, 20));
    EXPECT_EQ(stretch->frame(), Rect(10, 10, 460, 300));
    parent->setAutoresizesSubviews(false);
    parent->setFrame({0, 0, 320, 480});
    EXPECT_EQ(bar->frame(), Rect(0, 280, 480, 40));
}


// Layout reaches every view that asked for it, wherever it sits and however it came to ask: deep
// in a tree laid out before, added with a subview of its own that waits, or asked by another
// view's layout during a walk (by that walk or the next one at the latest); views nobody asked
// are not laid out again.
namespace {
struct Counting : View {
    int layouts = 0;
    std::function<void()> during;
    void layoutSubviews() override {
        ++layouts;
        if (during) during();
    }
};
std::shared_ptr<Counting> counting() { return ui::make<Counting>(); }
} // namespace

TEST(View, LayoutReachesEveryViewThatAskedAndOnlyThose) {
    auto root = counting();
    auto a = counting(), b = counting(), deep = counting();
    root->addSubview(a);
    root->addSubview(b);
    a->addSubview(deep);
    root->layoutIfNeeded();
    for (auto* v : {root.get(), a.get(), b.get(), deep.get()}) EXPECT_EQ(v->layouts, 1);

    struct Case {
        const char* what;
        std::function<void()> ask;
        std::vector<Counting*> laidOut;
    };
    // A little tree laid out on its own, then changed, before it joins.
    auto added = counting(), addedChild = counting();
    added->addSubview(addedChild);
    added->layoutIfNeeded();
    const Case cases[] = {
        {"deep view", [&] { deep->setNeedsLayout(); }, {deep.get()}},
        {"new subview with its own", [&] {
             addedChild->setNeedsLayout();
             added->setNeedsLayout();
             b->addSubview(added);
         }, {added.get(), addedChild.get()}},
        {"asked during a walk", [&] {
             // b asks for a's layout after a was walked: the next walk lays it out.
             b->during = [&] { a->setNeedsLayout(); };
             b->setNeedsLayout();
         }, {b.get(), a.get()}},
    };
    for (const Case& k : cases) {
        std::map<Counting*, int> before;
        for (auto* v : {root.get(), a.get(), b.get(), deep.get(), added.get(), addedChild.get()}) before[v] = v->layouts;
        k.ask();
        root->layoutIfNeeded();
        b->during = nullptr;
        root->layoutIfNeeded();
        for (auto& [v, n] : before) {
            const bool asked = std::find(k.laidOut.begin(), k.laidOut.end(), v) != k.laidOut.end();
            EXPECT_EQ(v->layouts, n + (asked ? 1 : 0)) << k.what;
        }
    }
}

}  // namespace view_test
