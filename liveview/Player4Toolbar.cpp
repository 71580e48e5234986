// Player4View's tool bar and tool actions: the tool bar (a LiveToolbar the player subscribes to),
// channels, PTZ with its number picker, snapshot, listen, talk, favourite and stream switch. The
// device work goes through live::actions and live::TalkSession on global queues; the results
// come back here on the main queue.
#include "liveview/Player4View.h"
#include "liveview/LiveText.h"

#include "base/ExtendView.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/Screen.h"
#include "platform/ui/kit/AlertView.h"
#include "sdk/device/facade/qxkry.h"

namespace {

using live::L;

// The rows of the PTZ number picker: "1" .. "255".
class PtzNumberSource : public ui::PickerViewDataSource, public ui::PickerViewDelegate {
public:
    // Rows are 0-based and titled with row + 1, so row 0 reads "1" and row 254 reads "255".
    // btnSureClick uses the same mapping.
    int numberOfComponents(ui::PickerView&) override { return 1; }
    int numberOfRows(ui::PickerView&, int) override { return 255; }
    std::optional<std::string> titleForRow(ui::PickerView&, int row, int) override {
        return std::to_string(row + 1);
    }
};

} // namespace

void Player4View::wireToolbar() {
    outlet("svPlayView", &svPlayView);
    outlet("ptzFunc1Btn", &ptzFunc1Btn);
    outlet("ptzFunc2Btn", &ptzFunc2Btn);
    outlet("presetBtn", &presetBtn);
    outlet("cruiseBtn", &cruiseBtn);
    outlet("patternBtn", &patternBtn);
    outlet("ptzNumTF", &ptzNumTF);

    action("btnFavorClick:", [this](ui::View&) { btnFavorClick(); });
    action("sgChangeStreamClick:", [this](ui::View&) { sgChangeStreamClick(); });
    using T = live::PtzControlType;
    // Each action name is paired with its direction so one loop can register all ten PTZ buttons.
    const std::pair<const char*, T> ptz[] = {
        {"btnPTZCtrUpClick:", T::Up},           {"btnPTZCtrDownClick:", T::Down},
        {"btnPTZCtrLeftClick:", T::Left},       {"btnPTZCtrRightClick:", T::Right},
        {"btnPTZCtrZoomPClick:", T::ZoomIn},    {"btnPTZCtrZoomMClick:", T::ZoomOut},
        {"btnPTZCtrFocusPClick:", T::FocusPlus}, {"btnPTZCtrFocusMClick:", T::FocusMinus},
        {"btnPTZCtrIrisPClick:", T::IrisPlus},  {"btnPTZCtrIrisMClick:", T::IrisMinus},
    };
    // The init-capture copies the enum into each closure, so every button sends its own direction.
    for (auto& [name, type] : ptz)
        action(name, [this, type = type](ui::View&) { btnPTZCtrClick(type); });
    // Modes 1 to 3 are preset, cruise and pattern, matching the order in btnPTZCtrModeClick.
    action("btnPTZCtrPresetClick:", [this](ui::View&) { btnPTZCtrModeClick(1); });
    action("btnPTZCtrCruiseClick:", [this](ui::View&) { btnPTZCtrModeClick(2); });
    action("btnPTZCtrPatternClick:", [this](ui::View&) { btnPTZCtrModeClick(3); });
    action("btnPTZCtrFunc1Click:", [this](ui::View&) { btnPTZCtrFuncClick(1); });
    action("btnPTZCtrFunc2Click:", [this](ui::View&) { btnPTZCtrFuncClick(2); });
    action("showPtzPicerView:", [this](ui::View&) { showPtzPicerView(); });
}

// ---------------------------------------------------------------------------------------------
// Messages

void Player4View::alertText(const std::string& key, const std::string& text) {
    // The key is remembered even when the view is not in a window. The alert itself appears only
    // when there is one, and text is shown as given, not looked up.
    m_lastAlertKey = key;
    if (!window()) return;
    ui::AlertView::make(L("alertTitle"), text, L("alertOK"))->show();
}

