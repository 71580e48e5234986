/*
 * Hosts one thing at a time on a stage: nothing (an empty four-tile wall with a hint), a live
 * wall, or a file playback, with a strip of buttons below. showLive and showPlayback go through
 * leave, which asks the current screen to close and only then shows the new one through setShown.
 * Closes come back through on_closed and end in backToNothing, each checked against the screen
 * still held. Each change recomputes the title, and on_title is told only when it differs. Dragged
 * channels get an outline and a label that follow the pointer.
 */
#include "app/shell/StageViewController.h"

#include "liveview/WallFrames.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "playback/FilePlaybackScreen.h"

#include <algorithm>

namespace {

const ui::Color kStageBackground = ui::Color::fromRGB255(0x14, 0x17, 0x1D);
const ui::Color kEmptyTile = ui::Color::fromRGB255(0x1E, 0x23, 0x2C);
const ui::Color kStrip = ui::Color::fromRGB255(0x2E, 0x34, 0x40);
const ui::Color kOutline = ui::Color::fromRGB255(0x3F, 0xA2, 0xFF);
// The program's name as the window's title ends.
constexpr const char* kProgram = "krymobile";
// A title names at most this many devices, then how many more.
constexpr size_t kTitleDevices = 3;

// Every strip button is kButton wide and 24 high. The image name doubles as the accessibility
// label.
std::shared_ptr<ui::Button> imageButton(const std::string& image, const std::string& label) {
    auto b = ui::make<ui::Button>(ui::Rect(0, 0, StageViewController::kButton, 24));
    b->setImage(ui::Image::named(image));
    b->setAccessibilityLabel(label);
    return b;
}

} // namespace

std::shared_ptr<StageViewController> StageViewController::make(ui::Size size, double scale, bool wallOnly) {
    return ui::make<StageViewController>(size, scale, wallOnly);
}

StageViewController::StageViewController(ui::Size size, double scale, bool wallOnly)
    : m_size(size), m_scale(scale > 0 ? scale : 1), m_wallOnly(wallOnly) {
    setShouldAutorotate(false);
}

