// GridView: construction and outlets, the controller's events, the status display and the state
// of the tools.
#include "liveview/GridView.h"
#include "liveview/LiveText.h"
#include "liveview/WallFrames.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/Kit.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace live {

namespace {

// The spinner is shown before it animates and stops before it hides, so a visible spinner is
// always animating.
void showSpinner(const std::shared_ptr<ui::ActivityIndicator>& a, bool on) {
    if (!a) return;
    if (on) {
        a->setHidden(false);
        a->startAnimating();
    } else {
        a->stopAnimating();
        a->setHidden(true);
    }
}

// No text hides the label and also clears it, so a hidden label keeps no old message.
void showLabel(const std::shared_ptr<ui::Label>& l, const std::optional<std::string>& text) {
    if (!l) return;
    l->setHidden(!text);
    l->setText(text.value_or(""));
}

void showView(const std::shared_ptr<ui::View>& v, bool on) {
    if (v) v->setHidden(!on);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

GridView::GridView(int tiles, std::string className) : m_className(std::move(className)) {
    // The outlets point into m_tiles: it is sized once, here, and never again.
    m_tiles.resize(size_t(std::clamp(tiles, 1, 36)));
    // The count is clamped to 1..36 (0 gives 1, 64 gives 36) before wire, because wire stores the
    // addresses of the tiles' fields.
    wire();
}

GridView::~GridView() = default;

// For example, 4 tiles gives "Player4View".
std::string GridView::layoutName(int tiles) { return "Player" + std::to_string(tiles) + "View"; }

// call_once makes registration happen once per process, even when several threads load at once.
// Each wall kind's layout name makes a GridView of that size, and TileView and AlarmView are
// registered too.
void GridView::registerClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::registerKitClasses();
        for (int tiles : wall::kKinds)
            ui::ViewFactory::registerClass(layoutName(tiles), [tiles] { return ui::make<GridView>(tiles, layoutName(tiles)); });
        ui::ViewFactory::registerClass("TileView", [] { return ui::make<TileView>(); });
        ui::ViewFactory::registerClass("AlarmView", [] { return ui::make<AlarmView>(); });
    });
}

// The result is null when the layout's object is not a GridView. Services must be set here, before
// init, because init hands m_services to PlayerController::make.
std::shared_ptr<GridView> GridView::load(int tiles, Services services) {
    registerClasses();
    auto view = std::dynamic_pointer_cast<GridView>(ui::Layout::loadObject(layoutName(tiles), nullptr));
    if (view) view->m_services = std::move(services);
    return view;
}

// Names are kept in the order registered, so unboundOutlets can report every slot that loading
// left empty.
template <class T> void GridView::need(const std::string& name, std::shared_ptr<T>* slot) {
    outlet(name, slot);
    m_needed.push_back(name);
}

bool GridView::bindOutlet(const std::string& name, const std::shared_ptr<ui::View>& view) {
    const bool bound = ui::LayoutOwner::bindOutlet(name, view);
    if (bound) m_bound.push_back(name);
    // Binding svPTZVIew fills that panel at once from the PtzPanel layout.
    if (bound && name == "svPTZVIew") fillPtzPanel(*view);
    return bound;
}

// A collecting owner records every outlet without binding it and forwards actions to this player.
// Only outlets inside the chosen object (0 for one tile, 1 for a wall) go through this player's
// bindOutlet, so they count as bound. On a load failure the error is printed and the panel stays
// empty.
void GridView::fillPtzPanel(ui::View& panel) {
    // Both objects are built; only the outlets inside this player's one are bound.
    struct Collect : ui::LayoutOwner {
        GridView* player = nullptr;
        std::vector<std::pair<std::string, std::shared_ptr<ui::View>>> outlets;
        bool bindOutlet(const std::string& name, const std::shared_ptr<ui::View>& view) override {
            outlets.emplace_back(name, view);
            return true;
        }
        ActionFn actionNamed(const std::string& name) override { return player->actionNamed(name); }
    } collect;
    collect.player = this;
    const auto loaded = ui::Layout::load("PtzPanel", &collect);
    const auto source = loaded.object(single() ? 0 : 1);
    if (!loaded.ok || !source) {
        std::fprintf(stderr, "layout PtzPanel: %s\n", loaded.error.c_str());
        return;
    }
    for (const auto& [name, view] : collect.outlets)
        if (view->isDescendantOf(source.get())) bindOutlet(name, view);
    // The subviews are copied first, because removeFromSuperview changes the list being walked.
    for (const auto& v : std::vector<std::shared_ptr<ui::View>>(source->subviews())) {
        v->removeFromSuperview();
        panel.addSubview(v);
    }
}

