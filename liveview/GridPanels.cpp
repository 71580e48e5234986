// GridView: the tool bar (one LiveToolbar for every kind of player), the tools that cannot be
// used, the channel and PTZ panels with the number picker, and the messages.
#include "liveview/GridView.h"

#include "base/SavedNotice.h"
#include "liveview/LiveText.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"
#include "platform/ui/kit/AlertView.h"

#include <algorithm>

namespace live {

namespace {

// What the one-tile layout draws its own way: the channel numbers' colours, the state whose
// picture marks the chosen PTZ mode, and the picker's rows as plain labels.
struct PanelStyle {
    // channel and channelSelected colour the channel-number buttons; modeMark is the state that
    // gets the chosen PTZ mode's highlighted background.
    ui::Color channel, channelSelected;
    ui::ControlState modeMark;
    bool modeTitles;
    bool rowLabels;
};
// The one-tile player uses gray and white numbers, marks the mode through the Selected state, sets
// the mode titles and draws picker rows as labels. The grid uses its own colours, the Highlighted
// state and neither of the last two.
PanelStyle panelStyle(bool single) {
    if (single) return {ui::Color::gray(), ui::Color::white(), ui::kStateSelected, true, true};
    return {ui::Color::fromRGB255(0xC8, 0xCE, 0xD8), ui::Color::fromRGB255(0xFF, 0xD2, 0x4A), ui::kStateHighlighted, false,
            false};
}

// The rows of the PTZ number picker: "1" .. "255".
class PtzNumberSource : public ui::PickerViewDataSource, public ui::PickerViewDelegate {
public:
    explicit PtzNumberSource(bool rowLabels) : m_rowLabels(rowLabels) {}
    int numberOfComponents(ui::PickerView&) override { return 1; }
    int numberOfRows(ui::PickerView&, int) override { return 255; }
    std::optional<std::string> titleForRow(ui::PickerView&, int row, int) override {
        // Row 0 is titled "1" and row 254 "255". A row outside that range gets no title.
        if (row < 0 || row >= 255) return std::nullopt;
        return std::to_string(row + 1);
    }
    std::shared_ptr<ui::View> viewForRow(ui::PickerView& picker, int row, int component, std::shared_ptr<ui::View>) override {
        // Returning null lets the picker draw the row from titleForRow itself.
        if (!m_rowLabels) return nullptr;
        auto label = ui::make<ui::Label>();
        // The label starts 12 points in from the picker's left edge and is 32 high.
        label->setFrame(ui::Rect(12, 0, picker.bounds().size.width - 12, 32));
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setBackgroundColor(ui::Color::clear());
        label->setText(titleForRow(picker, row, component).value_or(""));
        return label;
    }

private:
    bool m_rowLabels;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Tool bar

void GridView::makeToolbar() {
    // The tool bar gets the player's outlets and a weak reference to the player, so it works on
    // the same buttons and panels.
    LiveToolbar::Outlets o;
    o.host = weak_from_this();
    o.bar = toorBarView;
    o.channels = btnToolChn;
    o.snapshot = btnToolPic;
    o.talk = btnToolAudio;
    o.ptz = btnToolPtz;
    o.record = btnToolVideo;
    o.channelPanel = svVideoView;
    o.ptzPanel = svPTZVIew;
    o.restingPanel = svPlayView;
    o.close = btnClose;
    o.listen = btnAudio;
    // The record button is passed as a twin only when it is a different button from the tool bar's
    // record button, so the same button is not wired twice.
    if (btnRecord != btnToolVideo) o.recordTwin = btnRecord;
    o.pad = m_topTapView;
    m_toolbar = LiveToolbar::make(std::move(o));
    // The tool bar's buttons may outlive the player in the view tree: they reach it only while it
    // is alive.
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    // Turns a member function into a callback that runs it only while the player is alive.
    auto to = [weak](void (GridView::*f)()) {
        return [weak, f] {
            if (auto p = weak.lock()) ((*p).*f)();
        };
    };
    m_toolbar->on_snapshot = to(&GridView::btnPhotoClick);
    m_toolbar->on_talk = to(&GridView::btnVoiceTalkClick);
    m_toolbar->on_record = to(&GridView::btnRecordClick);
    m_toolbar->on_favourite = to(&GridView::btnFavorClick);
    m_toolbar->on_listen = to(&GridView::btnCtrAudioClick);
    // The one-tile player's close does nothing: its screen closes it.
    if (!single()) m_toolbar->on_close = to(&GridView::btnCloseClick);
    m_toolbar->on_pad = [weak](int tag) {
        if (auto p = weak.lock()) p->btnPTZCtrNewDirection(tag);
    };
    m_toolbar->on_panel = [weak](ui::View* open) {
        // The channel list shows the selected tile's device as it is now.
        auto p = weak.lock();
        // Opening the channel panel rebuilds its buttons, so they match the selected device's
        // channel count and current channel.
        if (p && open && open == p->svVideoView.get()) p->initChannelsView();
    };
    m_toolbar->on_unavailable = [weak](const std::string& reason) {
        if (auto p = weak.lock()) p->alert(reason);
    };
}

void GridView::updateToolAvailability() {
    if (!m_toolbar || !m_controller) return;
    // What the controller says of the selected channel's device, applied where it changed.
    auto reasons = m_controller->unavailableTools();
    // An unchanged set of reasons touches no button.
    if (reasons == m_toolReasons) return;
    for (LiveTool tool : {LiveTool::Channels, LiveTool::Snapshot, LiveTool::Talk, LiveTool::Ptz, LiveTool::Record}) {
        auto now = reasons.find(tool), was = m_toolReasons.find(tool);
        const std::string reason = now == reasons.end() ? std::string() : now->second;
        // Only tools whose reason changed are updated; an empty reason makes the tool available
        // again.
        if (reason != (was == m_toolReasons.end() ? std::string() : was->second)) m_toolbar->setUnavailable(tool, reason);
    }
    // Kept so the next call can compare against what was applied.
    m_toolReasons = std::move(reasons);
}

void GridView::btnVideoClick() {
    if (m_toolbar) m_toolbar->toggleChannels();
}

void GridView::btnPTZClick() {
    if (m_toolbar) m_toolbar->togglePtz();
}

std::shared_ptr<ui::View> GridView::openPanel() const {
    if (!m_toolbar) return nullptr;
    // The tool bar reports the open panel as a raw pointer, so it is matched against the outlets
    // to return a shared owner. If neither panel is open, the resting panel is returned when it is
    // visible.
    auto* open = m_toolbar->openPanel();
    for (auto& v : {svVideoView, svPTZVIew})
        if (v && v.get() == open) return v;
    return svPlayView && !svPlayView->isHidden() ? svPlayView : nullptr;
}

const std::vector<std::shared_ptr<ui::Button>>& GridView::padButtons() const {
    // A static empty list keeps the returned reference valid when there is no tool bar.
    static const std::vector<std::shared_ptr<ui::Button>> none;
    return m_toolbar ? m_toolbar->padButtons() : none;
}

// ---------------------------------------------------------------------------------------------
// Messages

void GridView::alert(const std::string& key, const std::string& text) {
    // The key is recorded even when the player has no window and so no alert can be shown.
    m_lastAlertKey = key;
    if (!window()) return;
    // With no text given, the localized string for the key is the message.
    ui::AlertView::make(L("alertTitle"), text.empty() ? L(key) : text, L("alertOK"))->show();
}

void GridView::showResult(const std::string& key, bool ok) {
    m_lastAlertKey = key;
    // The overlay shows a check or error picture with the key's text, and hide(true, 1.0)
    // dismisses it again.
    auto hud = ui::ProgressOverlay::showOn(*this, true);
    hud->setMode(ui::ProgressOverlay::Mode::CustomView);
    hud->setCustomView(ui::make<ui::ImageView>(ui::Image::named(ok ? "check" : "error")));
    hud->setLabelText(L(key));
    hud->setYOffset(-60);
    hud->setRemoveFromSuperviewOnHide(true);
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    std::weak_ptr<ui::ProgressOverlay> mine = hud;
    // The handler clears m_hud only if it still holds this overlay, so a newer overlay that
    // replaced it is kept.
    hud->on_hidden = [weak, mine](ui::ProgressOverlay&) {
        auto p = weak.lock();
        if (p && p->m_hud == mine.lock()) p->m_hud.reset();
    };
    m_hud = hud;
    hud->hide(true, 1.0);
}

void GridView::showSaved(const std::string& key, const std::string& path) {
    m_lastAlertKey = key;
    // Where it went, and the way to it: a notice over the window, which outlasts the player.
    base::noticeSaved(key == "photoSucc" ? "photoSavedIn" : "videoSavedIn", path);
}

void GridView::showTalkOpening(bool opening) {
    // The overlay stays the player's until it has gone from the screen.
    if (!opening) {
        // Hiding the overlay leads to the on_hidden handler, which clears m_hud.
        if (m_hud) m_hud->hide(true);
        return;
    }
    auto hud = ui::ProgressOverlay::showOn(*this, true);
    hud->setMode(ui::ProgressOverlay::Mode::Indeterminate);
    hud->setLabelText(L("monitor_opening_talk"));
    hud->setYOffset(-60);
    hud->setRemoveFromSuperviewOnHide(true);
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    std::weak_ptr<ui::ProgressOverlay> mine = hud;
    hud->on_hidden = [weak, mine](ui::ProgressOverlay&) {
        auto p = weak.lock();
        if (p && p->m_hud == mine.lock()) p->m_hud.reset();
    };
    // No hide is scheduled: the overlay stays until showTalkOpening(false) is called.
    m_hud = hud;
}

// ---------------------------------------------------------------------------------------------
// Channels

void GridView::initChannelsView() {
    // A panel that is not a scroll view still gets buttons, but it gets no content size or paging.
    auto sv = std::dynamic_pointer_cast<ui::ScrollView>(svVideoView);
    if (!svVideoView) return;
    // A fresh list for the selected device: the earlier rows go first.
    const auto old = svVideoView->subviews();
    for (auto& v : old)
        if (v) v->removeFromSuperview();
    m_chnButtons.clear();
    const auto* s = selectedState();
    // The channel count comes from the selected cart's device info and is clamped to 0..64.
    // Without a selection, cart or device info, it is 0.
    const int n = s && s->cart && s->cart->devInfo() ? std::clamp(kry::intValue(s->cart->devInfo()->nChnNum()), 0, 64) : 0;
    const double h = svVideoView->frame().size.height;
    // Without channels, the emptied panel spans a single page.
    if (n < 1) {
        if (sv) sv->setContentSize(ui::Size(320, h));
        return;
    }
    // Eight channels go on each 320-wide page: 8 channels make one page and 9 make two.
    const int pages = (n - 1) / 8 + 1;
    const bool shortScreen = isShortScreen();
    if (sv) {
        sv->setContentSize(ui::Size(pages * 320.0, h));
        sv->setContentOffset(ui::Point(0, 0));
        sv->setPagingEnabled(true);
        sv->setShowsHorizontalScrollIndicator(false);
    }
    for (int p = 0; p < pages; ++p) {
        auto bg = ui::make<ui::ImageView>(ui::Image::named("ptz_bg"));
        bg->setFrame(ui::Rect(p * 320.0, 0, 320, h));
        svVideoView->addSubview(bg);
    }
    const PanelStyle style = panelStyle(single());
    const int current = s->chnNum();
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    for (int i = 0; i < n; ++i) {
        // Four buttons per row and two rows per page. For channel index 5, page 0, second row (5/4
        // = 1, odd), the x is 69 + 32 = 101. For index 9, page 1, first row, the x is 320 + 101 =
        // 421.
        double y = shortScreen ? 7 : 42;
        if ((i / 4) % 2 == 1) y += shortScreen ? 37 : 55;
        auto b = ui::make<ui::Button>(ui::Rect((i / 8) * 320.0 + (i % 4) * 69 + 32, y, 43, 33));
        b->setBackgroundImage(ui::Image::named("chn_bg"));
        b->setTitle(std::to_string(i + 1));
        b->setTitleColor(style.channel);
        b->setTitleColor(style.channelSelected, ui::kStateSelected);
        // Only the channel that plays now starts out selected.
        b->setSelected(i + 1 == current);
        // The tag carries the 1-based channel number to btnChannelClick.
        b->setTag(i + 1);
        b->addTarget(
            [weak](ui::Control& c) {
                if (auto p = weak.lock()) p->btnChannelClick(c.tag());
            },
            ui::kTouchUpInside);
        svVideoView->addSubview(b);
        m_chnButtons.push_back(b);
    }
}

void GridView::btnChannelClick(int chn) {
    if (m_controller) m_controller->pickChannel(chn);
}

// ---------------------------------------------------------------------------------------------
// PTZ

void GridView::btnPTZCtrClick(const PtzCommand& command) {
    if (!m_controller) return;
    m_controller->ptz(command);
    // The command goes to the controller either way, but the tool bar notes it only when a tile is
    // selected.
    if (selectedTile() != 0 && m_toolbar) m_toolbar->notePtz(command.noteKey);
}

void GridView::btnPTZCtrNewDirection(int tag) {
    // A tag that maps to no direction does nothing, as does a missing controller or selection.
    auto dir = actions::padDirection(tag);
    if (!dir || !m_controller || selectedTile() == 0) return;
    m_controller->ptz(*dir, true);
    if (m_toolbar) m_toolbar->notePtz(*dir, tag);
}

void GridView::btnPTZCtrModeClick(int mode) {
    // Modes 1, 2 and 3 are preset, cruise and pattern, in the order of the array below. Any other
    // value is ignored.
    if (mode < 1 || mode > 3) return;
    m_advancedPTZType = mode;
    if (ptzFunc1Btn) ptzFunc1Btn->setTitle(L(actions::advancedTitleKey(mode, 1)));
    if (ptzFunc2Btn) ptzFunc2Btn->setTitle(L(actions::advancedTitleKey(mode, 2)));
    const PanelStyle style = panelStyle(single());
    const std::pair<std::shared_ptr<ui::Button>, const char*> modes[] = {
        {presetBtn, "preset"}, {cruiseBtn, "cruise"}, {patternBtn, "pattern"}};
    for (int i = 0; i < 3; ++i) {
        auto& b = modes[i].first;
        if (!b) continue;
        if (style.modeTitles) b->setTitle(L(modes[i].second));
        const bool on = i + 1 == mode;
        if (on) {
            b->setBackgroundImage(ui::Image::named("ptz_new_bg"));
            b->setBackgroundImage(ui::Image::named("ptz_new_bg_selected"), style.modeMark);
        }
        // Only the button of the chosen mode ends up selected.
        b->setSelected(on);
    }
}

void GridView::btnPTZCtrFuncClick(int function) {
    if (!m_controller) return;
    // The function runs with the chosen mode and the number last picked.
    m_controller->advancedPtz(m_advancedPTZType, function, actions::ptzNumber(m_ptzNumber));
}

bool GridView::textFieldShouldBeginEditing(ui::TextField&) {
    // Deferred: the field is in the middle of its own focus change.
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    rt::dispatch_async(rt::mainQueue(), [weak] {
        if (auto p = weak.lock()) p->showPtzPicerView();
    });
    // Returning false keeps the field from starting to edit, so the number picker opens in place
    // of typing.
    return false;
}

void GridView::showPtzPicerView() {
    // Only one picker at a time: an earlier one leaves the view tree.
    if (m_rootPicView) m_rootPicView->removeFromSuperview();
    // The field gives up focus, so it no longer holds keyboard focus while the picker is open.
    if (ptzNumField) ptzNumField->resignFirstResponder();
    const double y = isShortScreen() ? 156 : 244;
    m_rootPicView = ui::make<ui::View>(ui::Rect(0, y, 320, 260));
    m_rootPicView->setBackgroundColor(ui::Color::fromRGB255(0x26, 0x2B, 0x35));
    m_rootPicView->setAccessibilityLabel("ptz_picker");
    auto bar = ui::make<ui::ImageView>(ui::Image::named("bg_023"));
    bar->setFrame(ui::Rect(0, 0, 320, 44));
    m_rootPicView->addSubview(bar);
    auto title = ui::make<ui::Label>(ui::Rect(0, 10, 320, 21));
    title->setText(L(actions::pickerTitleKey(m_advancedPTZType)));
    title->setTextAlignment(ui::TextAlignment::Center);
    title->setTextColor(ui::Color::white());
    m_rootPicView->addSubview(title);
    std::weak_ptr<GridView> weak = std::static_pointer_cast<GridView>(shared_from_this());
    auto cancel = ui::make<ui::Button>(ui::Rect(10, 0, 42, 42));
    cancel->setImage(ui::Image::named("btn_021"));
    cancel->setImage(ui::Image::named("btn_021.press.png"), ui::kStateHighlighted);
    cancel->setAccessibilityLabel(L("picker_cancel"));
    cancel->addTarget(
        [weak](ui::Control&) {
            if (auto p = weak.lock()) p->btnCancelClick();
        },
        ui::kTouchUpInside);
    cancel->setKeyEquivalent(ui::KeyEquivalent::Escape);
    m_rootPicView->addSubview(cancel);
    auto ok = ui::make<ui::Button>(ui::Rect(268, 0, 42, 42));
    ok->setImage(ui::Image::named("btn_020"));
    ok->setImage(ui::Image::named("btn_020.press.png"), ui::kStateHighlighted);
    ok->setAccessibilityLabel(L("picker_ok"));
    ok->addTarget(
        [weak](ui::Control&) {
            if (auto p = weak.lock()) p->btnSureClick();
        },
        ui::kTouchUpInside);
    ok->setKeyEquivalent(ui::KeyEquivalent::Return);
    m_rootPicView->addSubview(ok);
    m_picView = ui::make<ui::PickerView>(ui::Rect(0, 43, 320, 216));
    // m_picSource holds the source until the picker is dismissed.
    auto source = std::make_shared<PtzNumberSource>(panelStyle(single()).rowLabels);
    m_picSource = source;
    m_picView->setDataSource(source);
    m_picView->setDelegate(source);
    m_picView->setShowsSelectionIndicator(true);
    m_picView->setBackgroundColor(ui::Color::white());
    m_rootPicView->addSubview(m_picView);
    m_picView->reloadAllComponents();
    // The wheel starts at the number chosen last.
    if (const int n = actions::ptzNumber(m_ptzNumber); n >= 1) m_picView->selectRow(n - 1, 0, false);
    addSubview(m_rootPicView);
}

void GridView::btnSureClick() {
    if (m_picView) {
        const int row = m_picView->selectedRow(0);
        // Row 0 stores "1". An out-of-range row keeps the earlier number, which the field and
        // button still show.
        if (row >= 0 && row < 255) m_ptzNumber = std::to_string(row + 1);
        if (ptzNumTF) ptzNumTF->setTitle(m_ptzNumber);
        if (ptzNumField) ptzNumField->setText(m_ptzNumber);
    }
    // OK closes the picker the same way Cancel does, after the number is stored.
    btnCancelClick();
}

void GridView::btnCancelClick() {
    // A dismissed picker leaves the view tree, so it cannot take taps meant for the player.
    if (m_rootPicView) m_rootPicView->removeFromSuperview();
    // Dropping all three references releases the picker's views and its source together.
    m_rootPicView.reset();
    m_picView.reset();
    m_picSource.reset();
}

} // namespace live
