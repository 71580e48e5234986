// The live players' tool bar against simulated recorders on loopback: one record button that
// records in every player, the play panel of the multi-tile players resting over the bar, a page
// turn that can be seen and pressed, the alarm list's title and empty text, a note for every PTZ
// command, the landscape menu's buttons following the portrait ones, the direction pad and the
// tool bar put right by each turn, and the pinch zoom of the enlarged tile. Saves screenshots of
// both sizes, in portrait and landscape.
#include "PlayerRig.h"
#include "ScreenRig.h"

#include "liveview/LiveToolbar.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Window.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/ScrollView.h"

#include <gtest/gtest.h>

// Its own namespace: this file is compiled together with others of its folder, and its helpers
// keep their short names.
namespace live_toolbar_ui_test {

using namespace std::chrono_literals;

namespace {

std::string text(const std::string& key) { return rt::localizedString(key); }

ui::View* visible(ui::TestDriver& d, const std::string& name) {
    for (auto* v : d.findViews(name))
        if (d.isVisible(*v)) return v;
    return nullptr;
}

// The first view under `root` (itself included) with this tag.
ui::View* withTag(ui::View& root, int tag) {
    if (root.tag() == tag) return &root;
    for (auto& s : root.subviews())
        if (auto* v = s ? withTag(*s, tag) : nullptr) return v;
    return nullptr;
}

std::shared_ptr<std::vector<DevCart>> channels(PlayerRig& rig, size_t rec, std::vector<int> chns) {
    auto list = std::make_shared<std::vector<DevCart>>();
    for (int c : chns)
        list->push_back(rig.cart(rec, c));
    return list;
}

bool overlaps(const ui::Rect& a, const ui::Rect& b) {
    return a.x() < b.x() + b.width() && b.x() < a.x() + a.width() && a.y() < b.y() + b.height() &&
           b.y() < a.y() + a.height();
}

// What the two kinds of player show of their tool bar, for the tests that run on both.
struct Shown {
    std::shared_ptr<LiveToolbar> bar;
    std::function<bool()> recording;
    std::shared_ptr<ui::Button> record, chn, ptz;
};

Shown shownOf(RealPlayerViewController& screen) {
    Shown s;
    auto view = screen.currentView()->view();
    if (auto p = std::dynamic_pointer_cast<live::GridView>(view)) {
        s.bar = p->toolbar();
        s.recording = [p] { return p->get_isRecord(); };
        s.record = p->btnToolVideo;
        s.chn = p->btnToolChn;
        s.ptz = p->btnToolPtz;
    }
    return s;
}

bool isPlaying(RealPlayerViewController& screen) {
    auto view = screen.currentView()->view();
    auto p = std::dynamic_pointer_cast<live::GridView>(view);
    if (!p) return false;
    if (p->single()) return p->get_isPlayStatus();
    for (int n = 1; n <= p->tileCount(); ++n) {
        const auto& r = p->tileState(n);
        if (r.cart && (r.playStatus() != 1 || r.busy())) return false;
    }
    return true;
}

} // namespace

// The fifth tool button is the record button in the single- and the multi-tile player alike, and
// every required event of the tool bar has its subscriber.
TEST(LiveToolbar, TheRecordButtonRecordsInEveryPlayer) {
    for (std::vector<int> chns : {std::vector<int>{2}, std::vector<int>{1, 2, 3}}) {
        SCOPED_TRACE(chns.size());
        ScreenRig s;
        PlayerRig& rig = s.rig();
        const size_t rec = rig.addRecorder(1, 4);
        s.open(channels(rig, rec, chns));
        auto& screen = s.screen();
        ASSERT_TRUE(rig.runUntil([&] { return isPlaying(screen); }));
        Shown shown = shownOf(screen);
        ASSERT_TRUE(shown.bar);
        EXPECT_TRUE(shown.bar->missingEvents().empty());
        EXPECT_EQ(shown.record->currentTitle(), text("tool_video"));
        EXPECT_EQ(text("tool_video"), "Record");

        s.driver().tap(*shown.record);
        ASSERT_TRUE(rig.runUntil([&] { return shown.recording(); }));
        EXPECT_TRUE(shown.record->isSelected());
        EXPECT_FALSE(shown.bar->openPanel()) << "the record button opens no panel";
        s.driver().tap(*shown.record);
        EXPECT_FALSE(shown.recording());
        EXPECT_FALSE(shown.record->isSelected());
    }
}

// The multi-tile player's play panel (play, stop, stream) rests over the tool bar whenever the
// channel and PTZ panels are closed.
TEST(LiveToolbar, ThePlayPanelRestsWhileNoOtherPanelIsOpen) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    ASSERT_TRUE(p.svPlayView);
    EXPECT_FALSE(p.svPlayView->isHidden());
    EXPECT_TRUE(visible(rig.driver(), text("live_play")));
    EXPECT_TRUE(visible(rig.driver(), text("live_stop")));
    EXPECT_FALSE(visible(rig.driver(), text("live_rec"))) << "recording is the tool bar's record button";