std::vector<std::string> GridView::outletNames() const { return m_needed; }

// Each needed name that was never bound, in registration order.
std::vector<std::string> GridView::unboundOutlets() const {
    std::vector<std::string> out;
    for (const auto& n : m_needed)
        if (std::find(m_bound.begin(), m_bound.end(), n) == m_bound.end()) out.push_back(n);
    return out;
}

void GridView::bindTileOutlets() {
    for (int n = 1; n <= tileCount(); ++n) {
        Tile& t = m_tiles[size_t(n - 1)];
        // Names take the 1-based tile number: tile 3 binds "tileView3", "btnAdd3" and so on.
        const std::string s = std::to_string(n);
        need("tileView" + s, &t.tileView);
        need("chooseView" + s, &t.chooseView);
        need("playImage" + s, &t.playImage);
        need("activity" + s, &t.activity);
        need("lbStatus" + s, &t.lbStatus);
        need("btnPlus" + s, &t.btnPlus);
        need("btnAdd" + s, &t.btnAdd);
        need("recImage" + s, &t.recImage);
    }
}

void GridView::wire() {
    need("rootView", &rootView);
    need("toorBarView", &toorBarView);
    need("svVideoView", &svVideoView);
    need("svPTZVIew", &svPTZVIew);
    need("fullView", &fullView);
    need("svFullView", &svFullView);
    need("topTapView", &m_topTapView);
    need("btnToolChn", &btnToolChn);
    need("btnToolPic", &btnToolPic);
    need("btnToolAudio", &btnToolAudio);
    need("btnToolPtz", &btnToolPtz);
    need("btnToolVideo", &btnToolVideo);
    need("playImage", &playImage);
    need("recImage", &recImage);
    need("activity", &activity);
    need("lbStatus", &lbStatus);
    need("lbDataSpeed", &lbDataSpeed);
    need("btnPlus", &btnPlus);
    need("btnClose", &btnClose);
    need("btnAudio", &btnAudio);
    need("btnFavor", &btnFavor);
    need("sgStream", &sgStream);
    need("presetBtn", &presetBtn);
    need("cruiseBtn", &cruiseBtn);
    need("patternBtn", &patternBtn);
    need("ptzFunc1Btn", &ptzFunc1Btn);
    need("ptzFunc2Btn", &ptzFunc2Btn);
    // The same "ptzNumTF" name binds a text field (ptzNumField) in the one-tile player and a
    // button (ptzNumTF) on a wall; init treats them differently.
    if (single()) {
        need("ptzNumTF", &ptzNumField);
    } else {
        bindTileOutlets();
        need("mutiView", &mutiView);
        need("svPlayView", &svPlayView);
        need("btnPlay", &btnPlay);
        need("btnStop", &btnStop);
        need("ptzNumTF", &ptzNumTF);
    }

    // The tile buttons' tag picks the tile, while the full view's button calls with no tile.
    action("btnPlusDevClick:", [this](ui::View& v) { btnPlusDevClick(v.tag()); });
    action("btnFullPlusClick:", [this](ui::View&) { btnPlusDevClick(); });
    action("btnAddChannelClick:", [this](ui::View&) { btnAddChannelClick(); });
    action("btnPlayClick:", [this](ui::View&) { btnPlayClick(); });
    action("btnStopClick:", [this](ui::View&) { btnStopClick(); });
    action("btnCloseClick:", [this](ui::View&) { btnCloseClick(); });
    action("btnAudioClick:", [this](ui::View&) { btnCtrAudioClick(); });
    action("btnFavorClick:", [this](ui::View&) { btnFavorClick(); });
    action("sgStreamChanged:", [this](ui::View&) { sgChangeStreamClick(); });
    for (const PtzCommand& c : actions::ptzCommands())
        if (!c.action.empty()) action(c.action, [this, &c](ui::View&) { btnPTZCtrClick(c); });
    // Modes 1, 2 and 3 are preset, cruise and pattern; the function buttons pass 1 or 2.
    action("btnPTZCtrPresetClick:", [this](ui::View&) { btnPTZCtrModeClick(1); });
    action("btnPTZCtrCruiseClick:", [this](ui::View&) { btnPTZCtrModeClick(2); });
    action("btnPTZCtrPatternClick:", [this](ui::View&) { btnPTZCtrModeClick(3); });
    action("btnPTZCtrFunc1Click:", [this](ui::View&) { btnPTZCtrFuncClick(1); });
    action("btnPTZCtrFunc2Click:", [this](ui::View&) { btnPTZCtrFuncClick(2); });
    action("showPtzPicerView:", [this](ui::View&) { showPtzPicerView(); });
}

