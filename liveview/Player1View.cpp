// Player1View: set-up, layout and rotation, gestures, tool bar, channel page, extend menu and PTZ.
#include "liveview/Player1View.h"
#include "liveview/LiveText.h"

#include "base/stores/DeviceInfoSqlite.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "platform/ui/kit/Kit.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <cstdio>
#include <future>

namespace {

using live::L;

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Player1View::Player1View() { wire(); }

// Resets the media sink before any other member is destroyed. The sink's hooks were built from a
// weak pointer to this player in startMediaSink, and the sink is stopped here while the views and
// services it reports to still exist.
Player1View::~Player1View() {
    m_sink.reset();
}

void Player1View::registerClasses() {
    // The players share one layout resource; their classes are registered together.
    Player4View::registerClasses();
}

// Called once from the constructor. Each outlet binds a layout-resource key to the member pointer
// that later code null-checks. Each action binds a layout selector name to the method it runs.
void Player1View::wire() {
    outlet("rootView", &rootView);
    outlet("toorBarView", &toorBarView);
    outlet("svVideoView", &svVideoView);
    outlet("svPTZVIew", &svPTZVIew);
    outlet("fullView", &fullView);
    outlet("svFullView", &svFullView);
    outlet("btnToolChn", &btnToolChn);
    outlet("btnToolPic", &btnToolPic);
    outlet("btnToolAudio", &btnToolAudio);
    outlet("btnToolPtz", &btnToolPtz);
    outlet("btnToolVideo", &btnToolVideo);
    outlet("playImage", &playImage);
    outlet("btnClose", &btnClose);
    outlet("btnFavor", &btnFavor);
    outlet("btnAudio", &btnAudio);
    outlet("sgStream", &sgStream);
    outlet("activity", &activity);
    outlet("lbStatus", &lbStatus);
    outlet("btnPlus", &btnPlus);
    outlet("recImage", &recImage);
    outlet("lbDataSpeed", &lbDataSpeed);
    outlet("btnRecord", &btnRecord);
    outlet("presetBtn", &presetBtn);
    outlet("cruiseBtn", &cruiseBtn);
    outlet("patternBtn", &patternBtn);
    outlet("ptzFunc1Btn", &ptzFunc1Btn);
    outlet("ptzFunc2Btn", &ptzFunc2Btn);
    outlet("ptzNumTF", &ptzNumTF);

    action("btnPlusDevClick:", [this](ui::View&) { btnPlusDevClick(); });
    action("btnCloseClick:", [this](ui::View&) { btnCloseClick(); });
    // The dynamic_cast yields null when the sender is not a Button. btnCtrAudioClick then takes
    // the current m_isOpenAudio as the "was on" state.
    action("btnCtrAudioClick:", [this](ui::View& v) { btnCtrAudioClick(dynamic_cast<ui::Button*>(&v)); });
    action("btnFavorClick:", [this](ui::View&) { btnFavorClick(); });
    action("btnVideoClick:", [this](ui::View& v) { btnVideoClick(dynamic_cast<ui::Button*>(&v)); });
    action("btnPTZClick:", [this](ui::View& v) { btnPTZClick(dynamic_cast<ui::Button*>(&v)); });
    action("btnPhotoClick:", [this](ui::View&) { btnPhotoClick(); });
    action("btnVoiceTalkClick:", [this](ui::View&) { btnVoiceTalkClick(); });
    action("btnRecordClick:", [this](ui::View&) { btnRecordClick(); });
    action("sgChangeStreamClick:", [this](ui::View&) { sgChangeStreamClick(); });
    // Each pad button sends a fixed control code through sendPtz: 0 to 5 for up, down, left,
    // right, zoom in and zoom out; 7 and 8 for focus; 9 and 10 for iris minus and plus. No button
    // here sends 6.
    action("btnPTZCtrUpClick:", [this](ui::View&) { sendPtz(0); });
    action("btnPTZCtrDownClick:", [this](ui::View&) { sendPtz(1); });
    action("btnPTZCtrLeftClick:", [this](ui::View&) { sendPtz(2); });
    action("btnPTZCtrRightClick:", [this](ui::View&) { sendPtz(3); });
    action("btnPTZCtrZoomPClick:", [this](ui::View&) { sendPtz(4); });
    action("btnPTZCtrZoomMClick:", [this](ui::View&) { sendPtz(5); });
    action("btnPTZCtrFocusPClick:", [this](ui::View&) { sendPtz(7); });
    action("btnPTZCtrFocusMClick:", [this](ui::View&) { sendPtz(8); });
    action("btnPTZCtrIrisMClick:", [this](ui::View&) { sendPtz(9); });
    action("btnPTZCtrIrisPClick:", [this](ui::View&) { sendPtz(10); });
    action("btnPTZCtrPresetClick:", [this](ui::View&) { btnPTZCtrPresetClick(); });
    action("btnPTZCtrCruiseClick:", [this](ui::View&) { btnPTZCtrCruiseClick(); });
    action("btnPTZCtrPatternClick:", [this](ui::View&) { btnPTZCtrPatternClick(); });
    action("btnPTZCtrFunc1Click:", [this](ui::View&) { btnPTZCtrFunc1Click(); });
    action("btnPTZCtrFunc2Click:", [this](ui::View&) { btnPTZCtrFunc2Click(); });
}

bool Player1View::isShortScreen() const { return ui::Screen::main().isShort(); }

bool Player1View::isCloudList() const { return m_services.deviceListKind() == app::DeviceListKind::Cloud; }

// The row id of the stored device record, or 0 without a record. Callers treat a value of 0 or
// less as "not stored", which turns off stored pictures, thumbnails and alarm pictures.
int Player1View::deviceRow() const { return m_devInfo ? kry::intValue(m_devInfo->djLsh()) : 0; }

// Clamped so a bad record cannot make the channel page huge or negative. A record saying 100
// channels gives 64, and a negative count gives 0.
int Player1View::deviceChannelCount() const {
    return m_devInfo ? std::clamp(kry::intValue(m_devInfo->nChnNum()), 0, 64) : 0;
}

// Guarded by m_keyMu because the key is written from the main-thread status and alert methods and
// also from work closures handed to showHud.
std::string Player1View::lastAlertKey() const {
    std::lock_guard<std::mutex> lock(m_keyMu);
    return m_lastAlertKey;
}

void Player1View::setAlertKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_keyMu);
    m_lastAlertKey = key;
}