// Shows a check or error overlay with the localised key and hides it after a 1.0 second delay.
// on_hidden clears m_hud only if it still holds this overlay, so a newer overlay stored meanwhile
// survives. The weak captures stop the callback from keeping the view or the overlay alive.
void Player4View::showResult(const std::string& key, bool ok) {
    m_lastAlertKey = key;
    auto hud = ui::ProgressOverlay::showOn(*this, true);
    hud->setMode(ui::ProgressOverlay::Mode::CustomView);
    hud->setCustomView(ui::make<ui::ImageView>(ui::Image::named(ok ? "check" : "error")));
    hud->setLabelText(L(key));
    hud->setYOffset(-60);
    hud->setRemoveFromSuperviewOnHide(true);
    std::weak_ptr<Player4View> weak = self();
    std::weak_ptr<ui::ProgressOverlay> mine = hud;
    hud->on_hidden = [weak, mine](ui::ProgressOverlay&) {
        auto p = weak.lock();
        if (p && p->m_hud == mine.lock()) p->m_hud.reset();
    };
    m_hud = hud;
    hud->hide(true, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Tool bar

void Player4View::makeToolbar() {
    // The tool bar takes its outlets from this view with svPlayView as the resting panel. The
    // player subscribes weakly, and each callback locks the weak pointer, so the tool bar never
    // keeps the player alive.
    LiveToolbar::Outlets o = LiveToolbar::outletsOf(*this);
    o.restingPanel = svPlayView;
    m_toolbar = LiveToolbar::make(std::move(o));
    std::weak_ptr<Player4View> weak = self();
    m_toolbar->subscribe(weak);
    m_toolbar->on_listen = [weak] {
        if (auto p = weak.lock()) p->btnCtrAudioClick();
    };
    m_toolbar->on_close = [weak] {
        if (auto p = weak.lock()) p->btnCloseClick();
    };
    m_toolbar->on_panel = [weak](ui::View* open) {
        // The channel list shows the selected tile's device as it is now.
        auto p = weak.lock();
        if (p && open && open == p->svVideoView.get()) p->initChannelsView();
    };
}

void Player4View::btnVideoClick() {
    if (m_toolbar) m_toolbar->toggleChannels();
}

void Player4View::btnPTZClick() {
    if (m_toolbar) m_toolbar->togglePtz();
}

// Maps the tool bar's open panel back to the owning pointer when it is the channel or PTZ panel.
// Otherwise it returns svPlayView when visible, or nullptr.
std::shared_ptr<ui::View> Player4View::openPanel() const {
    if (!m_toolbar) return nullptr;
    auto* open = m_toolbar->openPanel();
    for (auto& v : {svVideoView, svPTZVIew})
        if (v && v.get() == open) return v;
    return svPlayView && !svPlayView->isHidden() ? svPlayView : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Snapshot, listen, talk

void Player4View::btnPhotoClick() {
    // The record is copied first so later tile changes cannot affect it. It needs a selected tile
    // and play_status 1. The picture is read on the main queue, saved on a global queue, and the
    // result is shown back on the main queue.
    auto r = m_StatusResult;
    if (m_tileNum == 0 || !r) return alert("alertMsg17");
    if (r->play_status != 1) return showResult("photoFail", false);
    // The tile's last picture, as the media sink kept it.
    const rt::Image picture = saveCurVideoPic(*r).value_or(rt::Image());
    const bool album = m_isSaveToAlbum;
    onGlobal([picture, album](Player4View& p) {
        auto res = live::actions::snapshot(picture, album);
        p.onMain([res](Player4View& m) { m.showResult(res.key, res.ok); });
    });
}

// The flag and both button sets flip at once. updateInterest then applies the new state, while the
// default is stored in order on the serial queue.
void Player4View::btnCtrAudioClick() {
    const bool on = !m_isOpenAudio;
    m_isOpenAudio = on;
    if (on) selectAudioButton();
    else disselectAudioButton();
    updateInterest();
    onSerial([on](Player4View&) { live::actions::setListenDefault(on); });
}

void Player4View::btnVoiceTalkClick() {
    auto r = m_StatusResult;
    // An open talk can always be closed, on the device it was opened with.
    if (m_isOpenVoiceTalk && m_talk && m_talk_devID > 0) {
        // The flags are cleared before the close is queued, so the UI and updateInterest treat
        // talk as off at once.
        m_isOpenVoiceTalk = false;
        m_talk_devID = 0;
        if (btnToolAudio) btnToolAudio->setSelected(false);
        updateInterest();
        auto talk = m_talk;
        onSerial([talk](Player4View&) { talk->close(); });
        return;
    }
    if (m_isOpenVoiceTalk) return; // still being opened
    if (m_tileNum == 0 || !r) return alert("alertMsg17");
    if (r->play_status != 1) return showResult("alertMsg43", false);
    const int d = r->devID;
    // One talk session is made on first use and reused for every later talk.
    if (!m_talk) m_talk = live::TalkSession::make(m_qxkry, m_services.makeRecorder);
    m_isOpenVoiceTalk = true; // live sound is muted from now on
    m_talk_devID = 0;
    // The overlay is stored in m_hud and also passed to the callback, which hides it whatever the
    // result.
    auto hud = ui::ProgressOverlay::showOn(*this, true);
    hud->setMode(ui::ProgressOverlay::Mode::Indeterminate);
    hud->setLabelText(L("monitor_opening_talk"));
    hud->setYOffset(-60);
    hud->setRemoveFromSuperviewOnHide(true);
    m_hud = hud;
    auto talk = m_talk;
    // The open runs on a global queue; its result is handled on the main queue. On failure the
    // flags reset and live sound returns. If the view exited meanwhile, the new talk is closed.
    // Only success sets m_talk_devID, so until then a second press stops at the still-opening
    // check.
    onGlobal([talk, d, hud](Player4View& p) {
        auto res = talk->open(d);
        p.onMain([res, d, hud, talk](Player4View& m) {
            hud->hide(true);
            if (m.m_hud == hud) m.m_hud.reset();
            if (!res.ok) {
                m.m_isOpenVoiceTalk = false;
                m.m_talk_devID = 0;
                m.updateInterest(); // the live sound again
                m.alert(res.key);
                return;
            }
            if (m.m_isExit) {
                m.onGlobal([talk](Player4View&) { talk->close(); });
                return;
            }
            m.m_talk_devID = d;
            if (m.btnToolAudio) m.btnToolAudio->setSelected(true);
            m.updateInterest();
        });
    });
}

// Flags are cleared, and a close is queued even if no talk is open, as long as a session exists.
void Player4View::stopTalkOnExit() {
    if (!m_talk) return;
    m_isOpenVoiceTalk = false;
    m_talk_devID = 0;
    auto talk = m_talk;
    onSerial([talk](Player4View&) { talk->close(); });
}

// ---------------------------------------------------------------------------------------------
// Channels

std::vector<std::shared_ptr<ui::Button>> Player4View::channelButtons() const { return m_chnButtons; }

// Rebuilds the channel panel: the channel count is clamped to 0..64, with eight channels per
// 320-wide page in two rows of four. With ten channels, pages = 9 / 8 + 1 = 2. On a tall screen,
// channel 6 (i = 5) sits at x = 1 * 69 + 32 = 101 and y = 42 + 55 = 97. Channel 10 (i = 9) sits at
// x = 320 + 69 + 32 = 421 and y = 42.
void Player4View::initChannelsView() {
    auto sv = std::dynamic_pointer_cast<ui::ScrollView>(svVideoView);
    // A panel that is not a scroll view still gets buttons, but its content size and offset are
    // not set.
    if (!svVideoView) return;
    // A fresh list for the selected device: the earlier rows go first.
    const auto old = svVideoView->subviews();
    for (auto& v : old)
        if (v) v->removeFromSuperview();
    m_chnButtons.clear();
    auto r = m_StatusResult;
    auto cart = r ? r->devCart() : std::nullopt;
    const int n = cart && cart->devInfo() ? std::clamp(kry::intValue(cart->devInfo()->nChnNum()), 0, 64) : 0;
    if (n < 1) {
        if (sv) sv->setContentSize(ui::Size(320, svVideoView->frame().size.height));
        return;
    }
    const int pages = (n - 1) / 8 + 1;
    const bool shortScreen = isShortScreen();
    const double h = svVideoView->frame().size.height;
    if (sv) {
        sv->setContentSize(ui::Size(pages * 320.0, h));
        sv->setContentOffset(ui::Point(0, 0));
    }
    for (int p = 0; p < pages; ++p) {
        auto bg = ui::make<ui::ImageView>(ui::Image::named("ptz_bg"));
        bg->setFrame(ui::Rect(p * 320.0, 0, 320, h));
        svVideoView->addSubview(bg);
    }
    const int current = cart->chnNum();
    for (int i = 0; i < n; ++i) {
        double y = shortScreen ? 7 : 42;
        if ((i / 4) % 2 == 1) y += shortScreen ? 37 : 55;
        auto b = ui::make<ui::Button>(ui::Rect((i / 8) * 320.0 + (i % 4) * 69 + 32, y, 43, 33));
        b->setBackgroundImage(ui::Image::named("chn_bg"));
        b->setTitle(std::to_string(i + 1));
        b->setTitleColor(ui::Color::fromRGB255(0xC8, 0xCE, 0xD8));
        b->setTitleColor(ui::Color::fromRGB255(0xFF, 0xD2, 0x4A), ui::kStateSelected);
        b->setSelected(i + 1 == current);
        b->setTag(i + 1);
        // The tag holds the 1-based channel number, which is passed on when the button is tapped.
        b->addTarget([this](ui::Control& c) { btnChannelClick(c.tag()); }, ui::kTouchUpInside);
        svVideoView->addSubview(b);
        m_chnButtons.push_back(b);
    }
}

// Checks run in order: a selected tile, not recording, channel change allowed, and device info
// present. Then chn must lie in 1 to the device's channel count.
void Player4View::btnChannelClick(int chn) {
    auto r = m_StatusResult;
    if (m_tileNum == 0 || !r) return alert("alertMsg17");
    if (r->isRecord) return alert("alertMsg19");
    if (!r->isCanChangeChn) return alert("alertMsg1");
    auto cart = r->devCart();
    if (!cart || !cart->devInfo()) return alert("alertMsg17");
    const int count = kry::intValue(cart->devInfo()->nChnNum());
    if (chn < 1 || chn > count)
        return alertText("alertMsg10", rt::StringTable::main().format("alertMsg10", {count}));
    // Refused when any record already shows this channel of the same device, matched on both devID
    // and djLsh.
    for (auto& o : m_statusArray) {
        auto oc = o->devCart();
        if (oc && oc->devInfo() && o->devID == r->devID && oc->devInfo()->djLsh() == cart->devInfo()->djLsh() &&
            oc->chnNum() == chn)
            return alert("alertMsg35");
    }
    // After the switch, only the button whose tag equals chn stays selected.
    changeSelectedChannel(chn);
    for (auto& b : m_chnButtons)
        b->setSelected(b->tag() == chn);
}

// ---------------------------------------------------------------------------------------------
// Favourite and stream

void Player4View::btnFavorClick() {
    // The favourites name local devices by their row id; a cloud-list row id would name another.
    if (m_services.deviceListKind() == app::DeviceListKind::Cloud) return alert("favor_cloud_device");
    // With no selected tile, addFavourite receives no cart.
    auto r = m_StatusResult;
    std::optional<DevCart> cart = (m_tileNum != 0 && r) ? r->devCart() : std::nullopt;
    // In order, so two quick presses cannot both find the channel missing and file it twice.
    onSerial([cart](Player4View& p) {
        auto res = live::actions::addFavourite(cart);
        p.onMain([res](Player4View& m) { m.alert(res.key); });
    });
}

// On a refusal the segment is flipped back to the other index. Picking sub (1) while recording
// shows alertMsg19 and returns it to 0. On success, play stops, the choice goes to the selected
// tile or to every tile when none is selected, and play restarts.
void Player4View::sgChangeStreamClick() {
    if (!sgStream) return;
    const int want = sgStream->selectedSegmentIndex() == 1 ? 1 : 0;
    auto r = m_StatusResult;
    auto refuse = [&](const char* key) {
        alert(key);
        sgStream->setSelectedSegmentIndex(want == 1 ? 0 : 1);
    };
    if (get_isRecord()) return refuse("alertMsg19");
    if ((r && !r->isCanChangeChn) || !get_isCanChangeChn()) return refuse("alertMsg1");
    btnStopClick();
    if (r && m_tileNum != 0) r->isSubStream = want;
    else
        for (auto& o : m_statusArray)
            o->isSubStream = want;
    btnPlayClick();
}

// ---------------------------------------------------------------------------------------------
// PTZ

void Player4View::btnPTZCtrClick(live::PtzControlType type) {
    // Needs a selected tile. Device and channel are read now, before the command is queued.
    auto r = m_StatusResult;
    if (m_tileNum == 0 || !r) return alert("alertMsg17");
    const int d = r->devID, c = r->chnNum();
    // PTZ commands reach the device in the order they were pressed.
    onSerial([d, c, type](Player4View& p) { live::actions::ptz(p.m_qxkry, d, c, type); });
    if (m_toolbar) m_toolbar->notePtz(type);
}

// Modes outside 1 to 3 are ignored. Only the chosen button gets the new background images; the
// others are just deselected and keep whatever images they had.
void Player4View::btnPTZCtrModeClick(int mode) {
    if (mode < 1 || mode > 3) return;
    m_advancedPTZType = mode;
    if (ptzFunc1Btn) ptzFunc1Btn->setTitle(L(live::actions::advancedTitleKey(mode, 1)));
    if (ptzFunc2Btn) ptzFunc2Btn->setTitle(L(live::actions::advancedTitleKey(mode, 2)));
    const std::shared_ptr<ui::Button> modes[] = {presetBtn, cruiseBtn, patternBtn};
    for (int i = 0; i < 3; ++i) {
        auto& b = modes[i];
        if (!b) continue;
        const bool on = i + 1 == mode;
        if (on) {
            b->setBackgroundImage(ui::Image::named("ptz_new_bg"));
            b->setBackgroundImage(ui::Image::named("ptz_new_bg_selected"), ui::kStateHighlighted);
        }
        b->setSelected(on);
    }
}

void Player4View::btnPTZCtrFuncClick(int function) {
    auto r = m_StatusResult;
    if (m_tileNum == 0 || !r) return alert("alertMsg17");
    // The mode and number are read now, so a later mode or picker change cannot alter a command
    // already queued.
    const int d = r->devID, c = r->chnNum(), mode = m_advancedPTZType;
    const int number = live::actions::ptzNumber(m_ptzNumber);
    onSerial([d, c, mode, function, number](Player4View& p) {
        live::actions::advancedPtz(p.m_qxkry, d, c, mode, function, number);
    });
}

void Player4View::showPtzPicerView() {
    // Only one picker at a time: an earlier one leaves the view tree.
    if (m_rootPicView) m_rootPicView->removeFromSuperview();
    // The 320 by 260 panel sits at y 156 on short screens and 244 otherwise. The 216-high picker
    // starts at 43, under the 44-high bar, and ends at 259.
    const double y = isShortScreen() ? 156 : 244;
    m_rootPicView = ui::make<ui::View>(ui::Rect(0, y, 320, 260));
    m_rootPicView->setBackgroundColor(ui::Color::fromRGB255(0x26, 0x2B, 0x35));
    auto bar = ui::make<ui::ImageView>(ui::Image::named("bg_023"));
    bar->setFrame(ui::Rect(0, 0, 320, 44));
    m_rootPicView->addSubview(bar);
    auto title = ui::make<ui::Label>(ui::Rect(0, 10, 320, 21));
    title->setText(L(live::actions::pickerTitleKey(m_advancedPTZType)));
    title->setTextAlignment(ui::TextAlignment::Center);
    title->setTextColor(ui::Color::white());
    m_rootPicView->addSubview(title);
    auto cancel = ui::make<ui::Button>(ui::Rect(10, 0, 42, 42));
    cancel->setImage(ui::Image::named("btn_021"));
    cancel->setImage(ui::Image::named("btn_021.press.png"), ui::kStateHighlighted);
    cancel->setAccessibilityLabel(L("picker_cancel"));
    cancel->addTarget([this](ui::Control&) { btnCancelClick(); }, ui::kTouchUpInside);
    cancel->setKeyEquivalent(ui::KeyEquivalent::Escape);
    m_rootPicView->addSubview(cancel);
    auto ok = ui::make<ui::Button>(ui::Rect(268, 0, 42, 42));
    ok->setImage(ui::Image::named("btn_020"));
    ok->setImage(ui::Image::named("btn_020.press.png"), ui::kStateHighlighted);
    ok->setAccessibilityLabel(L("picker_ok"));
    ok->addTarget([this](ui::Control&) { btnSureClick(); }, ui::kTouchUpInside);
    ok->setKeyEquivalent(ui::KeyEquivalent::Return);
    m_rootPicView->addSubview(ok);
    m_picView = ui::make<ui::PickerView>(ui::Rect(0, 43, 320, 216));
    auto source = std::make_shared<PtzNumberSource>();
    // The source is held in m_picSource while the picker is up and released in btnCancelClick.
    m_picSource = source;
    m_picView->setDataSource(source);
    m_picView->setDelegate(source);
    m_picView->setShowsSelectionIndicator(true);
    m_picView->setBackgroundColor(ui::Color::white());
    m_rootPicView->addSubview(m_picView);
    addSubview(m_rootPicView);
}

// A row from 0 to 254 becomes m_ptzNumber "1" to "255". Any other row keeps the old number. The
// field shows the number either way, then the picker closes.
void Player4View::btnSureClick() {
    if (m_picView) {
        const int row = m_picView->selectedRow(0);
        if (row >= 0 && row < 255) m_ptzNumber = std::to_string(row + 1);
        if (ptzNumTF) ptzNumTF->setTitle(m_ptzNumber);
    }
    btnCancelClick();
}

void Player4View::btnCancelClick() {
    // A dismissed picker leaves the view tree, so it cannot take taps meant for the player.
    if (m_rootPicView) m_rootPicView->removeFromSuperview();
    // All three references are dropped, so the panel, picker and source can be freed.
    m_rootPicView.reset();
    m_picView.reset();
    m_picSource.reset();
}

// An unknown tag or no selected record does nothing. Unlike btnPTZCtrClick, it does not check
// m_tileNum.
void Player4View::btnPTZCtrNewDirection(int tag) {
    auto dir = live::actions::padDirection(tag);
    auto r = m_StatusResult;
    if (!dir || !r) return;
    const int d = r->devID, c = r->chnNum();
    onSerial([d, c, type = *dir](Player4View& p) { live::actions::ptz(p.m_qxkry, d, c, type); });
    if (m_toolbar) m_toolbar->notePtz(*dir, tag);
}