    rig.driver().tap(*p.btnToolChn);
    EXPECT_EQ(p.openPanel(), p.svVideoView);
    EXPECT_TRUE(p.svPlayView->isHidden());
    EXPECT_TRUE(p.btnToolChn->isSelected());
    rig.driver().tap(*p.btnToolPtz);
    EXPECT_EQ(p.openPanel(), p.svPTZVIew);
    EXPECT_FALSE(p.btnToolChn->isSelected());
    rig.driver().tap(*p.btnToolPtz);
    EXPECT_EQ(p.openPanel(), p.svPlayView);
    EXPECT_FALSE(p.btnToolPtz->isSelected());

    // The play panel's buttons work: stop, then play again.
    rig.driver().tap(*visible(rig.driver(), text("live_stop")));
    ASSERT_TRUE(rig.runUntil([&] { return p.tileState(1).playStatus() == 0; }));
    rig.driver().tap(*visible(rig.driver(), text("live_play")));
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    rig.screenshot("toolbar_play_panel");
}

// The page turn is a button of its own on the first page, big enough to press and clear of the
// tool buttons; it brings the layout buttons, and the one on the second page brings them back.
TEST(LiveToolbar, ThePageTurnIsAButtonThatCanBeSeenAndPressed) {
    for (bool shortScreen : {true, false}) {
        ScreenRig s(shortScreen);
        PlayerRig& rig = s.rig();
        const size_t rec = rig.addRecorder(1, 4);
        s.open(channels(rig, rec, {1, 2, 3}));
        auto& screen = s.screen();
        ASSERT_TRUE(rig.runUntil([&] { return isPlaying(screen); }));
        auto bar = std::dynamic_pointer_cast<ui::ScrollView>(screen.currentView()->toorBarView());
        ASSERT_TRUE(bar);
        auto* next = s.driver().findView("next");
        ASSERT_TRUE(next);
        const ui::Rect f = next->frame();
        EXPECT_GE(f.width(), 28);
        EXPECT_GE(f.height(), 28);
        EXPECT_GE(f.x(), 0);
        EXPECT_LE(f.x() + f.width(), 320) << "on the first page";
        auto four = std::dynamic_pointer_cast<live::GridView>(screen.currentView()->view());
        for (auto& b : {four->btnToolChn, four->btnToolPic, four->btnToolAudio, four->btnToolPtz, four->btnToolVideo})
            EXPECT_FALSE(overlaps(f, b->frame())) << b->currentTitle();
        // Pressed where it shows: the second page.
        s.driver().tapAt(ui::TestDriver::centerOf(*next));
        s.driver().runUntilIdle(2);
        EXPECT_EQ(bar->contentOffset().x, 320);
        auto* layouts = s.driver().findView("layout1");
        ASSERT_TRUE(layouts);
        rig.screenshot("toolbar_second_page");
        auto* prev = s.driver().findView("prev");
        ASSERT_TRUE(prev);
        EXPECT_GE(prev->frame().width(), 28);
        EXPECT_GE(prev->frame().x(), 320);
        EXPECT_LE(prev->frame().x() + prev->frame().width(), layouts->frame().x()) << "clear of the layouts";
        s.driver().tapAt(ui::TestDriver::centerOf(*prev));
        s.driver().runUntilIdle(2);
        EXPECT_EQ(bar->contentOffset().x, 0);
        rig.screenshot("toolbar_first_page");
    }
}