// A single cart becomes a one-element list, so both entry points share the same set-up.
void Player1View::initPlayer1View(const DevCart& cart) {
    initPlayer1View(std::make_shared<std::vector<DevCart>>(1, cart));
}

void Player1View::initPlayer1View(std::shared_ptr<std::vector<DevCart>> carts) {
    // A second call is ignored, so the services, talk session and media sink are made only once
    // per player.
    if (m_inited) return;
    m_inited = true;
    m_services = live::Services::shared();
    m_qxkry = m_services.sdk ? m_services.sdk : qxkry::sharedInstance();
    m_sessions = m_services.sessions;
    m_talk = live::TalkSession::make(m_qxkry, m_services.makeRecorder);
    // A null list becomes an empty one. m_devInfo then stays null, and the first connection pass
    // reports a login failure through the !m_devInfo check instead of crashing.
    m_carts = carts ? carts : std::make_shared<std::vector<DevCart>>();
    if (!m_carts->empty()) {
        m_devInfo = m_carts->front().devInfo();
        m_chnNum = m_carts->front().chnNum();
    }

    setupViews();
    // m_toolbar is made only by makeToolbar below, so here only btnAudio is cleared. applySettings
    // later sets both from the stored choice.
    disselectAudioButton(); // until the settings say
    Player4View::setStreamSegments(sgStream.get(), m_isSubStream);
    // The PTZ mode starts on preset, so the function buttons' titles and m_advancedPTZType agree
    // from the start.
    setModeButtons(1);
    initPTZBtnView();
    makeToolbar();
    setupGestures();

    // Everything starts hidden or disabled. startRequestVideoThread's showConnecting turns on the
    // spinner and status, and a successful pass enables the stream switch.
    hideActivityAnimating();
    hideStatusLabel();
    hideReplusButton();
    hideRECImage();
    disableCloseButton();
    disableStreamButton();

    // The sink must exist before subscribeEvents, which returns at once without m_sink.
    startMediaSink();
    subscribeEvents();

    // The channel's last thumbnail stands in until the first picture. It is read and decoded off
    // the main thread and shown only while the same channel has no picture yet.
    if (playImage)
        onGlobal([row = deviceRow(), chn = m_chnNum.load(), cloud = isCloudList()](Player1View& p) {
            auto img = live::MediaSink::storedThumbnail(row, chn, cloud);
            if (!img) return;
            p.onMain([img = std::move(*img), chn](Player1View& m) {
                // These conditions are checked again on the main thread, because the read took
                // time. A stored picture is dropped if the player left, already plays, or moved to
                // another channel. It only fills an empty image, so a live picture drawn in the
                // meantime stays.
                if (m.m_isExit || m.m_isplay_status || m.m_chnNum != chn || !m.playImage) return;
                if (m.playImage->image().empty()) m.playImage->setImage(img);
            });
        });

    // The settings are read off the main thread; the connection pass waits for them (the stream).
    live::readSettings(self(), &Player1View::applySettings);
}

