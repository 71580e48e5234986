// Player4View: construction, outlets, the worker hand-overs, selection, the enlarged tile, gestures
// and the grid's frames. The tiles' status display is in Player4Status.cpp.
#include "liveview/Player4View.h"
#include "liveview/LiveText.h"
#include "liveview/Player1View.h"
#include "liveview/Player16View.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Kit.h"
#include "platform/ui/Make.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>

namespace {

using live::L;

// Two carts of one device: the same record, or records of the same row.
bool sameDevice(const DevCart& a, const DevCart& b) {
    // Two carts match when both have device info and either hold the very same record or records
    // whose djLsh compare equal; a cart without device info never matches, not even another one
    // without it.
    auto x = a.devInfo(), y = b.devInfo();
    return x && y && (x == y || x->djLsh() == y->djLsh());
}

// The grid's frames: portrait, landscape on a short screen, landscape on a tall one.
struct GridFrames {
    // Frames of one orientation: multi is the grid's container, tiles the four tile frames, choose
    // the selection outline, activity, status and button the pieces inside a tile, and the full*
    // frames the enlarged view and its spinner, status label and retry button.
    ui::Rect multi, tiles[4], choose, activity, status, button, full, fullActivity, fullStatus, fullButton;
};
// In portrait the tiles are 157 wide at x 2 and 161, leaving 2 points between them and at each
// edge of 320. The choose frame, -1,-1 and 159x130, overhangs a 157x128 tile by one point on every
// side.
const GridFrames kPortrait{{0, 29, 320, 260},
                           {{2, 1, 157, 128}, {161, 1, 157, 128}, {2, 131, 157, 128}, {161, 131, 157, 128}},
                           {-1, -1, 159, 130},
                           {68, 54, 20, 20},
                           {0, 73, 158, 21},
                           {53, 39, 50, 50},
                           {2, 30, 316, 258},
                           {148, 126, 20, 20},
                           {79, 149, 160, 20},
                           {133, 111, 50, 50}};
// The tiles' retry and add buttons sit centred on the spinner (x 95) so they can be reached in
// landscape too.
const GridFrames kLandscapeShort{{0, 0, 480, 300},
                                 {{2, 1, 237, 148}, {241, 1, 237, 148}, {2, 151, 237, 148}, {241, 151, 237, 148}},
                                 {-1, -1, 239, 150},
                                 {110, 70, 20, 20},
                                 {40, 95, 160, 20},
                                 {95, 55, 50, 50},
                                 {0, 0, 480, 300},
                                 {230, 150, 20, 20},
                                 {160, 150, 160, 20},
                                 {215, 85, 50, 50}};
// Wider landscape screen: 281-wide tiles at x 2 and 285 end at 566 and leave 2 points of the 568
// width. The full view's spinner, status and button are moved right to centre on the wider
// picture.
const GridFrames kLandscapeTall{{0, 0, 568, 300},
                                {{2, 1, 281, 148}, {285, 1, 281, 148}, {2, 151, 281, 148}, {285, 151, 281, 148}},
                                {-1, -1, 283, 150},
                                {110, 70, 20, 20},
                                {40, 95, 160, 20},
                                {95, 55, 50, 50},
                                {0, 0, 568, 300},
                                {274, 150, 20, 20},
                                {204, 150, 160, 20},
                                {259, 85, 50, 50}};

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Player4View::Player4View(int tiles) {
    // The outlets point into m_tiles: it is sized once, here, and never again.
    m_tiles.resize(size_t(std::clamp(tiles, 1, 16)));
    // wire binds outlets to the elements of m_tiles, so the vector must already have its final
    // size when it runs.
    wire();
}

// Dropping the sink here stops its picture, sound and tick work from calling back into a player
// that is being destroyed.
Player4View::~Player4View() {
    // Normally exitDeleteDevice ran; make sure nothing reaches a released player.
    m_sink.reset();
}

void Player4View::registerClasses() {
    // call_once makes repeated calls harmless: the factory gets each class name once, and the
    // kit's classes are registered before the player classes.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::registerKitClasses();
        ui::ViewFactory::registerClass("Player4View", [] { return ui::make<Player4View>(); });
        ui::ViewFactory::registerClass("Player16View", [] { return ui::make<Player16View>(); });
        ui::ViewFactory::registerClass("Player1View", [] { return ui::make<Player1View>(); });
        ui::ViewFactory::registerClass("TileView", [] { return ui::make<TileView>(); });
        ui::ViewFactory::registerClass("AlarmView", [] { return ui::make<AlarmView>(); });
    });
}