bool GridView::isShortScreen() const { return ui::Screen::main().isShort(); }

std::vector<std::string> GridView::missingEvents() const {
    std::vector<std::string> missing;
    // Only walls need on_add_channel; the one-tile player needs no events.
    if (!single() && !on_add_channel) missing.push_back("on_add_channel");
    return missing;
}

const TileState* GridView::selectedState() const {
    const int n = selectedTile();
    // Null without a controller or when the selected number is outside 1..tileCount(), 0 included.
    // The pointer refers into the controller's tile state.
    return m_controller && n >= 1 && n <= tileCount() ? &m_controller->tile(n) : nullptr;
}

std::optional<DevCart> GridView::selectedCart() const {
    const auto* s = selectedState();
    return s ? s->cart : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Life

void GridView::init(std::shared_ptr<std::vector<DevCart>> carts) {
    // Only the first call does anything, and null carts count as an empty list.
    if (m_inited) return;
    m_inited = true;
    if (!carts) carts = std::make_shared<std::vector<DevCart>>();
    // The one-tile player's tile is its full view.
    if (single()) m_tiles[0] = Tile{nullptr, nullptr, playImage, activity, lbStatus, btnPlus, nullptr, recImage};
    for (const Tile& t : m_tiles)
        if (t.tileView) t.tileView->setPlayImage(t.playImage);

    static const char* const titles[] = {"tool_chn", "tool_pic", "tool_audio", "tool_ptz", "tool_video"};
    const std::shared_ptr<ui::Button> tools[] = {btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo};
    // titles and tools are parallel arrays matched by index.
    for (size_t i = 0; i < std::size(tools); ++i)
        if (tools[i]) tools[i]->setTitle(L(titles[i]));
    if (sgStream) {
        // Off a stage the switch is main = 0 and sub = 1, the same numbers as a tile's stream;
        // showStreamChoice replaces this on a stage.
        sgStream->removeAllSegments();
        sgStream->insertSegment(L("mainStream"), 0);
        sgStream->insertSegment(L("subStream"), 1);
        sgStream->setSelectedSegmentIndex(0);
    }
    // The tool bar's record button is the record button.
    btnRecord = btnToolVideo;
    if (svFullView) {
        // shared_from_this requires this view to be owned by a shared_ptr already, as load and
        // ui::make provide.
        svFullView->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(std::static_pointer_cast<GridView>(shared_from_this())));
        svFullView->setContentSize(svFullView->bounds().size);
    }
    if (fullView) fullView->setHidden(!single());
    // The live alarm list, hidden until the screen's alarm button shows it.
    auto loaded = ui::Layout::load("AlarmView", nullptr);
    m_alarmView = std::dynamic_pointer_cast<AlarmView>(loaded.object(0));
    // If the AlarmView layout does not load as an AlarmView, a plain one is made, so m_alarmView
    // is never null after init.
    if (!m_alarmView) m_alarmView = ui::make<AlarmView>();
    m_alarmView->setHidden(true);
    addSubview(m_alarmView);
    m_alarmView->initTableViewData();

    for (const Tile& t : m_tiles) {
        showView(t.chooseView, false);
        showView(t.recImage, false);
        showSpinner(t.activity, false);
        showLabel(t.lbStatus, std::nullopt);
        showView(t.btnPlus, false);
        showView(t.btnAdd, false);
    }
    // In the one-tile player these full-view outlets are tile 1's, already reset by the loop
    // above.
    if (!single()) {
        showSpinner(activity, false);
        showLabel(lbStatus, std::nullopt);
        showView(btnPlus, false);
        showView(recImage, false);
    }
    showView(m_topTapView, false);

    setupGestures();
    makeToolbar();
    // The PTZ controls start in preset mode.
    btnPTZCtrModeClick(1);
    // The number shows its placeholder (a button) or "1" (a field) until a number is picked.
    if (ptzNumTF) ptzNumTF->setTitle(L("ptz_number"));
    if (ptzNumField) {
        ptzNumField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(std::static_pointer_cast<GridView>(shared_from_this())));
        if (ptzNumField->text().empty()) ptzNumField->setText("1");
        m_ptzNumber = ptzNumField->text();
    }

    // Every m_controller guard above returns early until here. subscribe runs before the
    // controller's init, so events raised during init reach this view.
    m_controller = PlayerController::make(tileCount(), m_services);
    subscribe();
    // Tiles without a cart offer the add button (a player given no carts shows none).
    m_offerAdd = !carts->empty();
    m_controller->init(carts);
    for (int n = 1; n <= tileCount(); ++n)
        renderTile(n);
    if (single()) {
        m_fullTile = 1;
        m_isFullView = true;
        m_controller->select(1);
        chooseTile(1);
    } else {
        // A wall starts with tile 1 selected through the same handler as a tap on it.
        btnTileViewClick(1);
    }
    initChannelsView();
    updateTools();
    // A stage given before init was only stored by layoutOnStage; it is applied here.
    if (m_stage) {
        applyStageFrames();
        applyStreamPolicy();
    }
}