// Runs once. If the screen called startRequestVideoThread before the settings arrived,
// m_pendingStart holds its reconnect flag. For example, startRequestVideoThread(false) stores
// false, and the pass runs here with reconnect false. Without a pending start, no pass runs.
void Player1View::applySettings(const SetInfo& set) {
    if (m_settingsLoaded) return;
    m_settingsLoaded = true;
    live::takeSettings(*this, set, m_services);
    if (m_isOpenAudio) selectAudioButton();
    else disselectAudioButton();
    if (sgStream) sgStream->setSelectedSegmentIndex(m_isSubStream);
    subscribeEvents(); // the live sound comes only while listening
    // The stream choice and listening state are taken before the pass starts, so the first request
    // asks for the stored stream.
    if (m_pendingStart && !m_isExit) runPass(*m_pendingStart);
    m_pendingStart.reset();
}

void Player1View::setupViews() {
    Player4View::setToolTitles({btnToolChn, btnToolPic, btnToolAudio, btnToolPtz, btnToolVideo});
    // The tool bar's record button is the record button.
    if (!btnRecord) btnRecord = btnToolVideo;
    if (svFullView) {
        // The scroll view asks viewForZooming for the view to zoom. Its content size equals its
        // bounds, so it starts showing the whole picture.
        svFullView->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(self()));
        svFullView->setContentSize(svFullView->bounds().size);
    }
    if (ptzNumTF) {
        ptzNumTF->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self()));
        // An empty field starts at 1, which matches picker row 0.
        if (ptzNumTF->text().empty()) ptzNumTF->setText("1");
    }

    initChannelsView();

    m_alarmView = Player4View::addAlarmView(*this, isShortScreen());
}

void Player1View::setupGestures() {
    if (!fullView) return;
    // Taps and swipes act only when the gesture ends, so each gesture fires once.
    m_singleRecognizer = ui::make<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
        if (g.state() == ui::GestureRecognizer::State::Ended) handleSingleTapFromFullView();
    });
    fullView->addGestureRecognizer(m_singleRecognizer);
    // One recognizer is made per direction, each carrying its own direction into handleSwipeFrom.
    // m_swipeRecognizer ends up holding the left-swipe one.
    for (unsigned dir : {unsigned(ui::kSwipeRight), unsigned(ui::kSwipeLeft)}) {
        m_swipeRecognizer = ui::make<ui::SwipeGestureRecognizer>([this, dir](ui::GestureRecognizer& g) {
            if (g.state() == ui::GestureRecognizer::State::Ended) handleSwipeFrom(dir);
        });
        m_swipeRecognizer->setDirection(dir);
        fullView->addGestureRecognizer(m_swipeRecognizer);
    }
}