void Player4View::bindTileOutlets() {
    // Outlet names count from 1 while m_tiles counts from 0, so "tileView3", "btnAdd3" and so on
    // bind to m_tiles[2]. A sixteen-tile layout binds up to "recImage16".
    for (int n = 1; n <= int(m_tiles.size()); ++n) {
        Tile& t = m_tiles[size_t(n - 1)];
        const std::string s = std::to_string(n);
        outlet("tileView" + s, &t.tileView);
        outlet("chooseView" + s, &t.chooseView);
        outlet("playImage" + s, &t.playImage);
        outlet("activity" + s, &t.activity);
        outlet("lbStatus" + s, &t.lbStatus);
        outlet("btnPlus" + s, &t.btnPlus);
        outlet("btnAdd" + s, &t.btnAdd);
        outlet("recImage" + s, &t.recImage);
    }
}

void Player4View::wire() {
    bindTileOutlets();
    outlet("rootView", &rootView);
    outlet("toorBarView", &toorBarView);
    outlet("svVideoView", &svVideoView);
    outlet("svPTZVIew", &svPTZVIew);
    outlet("mutiView", &mutiView);
    outlet("fullView", &fullView);
    outlet("svFullView", &svFullView);
    outlet("btnToolChn", &btnToolChn);
    outlet("btnToolPic", &btnToolPic);
    outlet("btnToolAudio", &btnToolAudio);
    outlet("btnToolPtz", &btnToolPtz);
    outlet("btnToolVideo", &btnToolVideo);
    outlet("playImage", &playImage);
    outlet("recImage", &recImage);
    outlet("activity", &activity);
    outlet("lbStatus", &lbStatus);
    outlet("lbDataSpeed", &lbDataSpeed);
    outlet("btnPlus", &btnPlus);
    outlet("btnClose", &btnClose);
    outlet("btnAudio", &btnAudio);
    outlet("btnFavor", &btnFavor);
    outlet("btnRecord", &btnRecord);
    outlet("btnPlay", &btnPlay);
    outlet("btnStop", &btnStop);
    outlet("sgStream", &sgStream);
    outlet("topTapView", &m_topTapView);

    // The sending button's tag is taken as the tile number whose device is retried.
    action("btnPlusDevClick:", [this](ui::View& v) { btnPlusDevClick(v.tag()); });
    action("btnAddChannelClick:", [this](ui::View&) { btnAddChannelClick(); });
    action("btnPlayClick:", [this](ui::View&) { btnPlayClick(); });
    action("btnStopClick:", [this](ui::View&) { btnStopClick(); });
    action("btnCloseClick:", [this](ui::View&) { btnCloseClick(); });
    action("btnAudioClick:", [this](ui::View&) { btnCtrAudioClick(); });
    action("btnRecordClick:", [this](ui::View&) { btnRecordClick(); });
    // The enlarged view's retry button acts for the enlarged tile; with no tile enlarged
    // (m_fullTileNum 0) it does nothing.
    action("btnFullPlusClick:", [this](ui::View&) {
        if (m_fullTileNum > 0) btnPlusDevClick(m_fullTileNum);
    });
    action("sgStreamChanged:", [this](ui::View&) { sgChangeStreamClick(); });
    wireToolbar();
}

bool Player4View::isShortScreen() const {
    // Both the frame tables and the root heights (480 or 568) are picked by this test.
    return ui::Screen::main().isShort();
}

std::vector<std::string> Player4View::missingEvents() const {
    // Only on_add_channel is required; the other on_* events are optional notifications.
    std::vector<std::string> missing;
    if (!on_add_channel) missing.push_back("on_add_channel");
    return missing;
}