void GridView::start() {
    if (m_controller) m_controller->start();
}

// Only the added carts go to the controller; the first list is not used.
void GridView::reload(const std::vector<DevCart>&, const std::vector<DevCart>& added) {
    if (!m_controller) return;
    m_offerAdd = true;
    m_controller->reload(added);
    applyStreamPolicy();
}

void GridView::exitDeleteDevice(std::function<void()> stopped) {
    btnCancelClick();
    // The callback runs whether or not a controller exists: directly when there is none.
    if (m_controller) m_controller->exit(std::move(stopped));
    else if (stopped) stopped();
}

// ---------------------------------------------------------------------------------------------
// The controller's events

void GridView::subscribe() {
    // Every handler holds a weak pointer, so the controller's callbacks never keep the view alive
    // and do nothing after it is gone.
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    auto& c = *m_controller;
    c.on_tile = [weak](int n) {
        auto v = weak.lock();
        if (!v) return;
        // n == 0 means all tiles changed.
        if (n == 0)
            for (int i = 1; i <= v->tileCount(); ++i)
                v->renderTile(i);
        else v->renderTile(n);
        v->updateTools();
        // A tile of a wall that was at work when its size changed takes its stream once it settles.
        if (v->m_stage && !v->m_streamCheckDue) {
            v->m_streamCheckDue = true;
            rt::dispatch_async(rt::mainQueue(), [weak] {
                auto w = weak.lock();
                if (!w) return;
                w->m_streamCheckDue = false;
                w->applyStreamPolicy();
            });
        }
    };
    c.on_picture = [weak](int n, const rt::Image& picture) {
        if (auto v = weak.lock()) v->drawPicture(n, picture);
    };
    c.on_stand_in = [weak](int n, const rt::Image& picture) {
        if (auto v = weak.lock()) v->showStandIn(n, picture);
    };
    c.on_clear_picture = [weak](int n) {
        if (auto v = weak.lock()) v->clearPicture(n);
    };
    c.on_rate = [weak](const std::string& text) {
        if (auto v = weak.lock(); v && v->lbDataSpeed) v->lbDataSpeed->setText(text);
    };
    c.on_alarm = [weak](AlarmInfo info) {
        auto v = weak.lock();
        if (!v) return;
        // Listeners hear of the alarm before it joins the list, always with 0 as the value.
        if (v->on_alarm_info) v->on_alarm_info(*v, 0);
        if (v->m_alarmView) v->m_alarmView->addAlarmInfo(std::move(info));
    };
    c.on_alert = [weak](const std::string& key, const std::string& text) {
        if (auto v = weak.lock()) v->alert(key, text);
    };
    c.on_result = [weak](const std::string& key, bool ok) {
        if (auto v = weak.lock()) v->showResult(key, ok);
    };
    c.on_saved = [weak](const std::string& key, const std::string& path) {
        if (auto v = weak.lock()) v->showSaved(key, path);
    };
    c.on_talk_opening = [weak](bool opening) {
        if (auto v = weak.lock()) v->showTalkOpening(opening);
    };
    c.on_tools = [weak] {
        if (auto v = weak.lock()) v->updateTools();
    };
    c.on_settings = [weak] {
        auto v = weak.lock();
        if (!v) return;
        const auto* s = v->selectedState();
        // On a stage the switch shows the policy, so the tile's or the controller's default stream
        // is shown only off a stage.
        if (v->sgStream && !v->m_stage) v->sgStream->setSelectedSegmentIndex(s ? s->stream : v->m_controller->defaultStream());
        v->updateTools();
        // The settings' stream gave way to the wall's choice before the first connect.
        v->applyStreamPolicy();
    };
    c.on_change_channel = [weak](const DevCart& from, int chn) {
        auto v = weak.lock();
        if (!v) return;
        // The channel button whose tag equals the new channel is selected, and all others are
        // cleared.
        for (auto& b : v->m_chnButtons)
            b->setSelected(b->tag() == chn);
        if (v->on_change_channel) v->on_change_channel(*v, from, chn);
    };
    c.on_remove_cart = [weak](const DevCart& cart) {
        auto v = weak.lock();
        if (v && v->on_remove_cart) v->on_remove_cart(*v, cart);
    };
    c.on_page = [weak](const std::vector<DevCart>& page) {
        auto v = weak.lock();
        if (v && v->on_page) v->on_page(*v, page);
    };
}