// The alarm list opens with a title, says in words that it is empty, and drops that text with
// the first alarm.
TEST(LiveToolbar, TheAlarmListHasATitleAndSaysWhenItIsEmpty) {
    for (bool shortScreen : {true, false}) {
        PlayerRig rig(shortScreen);
        const size_t rec = rig.addRecorder(1, 4);
        rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
        auto& p = rig.player();
        ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
        p.openAlarmView();
        rig.driver().runUntilIdle(1);
        EXPECT_TRUE(visible(rig.driver(), text("alarm_list_title")));
        EXPECT_TRUE(visible(rig.driver(), text("alarm_list_empty")));
        rig.screenshot("alarm_list_empty");
        rig.sim(rec).push_alarm(2, 0b1);
        ASSERT_TRUE(rig.runUntil([&] { return p.alarmView()->alarms().size() == 1; }));
        rig.driver().runUntilIdle(1);
        EXPECT_TRUE(visible(rig.driver(), text("alarm_list_title")));
        EXPECT_FALSE(visible(rig.driver(), text("alarm_list_empty")));
        rig.screenshot("alarm_list_one");
    }
}

// Every PTZ press says which command went out, for a while; a pad button stays lit with it.
TEST(LiveToolbar, EveryPtzPressSaysWhatWasSent) {
    for (std::vector<int> chns : {std::vector<int>{2}, std::vector<int>{1, 2}}) {
        SCOPED_TRACE(chns.size());
        ScreenRig s;
        PlayerRig& rig = s.rig();
        const size_t rec = rig.addRecorder(1, 4);
        s.open(channels(rig, rec, chns));
        auto& screen = s.screen();
        ASSERT_TRUE(rig.runUntil([&] { return isPlaying(screen); }));
        Shown shown = shownOf(screen);
        s.driver().tap(*shown.ptz);
        const std::pair<const char*, const char*> presses[] = {
            {"ptz_zoom_in", "ptz_sent_zoom_in"}, {"ptz_zoom_out", "ptz_sent_zoom_out"}, {"ptz_iris_in", "ptz_sent_iris_in"}};
        for (auto& [button, note] : presses) {
            auto* b = visible(s.driver(), text(button));
            ASSERT_TRUE(b) << button;
            s.driver().tap(*b);
            EXPECT_TRUE(visible(s.driver(), text(note))) << note;
        }
        rig.screenshot(chns.size() == 1 ? "ptz_note_one" : "ptz_note_four");
        s.driver().advance(LiveToolbar::kNoteSeconds + 0.5);
        EXPECT_FALSE(visible(s.driver(), text("ptz_sent_iris_in"))) << "the note goes by itself";
        ASSERT_TRUE(rig.sim(rec).wait_for_command(devsim::cmd::kPtz, 3, 5s));

        // The pad over the enlarged picture: the pressed direction lights up with its note.
        s.driver().tap(*shown.ptz);
        auto view = screen.currentView()->view();
        auto p = std::dynamic_pointer_cast<live::GridView>(view);
        if (!p->single()) p->btnEnlargeTileClick(1);
        p->handleSingleTapFromFullView();
        s.driver().runUntilIdle(1);
        auto* pad = withTag(*view, 802);
        ASSERT_TRUE(pad);
        s.driver().tap(*pad);
        EXPECT_TRUE(visible(s.driver(), text("ptz_sent_up_right")));
        EXPECT_TRUE(static_cast<ui::Button*>(pad)->isSelected());
        rig.screenshot(chns.size() == 1 ? "ptz_pad_note_one" : "ptz_pad_note_four");
        s.driver().advance(LiveToolbar::kNoteSeconds + 0.5);
        EXPECT_FALSE(static_cast<ui::Button*>(pad)->isSelected());
    }
}

