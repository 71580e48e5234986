// GridView: the wall on a stage - its frames, the streams its tiles play, channels dropped on it.
#include "liveview/GridView.h"
#include "liveview/LiveText.h"
#include "liveview/WallFrames.h"

#include "platform/runtime/Dispatch.h"

namespace live {

namespace {

const ui::Color kStrip = ui::Color::fromRGB255(0x2E, 0x34, 0x40);

} // namespace

// Storing the place always clears the landscape flag and the saved portrait frame. Before init the
// place is only kept, and init applies it at its end. After init, frames must be set before the
// stream policy, because chosenStream sizes each tile from the frames just set.
void GridView::layoutOnStage(const StagePlace& place) {
    m_stage = place;
    m_isLandscape = false;
    m_portraitFrame.reset();
    // Before init the toolbar is not made yet: init lays the wall out as it ends.
    if (!m_inited) return;
    applyStageFrames();
    applyStreamPolicy();
}

// Without a stage this does nothing. The root view covers the stage size. The wall area, the inner
// rect and the strip all derive from that size, and the strip also uses the area's bottom edge and
// the stage's reserve.
void GridView::applyStageFrames() {
    if (!m_stage) return;
    const ui::Size size = m_stage->size;
    setFrame(ui::Rect(0, 0, size.width, size.height));
    const ui::Rect area = wall::area(size);
    // Inner is the wall area moved to the origin. Tiles, the enlarged picture and its tap view are
    // children of mutiView or fullView, so their frames are in that view's coordinates and not the
    // root's.
    const ui::Rect inner(0, 0, area.width(), area.height());
    const auto strip = wall::strip(size.width, area.maxY(), m_stage->reserve);

    if (rootView) {
        rootView->setFrame(bounds());
        rootView->setBackgroundColor(kStrip);
    }
    if (mutiView) mutiView->setFrame(area);
    // A one-tile player's m_tiles[0] is built from the full-view outlets in init, so laying it out
    // as a grid cell would move the full view's parts; only multi-tile walls place cells.
    if (!single())
        for (int n = 1; n <= tileCount(); ++n) {
            const Tile& t = m_tiles[size_t(n - 1)];
            // Tiles are numbered from 1 and stored from index 0. Each cell's parts are placed by
            // the cell's own size, and playImage fills the cell because it lives inside the tile
            // view.
            const ui::Rect f = wall::tile(tileCount(), n, inner);
            const auto p = wall::parts(f.size);
            if (t.tileView) t.tileView->setFrame(f);
            if (t.playImage) t.playImage->setFrame(ui::Rect(0, 0, f.width(), f.height()));
            if (t.chooseView) t.chooseView->setFrame(p.choose);
            if (t.activity) t.activity->setFrame(p.activity);
            if (t.lbStatus) t.lbStatus->setFrame(p.status);
            if (t.btnPlus) t.btnPlus->setFrame(p.retry);
            if (t.btnAdd) t.btnAdd->setFrame(p.add);
            if (t.recImage) t.recImage->setFrame(p.rec);
        }

    // The enlarged tile (the one-tile player's picture) fills the wall.
    const auto full = wall::parts(area.size);
    if (fullView) fullView->setFrame(area);
    if (svFullView) {
        // The zoom is reset before the frame and content size are set, so the content size is the
        // unzoomed wall size and no earlier zoom carries over.
        svFullView->setZoomScale(1);
        svFullView->setFrame(inner);
        svFullView->setContentSize(inner.size);
    }
    if (playImage) playImage->setFrame(inner);
    if (m_topTapView) m_topTapView->setFrame(inner);
    if (activity) activity->setFrame(full.activity);
    if (lbStatus) {
        // The status label is at most 320 wide and centred: an area 1024 wide gives w = 320 at x =
        // 352, and an area 200 wide gives w = 200 at x = 0.
        const double w = std::min(320.0, area.width());
        lbStatus->setFrame(ui::Rect((area.width() - w) / 2, full.status.y(), w, 20));
    }
    if (btnPlus) btnPlus->setFrame(full.retry);
    if (recImage) recImage->setFrame(full.rec);

    // The strip: the tile's buttons and the rate beside the tool bar and the play panel.
    const std::pair<std::shared_ptr<ui::Button>, ui::Rect> buttons[] = {
        {btnAudio, strip.listen}, {btnFavor, strip.favourite}, {btnClose, strip.close}};
    // Every present strip button is placed and shown, whatever hid it before.
    for (const auto& [b, f] : buttons)
        if (b) {
            b->setFrame(f);
            b->setHidden(false);
        }
    if (lbDataSpeed) {
        // The strip gives a rate rect only when there is room; with none, the label is hidden and
        // keeps its old frame.
        lbDataSpeed->setHidden(!strip.rate);
        if (strip.rate) lbDataSpeed->setFrame(*strip.rate);
    }
    // svPlayView is bound only for multi-tile players, so this branch covers walls with a play
    // panel and the else covers the one-tile player.
    if (svPlayView) {
        svPlayView->setBackgroundColor(kStrip);
        if (btnPlay) btnPlay->setFrame(wall::kPlayButton);
        if (btnStop) btnStop->setFrame(wall::kStopButton);
        if (sgStream) sgStream->setFrame(wall::kStreamSwitch);
    } else if (sgStream) {
        // The one-tile player's switch sits where the play panel would.
        sgStream->setFrame(wall::kStreamSwitch.offsetBy(strip.play.x(), strip.play.y()));
        sgStream->setHidden(false);
    }
    int i = 0;
    // Slots are counted only over present buttons: with btnToolPic unbound, btnToolAudio takes
    // slot 1, leaving no gap.
    for (auto& b : {btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo})
        if (b) b->setFrame(wall::toolButton(i++));
    // On a stage the switch is rebuilt as the three-way stream policy choice, replacing init's two
    // segments.
    showStreamChoice();
    if (toorBarView) toorBarView->setBackgroundColor(kStrip);
    const double panelHeight = isShortScreen() ? 84 : 172;
    if (m_toolbar)
        m_toolbar->toStage(strip.bar, ui::Rect(0, area.maxY() - panelHeight, 320, panelHeight), strip.play, inner.size);
    if (m_alarmView) m_alarmView->setFrame(strip.alarms);

    // Each view brought to the front covers the earlier ones, so from the top down the order is
    // the picture view, the alarm list, the video and PTZ panels, then the full view.
    if (fullView && !fullView->isHidden()) bringSubviewToFront(fullView.get());
    for (auto& v : {svVideoView, svPTZVIew})
        if (v) bringSubviewToFront(v.get());
    if (m_alarmView && m_isShowAlarmView) bringSubviewToFront(m_alarmView.get());
    if (m_rootPicView) bringSubviewToFront(m_rootPicView.get());
}

// ---------------------------------------------------------------------------------------------
// Streams

void GridView::setStreamPolicy(wall::StreamPolicy policy) {
    // The new policy is shown on the switch and pushed to every tile that has a cart.
    m_streamPolicy = policy;
    showStreamChoice();
    applyStreamPolicy();
}

// The result is in pixels: frame points times the stage scale, or 1 without a stage. A 160×90 tile
// at scale 2 gives 320×180. Out-of-range n gives the default Size, and the enlarged tile uses
// fullView's size.
ui::Size GridView::tilePixels(int n) const {
    if (n < 1 || n > tileCount()) return {};
    const double scale = m_stage ? m_stage->scale : 1;
    ui::Size size;
    if (single() || (m_isFullView && m_fullTile == n)) size = fullView ? fullView->frame().size : ui::Size{};
    else if (const auto& tv = m_tiles[size_t(n - 1)].tileView) size = tv->frame().size;
    return ui::Size(size.width * scale, size.height * scale);
}

// Returns 0 without a controller or for an out-of-range n. Otherwise wall::streamFor decides from
// the policy, the tile's pixels, the channel's known main picture size and whether the tile is
// enlarged.
int GridView::chosenStream(int n) const {
    if (!m_controller || n < 1 || n > tileCount()) return 0;
    const auto& t = tileState(n);
    std::optional<ui::Size> main;
    if (t.cart && t.cart->devInfo()) {
        // The services' store comes before this view's own, so views given the same services share
        // what they have learned; noteMainPicture picks the same store.
        const auto& shared = m_services.mainPictures ? m_services.mainPictures : m_mainPictures;
        if (shared) main = shared->of(t.cart->devInfo()->djLsh(), m_controller->cloudList(), t.chnNum());
    }
    const bool enlarged = single() || (m_isFullView && m_fullTile == n);
    return wall::streamFor(m_streamPolicy, tilePixels(n), main, enlarged);
}

// Nothing is pushed until a stage, a controller and init are all in place, and tiles without a
// cart are skipped.
void GridView::applyStreamPolicy() {
    if (!m_stage || !m_controller || !m_inited) return;
    for (int n = 1; n <= tileCount(); ++n)
        if (tileState(n).cart) m_controller->useStream(n, chosenStream(n));
}

void GridView::showStreamChoice() {
    if (!m_stage || !sgStream) return;
    if (sgStream->numberOfSegments() != 3) {
        sgStream->removeAllSegments();
        sgStream->insertSegment(L("wall_stream_auto"), 0);
        sgStream->insertSegment(L("mainStream"), 1);
        sgStream->insertSegment(L("subStream"), 2);
    }
    sgStream->setSelectedSegmentIndex(int(m_streamPolicy));
    sgStream->setEnabled(true);
}

// Called for each drawn picture on a stage. Only stream 0 (the index the non-stage switch labels
// mainStream) is learned, and only for a cart with device info and a picture of nonzero width.
void GridView::noteMainPicture(int n, const rt::Image& picture) {
    if (!m_stage || !m_controller || n < 1 || n > tileCount()) return;
    const auto& t = tileState(n);
    if (t.stream != 0 || !t.cart || !t.cart->devInfo() || picture.width() < 1) return;
    // The view's own store is made lazily, and only when the services bring none.
    if (!m_services.mainPictures && !m_mainPictures) m_mainPictures = std::make_shared<MainPictures>();
    auto& shared = m_services.mainPictures ? m_services.mainPictures : m_mainPictures;
    const std::string row = t.cart->devInfo()->djLsh();
    const ui::Size size(picture.width(), picture.height());
    const auto known = shared->of(row, m_controller->cloudList(), t.chnNum());
    // The same size again returns here, so repeated frames cost one lookup and schedule nothing.
    if (known && known->width == size.width && known->height == size.height) return;
    shared->seen(row, m_controller->cloudList(), t.chnNum(), size);
    // What the wall chose for this channel before its main picture was known may change now.
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    // The re-check runs later on the main queue, and the weak pointer lets it skip a view
    // destroyed in between.
    rt::dispatch_async(rt::mainQueue(), [weak] {
        if (auto v = weak.lock()) v->applyStreamPolicy();
    });
}

// ---------------------------------------------------------------------------------------------
// Channels dropped on the wall

int GridView::tileAt(const ui::Point& point) const {
    if (!m_controller) return 0;
    if (single()) return fullView && fullView->frame().contains(point) ? 1 : 0;
    if (m_isFullView) return fullView && fullView->frame().contains(point) ? m_fullTile : 0;
    if (!mutiView || !mutiView->frame().contains(point)) return 0;
    const ui::Point in(point.x - mutiView->frame().x(), point.y - mutiView->frame().y());
    for (int n = 1; n <= tileCount(); ++n)
        if (const auto& tv = m_tiles[size_t(n - 1)].tileView; tv && tv->frame().contains(in)) return n;
    return 0;
}

bool GridView::placeCart(int n, const DevCart& cart, std::string* refusal) {
    if (!m_controller) return false;
    // Add buttons are offered from now on, even if the place is refused; refusal is passed through
    // for the controller to fill.
    m_offerAdd = true;
    if (!m_controller->place(n, cart, refusal)) return false;
    // The tile that took the channel is the selected one, as after a tap.
    if (!m_isFullView && !single()) {
        m_controller->select(n);
        chooseTile(n);
    }
    // The new channel's tile gets its stream from the wall's policy.
    applyStreamPolicy();
    return true;
}

} // namespace live
