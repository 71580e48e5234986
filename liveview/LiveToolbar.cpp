/*
 * Builds and runs the live players' tool bar around the views the player hands in as outlets.
 * make() constructs the toolbar, then wire() links each button to a closure that holds only a weak
 * reference, builds the extend-menu and direction-pad buttons, and sets what is shown at the
 * start. Every press of a tool goes through fireTool, which looks the tool up in the map of greyed
 * tools and either fires the subscribed event or passes the reason to on_unavailable. The channel
 * and PTZ panels share m_selectSV and m_selectBtn, so at most one panel is open and lit, and
 * showResting works out the resting panel again after each change. The orientation methods move
 * the bar, panels and pad, and create or drop the extend menu. notePtz shows a timed label, with a
 * serial counter so an older timer cannot hide a newer note.
 */
#include "liveview/LiveToolbar.h"
#include "liveview/LiveText.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Make.h"

#include <algorithm>
#include <chrono>

namespace {

using live::L;

// The pad's buttons, clockwise from up-left: tag and image stem.
struct PadButton {
    int tag;
    const char* image;
};
// The order matters: setPadFrames and setPadArea place m_padButtons by index in this same
// clockwise order, so index 0 is up-left and index 7 is left.
constexpr PadButton kPad[8] = {
    {800, "ptz_new_leftup"},    {801, "ptz_new_up"},   {802, "ptz_new_rightup"},  {803, "ptz_new_right"},
    {804, "ptz_new_rightdown"}, {805, "ptz_new_down"}, {806, "ptz_new_leftdown"}, {807, "ptz_new_left"},
};

// Makes a 22-point extend-menu button. A null selected image skips the selected state, and
// highlighting does not tint the image, so only selection changes how it looks.
std::shared_ptr<ui::Button> menuButton(const char* image, const char* selected, const char* name) {
    auto b = ui::make<ui::Button>(ui::Rect(0, 0, 22, 22));
    b->setImage(ui::Image::named(image));
    if (selected) b->setImage(ui::Image::named(selected), ui::kStateSelected);
    b->setAdjustsImageWhenHighlighted(false);
    b->setAccessibilityLabel(name);
    return b;
}

} // namespace

// Construction takes two steps because wire() calls weak_from_this(), which only gives a live
// pointer once a shared_ptr owns the object, so it cannot run from the constructor.
std::shared_ptr<LiveToolbar> LiveToolbar::make(Outlets outlets) {
    auto t = std::make_shared<LiveToolbar>(std::move(outlets));
    t->wire();
    return t;
}

LiveToolbar::LiveToolbar(Outlets outlets) : m_o(std::move(outlets)) {}

// Only the six required events are checked; on_close, on_panel and on_unavailable are optional and
// never listed.
std::vector<std::string> LiveToolbar::missingEvents() const {
    std::vector<std::string> missing;
    if (!on_snapshot) missing.push_back("on_snapshot");
    if (!on_talk) missing.push_back("on_talk");
    if (!on_record) missing.push_back("on_record");
    if (!on_listen) missing.push_back("on_listen");
    if (!on_favourite) missing.push_back("on_favourite");
    if (!on_pad) missing.push_back("on_pad");
    return missing;
}

void LiveToolbar::wire() {
    // Each closure holds a weak pointer, so a button that outlives the toolbar does nothing rather
    // than keep the toolbar alive.
    std::weak_ptr<LiveToolbar> weak = weak_from_this();
    auto on = [weak](const std::shared_ptr<ui::Button>& b, std::function<void(LiveToolbar&)> act) {
        // Absent outlets are skipped, so a player without one of the buttons still wires.
        if (!b) return;
        b->addTarget(
            [weak, act = std::move(act)](ui::Control&) {
                if (auto t = weak.lock()) act(*t);
            },
            ui::kTouchUpInside);
    };
    on(m_o.channels, [](LiveToolbar& t) { t.toggleChannels(); });
    on(m_o.ptz, [](LiveToolbar& t) { t.togglePtz(); });
    on(m_o.snapshot, [](LiveToolbar& t) { t.fireTool(live::LiveTool::Snapshot, t.on_snapshot); });
    on(m_o.talk, [](LiveToolbar& t) { t.fireTool(live::LiveTool::Talk, t.on_talk); });
    on(m_o.record, [](LiveToolbar& t) { t.fireTool(live::LiveTool::Record, t.on_record); });
    // Both panels start closed; showResting at the end then decides the resting panel.
    for (auto* p : {m_o.channelPanel.get(), m_o.ptzPanel.get()})
        if (p) p->setHidden(true);
    // Only a scroll-view bar pages: 640 by 44 points of content with paging on. toStage turns
    // paging off later.
    if (auto bar = std::dynamic_pointer_cast<ui::ScrollView>(m_o.bar)) {
        bar->setContentSize(ui::Size(640, 44));
        bar->setPagingEnabled(true);
        bar->setShowsHorizontalScrollIndicator(false);
    }
    buildMenu();
    buildPad();
    // This runs last, once both panels are hidden and m_barHidden is still false, so the resting
    // panel starts shown.
    showResting();
}