void StageViewController::viewDidLoad() {
    view()->setBackgroundColor(kStageBackground);
    view()->setFrame(ui::Rect(0, 0, m_size.width, m_size.height));
    // The empty wall: four dark tiles with the hint over them, above the strip.
    m_empty = ui::make<ui::View>();
    m_empty->setAccessibilityLabel("stage_empty");
    for (int i = 0; i < 4; ++i) {
        auto tile = ui::make<ui::View>();
        tile->setBackgroundColor(kEmptyTile);
        tile->setUserInteractionEnabled(false);
        m_empty->addSubview(tile);
        m_emptyTiles.push_back(tile);
    }
    m_hint = ui::make<ui::Label>();
    m_hint->setText(rt::localizedString("stage_hint"));
    m_hint->setTextColor(ui::Color::fromRGB255(0xB8, 0xC2, 0xD0));
    m_hint->setFont(ui::Font{"Helvetica", 15, false});
    m_hint->setTextAlignment(ui::TextAlignment::Center);
    m_hint->setNumberOfLines(0);
    m_hint->setBackgroundColor(ui::Color::clear());
    m_empty->addSubview(m_hint);
    view()->addSubview(m_empty);
    m_strip = ui::make<ui::View>();
    m_strip->setBackgroundColor(kStrip);
    view()->addSubview(m_strip);

    // Button targets capture the controller weakly, so the buttons the view owns do not keep the
    // controller alive.
    std::weak_ptr<StageViewController> weak = std::static_pointer_cast<StageViewController>(shared_from_this());
    // A wall-only stage has no panel button, so m_panelButton stays null and layout skips it.
    if (!m_wallOnly) {
        m_panelButton = imageButton("stage_panel", "stage_panel");
        m_panelButton->addTarget(
            [weak](ui::Control&) {
                auto s = weak.lock();
                if (s && s->on_toggle_panel) s->on_toggle_panel();
            },
            ui::kTouchUpInside);
        view()->addSubview(m_panelButton);
    }
    m_newWindowButton = imageButton("stage_new_window", "stage_new_window");
    m_newWindowButton->addTarget(
        [weak](ui::Control&) {
            auto s = weak.lock();
            if (s && s->on_new_window) s->on_new_window();
        },
        ui::kTouchUpInside);
    view()->addSubview(m_newWindowButton);
    // Playback's close, where the wall has its own.
    m_playbackClose = ui::make<ui::Button>(ui::Rect(0, 0, kButton + 8, 24));
    m_playbackClose->setTitle(rt::localizedString("wall_close"));
    m_playbackClose->setTitleFont(ui::Font{"Helvetica-Bold", 10, true});
    m_playbackClose->setTitleColor(ui::Color::white());
    m_playbackClose->setBackgroundColor(ui::Color::fromRGB255(0x3A, 0x42, 0x50));
    m_playbackClose->setCornerRadius(4);
    m_playbackClose->setAccessibilityLabel("stage_playback_close");
    m_playbackClose->addTarget(
        [weak](ui::Control&) {
            // The close button goes through closeShown, so the shown screen's own guards still
            // apply.
            if (auto s = weak.lock()) s->closeShown();
        },
        ui::kTouchUpInside);
    m_playbackClose->setHidden(true);
    view()->addSubview(m_playbackClose);

    m_outline = ui::make<ui::View>();
    m_outline->setBorderWidth(3);
    m_outline->setBorderColor(kOutline);
    // The outline is a translucent fill that takes no touches, and it stays hidden until dragOver
    // finds a target.
    m_outline->setBackgroundColor(ui::Color::fromRGB255(0x3F, 0xA2, 0xFF, 0.15));
    m_outline->setUserInteractionEnabled(false);
    m_outline->setHidden(true);
    m_outline->setAccessibilityLabel("stage_drop_outline");
    view()->addSubview(m_outline);
    m_ghost = ui::make<ui::Label>();
    m_ghost->setTextColor(ui::Color::white());
    m_ghost->setBackgroundColor(ui::Color::fromRGB255(0x1E, 0x23, 0x2C, 0.9));
    m_ghost->setFont(ui::Font{"Helvetica-Bold", 12, true});
    m_ghost->setTextAlignment(ui::TextAlignment::Center);
    m_ghost->setCornerRadius(4);
    m_ghost->setUserInteractionEnabled(false);
    m_ghost->setHidden(true);
    view()->addSubview(m_ghost);
    // Frames depend on m_size and m_shows, so layout places everything once now and again on each
    // change.
    layout();
}

void StageViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The shown screen is a child view, not a managed child controller, so appearance is forwarded
    // to it by hand.
    if (m_screen) {
        m_screen->beginAppearance(true, false);
        m_screen->endAppearance();
    }
}

void StageViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    if (m_screen) {
        m_screen->beginAppearance(false, false);
        m_screen->endAppearance();
    }
}

// ---------------------------------------------------------------------------------------------
// Layout

void StageViewController::setStage(ui::Size size, double scale) {
    // Unchanged values cost nothing. Before the view loads, only the values are stored;
    // viewDidLoad uses them later.
    if (size == m_size && scale == m_scale) return;
    m_size = size;
    m_scale = scale > 0 ? scale : 1;
    if (!isViewLoaded()) return;
    view()->setFrame(ui::Rect(0, 0, size.width, size.height));
    if (m_live) m_live->setStage(livePlace());
    if (m_playback) {
        // Playback does not cover the strip: its view's height is the stage height minus
        // kStripHeight.
        m_playback->view()->setFrame(ui::Rect(0, 0, size.width, size.height - live::wall::kStripHeight));
        m_playback->stageResized();
    }
    layout();
}