// ---------------------------------------------------------------------------------------------
// The status display

std::string GridView::statusKeyText(StatusStep step, int code, bool) const {
    // The one-tile player says more of a failure than a small tile has room for.
    const auto key = single() ? StatusKeyTable::singleKey(step, code) : StatusKeyTable::tileKey(step, code);
    return key.value_or("");
}

void GridView::renderStatus(const Tile& v, const TileState& s, bool fullView) {
    showView(v.recImage, s.recording);
    // Busy outranks every phase: it always shows the spinner and the connecting text.
    if (s.busy()) {
        showSpinner(v.activity, true);
        showLabel(v.lbStatus, L("connecting"));
        showView(v.btnPlus, false);
        showView(v.btnAdd, false);
        return;
    }
    showSpinner(v.activity, false);
    switch (s.phase) {
    case TilePhase::Playing:
        showLabel(v.lbStatus, std::nullopt);
        showView(v.btnPlus, false);
        showView(v.btnAdd, false);
        return;
    case TilePhase::Stopped:
        showLabel(v.lbStatus, L("stop"));
        showView(v.btnPlus, false);
        showView(v.btnAdd, false);
        return;
    case TilePhase::Failed:
    case TilePhase::Lost: {
        const std::string key = statusKeyText(s.step, s.code, fullView);
        // The last non-empty failure key is kept. A failure without a key shows no text but still
        // offers retry.
        if (!key.empty()) m_lastAlertKey = key;
        showLabel(v.lbStatus, key.empty() ? std::nullopt : std::optional<std::string>(L(key)));
        showView(v.btnPlus, true);
        showView(v.btnAdd, false);
        return;
    }
    default:
        // Idle: nothing to say; a tile without a cart offers to add one.
        showLabel(v.lbStatus, std::nullopt);
        showView(v.btnPlus, false);
        // An idle tile shows add only with no cart and m_offerAdd set.
        showView(v.btnAdd, !s.cart && m_offerAdd);
        return;
    }
}