// ---------------------------------------------------------------------------------------------
// Panels

void LiveToolbar::toggleChannels() {
    // The panel toggles go through fireTool, so a greyed channel or PTZ tool reports its reason
    // instead of opening its panel.
    fireTool(live::LiveTool::Channels, [this] { toggle(m_o.channelPanel, m_o.channels); });
}
void LiveToolbar::togglePtz() {
    fireTool(live::LiveTool::Ptz, [this] { toggle(m_o.ptzPanel, m_o.ptz); });
}

// ---------------------------------------------------------------------------------------------
// Tools that cannot be used

std::vector<ui::Button*> LiveToolbar::buttonsOf(live::LiveTool tool) const {
    using T = live::LiveTool;
    // Lists every button that must grey with a tool, including the landscape menu twins and, for
    // PTZ, all eight pad buttons (none if no pad was built).
    switch (tool) {
    case T::Channels: return {m_o.channels.get()};
    case T::Snapshot: return {m_o.snapshot.get(), m_menuSnapshot.get()};
    case T::Talk: return {m_o.talk.get()};
    case T::Ptz: {
        std::vector<ui::Button*> out{m_o.ptz.get()};
        for (auto& b : m_padButtons)
            out.push_back(b.get());
        return out;
    }
    case T::Record: return {m_o.record.get(), m_o.recordTwin.get(), m_menuRecord.get()};
    }
    return {};
}

void LiveToolbar::setUnavailable(live::LiveTool tool, const std::string& reasonKey) {
    // An empty key removes the entry. A non-empty key sets or replaces it, so after two calls with
    // different reasons the last reason is kept.
    if (reasonKey.empty()) m_unavailable.erase(tool);
    else m_unavailable[tool] = reasonKey;
    // Greyed, not disabled: a press still reaches the tool bar, which says why.
    for (ui::Button* b : buttonsOf(tool))
        if (b) b->setAlpha(reasonKey.empty() ? 1.0 : 0.4);
    // The open panel of a tool that went is closed.
    if (!reasonKey.empty()) {
        // Only the channel and PTZ tools own a panel; for the other tools panel is null and
        // nothing closes.
        const auto& panel = tool == live::LiveTool::Channels ? m_o.channelPanel
                            : tool == live::LiveTool::Ptz    ? m_o.ptzPanel
                                                             : nullptr;
        // It closes only when that very panel is the open one, so the other tool's open panel is
        // left alone.
        if (panel && openPanel() == panel.get()) closePanels();
    }
}

std::optional<std::string> LiveToolbar::unavailableReason(live::LiveTool tool) const {
    auto it = m_unavailable.find(tool);
    if (it == m_unavailable.end()) return std::nullopt;
    return it->second;
}

void LiveToolbar::fireTool(live::LiveTool tool, const std::function<void()>& f) const {
    // A greyed tool swallows the press: f never runs, and with no on_unavailable subscriber
    // nothing happens at all.
    if (auto reason = unavailableReason(tool)) {
        if (on_unavailable) on_unavailable(*reason);
        return;
    }
    fire(f);
}

void LiveToolbar::toggle(const std::shared_ptr<ui::View>& panel, const std::shared_ptr<ui::Button>& button) {
    if (!panel) return;
    ui::Transition t;
    t.type = ui::TransitionType::Push;
    // The slide direction comes from the state before the change: a hidden panel pushes in from
    // the top, and a shown one leaves toward the bottom, over 0.1 seconds.
    t.subtype = panel->isHidden() ? ui::TransitionSubtype::FromTop : ui::TransitionSubtype::FromBottom;
    t.duration = 0.1;
    ui::Animation::addTransition(*panel, t, "animation");
    // Example: with the channel panel open, a PTZ press takes the else branch. m_selectSV becomes
    // the PTZ panel, the channel panel hides and the PTZ panel shows; the channels button is
    // deselected and the PTZ button lit. A second PTZ press takes this branch and only hides the
    // panel.
    if (panel == m_selectSV) {
        panel->setHidden(!panel->isHidden());
    } else {
        m_selectSV = panel;
        for (auto& p : {m_o.channelPanel, m_o.ptzPanel})
            if (p) p->setHidden(p != panel);
    }
    if (button) {
        if (m_selectBtn && m_selectBtn != button) m_selectBtn->setSelected(false);
        m_selectBtn = button;
        // The button is lit exactly while its panel is open.
        button->setSelected(!panel->isHidden());
    }
    // The resting panel and on_panel are updated after every toggle, closes included.
    showResting();
    if (on_panel) on_panel(openPanel());
}

