// GridView: selection, the enlarged tile, gestures, the buttons' intents, rotation and frames.
#include "liveview/GridFrames.h"
#include "liveview/GridView.h"

#include "platform/ui/Make.h"

#include <algorithm>

namespace live {

// ---------------------------------------------------------------------------------------------
// Gestures

void GridView::setupGestures() {
    // The recognisers may fire while their views are torn down with the player: they reach it
    // only while it is alive.
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    // Taps and swipes act only in the Ended state, so a gesture that is still in progress or has
    // been cancelled does nothing.
    auto ended = [](ui::GestureRecognizer& g) { return g.state() == ui::GestureRecognizer::State::Ended; };
    // Per-tile taps exist only on a multi-tile player. The one-tile player has no tiles to select
    // or enlarge.
    if (!single())
        for (int n = 1; n <= tileCount(); ++n) {
            auto tv = m_tiles[size_t(n - 1)].tileView;
            if (!tv) continue;
            // The tag is the tile's 1-based number, the same n that the closures capture.
            tv->setTag(n);
            // A double tap enlarges tile n.
            auto dbl = ui::make<ui::TapGestureRecognizer>([weak, n, ended](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && ended(g)) p->btnEnlargeTileClick(n);
            });
            dbl->setNumberOfTapsRequired(2);
            auto one = ui::make<ui::TapGestureRecognizer>([weak, n, ended](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && ended(g)) p->btnTileViewClick(n);
            });
            // The single tap waits for the double tap to fail, so a double tap does not also fire
            // the tile's select action.
            one->requireToFail(dbl);
            tv->addGestureRecognizer(dbl);
            tv->addGestureRecognizer(one);
        }
    if (fullView) {
        // A tap on the picture shows the direction pad, the next hides it; a double tap narrows an
        // enlarged tile (the one-tile player has nothing to narrow to).
        m_singleRecognizer = ui::make<ui::TapGestureRecognizer>([weak, ended](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            if (!p || !ended(g)) return;
            // A single tap toggles the direction pad: it hides the pad when the pad is showing and
            // shows it otherwise.
            if (p->m_topTapView && !p->m_topTapView->isHidden()) p->handleSingleTapFromTopView();
            else p->handleSingleTapFromFullView();
        });
        if (!single()) {
            m_doubleRecognizer = ui::make<ui::TapGestureRecognizer>([weak, ended](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && ended(g)) p->btnNarrowTileClick();
            });
            m_doubleRecognizer->setNumberOfTapsRequired(2);
            // Here too the single tap waits for the double tap to fail, so narrowing does not also
            // toggle the pad.
            m_singleRecognizer->requireToFail(m_doubleRecognizer);
            fullView->addGestureRecognizer(m_doubleRecognizer);
        }
        fullView->addGestureRecognizer(m_singleRecognizer);
        // Swipes on the enlarged picture step the channel, right to the previous one and left to
        // the next, through handleSwipeFrom.
        for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
            auto sw = ui::make<ui::SwipeGestureRecognizer>([weak, dir, ended](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && ended(g)) p->handleSwipeFrom(dir);
            });
            sw->setDirection(dir);
            fullView->addGestureRecognizer(sw);
        }
    }
    if (m_topTapView) {
        // The pinch acts on Began and on every Changed update, so one continuous pinch can send
        // many zoom commands.
        auto pinch = ui::make<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            auto& pinch = static_cast<ui::PinchGestureRecognizer&>(g);
            if (p && (g.state() == ui::GestureRecognizer::State::Began || g.state() == ui::GestureRecognizer::State::Changed))
                p->twoFingerPinchAction(pinch.scale());
        });
        m_topTapView->addGestureRecognizer(pinch);
    }
    // Swipes on the grid page through channels; handleSwipe4From drops them unless the grid has
    // four tiles.
    if (mutiView)
        for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
            auto sw = ui::make<ui::SwipeGestureRecognizer>([weak, dir, ended](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && ended(g)) p->handleSwipe4From(dir);
            });
            sw->setDirection(dir);
            mutiView->addGestureRecognizer(sw);
        }
}