// Runs the block on the main thread and returns only after it has run. On the main thread it runs
// inline, because waiting for a post to itself would never return. Elsewhere the caller blocks on
// the future, and the posted closure holds a strong self so the player outlives the wait. The
// caller must not be a thread the main thread is waiting on.
void Player1View::onMainWait(std::function<void(Player1View&)> block) {
    if (rt::RunLoop::isMainThread()) {
        block(*this);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    auto s = self();
    rt::dispatch_async(rt::mainQueue(), [s, block = std::move(block), done] {
        block(*s);
        done->set_value();
    });
    f.wait();
}

void Player1View::alert(const std::string& key, const std::string& text) {
    // The key is recorded even when the player is in no window and nothing is shown, so
    // lastAlertKey still reports the last message.
    setAlertKey(key);
    if (!window()) return;
    ui::AlertView::make(L("alertTitle"), text.empty() ? L(key) : text, L("alertOK"))->show();
}

// Shows the result overlay 60 points above the centre for `work` (or 1 s), then removes it.
void Player1View::showHud(const std::string& image, const std::string& key, std::function<void()> work) {
    setAlertKey(key);
    auto hud = ui::ProgressOverlay::showOn(*this, true);
    hud->setRemoveFromSuperviewOnHide(true);
    if (!image.empty()) {
        auto iv = ui::make<ui::ImageView>(ui::Image::named(image));
        iv->setFrame(ui::Rect(0, 0, 37, 37));
        hud->setCustomView(iv);
        hud->setMode(ui::ProgressOverlay::Mode::CustomView);
    }
    hud->setLabelText(L(key));
    hud->setYOffset(-60);
    // btnVoiceTalkClick refuses a second toggle while m_hud is on screen, so a talk open or close
    // cannot overlap another.
    m_hud = hud;
    std::weak_ptr<Player1View> weak = self();
    if (!work) work = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    // Clears m_hud only if it still points to this overlay; a later showHud may already have
    // replaced it.
    hud->showWhileExecuting(std::move(work), true, [weak, raw = hud.get()] {
        if (auto p = weak.lock(); p && p->m_hud.get() == raw) p->m_hud.reset();
    });
}

// ---------------------------------------------------------------------------------------------
// Status display

// The spinner, status text, retry button and recording mark work as the multi-tile players' do.
void Player1View::showActivityAnimating() { Player4View::showActivityAnimating(activity); }
void Player1View::hideActivityAnimating() { Player4View::hideActivityAnimating(activity); }
void Player1View::showStatusLabel(const std::string& text) { Player4View::showStatusSLabel({lbStatus, text}); }
void Player1View::hideStatusLabel() { Player4View::hideStatusSLabel({lbStatus, {}}); }
void Player1View::showReplusButton() { Player4View::showReplusButton(btnPlus); }
void Player1View::hideReplusButton() { Player4View::hideReplusButton(btnPlus); }
void Player1View::showRECImage() { Player4View::showRECImage(recImage); }
void Player1View::hideRECImage() { Player4View::hideRECImage(recImage); }
// The single player's close buttons are never enabled: it closes through the screen. The portrait
// buttons and their landscape twins are set together, through the tool bar.
void Player1View::enableCloseButton() { disableCloseButton(); }
// The portrait button and the toolbar's landscape twin are both disabled, so neither orientation
// offers close.
void Player1View::disableCloseButton() {
    if (btnClose) btnClose->setEnabled(false);
    if (m_toolbar) m_toolbar->setCloseEnabled(false);
}
// Only the portrait segment control is touched. Landscape hides sgStream in
// transformViewFrameToLandscape.
void Player1View::enableStreamButton() {
    if (sgStream) sgStream->setEnabled(true);
}
void Player1View::disableStreamButton() {
    if (sgStream) sgStream->setEnabled(false);
}
void Player1View::selectAudioButton() {
    if (btnAudio) btnAudio->setSelected(true);
    if (m_toolbar) m_toolbar->setListening(true);
}
void Player1View::disselectAudioButton() {
    if (btnAudio) btnAudio->setSelected(false);
    if (m_toolbar) m_toolbar->setListening(false);
}
void Player1View::selectFavorButton() {
    if (btnFavor) btnFavor->setSelected(true);
    if (m_toolbar && m_toolbar->menuFavourite()) m_toolbar->menuFavourite()->setSelected(true);
}
void Player1View::disselectFavorButton() {
    if (btnFavor) btnFavor->setSelected(false);
    if (m_toolbar && m_toolbar->menuFavourite()) m_toolbar->menuFavourite()->setSelected(false);
}
void Player1View::beginRecordButton() {
    if (btnRecord) btnRecord->setSelected(true);
    if (m_toolbar) m_toolbar->setRecording(true);
}
void Player1View::endRecordButton() {
    if (btnRecord) btnRecord->setSelected(false);
    if (m_toolbar) m_toolbar->setRecording(false);
}

// ---------------------------------------------------------------------------------------------
// Alarm list

void Player1View::openAlarmView() {
    // m_isShowAlarmView lets landscape layout bring the alarm list back to the front.
    Player4View::showAlarmView(*this, m_alarmView.get(), true);
    m_isShowAlarmView = true;
}

void Player1View::closeAlarmView() {
    Player4View::showAlarmView(*this, m_alarmView.get(), false);
    m_isShowAlarmView = false;
}

// ---------------------------------------------------------------------------------------------
// Tool bar and pages

void Player1View::makeToolbar() {
    // The toolbar gets this player's outlets and a weak pointer, so it never keeps the player
    // alive after the screen lets it go.
    m_toolbar = LiveToolbar::make(LiveToolbar::outletsOf(*this));
    std::weak_ptr<Player1View> weak = self();
    m_toolbar->subscribe(weak);
    // The toolbar's listen item is passed as the pressed button. btnCtrAudioClick then reads that
    // item's selected state to decide whether listening was on.
    m_toolbar->on_listen = [weak] {
        if (auto p = weak.lock()) p->btnCtrAudioClick(p->m_toolbar->menuListen().get());
    };
    // on_close keeps its default: this player's close does nothing.
}

const std::vector<std::shared_ptr<ui::Button>>& Player1View::padButtons() const {
    // A static empty list lets the method return a reference before the toolbar exists.
    static const std::vector<std::shared_ptr<ui::Button>> none;
    return m_toolbar ? m_toolbar->padButtons() : none;
}

void Player1View::btnVideoClick(ui::Button*) {
    if (m_toolbar) m_toolbar->toggleChannels();
}

void Player1View::btnPTZClick(ui::Button*) {
    if (m_toolbar) m_toolbar->togglePtz();
}

void Player1View::hideToorBar() {
    if (m_toolbar) m_toolbar->hideBar();
}

void Player1View::showToorBar() {
    if (m_toolbar) m_toolbar->showBar();
}

void Player1View::initChannelsView() {
    if (!svVideoView) return;
    // Earlier channel buttons are removed first, so a rebuild does not stack a second set.
    for (auto& b : m_chnButtons)
        b->removeFromSuperview();
    m_chnButtons.clear();
    const int n = deviceChannelCount();
    // Eight buttons fit on a 320-point page, in two rows of four. For 10 channels, pages = 9 / 8 +
    // 1 = 2 and the content is 640 wide. For 0 channels there is one page and no buttons.
    const int pages = n > 0 ? (n - 1) / 8 + 1 : 1;
    const double h = svVideoView->bounds().size.height;
    svVideoView->setContentSize(ui::Size(320.0 * pages, h));
    svVideoView->setPagingEnabled(true);
    svVideoView->setShowsHorizontalScrollIndicator(false);
    for (int k = 0; k < pages; ++k) {
        auto bg = ui::make<ui::ImageView>(ui::Image::named("ptz_bg"));
        bg->setFrame(ui::Rect(320.0 * k, 0, 320, h));
        svVideoView->addSubview(bg);
        svVideoView->sendSubviewToBack(bg.get());
    }
    const bool shortScreen = isShortScreen();
    // For j = 9: the page is 9 / 8 = 1 and the column is 9 % 4 = 1, so x = 320 + 69 + 32 = 421.
    // The row test (9 / 4) % 2 = 0 puts it in the first row, at y 42, or 7 on a short screen.
    for (int j = 0; j < n; ++j) {
        const bool secondRow = (j / 4) % 2 == 1;
        const double x = (j / 8) * 320.0 + (j % 4) * 69.0 + 32;
        const double y = shortScreen ? (secondRow ? 44 : 7) : (secondRow ? 97 : 42);
        auto b = ui::make<ui::Button>(ui::Rect(x, y, 43, 33));
        b->setBackgroundImage(ui::Image::named("chn_bg"));
        char title[16];
        std::snprintf(title, sizeof title, "%i", j + 1);
        b->setTitle(title);
        b->setTitleColor(ui::Color::gray());
        b->setTitleColor(ui::Color::white(), ui::kStateSelected);
        // Tags are one-based channel numbers. btnChannelClick reselects buttons by comparing the
        // tag with the new channel.
        b->setTag(j + 1);
        b->setSelected(j + 1 == m_chnNum);
        b->addTarget([this, chn = j + 1](ui::Control&) { btnChannelClick(chn); }, ui::kTouchUpInside);
        svVideoView->addSubview(b);
        m_chnButtons.push_back(b);
    }
}

// ---------------------------------------------------------------------------------------------
// PTZ

void Player1View::initPTZBtnView() {
    if (!fullView) return;
    m_topTapView = ui::make<ui::View>();
    // The pad overlay has fullView's portrait size and starts hidden. Single taps show and hide
    // it, and pinches on it send zoom commands.
    m_topTapView->setFrame(ui::Rect(0, 0, 316, 258));
    m_topTapView->setHidden(true);
    m_topTapView->setAccessibilityLabel("ptz_pad");
    fullView->addSubview(m_topTapView);
    m_twoFingerPinch = ui::make<ui::PinchGestureRecognizer>([this](ui::GestureRecognizer& g) {
        auto& pinch = static_cast<ui::PinchGestureRecognizer&>(g);
        // A command is sent on every Began and Changed event, so one pinch sends a series of zoom
        // commands.
        if (g.state() == ui::GestureRecognizer::State::Began || g.state() == ui::GestureRecognizer::State::Changed)
            twoFingerPinchAction(pinch.scale());
    });
    m_topTapView->addGestureRecognizer(m_twoFingerPinch);
}

// PTZ commands keep the order they were given in: one after the other on the player's chain.
void Player1View::sendPtz(int ctrType, int padTag) {
    const int d = m_devID, c = m_chnNum;
    // The device and channel are read on the main thread at the press. Without both, nothing is
    // queued and the toolbar is not told.
    if (d <= 0 || c <= 0) return;
    onSerial([d, c, ctrType](Player1View& p) {
        live::actions::ptz(p.m_qxkry, d, c, live::PtzControlType(ctrType));
    });
    if (m_toolbar) m_toolbar->notePtz(live::PtzControlType(ctrType), padTag);
}

void Player1View::btnPTZCtrNewDirection(int tag) {
    // Tags with no pad direction send nothing.
    if (auto dir = live::actions::padDirection(tag)) sendPtz(int(*dir), tag);
}

void Player1View::setModeButtons(int mode) {
    // The mode, 1 to 3, is read by the function buttons and by the picker's title.
    m_advancedPTZType = mode;
    if (ptzFunc1Btn) ptzFunc1Btn->setTitle(L(live::actions::advancedTitleKey(mode, 1)));
    if (ptzFunc2Btn) ptzFunc2Btn->setTitle(L(live::actions::advancedTitleKey(mode, 2)));
    const std::pair<std::shared_ptr<ui::Button>, const char*> modes[3] = {
        {presetBtn, "preset"}, {cruiseBtn, "cruise"}, {patternBtn, "pattern"}};
    for (int i = 0; i < 3; ++i) {
        auto& b = modes[i].first;
        if (!b) continue;
        b->setTitle(L(modes[i].second));
        // Only the selected mode's button gets the background images. A button keeps them once set
        // and is afterwards only deselected.
        if (i + 1 == mode) {
            b->setBackgroundImage(ui::Image::named("ptz_new_bg"));
            b->setBackgroundImage(ui::Image::named("ptz_new_bg_selected"), ui::kStateSelected);
            b->setSelected(true);
        } else {
            b->setSelected(false);
        }
    }
}

void Player1View::btnPTZCtrPresetClick() { setModeButtons(1); }
void Player1View::btnPTZCtrCruiseClick() { setModeButtons(2); }
void Player1View::btnPTZCtrPatternClick() { setModeButtons(3); }

void Player1View::btnPTZCtrFunc1Click() {
    const int d = m_devID, c = m_chnNum, mode = m_advancedPTZType;
    // The number and mode are captured at the press, so changing either later does not alter a
    // command already queued.
    const int n = live::actions::ptzNumber(ptzNumTF ? ptzNumTF->text() : std::string());
    if (d <= 0 || c <= 0) return;
    onSerial([d, c, n, mode](Player1View& p) { live::actions::advancedPtz(p.m_qxkry, d, c, mode, 1, n); });
}

void Player1View::btnPTZCtrFunc2Click() {
    const int d = m_devID, c = m_chnNum, mode = m_advancedPTZType;
    const int n = live::actions::ptzNumber(ptzNumTF ? ptzNumTF->text() : std::string());
    if (d <= 0 || c <= 0) return;
    onSerial([d, c, n, mode](Player1View& p) { live::actions::advancedPtz(p.m_qxkry, d, c, mode, 2, n); });
}

bool Player1View::textFieldShouldBeginEditing(ui::TextField&) {
    // Deferred: the field is in the middle of its own focus change.
    std::weak_ptr<Player1View> weak = self();
    rt::dispatch_async(rt::mainQueue(), [weak] {
        if (auto p = weak.lock()) p->showPtzPicerView();
    });
    // Returning false keeps the keyboard from opening. The number is chosen in the picker instead.
    return false;
}

void Player1View::showPtzPicerView() {
    if (ptzNumTF) ptzNumTF->resignFirstResponder();
    // Any earlier picker, including one already hidden by hidePicker, is removed, so at most one
    // is attached.
    if (m_rootPicView) m_rootPicView->removeFromSuperview();
    const double y = isShortScreen() ? 156 : 244;
    m_rootPicView = ui::make<ui::View>();
    m_rootPicView->setFrame(ui::Rect(0, y, 320, 260));
    m_rootPicView->setAccessibilityLabel("ptz_picker");
    auto bar = ui::make<ui::ImageView>(ui::Image::named("bg_023"));
    bar->setFrame(ui::Rect(0, 0, 320, 44));
    m_rootPicView->addSubview(bar);
    auto title = ui::make<ui::Label>();
    title->setFrame(ui::Rect(0, 10, 320, 21));
    title->setTextAlignment(ui::TextAlignment::Center);
    title->setTextColor(ui::Color::white());
    title->setBackgroundColor(ui::Color::clear());
    title->setText(L(live::actions::pickerTitleKey(m_advancedPTZType)));
    m_rootPicView->addSubview(title);
    auto cancel = ui::make<ui::Button>(ui::Rect(10, 0, 42, 42));
    cancel->setImage(ui::Image::named("btn_021"));
    cancel->setImage(ui::Image::named("btn_021.press.png"), ui::kStateHighlighted);
    cancel->setAccessibilityLabel("picker_cancel");
    cancel->addTarget([this](ui::Control&) { btnCancelClick(); }, ui::kTouchUpInside);
    cancel->setKeyEquivalent(ui::KeyEquivalent::Escape);
    m_rootPicView->addSubview(cancel);
    auto ok = ui::make<ui::Button>(ui::Rect(268, 0, 42, 42));
    ok->setImage(ui::Image::named("btn_020"));
    ok->setImage(ui::Image::named("btn_020.press.png"), ui::kStateHighlighted);
    ok->setAccessibilityLabel("picker_ok");
    ok->addTarget([this](ui::Control&) { btnSureClick(); }, ui::kTouchUpInside);
    ok->setKeyEquivalent(ui::KeyEquivalent::Return);
    m_rootPicView->addSubview(ok);
    m_picView = ui::make<ui::PickerView>();
    m_picView->setFrame(ui::Rect(0, 43, 320, 216));
    m_picView->setBackgroundColor(ui::Color::white());
    m_picView->setShowsSelectionIndicator(true);
    m_picView->setDataSource(std::weak_ptr<ui::PickerViewDataSource>(self()));
    m_picView->setDelegate(std::weak_ptr<ui::PickerViewDelegate>(self()));
    m_rootPicView->addSubview(m_picView);
    m_picView->reloadAllComponents();
    // The picker opens on the current number. For example, text "12" selects row 11, since row r
    // shows r + 1.
    if (const int n = live::actions::ptzNumber(ptzNumTF ? ptzNumTF->text() : std::string()); n >= 1)
        m_picView->selectRow(n - 1, 0, false);
    addSubview(m_rootPicView);
    ui::Transition t;
    t.type = ui::TransitionType::Push;
    t.subtype = ui::TransitionSubtype::FromTop;
    t.duration = 0.3;
    ui::Animation::addTransition(*m_rootPicView, t, "DDLocateView");
}

void Player1View::hidePicker() {
    if (!m_rootPicView) return;
    ui::Transition t;
    t.type = ui::TransitionType::Push;
    t.subtype = ui::TransitionSubtype::FromBottom;
    t.duration = 0.3;
    ui::Animation::addTransition(*m_rootPicView, t, "TSLocateView");
    // The picker is made invisible and untouchable rather than removed. The next showPtzPicerView
    // or exitDeleteDevice removes it.
    m_rootPicView->setAlpha(0);
    m_rootPicView->setUserInteractionEnabled(false);
}

void Player1View::btnSureClick() {
    if (m_picView && ptzNumTF) {
        // The clamp keeps the result in 1 to 255, the range titleForRow offers.
        const int row = std::clamp(m_picView->selectedRow(0), 0, 254);
        ptzNumTF->setText(std::to_string(row + 1));
    }
    hidePicker();
}

void Player1View::btnCancelClick() { hidePicker(); }

std::optional<std::string> Player1View::titleForRow(ui::PickerView&, int row, int) {
    // Rows 0 to 254 show 1 to 255. Rows outside that range have no title, and viewForRow shows an
    // empty label.
    if (row < 0 || row >= 255) return std::nullopt;
    return std::to_string(row + 1);
}

std::shared_ptr<ui::View> Player1View::viewForRow(ui::PickerView& picker, int row, int component,
                                                  std::shared_ptr<ui::View>) {
    // A new label is made for every row; the reusable view passed in is ignored.
    auto label = ui::make<ui::Label>();
    label->setFrame(ui::Rect(12, 0, picker.bounds().size.width - 12, 32));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setBackgroundColor(ui::Color::clear());
    label->setText(titleForRow(picker, row, component).value_or(""));
    return label;
}

// ---------------------------------------------------------------------------------------------
// Gestures and zoom

std::shared_ptr<ui::View> Player1View::viewForZooming(ui::ScrollView&) {
    // No view to zoom in landscape. That matches the rotation resetting the zoom to 1.
    return m_isLandscape ? nullptr : playImage;
}

void Player1View::handleSingleTapFromFullView() {
    // A single tap on fullView shows the pad overlay and moves the one single-tap recognizer onto
    // it. A tap on the overlay hides it and moves the recognizer back. m_singleRecognizer always
    // holds the one currently attached.
    if (!m_topTapView || !fullView) return;
    m_topTapView->setHidden(false);
    if (m_singleRecognizer) fullView->removeGestureRecognizer(m_singleRecognizer.get());
    m_singleRecognizer = ui::make<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
        if (g.state() == ui::GestureRecognizer::State::Ended) handleSingleTapFromTopView();
    });
    m_topTapView->addGestureRecognizer(m_singleRecognizer);
}