void StageViewController::layout() {
    if (!isViewLoaded()) return;
    // top is the strip's y. Buttons are placed at top + 10.
    const double top = m_size.height - live::wall::kStripHeight;
    layoutEmpty();
    // The strip under a playback or an empty stage (a wall draws its own).
    m_strip->setFrame(ui::Rect(0, top, m_size.width, live::wall::kStripHeight));
    m_strip->setHidden(m_shows == Shows::Live);
    double right = m_size.width - kGap;
    // Buttons are laid out from the right edge: the new-window button ends kGap in from the edge,
    // and the panel button sits kGap to its left. right ends just left of the last button placed,
    // where the playback close then goes.
    for (auto& b : {m_newWindowButton, m_panelButton}) {
        if (!b) continue;
        right -= kButton;
        b->setFrame(ui::Rect(right, top + 10, kButton, 24));
        right -= kGap;
        view()->bringSubviewToFront(b.get());
    }
    // Only a wall moves to a new window.
    m_newWindowButton->setEnabled(m_shows == Shows::Live);
    m_newWindowButton->setAlpha(m_shows == Shows::Live ? 1 : 0.35);
    m_playbackClose->setFrame(ui::Rect(right - (kButton + 8), top + 10, kButton + 8, 24));
    m_playbackClose->setHidden(m_shows != Shows::Playback);
    view()->bringSubviewToFront(m_playbackClose.get());
    // The outline and the ghost label are brought forward last, so they stay above every button
    // and the shown screen.
    view()->bringSubviewToFront(m_outline.get());
    view()->bringSubviewToFront(m_ghost.get());
}

void StageViewController::layoutEmpty() {
    const ui::Rect area = live::wall::area(m_size);
    m_empty->setFrame(area);
    m_empty->setHidden(m_shows != Shows::Nothing);
    const ui::Rect inner(0, 0, area.width(), area.height());
    // The tiles use live::wall::tile with a count of 4 and the numbers 1 to 4, in m_empty's own
    // coordinates (inner), not the stage's.
    for (int n = 1; n <= 4; ++n) m_emptyTiles[size_t(n - 1)]->setFrame(live::wall::tile(4, n, inner));
    // The hint is at most 560 wide and centred. For an area 400 wide, w is 360 and x is 20.
    const double w = std::min(560.0, area.width() - 40);
    m_hint->setFrame(ui::Rect((area.width() - w) / 2, area.height() / 2 - 40, w, 80));
}

// ---------------------------------------------------------------------------------------------
// What shows

void StageViewController::setShown(Shows shows, const std::shared_ptr<ui::ViewController>& screen) {
    // Reading view() forces the view to load, so the frames below exist.
    view(); // loaded
    if (m_screen) {
        // The old screen gets disappear calls around its removal, and the new one gets appear
        // calls around its insertion.
        m_screen->beginAppearance(false, false);
        m_screen->view()->removeFromSuperview();
        m_screen->endAppearance();
    }
    m_shows = shows;
    m_screen = screen;
    if (m_screen) {
        const double height = shows == Shows::Playback ? m_size.height - live::wall::kStripHeight : m_size.height;
        m_screen->view()->setFrame(ui::Rect(0, 0, m_size.width, height));
        m_screen->beginAppearance(true, false);
        // Index 1 puts the screen just above the empty wall and below the strip and buttons;
        // layout then brings the buttons forward again.
        view()->insertSubview(m_screen->view(), 1);
        m_screen->endAppearance();
    }
    layout();
    titleChanged();
}

// The answer is the shown screen's back(); a false answer means it refused to close. With nothing
// shown the answer is true.
bool StageViewController::closeShown() {
    if (m_live) {
        // Its own guards (recording, talk); its close tells on_closed, which brings the empty
        // wall back.
        return m_live->back();
    }
    if (m_playback) return m_playback->back();
    return true;
}

void StageViewController::backToNothing() {
    // Both holders are cleared, so the identity checks in on_closed ignore any late close.
    m_live.reset();
    m_playback.reset();
    setShown(Shows::Nothing, nullptr);
    if (on_emptied) on_emptied();
}