// A tool that cannot be used with the selected channel is greyed, with its landscape twin, and a
// press says why instead of acting; usable again, it acts.
TEST(LiveToolbar, AToolThatCannotBeUsedIsGreyedAndSaysWhy) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    auto bar = p.toolbar();
    bar->setUnavailable(live::LiveTool::Record, "alertMsg43");
    bar->setUnavailable(live::LiveTool::Ptz, "alertMsg43");
    EXPECT_EQ(bar->unavailableReason(live::LiveTool::Record), std::optional<std::string>("alertMsg43"));
    EXPECT_LT(p.btnToolVideo->alpha(), 1.0);
    EXPECT_LT(p.btnToolPtz->alpha(), 1.0);
    EXPECT_EQ(p.btnToolPic->alpha(), 1.0);
    rig.driver().tap(*p.btnToolVideo);
    EXPECT_FALSE(p.get_isRecord());
    EXPECT_EQ(p.lastAlertKey(), "alertMsg43");
    rig.driver().tap(*p.btnToolPtz);
    EXPECT_TRUE(p.svPTZVIew->isHidden()) << "the panel of a greyed tool stays closed";
    rig.screenshot("toolbar_greyed");
    // The landscape menu's record button is greyed with it.
    rig.driver().rotate(ui::Orientation::LandscapeLeft);
    ASSERT_TRUE(p.extendView());
    EXPECT_LT(p.extendView()->buttons()[4]->alpha(), 1.0);
    rig.driver().rotate(ui::Orientation::Portrait);

    for (auto& a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex(0, false);
    bar->setUnavailable(live::LiveTool::Record, "");
    EXPECT_EQ(p.btnToolVideo->alpha(), 1.0);
    rig.driver().tap(*p.btnToolVideo);
    EXPECT_TRUE(rig.runUntil([&] { return p.get_isRecord(); }));
    p.btnRecordClick();
}

// In landscape the menu's close, listen and record show what the portrait buttons show, and
// pressing them changes both.
TEST(LiveToolbar, TheLandscapeMenuFollowsThePortraitButtons) {
    PlayerRig rig;
    const size_t rec = rig.addRecorder(1, 4);
    rig.open({rig.cart(rec, 1), rig.cart(rec, 2), rig.cart(rec, 3)});
    auto& p = rig.player();
    ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
    rig.driver().rotate(ui::Orientation::LandscapeLeft);
    ASSERT_TRUE(p.extendView());
    auto menu = p.extendView()->buttons();
    ASSERT_EQ(menu.size(), 5u);
    auto& close = menu[0];
    auto& listen = menu[1];
    auto& record = menu[4];

    // Close: disabled on the empty tile, enabled on a playing one.
    p.btnTileViewClick(4);
    EXPECT_FALSE(p.btnClose->isEnabled());
    EXPECT_FALSE(close->isEnabled());
    p.btnTileViewClick(1);
    EXPECT_TRUE(p.btnClose->isEnabled());
    EXPECT_TRUE(close->isEnabled());

    // Listen: from either side, both show it.
    const bool was = p.isOpenAudio();
    EXPECT_EQ(listen->isSelected(), was);
    p.btnCtrAudioClick();
    EXPECT_EQ(p.btnAudio->isSelected(), !was);
    EXPECT_EQ(listen->isSelected(), !was);
    p.extendView()->operatMenuAction();
    rig.driver().runUntilIdle(1);
    rig.driver().tap(*listen);
    EXPECT_EQ(p.isOpenAudio(), was);
    EXPECT_EQ(p.btnAudio->isSelected(), was);
    EXPECT_EQ(listen->isSelected(), was);

    // Record from the menu: the menu's button and the tool bar's record button both light.
    rig.driver().tap(*record);
    ASSERT_TRUE(rig.runUntil([&] { return p.get_isRecord(); }));
    EXPECT_TRUE(record->isSelected());
    EXPECT_TRUE(p.btnRecord->isSelected());
    rig.screenshot("landscape_menu_recording");
    p.btnRecordClick();
    EXPECT_FALSE(record->isSelected());
    EXPECT_FALSE(p.btnRecord->isSelected());

    // A close from the menu: that tile's twin goes dim with the portrait button.
    rig.driver().tap(*close);
    ASSERT_TRUE(rig.runUntil([&] { return !p.tileState(1).cart; }));
    EXPECT_EQ(p.btnClose->isEnabled(), close->isEnabled());
    rig.driver().rotate(ui::Orientation::Portrait);
}