void Player4View::initPlayer4View(std::shared_ptr<std::vector<DevCart>> devCartArr) {
    // Set-up runs once; a second call is ignored, even with a different cart list.
    if (m_inited) return;
    m_inited = true;
    m_services = live::Services::shared();
    // The services may carry their own SDK object; without one the shared instance is used.
    m_qxkry = m_services.sdk ? m_services.sdk : qxkry::sharedInstance();
    m_sessions = m_services.sessions;
    if (!devCartArr) devCartArr = std::make_shared<std::vector<DevCart>>();
    // Carts beyond the tile count are cut from the caller's list itself, since the list is kept as
    // the same object. For example, six carts on a four-tile player leave four in the screen's
    // list too.
    if (int(devCartArr->size()) > tileCount()) devCartArr->resize(size_t(tileCount()));
    m_devNum = int(devCartArr->size());
    m_devCartArray = devCartArr;

    setToolTitles({btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo});

    m_statusArray.clear();
    // Every tile gets a record, whether or not it has a cart, so m_statusArray always has
    // tileCount() entries and tile n is m_statusArray[n - 1].
    for (int i = 0; i < tileCount(); ++i) {
        auto r = std::make_shared<StatusResult>();
        const Tile& t = m_tiles[size_t(i)];
        r->setTileView(t.tileView);
        if (t.tileView) t.tileView->setPlayImage(t.playImage);
        m_statusArray.push_back(r);
    }

    // Grid swiping stays on only if every cart has device info and each shares the first cart's
    // djLsh and isP2P value; any other mix turns it off.
    m_isSwipe = true;
    std::shared_ptr<DeviceInfo> reference;
    std::vector<int> channels;
    for (size_t i = 0; i < devCartArr->size(); ++i) {
        const DevCart& cart = (*devCartArr)[i];
        m_statusArray[i]->setDevCart(cart);
        m_statusArray[i]->isSubStream = m_isSubStream;
        auto info = cart.devInfo();
        if (!info) {
            m_isSwipe = false;
        } else if (i == 0) {
            reference = info;
        } else if (!reference || info->djLsh() != reference->djLsh() || info->isP2P() != reference->isP2P()) {
            m_isSwipe = false;
        }
        channels.push_back(cart.chnNum());
    }
    m_initChnNum = 0;
    if (m_isSwipe && !channels.empty()) {
        // Example: channels 7, 6 and 8 sort to 6, so the first page starts at ((6 - 1) / 4) * 4 +
        // 1 = 5. A lowest channel below 1 leaves m_initChnNum at 0, which handleSwipe4From treats
        // as no grid swiping.
        std::sort(channels.begin(), channels.end());
        // Pages start at channels 1, 5, 9, ...: a grid whose lowest channel is elsewhere pages
        // from the start of that channel's page.
        if (channels.front() >= 1) m_initChnNum = ((channels.front() - 1) / 4) * 4 + 1;
    }

    if (fullView) fullView->setHidden(true);
    // The alarm list is added to the player here, hidden until openAlarmView.
    m_alarmView = addAlarmView(*this, isShortScreen());

    // The listen button starts off; applySettings selects it if the settings turn listening on.
    disselectAudioButton(); // until the settings say

    setStreamSegments(sgStream.get(), m_isSubStream);

    // The tool bar's record button is the record button (as in the single-channel player).
    if (!btnRecord) btnRecord = btnToolVideo;
    if (svFullView) {
        // The player is the scroll view's delegate through a weak pointer, so viewForZooming picks
        // what zooms. Content equal to the bounds gives nothing to scroll at zoom 1.
        svFullView->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(self()));
        svFullView->setContentSize(svFullView->bounds().size);
    }
    setupGestures();
    // The tool bar: the play panel rests over it; the channel and PTZ panels wait for their buttons.
    makeToolbar();
    // Mode 1 is the PTZ panel's preset mode, the starting mode.
    btnPTZCtrModeClick(1);
    // The number field shows its placeholder until a number is picked.
    if (ptzNumTF) ptzNumTF->setTitle(L("ptz_number"));

    // The full view's own spinner, status label, retry button and REC mark start hidden, as does
    // each tile's, including the add buttons and the selection outlines.
    hideActivityAnimating();
    hideStatusLabel();
    hideReplusButton();
    for (const Tile& t : m_tiles) {
        hideActivityAnimating(t.activity);
        hideStatusSLabel(StatusLabel{t.lbStatus, {}});
        hideReplusButton(t.btnPlus);
        hideAddButton(t.btnAdd);
        if (t.chooseView) t.chooseView->setHidden(true);
        hideRECImage(t.recImage);
    }
    hideRECImage();
    // The top tap view (the pad over the enlarged picture) appears only after a single tap on the
    // full view.
    if (m_topTapView) m_topTapView->setHidden(true);

    // The channels' last thumbnails stand in until their first pictures (a cloud-list row's under
    // its own name). They are read and decoded off the main thread, and shown only on a tile that
    // still holds the same channel and has no picture yet.
    const bool cloud = m_services.deviceListKind() == app::DeviceListKind::Cloud;
    // One pending thumbnail: the tile, its record, the device it showed when asked (only compared
    // by address later), the row number from djLsh, the channel, and the picture once read.
    struct StandIn {
        size_t tile;
        std::shared_ptr<StatusResult> record;
        const DeviceInfo* device;
        int row, channel;
        std::optional<rt::Image> picture;
    };
    std::vector<StandIn> standIns;
    // Bounded by both lists, so a cart with no record behind it is never reached.
    for (size_t i = 0; i < devCartArr->size() && i < m_statusArray.size(); ++i) {
        const DevCart& cart = (*devCartArr)[i];
        // Carts without device info or tiles without an image view get no thumbnail.
        if (!cart.devInfo() || !m_tiles[i].playImage) continue;
        standIns.push_back({i, m_statusArray[i], cart.devInfo().get(), kry::intValue(cart.devInfo()->djLsh()), cart.chnNum(), std::nullopt});
    }
    if (!standIns.empty())
        onGlobal([standIns = std::move(standIns), cloud](Player4View& p) mutable {
            for (auto& s : standIns)
                s.picture = live::MediaSink::storedThumbnail(s.row, s.channel, cloud);
            p.onMain([standIns = std::move(standIns)](Player4View& m) {
                // A player that started leaving meanwhile shows nothing.
                if (m.m_isExit) return;
                for (const auto& s : standIns) {
                    if (!s.picture || s.tile >= m.m_tiles.size()) continue;
                    const auto& r = s.record;
                    // A tile already playing, moved to another channel or given another device
                    // keeps what it has; the thumbnail belonged to the tile's state when asked.
                    if (r->play_status == 1 || r->chnNum() != s.channel || !r->holdsDevice(s.device)) continue;
                    const auto& image = m.m_tiles[s.tile].playImage;
                    // A picture that arrived first is never covered by the older thumbnail.
                    if (image && image->image().empty()) image->setImage(*s.picture);
                }
            });
        });
    // Tiles without a cart offer the add button (a player given no carts shows none).
    if (!devCartArr->empty())
        for (size_t i = devCartArr->size(); i < m_tiles.size(); ++i)
            showAddButton(m_tiles[i].btnAdd);

    startMediaSink();
    // Tile 1 starts selected: m_tileNum is still 0 here, so btnTileViewClick takes its choosing
    // path rather than cancelling.
    btnTileViewClick(1);

    // The settings are read off the main thread; the login pass waits for them (the tiles' stream).
    live::readSettings(self(), &Player4View::applySettings);
}