void Player1View::handleSingleTapFromTopView() {
    if (!m_topTapView || !fullView) return;
    m_topTapView->setHidden(true);
    if (m_singleRecognizer) m_topTapView->removeGestureRecognizer(m_singleRecognizer.get());
    m_singleRecognizer = ui::make<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
        if (g.state() == ui::GestureRecognizer::State::Ended) handleSingleTapFromFullView();
    });
    fullView->addGestureRecognizer(m_singleRecognizer);
}

void Player1View::handleSwipeFrom(unsigned direction) {
    const int c = m_chnNum, n = deviceChannelCount();
    int target;
    // A right swipe goes to the previous channel and a left swipe to the next. At channel 1 a
    // right swipe does nothing, and at the last channel a left swipe does nothing. For example,
    // channel 3 of 4 with a left swipe goes to 4. btnChannelClick still refuses while recording or
    // during a pass.
    if (direction == ui::kSwipeRight) {
        if (c < 2) return;
        target = c - 1;
    } else {
        if (c >= n) return;
        target = c + 1;
    }
    btnChannelClick(target);
}

void Player1View::twoFingerPinchAction(double scale) {
    // A scale above 1 zooms in and below 1 zooms out; exactly 1 sends nothing.
    if (scale - 1 > 0) sendPtz(4);
    else if (scale - 1 < 0) sendPtz(5);
}