ui::View* LiveToolbar::openPanel() const {
    // m_selectSV stays set after a close, so this tests visibility and not just which panel was
    // last selected.
    return m_selectSV && !m_selectSV->isHidden() ? m_selectSV.get() : nullptr;
}

void LiveToolbar::showResting() {
    // The resting panel shows only while the bar is shown and no panel is open.
    if (m_o.restingPanel) m_o.restingPanel->setHidden(m_barHidden || openPanel() != nullptr);
}

void LiveToolbar::closePanels() {
    // This is read before hiding, so on_panel(nullptr) fires only when a panel really closed, not
    // on a call with nothing open.
    const bool wasOpen = openPanel() != nullptr;
    for (auto& p : {m_o.channelPanel, m_o.ptzPanel})
        if (p) p->setHidden(true);
    if (m_selectBtn) m_selectBtn->setSelected(false);
    showResting();
    if (wasOpen && on_panel) on_panel(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Twins

void LiveToolbar::setCloseEnabled(bool on) {
    m_closeEnabled = on;
    // Null buttons are skipped, so the setter works without the portrait outlet or before the menu
    // button exists.
    for (auto* b : {m_o.close.get(), m_menuClose.get()})
        if (b) b->setEnabled(on);
}

void LiveToolbar::setListening(bool on) {
    m_listening = on;
    for (auto* b : {m_o.listen.get(), m_menuListen.get()})
        if (b) b->setSelected(on);
}

void LiveToolbar::setRecording(bool on) {
    m_recording = on;
    // Covers up to three buttons: both portrait record buttons and the menu's.
    for (auto* b : {m_o.record.get(), m_o.recordTwin.get(), m_menuRecord.get()})
        if (b) b->setSelected(on);
}

// ---------------------------------------------------------------------------------------------
// Extend menu

void LiveToolbar::buildMenu() {
    std::weak_ptr<LiveToolbar> weak = weak_from_this();
    // This is the same weak-capture pattern as in wire(); act turns a toolbar action into a
    // control target.
    auto act = [weak](std::function<void(LiveToolbar&)> f) {
        return [weak, f = std::move(f)](ui::Control&) {
            if (auto t = weak.lock()) f(*t);
        };
    };
    m_menuClose = menuButton("extend_stop", nullptr, "extend_close");
    // The menu's close, listen and favourite go straight through fire and are never checked
    // against greyed tools; snapshot and record go through fireTool, as their portrait buttons do.
    m_menuClose->addTarget(act([](LiveToolbar& t) { t.fire(t.on_close); }), ui::kTouchUpInside);
    m_menuListen = menuButton("extend_audio_off", "extend_audio_on", "extend_audio");
    m_menuListen->addTarget(act([](LiveToolbar& t) { t.fire(t.on_listen); }), ui::kTouchUpInside);
    m_menuFavourite = menuButton("extend_favor", nullptr, "extend_favor");
    m_menuFavourite->addTarget(act([](LiveToolbar& t) { t.fire(t.on_favourite); }), ui::kTouchUpInside);
    m_menuSnapshot = menuButton("extend_photo", nullptr, "extend_photo");
    m_menuSnapshot->addTarget(act([](LiveToolbar& t) { t.fireTool(live::LiveTool::Snapshot, t.on_snapshot); }),
                              ui::kTouchUpInside);
    m_menuRecord = menuButton("extend_record", "extend_record_on", "extend_record");
    m_menuRecord->addTarget(act([](LiveToolbar& t) { t.fireTool(live::LiveTool::Record, t.on_record); }),
                            ui::kTouchUpInside);
    // The twins start as their portrait buttons are.
    setCloseEnabled(m_o.close ? m_o.close->isEnabled() : false);
    setListening(m_o.listen ? m_o.listen->isSelected() : false);
    // Recording always starts off, whatever the portrait record buttons show.
    setRecording(false);
}

void LiveToolbar::toLandscape(bool shortScreen, const ui::Rect& menuFrame) {
    // hideBar closes any open panel first, so no panel stays up over the landscape picture.
    hideBar();
    setPadFrames(true, shortScreen);
    // The menu view is rebuilt on every call. The previous one is removed first, so repeated
    // rotations leave a single menu on the host.
    if (m_extendView) m_extendView->removeFromSuperview();
    m_extendView = ExtendView::make(menuFrame, {m_menuClose, m_menuListen, m_menuFavourite, m_menuSnapshot, m_menuRecord});
    // If the player is already gone, the menu is built but never shown.
    if (auto host = m_o.host.lock()) host->addSubview(m_extendView);
}

void LiveToolbar::toPortrait(bool shortScreen, const ui::Rect& barFrame, const ui::Rect& panelFrame) {
    if (m_extendView) m_extendView->removeFromSuperview();
    // Once the menu is dropped, extendView() returns null in portrait.
    m_extendView.reset();
    setPadFrames(false, shortScreen);
    if (m_o.bar) {
        // Back on the first page, where the tool buttons are.
        if (auto sv = std::dynamic_pointer_cast<ui::ScrollView>(m_o.bar)) sv->setContentOffset(ui::Point(0, 0));
        m_o.bar->setFrame(barFrame);
    }
    // In portrait the resting panel shares the panels' frame; toStage gives it a frame of its own.
    for (auto& p : {m_o.channelPanel, m_o.ptzPanel, m_o.restingPanel})
        if (p) p->setFrame(panelFrame);
    showBar();
}

void LiveToolbar::toStage(const ui::Rect& barFrame, const ui::Rect& panelFrame, const ui::Rect& restingFrame,
                          const ui::Size& padArea) {
    if (m_extendView) m_extendView->removeFromSuperview();
    m_extendView.reset();
    // On a stage the pad is spread over padArea rather than set at the fixed portrait or landscape
    // places.
    setPadArea(padArea);
    if (m_o.bar) {
        if (auto sv = std::dynamic_pointer_cast<ui::ScrollView>(m_o.bar)) {
            // Wide enough for everything it holds: it no longer pages.
            sv->setPagingEnabled(false);
            // Content the same size as the frame leaves nothing to scroll.
            sv->setContentSize(barFrame.size);
            sv->setContentOffset(ui::Point(0, 0));
        }
        m_o.bar->setFrame(barFrame);
    }
    for (auto& p : {m_o.channelPanel, m_o.ptzPanel})
        if (p) p->setFrame(panelFrame);
    if (m_o.restingPanel) m_o.restingPanel->setFrame(restingFrame);
    showBar();
}

void LiveToolbar::hideBar() {
    // Panels close before the flag is set; the showResting at the end then hides the resting panel
    // as well, because the bar is hidden.
    closePanels();
    m_barHidden = true;
    if (m_o.bar) m_o.bar->setHidden(true);
    showResting();
}

void LiveToolbar::showBar() {
    m_barHidden = false;
    if (m_o.bar) m_o.bar->setHidden(false);
    showResting();
}

// ---------------------------------------------------------------------------------------------
// Direction pad

void LiveToolbar::buildPad() {
    // With no pad view, no buttons are built, and setPadFrames and setPadArea then return early on
    // their size check.
    if (!m_o.pad) return;
    std::weak_ptr<LiveToolbar> weak = weak_from_this();
    for (const PadButton& p : kPad) {
        auto b = ui::make<ui::Button>(ui::Rect(0, 0, 70, 70));
        // Pressed and selected share one image, so the button notePtz lights looks like a pressed
        // one.
        const ui::Image high = ui::Image::named(std::string(p.image) + "_high");
        b->setImage(ui::Image::named(std::string(p.image) + "_nor"));
        b->setImage(high, ui::kStateHighlighted);
        b->setImage(high, ui::kStateSelected);
        b->setTag(p.tag);
        b->setAccessibilityLabel(p.image);
        b->addTarget(
            [weak, tag = p.tag](ui::Control&) {
                // The tag is copied into the closure. The inner lambda runs synchronously inside
                // fireTool, so capturing by reference is enough. Without an on_pad subscriber, a
                // press does nothing and no reason is reported.
                if (auto t = weak.lock(); t && t->on_pad) t->fireTool(live::LiveTool::Ptz, [&] { t->on_pad(tag); });
            },
            ui::kTouchUpInside);
        m_o.pad->addSubview(b);
        m_padButtons.push_back(b);
    }
    // The pad starts at its portrait places for a tall screen.
    setPadFrames(false, false);
}

void LiveToolbar::setPadFrames(bool landscape, bool shortScreen) {
    if (m_padButtons.size() != 8) return;
    // Clockwise from up-left: the corners and edge middles of the picture.
    const bool tall = !shortScreen;
    // Example: portrait puts the right column at x 246, so its 70-point buttons end at 316.
    // Landscape buttons end at 568 on a tall screen (498 + 70) and at 480 on a short one (410 +
    // 70).
    const double mid = landscape ? (tall ? 249 : 205) : 123, right = landscape ? (tall ? 498 : 410) : 246;
    const double vmid = landscape ? 110 : 94, bottom = landscape ? 230 : 189;
    const ui::Point at[8] = {{0, 0},      {mid, 0},         {right, 0},  {right, vmid},
                             {right, bottom}, {mid, bottom}, {0, bottom}, {0, vmid}};
    for (size_t i = 0; i < 8; ++i)
        m_padButtons[i]->setFrame(ui::Rect(at[i].x, at[i].y, 70, 70));
}

void LiveToolbar::setPadArea(const ui::Size& area) {
    if (m_padButtons.size() != 8) return;
    // Buttons shrink to a third of the area's smaller side once that side is under 210 points.
    // Example: an area of 300 by 200 gives side 66.67, mid 116.67, right 233.33, vmid 66.67 and
    // bottom 133.33.
    const double side = std::min({70.0, area.width / 3, area.height / 3});
    const double mid = (area.width - side) / 2, right = area.width - side;
    const double vmid = (area.height - side) / 2, bottom = area.height - side;
    const ui::Point at[8] = {{0, 0},          {mid, 0},      {right, 0}, {right, vmid},
                             {right, bottom}, {mid, bottom}, {0, bottom}, {0, vmid}};
    for (size_t i = 0; i < 8; ++i)
        m_padButtons[i]->setFrame(ui::Rect(at[i].x, at[i].y, side, side));
}

// ---------------------------------------------------------------------------------------------
// PTZ note

void LiveToolbar::notePtz(const std::string& key, int padTag) {
    auto host = m_o.host.lock();
    // With no host or an empty key, no note shows and no timer starts.
    if (!host || key.empty()) return;
    // The label is built once and reused for every later note.
    if (!m_note) {
        m_note = ui::make<ui::Label>(ui::Rect(0, 0, kNoteWidth, 26));
        m_note->setTextAlignment(ui::TextAlignment::Center);
        m_note->setTextColor(ui::Color::white());
        m_note->setBackgroundColor(ui::Color::fromRGB255(0x1E, 0x23, 0x2C, 0.85));
        m_note->setFont(ui::Font{"Helvetica-Bold", 13, true});
        m_note->setCornerRadius(6);
        m_note->setAccessibilityLabel("ptz_note");
    }
    m_note->setText(L(key));
    // In the middle of the picture, between the pad's buttons (the picture is the pad's view's
    // parent; without a pad, the middle of the player's upper part).
    ui::Rect area(0, 30, host->bounds().size.width, 258);
    // The pad's parent frame is used only when that parent sits directly in the host, because a
    // frame is in its parent's coordinates.
    if (auto* picture = m_o.pad ? m_o.pad->superview() : nullptr; picture && picture->superview() == host.get())
        area = picture->frame();
    // The note is centred on the area. Example with no pad and a host 320 wide: the area (0, 30,
    // 320, 258) puts the 160 by 26 note at (80, 146).
    m_note->setFrame(ui::Rect(area.x() + (area.width() - kNoteWidth) / 2, area.y() + area.height() / 2 - 13, kNoteWidth, 26));
    m_note->setHidden(false);
    // The note is added on every call, because the timer removes it from the host.
    host->addSubview(m_note);
    host->bringSubviewToFront(m_note.get());
    // The previously lit pad button goes dark first, so at most one is lit; a padTag of 0 lights
    // none.
    if (m_litPad) m_litPad->setSelected(false);
    m_litPad.reset();
    for (auto& b : m_padButtons)
        if (padTag != 0 && b->tag() == padTag) {
            b->setSelected(true);
            m_litPad = b;
        }
    // Each note takes a new serial. Example: notes 1 and 2 come within 1.2 seconds; note 1's timer
    // finds serial 2 and returns, so the note hides 1.2 seconds after note 2.
    const unsigned serial = ++m_noteSerial;
    std::weak_ptr<LiveToolbar> weak = weak_from_this();
    rt::dispatch_after(std::chrono::milliseconds(int(kNoteSeconds * 1000)), rt::mainQueue(), [weak, serial] {
        auto t = weak.lock();
        // A later command keeps the note up for its own time.
        if (!t || t->m_noteSerial != serial) return;
        if (t->m_note) {
            t->m_note->setHidden(true);
            t->m_note->removeFromSuperview();
        }
        if (t->m_litPad) t->m_litPad->setSelected(false);
        t->m_litPad.reset();
    });
}