// Turning: the direction pad spreads over the landscape picture and comes back; the tool bar is
// back on its first page in portrait.
TEST(LiveToolbar, TurningMovesThePadAndBringsTheToolBarBack) {
    for (bool shortScreen : {true, false}) {
        PlayerRig rig(shortScreen);
        const size_t rec = rig.addRecorder(1, 4);
        rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
        auto& p = rig.player();
        ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
        p.btnEnlargeTileClick(1);
        p.handleSingleTapFromFullView();
        auto bar = std::dynamic_pointer_cast<ui::ScrollView>(p.toorBarView);
        ASSERT_TRUE(bar);
        bar->setContentOffset(ui::Point(320, 0));

        rig.driver().rotate(ui::Orientation::LandscapeLeft);
        const double right = shortScreen ? 410 : 498, mid = shortScreen ? 205 : 249;
        struct Place {
            int tag;
            double x, y;
        };
        for (const Place& at : {Place{802, right, 0}, Place{803, right, 110}, Place{804, right, 230},
                                Place{805, mid, 230}, Place{807, 0, 110}}) {
            auto* b = withTag(p, at.tag);
            ASSERT_TRUE(b) << at.tag;
            EXPECT_EQ(b->frame().origin, ui::Point(at.x, at.y)) << at.tag;
        }
        // The menu's button covers none of the pad's (the full view fills the player in landscape).
        ASSERT_TRUE(p.extendView());
        for (int tag = 800; tag <= 807; ++tag)
            EXPECT_FALSE(overlaps(p.extendView()->frame(), withTag(p, tag)->frame())) << tag;
        rig.screenshot("full_view_pad");

        rig.driver().rotate(ui::Orientation::Portrait);
        EXPECT_EQ(bar->contentOffset().x, 0) << "the tool buttons are in view again";
        EXPECT_FALSE(p.toorBarView->isHidden());
        for (const Place& at : {Place{802, 246, 0}, Place{803, 246, 94}, Place{805, 123, 189}, Place{807, 0, 94}})
            EXPECT_EQ(withTag(p, at.tag)->frame().origin, ui::Point(at.x, at.y)) << at.tag;
        rig.screenshot("full_view_pad");
    }
}

// A pinch on the enlarged tile zooms its picture (portrait only), within the resource's limits;
// every enlargement and every turn starts from the whole picture.
TEST(LiveToolbar, APinchZoomsTheEnlargedTile) {
    for (bool shortScreen : {true, false}) {
        PlayerRig rig(shortScreen);
        const size_t rec = rig.addRecorder(1, 4);
        rig.open({rig.cart(rec, 1), rig.cart(rec, 2)});
        auto& p = rig.player();
        ASSERT_TRUE(rig.runUntil([&] { return rig.allPlaying(); }));
        rig.driver().doubleTap(*p.tile(2).tileView);
        rig.driver().settle();
        ASSERT_TRUE(p.isFullView());
        auto* zoom = dynamic_cast<ui::ScrollView*>(p.playImage->superview());
        ASSERT_TRUE(zoom) << "the enlarged picture sits in a zooming scroller";
        const double before = p.playImage->frame().width();
        rig.driver().pinch(*p.fullView, 3, 5);
        rig.driver().runUntilIdle(1);
        EXPECT_GT(zoom->zoomScale(), 1.0);
        EXPECT_LE(zoom->zoomScale(), zoom->maximumZoomScale() + 1e-6);
        EXPECT_GT(p.playImage->frame().width(), before);
        rig.screenshot("full_view_zoomed");
        rig.driver().pinch(*p.fullView, 0.05, 5);
        rig.driver().runUntilIdle(1);
        EXPECT_GE(zoom->zoomScale(), zoom->minimumZoomScale() - 1e-6);

        // Narrowed and enlarged again: the whole picture.
        rig.driver().pinch(*p.fullView, 3, 5);
        rig.driver().runUntilIdle(1);
        ASSERT_GT(zoom->zoomScale(), 1.0);
        p.btnNarrowTileClick();
        p.btnEnlargeTileClick(2);
        EXPECT_EQ(zoom->zoomScale(), 1.0);

        // Landscape: the whole picture and no zoom.
        rig.driver().pinch(*p.fullView, 3, 5);
        rig.driver().runUntilIdle(1);
        rig.driver().rotate(ui::Orientation::LandscapeLeft);
        EXPECT_EQ(zoom->zoomScale(), 1.0);
        rig.driver().pinch(*p.fullView, 3, 5);
        rig.driver().runUntilIdle(1);
        EXPECT_EQ(zoom->zoomScale(), 1.0);
        rig.screenshot("full_view_landscape");
        rig.driver().rotate(ui::Orientation::Portrait);
        rig.driver().pinch(*p.fullView, 3, 5);
        rig.driver().runUntilIdle(1);
        EXPECT_GT(zoom->zoomScale(), 1.0);
    }
}

}  // namespace live_toolbar_ui_test