void StageViewController::wireLive(const std::shared_ptr<RealPlayerViewController>& screen) {
    std::weak_ptr<StageViewController> weak = std::static_pointer_cast<StageViewController>(shared_from_this());
    screen->on_closed = [weak](RealPlayerViewController& closed) {
        auto s = weak.lock();
        // Only the screen still held empties the stage; a close from a screen that has been
        // replaced changes nothing.
        if (s && s->m_live.get() == &closed) s->backToNothing();
    };
    screen->on_channels = [weak](RealPlayerViewController&) {
        auto s = weak.lock();
        if (!s) return;
        s->titleChanged();
        if (s->on_wall_changed) s->on_wall_changed();
    };
    screen->on_open_screen = [weak](const ui::ViewController::Ptr& vc) {
        auto s = weak.lock();
        if (s && s->on_open_screen) s->on_open_screen(vc);
    };
}

// Returns false when the shown screen refuses to close; then is not run then. A live wall runs
// then itself through back(then); a playback or an empty stage runs it at the end.
bool StageViewController::leave(std::function<void()> then) {
    if (m_live) {
        auto old = m_live;
        // No empty stage is announced in between (a wall window would close).
        old->on_closed = nullptr;
        if (!old->back(std::move(then))) {
            // A refused close leaves the wall shown, so its callbacks are wired again.
            wireLive(old);
            return false;
        }
        m_live.reset();
        setShown(Shows::Nothing, nullptr);
        return true;
    }
    if (m_playback) {
        auto old = m_playback;
        old->on_closed = nullptr;
        if (!old->back()) {
            std::weak_ptr<StageViewController> weak = std::static_pointer_cast<StageViewController>(shared_from_this());
            // The playback refused to close, so its on_closed is restored with the same identity
            // check.
            old->on_closed = [weak](FilePlaybackScreen& closed) {
                auto s = weak.lock();
                if (s && s->m_playback.get() == &closed) s->backToNothing();
            };
            return false;
        }
        m_playback.reset();
        setShown(Shows::Nothing, nullptr);
    }
    if (then) then();
    return true;
}

bool StageViewController::showLive(MakeLive make) {
    if (!make) return false;
    std::weak_ptr<StageViewController> weak = std::static_pointer_cast<StageViewController>(shared_from_this());
    // The new wall is made only inside then, after the old screen has closed. When then runs, it
    // does nothing if a screen is still held or make gives null.
    return leave([weak, make] {
        auto s = weak.lock();
        if (!s || s->m_live || s->m_playback) return;
        auto screen = make();
        if (!screen) return;
        s->m_live = screen;
        s->wireLive(screen);
        s->setShown(Shows::Live, screen);
        if (s->on_wall_changed) s->on_wall_changed();
    });
}

bool StageViewController::showPlayback(const std::shared_ptr<FilePlaybackScreen>& screen, const DevCart& cart) {
    if (!screen) return false;
    std::weak_ptr<StageViewController> weak = std::static_pointer_cast<StageViewController>(shared_from_this());
    return leave([weak, screen, cart] {
        auto s = weak.lock();
        if (!s || s->m_live || s->m_playback) return;
        // The playback screen is placed on the stage and wired before setShown inserts its view.
        screen->placeOnStage();
        screen->on_closed = [weak](FilePlaybackScreen& closed) {
            auto st = weak.lock();
            if (st && st->m_playback.get() == &closed) st->backToNothing();
        };
        s->m_playback = screen;
        // The cart is kept only for the title, since a playback names one device.
        s->m_playbackCart = cart;
        s->setShown(Shows::Playback, screen);
    });
}

// ---------------------------------------------------------------------------------------------
// Title