void Player4View::applySettings(const SetInfo& set) {
    // Only the first settings delivery is applied; later ones are ignored.
    if (m_settingsLoaded) return;
    m_settingsLoaded = true;
    live::takeSettings(*this, set, m_services);
    m_isRemoteShake = set.remote != 0;
    // No tile has been connected yet: they all take the stream of the settings.
    for (auto& r : m_statusArray)
        if (r->devCart()) r->isSubStream = m_isSubStream;
    if (m_isOpenAudio) selectAudioButton();
    else disselectAudioButton();
    // The switch shows the selected tile's stream if one is selected, else the settings' default.
    if (sgStream) sgStream->setSelectedSegmentIndex(m_StatusResult ? int(m_StatusResult->isSubStream) : m_isSubStream);
    updateInterest();
    // When m_startPending is set, the login pass starts now unless the player is leaving; the flag
    // is cleared either way, so it runs at most once from here.
    if (m_startPending && !m_isExit) startRequestVideoThread();
    m_startPending = false;
}

void Player4View::setupGestures() {
    // The recognisers may fire while their views are torn down with the player: they reach it
    // only while it is alive.
    std::weak_ptr<Player4View> weak = self();
    for (int n = 1; n <= int(m_tiles.size()); ++n) {
        auto tv = m_tiles[size_t(n - 1)].tileView;
        if (!tv) continue;
        // The tile view's tag is its 1-based tile number, matching m_tiles[n - 1].
        tv->setTag(n);
        auto dbl = ui::make<ui::TapGestureRecognizer>([weak, n](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            if (p && g.state() == ui::GestureRecognizer::State::Ended) p->btnEnlargeTileClick(n);
        });
        dbl->setNumberOfTapsRequired(2);
        auto single = ui::make<ui::TapGestureRecognizer>([weak, n](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            if (p && g.state() == ui::GestureRecognizer::State::Ended) p->btnTileViewClick(n);
        });
        // The single tap waits for the double tap to fail, so a double tap enlarges the tile
        // without first selecting or cancelling it.
        single->requireToFail(dbl);
        tv->addGestureRecognizer(dbl);
        tv->addGestureRecognizer(single);
    }
    if (fullView) {
        m_doubleRecognizer = ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            if (p && g.state() == ui::GestureRecognizer::State::Ended) p->btnNarrowTileClick();
        });
        m_doubleRecognizer->setNumberOfTapsRequired(2);
        m_singleRecognizer = ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            if (!p || g.state() != ui::GestureRecognizer::State::Ended) return;
            // A single tap on the enlarged picture shows the top tap view; another single tap
            // hides it again.
            if (p->m_topTapView && !p->m_topTapView->isHidden()) p->handleSingleTapFromTopView();
            else p->handleSingleTapFromFullView();
        });
        m_singleRecognizer->requireToFail(m_doubleRecognizer);
        fullView->addGestureRecognizer(m_doubleRecognizer);
        fullView->addGestureRecognizer(m_singleRecognizer);
        // On the enlarged tile a right or left swipe steps the channel down or up through
        // handleSwipeFrom.
        for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
            auto sw = ui::make<ui::SwipeGestureRecognizer>([weak, dir](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && g.state() == ui::GestureRecognizer::State::Ended) p->handleSwipeFrom(dir);
            });
            sw->setDirection(dir);
            fullView->addGestureRecognizer(sw);
        }
    }
    if (m_topTapView) {
        auto pinch = ui::make<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& g) {
            auto p = weak.lock();
            auto& pinch = static_cast<ui::PinchGestureRecognizer&>(g);
            // The pinch acts on Began and on every Changed, so one pinch can send many zoom
            // commands, one per delivery.
            if (p && (g.state() == ui::GestureRecognizer::State::Began || g.state() == ui::GestureRecognizer::State::Changed))
                p->twoFingerPinchAction(pinch.scale());
        });
        m_topTapView->addGestureRecognizer(pinch);
    }
    if (mutiView) {
        // On the grid a right or left swipe turns the four-channel page through handleSwipe4From.
        for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
            auto sw = ui::make<ui::SwipeGestureRecognizer>([weak, dir](ui::GestureRecognizer& g) {
                auto p = weak.lock();
                if (p && g.state() == ui::GestureRecognizer::State::Ended) p->handleSwipe4From(dir);
            });
            sw->setDirection(dir);
            mutiView->addGestureRecognizer(sw);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Threads and hand-overs

// ---------------------------------------------------------------------------------------------
// Selection, full view and gestures

void Player4View::chooseTileView(int tile) {
    m_tileNum = tile;
    auto r = m_StatusResult;
    // No selected record counts as -1. The buttons follow: -1 disables close and stream, 0 enables
    // close only, any other status enables both.
    const int ps = r ? int(r->play_status) : -1;
    if (ps == -1) {
        disableCloseButton();
        disableStreamButton();
    } else if (ps == 0) {
        enableCloseButton();
        disableStreamButton();
    } else {
        enableCloseButton();
        enableStreamButton();
    }
    if (sgStream && r) sgStream->setSelectedSegmentIndex(r->isSubStream);
    initChannelsView();
    // An out-of-range tile still sets m_tileNum and the buttons, but no outline is shown or
    // hidden.
    if (tile >= 1 && tile <= int(m_tiles.size())) {
        for (int n = 1; n <= int(m_tiles.size()); ++n) {
            auto& cv = m_tiles[size_t(n - 1)].chooseView;
            if (!cv) continue;
            // Every other tile's outline is hidden before the chosen one is shown, so at most one
            // outline is visible.
            if (n != tile && !cv->isHidden()) cv->setHidden(true);
        }
        if (auto& cv = m_tiles[size_t(tile - 1)].chooseView) cv->setHidden(false);
    }
    updateInterest(); // the sound follows the selection
}

void Player4View::cancelTileView(int tile) {
    // Only the value 100 clears the selection; any other argument returns without change.
    if (tile != 100) return;
    for (auto& t : m_tiles)
        if (t.chooseView) t.chooseView->setHidden(true);
    m_tileNum = 0;
    enableCloseButton();
    bool anyPlaying = false;
    // With nothing selected the stream switch is enabled only while at least one tile plays
    // (play_status 1).
    for (auto& r : m_statusArray)
        anyPlaying = anyPlaying || r->play_status == 1;
    if (anyPlaying) enableStreamButton();
    else disableStreamButton();
    updateInterest(); // no tile chosen: no sound
}

void Player4View::btnTileViewClick(int tile) {
    // Tile numbers run 1 to the count of records; anything else, including 0, is ignored.
    if (tile < 1 || tile > int(m_statusArray.size())) return;
    if (m_tileNum != 0 && m_tileNum == tile) {
        cancelTileView(tile);
    } else {
        m_StatusResult = record(tile);
        chooseTileView(tile);
    }
}

void Player4View::btnEnlargeTileClick(int tile) {
    auto r = record(tile);
    // A tile needs a record and the layout a full view; otherwise the tap does nothing.
    if (!r || !fullView) return;
    // All grid outlines are cleared first; the enlarged tile then becomes the selection below.
    cancelTileView(100);
    m_fullTileNum = tile;
    // Every enlarged tile starts with the whole picture.
    if (svFullView) svFullView->setZoomScale(1);
    fullView->setHidden(false);
    bringSubviewToFront(fullView.get());
    m_tileNum = tile;
    m_StatusResult = r;
    m_isFullView = true;
    // A tile that never got past status -1 has nothing to close.
    if (r->play_status == -1) disableCloseButton();
    else enableCloseButton();
    if (r->isRecord) showRECImage();
    else hideRECImage();
    // The enlarged tile shows what its tile shows until the next picture arrives.
    if (playImage) {
        if (auto tv = r->tileView(); tv && tv->playImage()) playImage->setImage(tv->playImage()->image());
    }
    // The full view's own spinner, status label and retry button start hidden for the new tile.
    hideStatusLabel();
    hideActivityAnimating();
    hideReplusButton();
    // The channel panel now lists the enlarged tile's device.
    initChannelsView();
}

void Player4View::btnNarrowTileClick() {
    if (!m_isFullView) return;
    // Selection is cleared first so that btnTileViewClick below sees m_tileNum 0 and chooses the
    // tile again instead of cancelling it.
    m_StatusResult = nullptr;
    m_tileNum = 0;
    m_isFullView = false;
    if (fullView) fullView->setHidden(true);
    if (svFullView) svFullView->setZoomScale(1);
    // The enlarged picture is cleared so it cannot flash the old tile's image the next time one is
    // enlarged.
    if (playImage) playImage->setImage(ui::Image());
    btnTileViewClick(m_fullTileNum);
    // Reset only after the reselection above, which needs the number.
    m_fullTileNum = 0;
}

void Player4View::handleSingleTapFromFullView() {
    if (m_topTapView) m_topTapView->setHidden(false);
}

void Player4View::handleSingleTapFromTopView() {
    if (m_topTapView) m_topTapView->setHidden(true);
}

void Player4View::handleSwipeFrom(unsigned direction) {
    auto r = m_StatusResult;
    if (!r) return;
    auto cart = r->devCart();
    if (!cart || !cart->devInfo()) return;
    const int chn = cart->chnNum();
    // Example: channel 3 of 8 goes to 2 on a right swipe and 4 on a left one; channel 1 ignores
    // right swipes and channel 8 ignores left ones.
    const int count = kry::intValue(cart->devInfo()->nChnNum());
    // As if picked from the channel list: the same refusals (recording, busy, a channel another
    // tile already shows) apply.
    if (direction == ui::kSwipeRight && chn >= 2) btnChannelClick(chn - 1);
    else if (direction == ui::kSwipeLeft && chn < count) btnChannelClick(chn + 1);
}

void Player4View::twoFingerPinchAction(double scale) {
    // A scale of exactly 1 sends nothing.
    if (scale > 1) sendPtz(4);      // zoom in
    else if (scale < 1) sendPtz(5); // zoom out
}

std::shared_ptr<ui::View> Player4View::viewForZooming(ui::ScrollView&) {
    // Returning nullptr stops the scroll view zooming in landscape.
    return m_isLandscape ? nullptr : playImage;
}

void Player4View::sendPtz(int ctrType) {
    auto r = m_StatusResult;
    // PTZ needs a selected tile with a record.
    if (m_tileNum == 0 || !r) return;
    const int d = r->devID, c = r->chnNum();
    // Device and channel are copied before queuing, so a selection change before the serial block
    // runs does not redirect the command.
    onSerial([d, c, ctrType](Player4View& p) { p.m_qxkry->devmanager_ptzControl_devID(d, c, ctrType); });
    if (m_toolbar) m_toolbar->notePtz(live::PtzControlType(ctrType));
}

void Player4View::changeSelectedChannel(int chnNum) {
    auto r = m_StatusResult;
    // isCanChangeChn is false while an earlier change is still stopping its stream, so changes
    // cannot overlap.
    if (!r || !r->isCanChangeChn) return;
    auto cart = r->devCart();
    if (!cart || cart->chnNum() == chnNum) return;
    if (r->isRecord) {
        alert("alertMsg13");
        return;
    }
    const int dev = r->devID, old = cart->chnNum(), sub = r->isSubStream;
    const DevCart from = *cart;
    // devCart() hands back a copy, so the new channel reaches the record only through setDevCart.
    cart->setChnNum(chnNum);
    r->setDevCart(cart);
    // The tile restarts from status -1 with its picture cleared, and further channel changes wait
    // until the old stream is stopped.
    r->play_status = -1;
    r->lostLive = false;
    r->isCanChangeChn = false;
    clearPicture(*r);
    if (playImage && m_isFullView) playImage->setImage(ui::Image());
    // The cart list follows the tiles. It is compacted when a tile closes, so the tile's cart is
    // found by its device and old channel, not by the tile's number.
    for (auto& c : *m_devCartArray) {
        // The first cart of the same device on the old channel takes the new one; a second match
        // is left alone.
        if (c.chnNum() != old || !sameDevice(c, *cart)) continue;
        c.setChnNum(chnNum);
        break;
    }
    if (on_change_channel) on_change_channel(*this, from, chnNum);
    updateInterest();
    // The old stream is stopped on the serial queue before the new one is requested on the main
    // thread, so the device is never asked for both at once.
    onSerial([r, dev, old, sub](Player4View& p) {
        p.m_qxkry->devmanager_stopVideoFromDevice_devID(dev, old, sub);
        p.onMain([r](Player4View& q) {
            r->isCanChangeChn = true;
            q.runRequestVideoThread(r);
        });
    });
}

void Player4View::alert(const std::string& key) {
    // The key is remembered even without a window, where no alert is shown.
    m_lastAlertKey = key;
    auto* w = window();
    if (!w) return;
    auto a = ui::AlertView::make(L("alertTitle"), L(key), L("alertOK"));
    a->show();
}

void Player4View::handleSwipe4From(unsigned direction) {
    // Paging is refused with alertMsg13 when get_isRecord reports a recording, and with alertMsg1
    // when get_isCanChangeChn reports a change under way.
    if (get_isRecord()) {
        alert("alertMsg13");
        return;
    }
    if (!get_isCanChangeChn()) {
        alert("alertMsg1");
        return;
    }
    if (!m_isSwipe || m_initChnNum < 1) return;
    auto first = record(1);
    auto cart = first ? first->devCart() : std::nullopt;
    if (!cart || !cart->devInfo()) return;
    const int count = kry::intValue(cart->devInfo()->nChnNum());
    int base;
    // Example with eight channels: from page 1 a left swipe goes to 5 because 1 + 4 <= 8; from 5 a
    // left swipe needs 9 <= 8 and is ignored, and a right one returns to 1.
    if (direction == ui::kSwipeLeft && m_initChnNum + 4 <= count) base = m_initChnNum + 4;
    else if (direction == ui::kSwipeRight && m_initChnNum >= 5) base = m_initChnNum - 4;
    else return;

    // Stop and close the old channels, give the tiles the next page's channels (a tile past the
    // device's last channel stays empty), then connect them.
    struct Old {
        int devID, chn, sub;
    };
    std::vector<Old> old;
    const int dev = first->devID;
    // Each tile's picture is cleared, its recording stopped and its stream noted for stopping;
    // tiles with no channel (0 or less) have nothing to stop.
    for (auto& r : m_statusArray) {
        clearPicture(*r);
        if (r->isRecord) stopRecordOf(*r);
        r->play_status = -1;
        if (r->chnNum() > 0) old.push_back({r->devID, r->chnNum(), r->isSubStream});
        r->isCanChangeChn = false;
    }
    auto& carts = *m_devCartArray;
    // The screen's own list is emptied and refilled in place, so it follows the new page.
    carts.clear();
    for (int i = 0; i < int(m_statusArray.size()); ++i) {
        auto& r = m_statusArray[size_t(i)];
        const int chn = base + i;
        TileControls c;
        getTileControls(c, r->tileView().get());
        // Only the first four tiles take channels. Example: base 5 with six channels gives tiles 1
        // and 2 channels 5 and 6, while tiles 3 and 4 are reset and offer their add buttons.
        if (chn <= count && i < 4) {
            DevCart nc;
            nc.setDevInfo(cart->devInfo());
            nc.setChnNum(chn);
            // A tile that had a channel keeps its stream choice; an empty one takes the settings'
            // default.
            const int keepSub = r->chnNum() > 0 ? int(r->isSubStream) : m_isSubStream;
            // All tiles show the same device, so they take the first tile's login state instead of
            // logging in again.
            const int loginState = first->login_state;
            r->setDevCart(nc);
            r->devID = dev;
            r->isSubStream = keepSub;
            r->login_state = loginState;
            carts.push_back(nc);
            hideAddButton(c.addBtn);
        } else {
            r->resetStatusResult();
            hideStatusSLabel(StatusLabel{c.label, {}});
            hideReplusButton(c.btn);
            hideActivityAnimating(c.activity);
            showAddButton(c.addBtn);
        }
    }
    m_initChnNum = base;
    updateInterest();
    // Every old stream is stopped before any is disconnected, and only then are the new channels
    // connected on the main thread.
    onSerial([old](Player4View& p) {
        for (auto& o : old)
            p.m_qxkry->devmanager_stopVideoFromDevice_devID(o.devID, o.chn, o.sub);
        for (auto& o : old)
            p.m_qxkry->devmanager_disconnectVideoFromDevice_devID(o.devID, o.chn);
        p.onMain([](Player4View& q) { q.runRequest4VideoThread(); });
    });
}

void Player4View::applyCommonFrames(bool landscape) {
    // Portrait uses kPortrait; landscape picks the short or tall table by the screen.
    const GridFrames& g = !landscape ? kPortrait : isShortScreen() ? kLandscapeShort : kLandscapeTall;
    // Inner frame at the origin with the full view's size, for the views placed inside it.
    const ui::Rect inner(0, 0, g.full.size.width, g.full.size.height);
    if (fullView) fullView->setFrame(g.full);
    if (svFullView) {
        // The whole picture in the new frame (and no zoom at all in landscape).
        svFullView->setZoomScale(1);
        svFullView->setFrame(inner);
        svFullView->setContentSize(inner.size);
    }
    if (playImage) playImage->setFrame(inner);
    if (m_topTapView) m_topTapView->setFrame(inner);
    if (activity) activity->setFrame(g.fullActivity);
    if (lbStatus) lbStatus->setFrame(g.fullStatus);
    if (btnPlus) btnPlus->setFrame(g.fullButton);
    if (rootView) {
        // The root is 320 wide and 480 or 568 high, with the two sides swapped in landscape.
        const double h = isShortScreen() ? 480 : 568;
        rootView->setFrame(landscape ? ui::Rect(0, 0, h, 320) : ui::Rect(0, 0, 320, h));
    }
    // Close, listen and favourite are hidden in landscape, where the extend menu offers them.
    for (auto* v : {btnClose.get(), btnAudio.get(), btnFavor.get()})
        if (v) v->setHidden(landscape);
    if (lbDataSpeed) lbDataSpeed->setHidden(landscape);
    const bool shortScreen = isShortScreen();
    if (!m_toolbar) return;
    if (landscape) {
        m_toolbar->toLandscape(shortScreen, LiveToolbar::menuFrame(shortScreen));
    } else {
        // In portrait the bar sits at y 372 (short) or 460 (tall); the panel runs from y 288 for
        // 84 or 172 points, so 288 + 84 = 372 and 288 + 172 = 460 fill the space between grid and
        // bar.
        m_toolbar->toPortrait(shortScreen, ui::Rect(0, shortScreen ? 372 : 460, 320, 44),
                              ui::Rect(0, 288, 320, shortScreen ? 84 : 172));
    }
}

void Player4View::applyTileFrames(bool landscape) {
    const GridFrames& g = !landscape ? kPortrait : isShortScreen() ? kLandscapeShort : kLandscapeTall;
    if (mutiView) mutiView->setFrame(g.multi);
    // Only the first four tiles are placed, since the tables hold four frames.
    for (size_t i = 0; i < m_tiles.size() && i < 4; ++i) {
        Tile& t = m_tiles[i];
        if (t.tileView) t.tileView->setFrame(g.tiles[i]);
        // The picture fills its tile, in the tile's own coordinates.
        if (t.playImage) t.playImage->setFrame(ui::Rect(0, 0, g.tiles[i].size.width, g.tiles[i].size.height));
        if (t.chooseView) t.chooseView->setFrame(g.choose);
        if (t.activity) t.activity->setFrame(g.activity);
        if (t.lbStatus) t.lbStatus->setFrame(g.status);
        if (t.btnPlus) t.btnPlus->setFrame(g.button);
        if (t.btnAdd) t.btnAdd->setFrame(g.button);
    }
}

void Player4View::transformViewFrameToLandscape() {
    // The whole picture again, before zooming stops for landscape.
    if (svFullView) svFullView->setZoomScale(1);
    m_isLandscape = true;
    const double h = isShortScreen() ? 480 : 568;
    // Landscape swaps the sides: 480 or 568 wide by 320 high.
    setFrame(ui::Rect(0, 0, h, 320));
    applyTileFrames(true);
    applyCommonFrames(true);
    // The landscape extend menu stays above the views just laid out.
    if (auto menu = extendView()) bringSubviewToFront(menu.get());
}

void Player4View::returnViewFrameFromLandscape() {
    m_isLandscape = false;
    const double h = isShortScreen() ? 480 : 568;
    setFrame(ui::Rect(0, 0, 320, h));
    applyTileFrames(false);
    applyCommonFrames(false);
}

void Player4View::hideToorBar() {
    // Hiding the tool bar closes the open panel.
    if (m_toolbar) m_toolbar->hideBar();
    else if (toorBarView) toorBarView->setHidden(true);
}

void Player4View::showToorBar() {
    if (m_toolbar) m_toolbar->showBar();
    else if (toorBarView) toorBarView->setHidden(false);
}

void Player4View::openAlarmView() {
    // The flag records whether the alarm list is currently shown.
    showAlarmView(*this, m_alarmView.get(), true);
    m_isShowAlarmView = true;
}

void Player4View::closeAlarmView() {
    showAlarmView(*this, m_alarmView.get(), false);
    m_isShowAlarmView = false;
}