// ---------------------------------------------------------------------------------------------
// Selection and the enlarged tile

void GridView::btnTileViewClick(int n) {
    // Does nothing without a controller or with a tile number outside 1..tileCount().
    if (!m_controller || n < 1 || n > tileCount()) return;
    // A tap on the selected tile keeps it.
    if (selectedTile() == n) return;
    // The controller is told of the selection before chooseTile shows it on the grid.
    m_controller->select(n);
    chooseTile(n);
}

void GridView::cancelTileView(int tile) {
    // Only the value 100 clears the selection; any other tile value does nothing.
    if (tile != 100 || !m_controller || single()) return;
    m_controller->select(0);
    chooseTile(0);
}

void GridView::btnEnlargeTileClick(int n) {
    if (single() || !fullView || !m_controller || n < 1 || n > tileCount()) return;
    // Clears the selection first, then selects tile n once the enlarged view is showing.
    cancelTileView(100);
    m_fullTile = n;
    m_isFullView = true;
    // Every enlarged tile starts with the whole picture.
    if (svFullView) svFullView->setZoomScale(1);
    fullView->setHidden(false);
    bringSubviewToFront(fullView.get());
    m_controller->select(n);
    // The enlarged tile shows what its tile shows until the next picture arrives.
    if (playImage) {
        const auto& tv = m_tiles[size_t(n - 1)].playImage;
        // Without an image view on that tile, the enlarged picture starts empty.
        playImage->setImage(tv ? tv->image() : ui::Image());
    }
    renderFull();
    chooseTile(n);
    // Runs only after m_isFullView, m_fullTile and the selection are set, so the stream policy
    // sees the enlarged state.
    applyStreamPolicy();
}

void GridView::btnNarrowTileClick() {
    if (single() || !m_isFullView) return;
    // The tile number is kept before m_fullTile is reset, so btnTileViewClick can select that tile
    // again.
    const int n = m_fullTile;
    m_isFullView = false;
    m_fullTile = 0;
    if (fullView) fullView->setHidden(true);
    if (svFullView) svFullView->setZoomScale(1);
    if (playImage) playImage->setImage(ui::Image());
    // Clears the selection, then btnTileViewClick makes the tile that was enlarged the grid's
    // selected tile.
    m_controller->select(0);
    btnTileViewClick(n);
    applyStreamPolicy();
}

void GridView::handleSingleTapFromFullView() {
    if (m_topTapView) m_topTapView->setHidden(false);
}

void GridView::handleSingleTapFromTopView() {
    if (m_topTapView) m_topTapView->setHidden(true);
}

void GridView::handleSwipeFrom(unsigned direction) {
    if (!m_controller) return;
    // A right swipe steps back one channel (-1) and a left swipe steps forward one (+1).
    if (direction == ui::kSwipeRight) m_controller->stepChannel(-1);
    else if (direction == ui::kSwipeLeft) m_controller->stepChannel(1);
}

void GridView::handleSwipe4From(unsigned direction) {
    // Only the four-tile grid pages.
    if (!m_controller || tileCount() != 4) return;
    // A left swipe goes to the next page and a right swipe to the previous one.
    if (direction == ui::kSwipeLeft) m_controller->page(1);
    else if (direction == ui::kSwipeRight) m_controller->page(-1);
}

void GridView::twoFingerPinchAction(double scale) {
    // Nothing is sent without a selected tile, or when the scale is exactly 1. A scale above 1
    // zooms in and below 1 zooms out.
    if (!m_controller || selectedTile() == 0 || scale == 1) return;
    const PtzControlType type = scale > 1 ? PtzControlType::ZoomIn : PtzControlType::ZoomOut;
    m_controller->ptz(type, true);
    if (m_toolbar) m_toolbar->notePtz(type);
}