void GridView::renderTile(int n) {
    if (!m_controller || n < 1 || n > tileCount()) return;
    renderStatus(m_tiles[size_t(n - 1)], tileState(n), single());
    // A wall's enlarged tile is also drawn into the full-view outlets.
    if (!single() && m_isFullView && m_fullTile == n) renderFull();
}

void GridView::renderFull() {
    if (!m_controller || m_fullTile < 1) return;
    // m_fullTile below 1 means nothing is enlarged.
    renderStatus(Tile{nullptr, nullptr, playImage, activity, lbStatus, btnPlus, nullptr, recImage}, tileState(m_fullTile), true);
}

void GridView::drawPicture(int n, const rt::Image& picture) {
    // On a stage each picture may teach the channel's main picture size.
    if (m_stage) noteMainPicture(n, picture);
    const auto& image = m_tiles[size_t(n - 1)].playImage;
    if (image) {
        image->setImage(picture);
        // An enlarged wall tile counts twice per picture, once for its cell and once for the full
        // view.
        ++m_picturesDrawn;
    }
    if (!single() && m_isFullView && m_fullTile == n && playImage) {
        playImage->setImage(picture);
        ++m_picturesDrawn;
    }
}

void GridView::showStandIn(int n, const rt::Image& picture) {
    const auto& image = m_tiles[size_t(n - 1)].playImage;
    // This sets a picture only on an empty image, so it never replaces a drawn picture.
    if (image && image->image().empty()) image->setImage(picture);
}

void GridView::clearPicture(int n) {
    if (const auto& image = m_tiles[size_t(n - 1)].playImage) image->setImage(ui::Image());
    if (!single() && m_isFullView && m_fullTile == n && playImage) playImage->setImage(ui::Image());
}

void GridView::updateTools() {
    if (!m_controller) return;
    const auto* s = selectedState();
    // The one-tile player closes through its screen: its close buttons stay disabled.
    bool close = false;
    if (!single()) {
        // On a wall, close is enabled with nothing selected, or when the selected tile has a cart
        // and is playing, stopped or showing a failure.
        close = !s || (s->cart && (s->phase == TilePhase::Playing || s->phase == TilePhase::Stopped || s->showsFailure()));
        if (selectedTile() == 0) close = true;
    }
    if (btnClose) btnClose->setEnabled(close);
    bool stream = false;
    if (s) {
        stream = s->phase == TilePhase::Playing;
    } else {
        // With nothing selected, the switch is enabled when any tile plays.
        for (int n = 1; n <= tileCount(); ++n)
            stream = stream || tileState(n).phase == TilePhase::Playing;
    }
    // A wall's switch is its stream choice, which holds whatever plays.
    if (sgStream) sgStream->setEnabled(stream || m_stage);
    const bool listening = m_controller->listening();
    if (btnAudio) btnAudio->setSelected(listening);
    if (btnToolAudio) btnToolAudio->setSelected(m_controller->talkOpen());
    if (m_toolbar) {
        m_toolbar->setCloseEnabled(close);
        m_toolbar->setListening(listening);
        m_toolbar->setRecording(m_controller->recording());
    }
    updateToolAvailability();
}

void GridView::chooseTile(int n) {
    for (int i = 1; i <= tileCount(); ++i)
        showView(m_tiles[size_t(i - 1)].chooseView, i == n && !m_isFullView);
    // Off a stage the switch follows the selected tile's stream.
    if (const auto* s = selectedState(); s && sgStream && !m_stage) sgStream->setSelectedSegmentIndex(s->stream);
    initChannelsView();
    updateTools();
}

} // namespace live