std::string StageViewController::title() const {
    std::vector<std::string> names;
    auto add = [&names](const DevCart& c) {
        if (!c.devInfo()) return;
        const std::string n = c.devInfo()->devname();
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    std::string what;
    if (m_shows == Shows::Live && m_live) {
        what = rt::localizedString("stage_title_live");
        // Device names are added once each, in the order of the wall's carts; carts without device
        // info are skipped.
        for (const auto& c : *m_live->devCartsArray()) add(c);
    } else if (m_shows == Shows::Playback) {
        what = rt::localizedString("stage_title_playback");
        add(m_playbackCart);
    } else {
        return kProgram;
    }
    std::string list;
    // With kTitleDevices 3 and five names A to E, list is "A, B, C" followed by the
    // stage_title_more text formatted with 2.
    for (size_t i = 0; i < names.size() && i < kTitleDevices; ++i) list += (i ? ", " : "") + names[i];
    if (names.size() > kTitleDevices)
        list += " " + rt::StringTable::main().format("stage_title_more", {int(names.size() - kTitleDevices)});
    const std::string dash = " \u2014 ";
    // With no names the device part and its dash are left out, giving the title word, a dash and
    // kProgram.
    return what + (list.empty() ? "" : dash + list) + dash + kProgram;
}

void StageViewController::titleChanged() {
    const std::string t = title();
    if (t == m_lastTitle) return;
    m_lastTitle = t;
    if (on_title) on_title(t);
}

// ---------------------------------------------------------------------------------------------
// Channels dragged here

void StageViewController::dragOver(const DevCart& cart, std::optional<ui::Point> at) {
    if (!isViewLoaded()) return;
    // A missing point, a cart without a device, or a shown playback hides both the outline and the
    // ghost label; drop uses this to clear them.
    if (!at || !cart.devInfo() || m_shows == Shows::Playback) {
        m_outline->setHidden(true);
        m_ghost->setHidden(true);
        return;
    }
    // The target: the tile under the pointer, or the whole empty wall.
    std::optional<ui::Rect> target;
    const ui::Rect area = live::wall::area(m_size);
    if (m_shows == Shows::Nothing) {
        // On an empty stage the whole wall area is the target, but only while the pointer is
        // inside it.
        if (area.contains(*at)) target = area;
    } else if (m_live && m_live->currentView()) {
        auto player = m_live->currentView();
        auto pv = player->view();
        const ui::Point in = pv->convertPointFrom(*at, view().get());
        const int n = player->tileAt(in);
        // Only a grid player with a positive tile number gets an outline. A single or full view
        // outlines the full view, not the tile.
        if (auto grid = std::dynamic_pointer_cast<GridPlayer>(player); grid && n > 0) {
            auto g = grid->grid();
            const auto& tv = g->single() || g->isFullView() ? g->fullView : std::shared_ptr<ui::View>(g->tile(n).tileView);
            if (tv) target = tv->convertRectTo(tv->bounds(), view().get());
        }
    }
    m_outline->setHidden(!target);
    if (target) m_outline->setFrame(*target);
    const std::string text = cart.devInfo()->devname() + " \u00B7 " +
                             rt::StringTable::main().format("home_chn%i", {cart.chnNum()});
    m_ghost->setText(text);
    // The width grows with the byte length of the text, up to 260: 20 bytes give 166, and 40 bytes
    // would give 316, capped at 260.
    const double w = std::min(260.0, 16.0 + 7.5 * double(text.size()));
    // The label sits 12 points below and to the right of the pointer.
    m_ghost->setFrame(ui::Rect(at->x + 12, at->y + 12, w, 24));
    m_ghost->setHidden(false);
    view()->bringSubviewToFront(m_outline.get());
    view()->bringSubviewToFront(m_ghost.get());
}

bool StageViewController::drop(const DevCart& cart, ui::Point at) {
    // The drag feedback is cleared first, whatever the drop's outcome.
    dragOver(cart, std::nullopt);
    if (!cart.devInfo()) return false;
    if (m_shows == Shows::Nothing) {
        if (!live::wall::area(m_size).contains(at) || !on_open_wall) return false;
        // A drop on the empty wall opens a new wall holding just this one channel, through the
        // host's on_open_wall.
        on_open_wall({cart});
        return true;
    }
    // The point is converted into the live view's coordinates before the wall decides which tile
    // takes the channel; a drop on a playback is refused.
    if (m_shows == Shows::Live && m_live) return m_live->dropCart(m_live->view()->convertPointFrom(at, view().get()), cart);
    return false;
}