// Returning null in landscape turns off zooming there. In portrait, only the enlarged picture
// zooms.
std::shared_ptr<ui::View> GridView::viewForZooming(ui::ScrollView&) { return m_isLandscape ? nullptr : playImage; }

void GridView::changeSelectedChannel(int chnNum) {
    if (m_controller) m_controller->changeSelected(chnNum);
}

// ---------------------------------------------------------------------------------------------
// Buttons

void GridView::btnPlayClick() {
    if (m_controller) m_controller->play();
}

void GridView::btnStopClick() {
    if (m_controller) m_controller->stop();
}

void GridView::btnCloseClick() {
    // The one-tile player is closed by its screen.
    if (single() || !m_controller) return;
    m_offerAdd = true;
    m_controller->closeSelected();
}

void GridView::btnPlusDevClick(int n) {
    if (m_controller) m_controller->retry(n);
}

void GridView::btnAddChannelClick() {
    // The add-channel handler gets the controller's current carts, so the picker can mark the
    // channels that are playing.
    if (on_add_channel && m_controller) on_add_channel(*this, m_controller->carts());
}

void GridView::btnCtrAudioClick() {
    if (m_controller) m_controller->toggleListening();
}

void GridView::btnRecordClick() {
    if (m_controller) m_controller->record();
}

void GridView::btnPhotoClick() {
    if (m_controller) m_controller->snapshot();
}

void GridView::btnVoiceTalkClick() {
    if (m_controller) m_controller->talk();
}

void GridView::btnFavorClick() {
    if (m_controller) m_controller->favourite();
}