// ---------------------------------------------------------------------------------------------
// Rotation

void Player1View::transformViewFrameToLandscape() {
    // The portrait frame is saved only when coming from portrait, so a repeated call does not
    // overwrite it with the landscape frame.
    if (!m_isLandscape) m_portraitFrame = frame();
    // The whole picture again, and no zoom in landscape.
    if (svFullView) svFullView->setZoomScale(1);
    m_isLandscape = true;
    // A short screen gives a 480 by 320 frame, otherwise 568 by 320. The picture area is 300 tall.
    const double w = isShortScreen() ? 480 : 568;
    setFrame(ui::Rect(0, 0, w, 320));
    if (rootView) rootView->setFrame(ui::Rect(0, 0, w, 320));
    for (auto* v : {static_cast<ui::View*>(btnClose.get()), static_cast<ui::View*>(btnAudio.get()),
                    static_cast<ui::View*>(btnFavor.get()), static_cast<ui::View*>(lbDataSpeed.get()),
                    static_cast<ui::View*>(sgStream.get())})
        if (v) v->setHidden(true);
    const ui::Rect full(0, 0, w, 300);
    if (fullView) fullView->setFrame(full);
    if (m_topTapView) m_topTapView->setFrame(full);
    if (svFullView) {
        svFullView->setFrame(full);
        svFullView->setContentSize(full.size);
    }
    if (playImage) playImage->setFrame(full);
    // The 44-point shift is half the width difference, (568 - 480) / 2. It keeps the spinner
    // centred: 230 + 10 = 240 on a 480-wide screen, 274 + 10 = 284 on a 568-wide one.
    const double dx = isShortScreen() ? 0 : 44;
    if (activity) activity->setFrame(ui::Rect(230 + dx, 150, 20, 20));
    if (lbStatus) lbStatus->setFrame(ui::Rect(160 + dx, 150, 160, 20));
    if (btnPlus) btnPlus->setFrame(ui::Rect(215 + dx, 85, 50, 50));
    if (fullView) bringSubviewToFront(fullView.get());
    if (m_toolbar) m_toolbar->toLandscape(isShortScreen(), LiveToolbar::menuFrame(isShortScreen()));
    // fullView was just brought to the front, so a shown alarm list is raised above it again.
    if (m_alarmView && m_isShowAlarmView) bringSubviewToFront(m_alarmView.get());
}