void GridView::sgChangeStreamClick() {
    if (!sgStream || !m_controller) return;
    if (m_stage) {
        // On a wall the switch is the wall's stream choice: automatic, main or sub for every tile.
        const int i = std::clamp(sgStream->selectedSegmentIndex(), 0, 2);
        setStreamPolicy(wall::StreamPolicy(i));
        if (on_stream_policy) on_stream_policy(*this, m_streamPolicy);
        return;
    }
    // Outside a wall, segment 1 asks for stream 1 and any other segment for stream 0. If switching
    // to stream 1 is refused, the switch goes back to segment 0.
    const int want = sgStream->selectedSegmentIndex() == 1 ? 1 : 0;
    // Refused: the switch shows the stream that plays.
    if (!m_controller->switchStream(want)) sgStream->setSelectedSegmentIndex(want == 1 ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------
// Rotation and frames

void GridView::applyFrames(bool landscape) {
    const bool shortScreen = isShortScreen();
    // The grid's area depends on the tile count as well as on orientation; only the four-tile grid
    // has its own table of areas.
    if (mutiView) mutiView->setFrame(gridframes::multi(tileCount(), landscape, shortScreen));
    if (!single())
        for (int n = 1; n <= tileCount(); ++n) {
            const Tile& t = m_tiles[size_t(n - 1)];
            const auto f = gridframes::tile(tileCount(), n, landscape, shortScreen);
            if (t.tileView) t.tileView->setFrame(f.tile);
            // Each tile's picture fills its tile from the tile's own origin.
            if (t.playImage) t.playImage->setFrame(ui::Rect(0, 0, f.tile.size.width, f.tile.size.height));
            if (t.chooseView) t.chooseView->setFrame(f.choose);
            if (t.activity) t.activity->setFrame(f.activity);
            if (t.lbStatus) t.lbStatus->setFrame(f.status);
            if (t.btnPlus) t.btnPlus->setFrame(f.retry);
            if (t.btnAdd) t.btnAdd->setFrame(f.add);
        }
    const auto full = gridframes::full(landscape, shortScreen);
    const ui::Rect inner(0, 0, full.full.size.width, full.full.size.height);
    if (fullView) fullView->setFrame(full.full);
    // The scroll view, the picture and the direction pad all take the enlarged frame's size at
    // origin zero.
    if (svFullView) {
        // The whole picture in the new frame (and no zoom at all in landscape).
        svFullView->setZoomScale(1);
        svFullView->setFrame(inner);
        svFullView->setContentSize(inner.size);
    }
    if (playImage) playImage->setFrame(inner);
    if (m_topTapView) m_topTapView->setFrame(inner);
    if (activity) activity->setFrame(full.activity);
    if (lbStatus) lbStatus->setFrame(full.status);
    if (btnPlus) btnPlus->setFrame(full.retry);
    // h is the screen's long side, 480 on the short screen and 568 on the tall one.
    const double h = shortScreen ? 480 : 568;
    if (rootView) rootView->setFrame(landscape ? ui::Rect(0, 0, h, 320) : ui::Rect(0, 0, 320, h));
    // The top bar's controls have no room in landscape: the extend menu has them.
    for (ui::View* v : {static_cast<ui::View*>(btnClose.get()), static_cast<ui::View*>(btnAudio.get()),
                        static_cast<ui::View*>(btnFavor.get()), static_cast<ui::View*>(lbDataSpeed.get()),
                        static_cast<ui::View*>(sgStream.get())})
        if (v) v->setHidden(landscape);
    // In landscape, the enlarged picture is raised over the grid again after the frames change.
    if (landscape && fullView && !fullView->isHidden()) bringSubviewToFront(fullView.get());
    if (m_toolbar) {
        if (landscape) m_toolbar->toLandscape(shortScreen, LiveToolbar::menuFrame(shortScreen));
        else
            m_toolbar->toPortrait(shortScreen, ui::Rect(0, shortScreen ? 372 : 460, 320, 44),
                                  ui::Rect(0, 288, 320, shortScreen ? 84 : 172));
    }
    // The alarm list goes over the picture, and the extend menu is raised last, so it stays on top
    // of both.
    if (landscape && m_alarmView && m_isShowAlarmView) bringSubviewToFront(m_alarmView.get());
    if (auto menu = extendView()) bringSubviewToFront(menu.get());
}

void GridView::transformViewFrameToLandscape() {
    // A wall on a stage does not turn.
    if (m_stage) return;
    // Where the host placed the player upright, to go back there.
    if (!m_isLandscape && frame().size.height > frame().size.width) m_portraitFrame = frame();
    // The whole picture again, before zooming stops for landscape.
    if (svFullView) svFullView->setZoomScale(1);
    // The flag is set before applyFrames runs, so viewForZooming already returns null in
    // landscape.
    m_isLandscape = true;
    // The landscape frame is the long side by 320: 480 x 320 on the short screen, 568 x 320 on the
    // tall one.
    setFrame(ui::Rect(0, 0, isShortScreen() ? 480 : 568, 320));
    applyFrames(true);
}

void GridView::returnViewFrameFromLandscape() {
    if (m_stage) return;
    m_isLandscape = false;
    // Without a recorded portrait frame, the player falls back to the full portrait screen.
    setFrame(m_portraitFrame.value_or(ui::Rect(0, 0, 320, isShortScreen() ? 480 : 568)));
    applyFrames(false);
}

void GridView::hideToorBar() {
    // Hiding the tool bar closes the open panel.
    if (m_toolbar) m_toolbar->hideBar();
    else if (toorBarView) toorBarView->setHidden(true);
}

void GridView::showToorBar() {
    // Without a LiveToolbar, only the bar view's visibility changes.
    if (m_toolbar) m_toolbar->showBar();
    else if (toorBarView) toorBarView->setHidden(false);
}

void GridView::openAlarmView() {
    // Without an alarm list, nothing changes, including m_isShowAlarmView.
    if (!m_alarmView) return;
    m_alarmView->setHidden(false);
    bringSubviewToFront(m_alarmView.get());
    // The flag makes applyFrames keep the alarm list in front in landscape.
    m_isShowAlarmView = true;
}

void GridView::closeAlarmView() {
    if (m_alarmView) m_alarmView->setHidden(true);
    m_isShowAlarmView = false;
}

} // namespace live