void Player1View::returnViewFrameFromLandscape() {
    m_isLandscape = false;
    const double h = isShortScreen() ? 480 : 568;
    // Back where the screen placed the player.
    setFrame(m_portraitFrame.value_or(ui::Rect(0, 0, 320, h)));
    if (rootView) rootView->setFrame(ui::Rect(0, 0, 320, h));
    for (auto* v : {static_cast<ui::View*>(btnClose.get()), static_cast<ui::View*>(btnAudio.get()),
                    static_cast<ui::View*>(btnFavor.get()), static_cast<ui::View*>(lbDataSpeed.get()),
                    static_cast<ui::View*>(sgStream.get())})
        if (v) v->setHidden(false);
    const ui::Rect inner(0, 0, 316, 258);
    if (fullView) fullView->setFrame(ui::Rect(2, 30, 316, 258));
    if (m_topTapView) m_topTapView->setFrame(inner);
    if (svFullView) {
        svFullView->setZoomScale(1);
        svFullView->setFrame(inner);
        svFullView->setContentSize(inner.size);
    }
    if (playImage) playImage->setFrame(inner);
    if (activity) activity->setFrame(ui::Rect(148, 126, 20, 20));
    if (lbStatus) lbStatus->setFrame(ui::Rect(79, 149, 160, 20));
    if (btnPlus) btnPlus->setFrame(ui::Rect(133, 111, 50, 50));
    // The menu's height is 84 on a short screen and 172 otherwise. Starting at 288, it ends at 372
    // or 460, exactly where the 44-tall tool bar begins.
    if (m_toolbar)
        m_toolbar->toPortrait(isShortScreen(), ui::Rect(0, isShortScreen() ? 372 : 460, 320, 44),
                              ui::Rect(0, 288, 320, isShortScreen() ? 84 : 172));
}
