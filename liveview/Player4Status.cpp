// Player4View's tile controls and status display: which record belongs to a tile, the spinner,
// retry and add buttons, status texts and the tool bar's state setters for the selected tile.
#include "liveview/Player4View.h"
#include "liveview/LiveText.h"

#include "platform/runtime/StringTable.h"
#include "platform/ui/Make.h"

#include <iterator>

namespace {
using live::L;
} // namespace

// ---------------------------------------------------------------------------------------------
// Tile controls and status display

std::shared_ptr<StatusResult> Player4View::record(int tile) const {
    // Tiles are numbered from 1, so tile n maps to m_statusArray[n - 1]. With four records, tile 4
    // reads index 3, while tile 0, a negative tile or tile 5 returns nullptr instead of indexing
    // out of range.
    if (tile < 1 || tile > int(m_statusArray.size())) return nullptr;
    return m_statusArray[size_t(tile - 1)];
}

// A linear search for the record whose tile view is v. A null v returns nullptr even when a
// record's view is also null. Each entry is dereferenced, so the array is expected to hold no null
// records.
std::shared_ptr<StatusResult> Player4View::recordOf(const TileView* v) const {
    for (auto& r : m_statusArray)
        if (v && r->tileView().get() == v) return r;
    return nullptr;
}

// The inverse of record(): it returns the 1-based position of r. It returns 0, which is never a
// valid tile number, when r is not in the array.
int Player4View::tileNumberOf(const StatusResult* r) const {
    for (size_t i = 0; i < m_statusArray.size(); ++i)
        if (m_statusArray[i].get() == r) return int(i) + 1;
    return 0;
}

// Copies the spinner, retry button, add button and status label of the tile whose view matches.
// With a null view or no match, controls is left as it was, and callers pass a freshly made
// TileControls.
void Player4View::getTileControls(TileControls& controls, const TileView* tileView) const {
    for (const Tile& t : m_tiles) {
        if (tileView && t.tileView.get() == tileView) {
            controls.activity = t.activity;
            controls.btn = t.btnPlus;
            controls.addBtn = t.btnAdd;
            controls.label = t.lbStatus;
            return;
        }
    }
}

// The spinner is unhidden before it animates, and stopped before it is hidden. A null spinner is
// ignored, as are the null controls in the helpers below.
void Player4View::showActivityAnimating(const std::shared_ptr<ui::ActivityIndicator>& a) {
    if (!a) return;
    a->setHidden(false);
    a->startAnimating();
}
void Player4View::hideActivityAnimating(const std::shared_ptr<ui::ActivityIndicator>& a) {
    if (!a) return;
    a->stopAnimating();
    a->setHidden(true);
}
void Player4View::showReplusButton(const std::shared_ptr<ui::Button>& b) {
    if (b) b->setHidden(false);
}
void Player4View::hideReplusButton(const std::shared_ptr<ui::Button>& b) {
    if (b) b->setHidden(true);
}
void Player4View::showAddButton(const std::shared_ptr<ui::Button>& b) {
    if (b) b->setHidden(false);
}
void Player4View::hideAddButton(const std::shared_ptr<ui::Button>& b) {
    if (b) b->setHidden(true);
}
// The text is written each time the label is shown. Hiding it also blanks the text, so an old
// message cannot reappear with the label.
void Player4View::showStatusSLabel(const StatusLabel& s) {
    if (!s.label) return;
    s.label->setHidden(false);
    s.label->setText(s.text);
}
void Player4View::hideStatusSLabel(const StatusLabel& s) {
    if (!s.label) return;
    s.label->setHidden(true);
    s.label->setText("");
}
void Player4View::showRECImage(const std::shared_ptr<ui::ImageView>& v) {
    if (v) v->setHidden(false);
}
void Player4View::hideRECImage(const std::shared_ptr<ui::ImageView>& v) {
    if (v) v->setHidden(true);
}
// These overloads act on the view's own spinner, retry button, status label and record image
// rather than on a tile's controls.
void Player4View::showActivityAnimating() { showActivityAnimating(activity); }
void Player4View::hideActivityAnimating() { hideActivityAnimating(activity); }
void Player4View::showReplusButton() { showReplusButton(btnPlus); }
void Player4View::hideReplusButton() { hideReplusButton(btnPlus); }
void Player4View::showStatusLabel(const std::string& text) { showStatusSLabel(StatusLabel{lbStatus, text}); }
void Player4View::hideStatusLabel() { hideStatusSLabel(StatusLabel{lbStatus, {}}); }
void Player4View::showRECImage() { showRECImage(recImage); }
void Player4View::hideRECImage() { hideRECImage(recImage); }
// The portrait buttons and their landscape twins are set together, through the tool bar.
void Player4View::enableCloseButton() {
    if (btnClose) btnClose->setEnabled(true);
    if (m_toolbar) m_toolbar->setCloseEnabled(true);
}
void Player4View::disableCloseButton() {
    if (btnClose) btnClose->setEnabled(false);
    if (m_toolbar) m_toolbar->setCloseEnabled(false);
}
void Player4View::selectAudioButton() {
    if (btnAudio) btnAudio->setSelected(true);
    if (m_toolbar) m_toolbar->setListening(true);
}
void Player4View::disselectAudioButton() {
    if (btnAudio) btnAudio->setSelected(false);
    if (m_toolbar) m_toolbar->setListening(false);
}
void Player4View::beginRecordButton() {
    if (btnRecord) btnRecord->setSelected(true);
    if (m_toolbar) m_toolbar->setRecording(true);
}
void Player4View::endRecordButton() {
    if (btnRecord) btnRecord->setSelected(false);
    if (m_toolbar) m_toolbar->setRecording(false);
}
// The stream switch has no tool bar twin, so only sgStream changes here.
void Player4View::enableStreamButton() {
    if (sgStream) sgStream->setEnabled(true);
}
void Player4View::disableStreamButton() {
    if (sgStream) sgStream->setEnabled(false);
}

// Titles are given by position from the five keys. Buttons past the fifth keep their titles, and
// null entries are skipped.
void Player4View::setToolTitles(const std::vector<std::shared_ptr<ui::Button>>& buttons) {
    static const char* const keys[] = {"tool_chn", "tool_pic", "tool_audio", "tool_ptz", "tool_video"};
    for (size_t i = 0; i < buttons.size() && i < std::size(keys); ++i)
        if (buttons[i]) buttons[i]->setTitle(L(keys[i]));
}

// Removing every segment first lets repeated calls rebuild the two segments without piling up
// duplicates. Index 0 is the main stream and 1 the sub stream.
void Player4View::setStreamSegments(ui::SegmentedControl* sg, int selected) {
    if (!sg) return;
    sg->removeAllSegments();
    sg->insertSegment(L("mainStream"), 0);
    sg->insertSegment(L("subStream"), 1);
    sg->setSelectedSegmentIndex(selected);
}

// Object 6 of the layout is used on short screens and 7 otherwise. If that object is not an
// AlarmView, a new one is made. It starts hidden, and its table data is filled only after it joins
// host.
std::shared_ptr<AlarmView> Player4View::addAlarmView(ui::View& host, bool shortScreen) {
    auto loaded = ui::Layout::load("PlayerView", nullptr);
    auto alarm = std::dynamic_pointer_cast<AlarmView>(loaded.object(shortScreen ? 6 : 7));
    if (!alarm) alarm = ui::make<AlarmView>();
    alarm->setHidden(true);
    host.addSubview(alarm);
    alarm->initTableViewData();
    return alarm;
}

// Showing also brings the alarm view to the front so no sibling covers it. Hiding leaves the order
// alone.
void Player4View::showAlarmView(ui::View& host, AlarmView* view, bool show) {
    if (!view) return;
    view->setHidden(!show);
    if (show) host.bringSubviewToFront(view);
}

// This changes the caller's vector: the first num buttons are dropped and the rest are unhidden.
// With four buttons and num 1, buttons 2 to 4 show and three remain in the vector. num is clamped,
// so a negative num shows all and a large one shows none.
void Player4View::showaddButtonByIndexSets(std::vector<std::shared_ptr<ui::Button>>& buttons, int num) {
    const size_t n = size_t(std::clamp(num, 0, int(buttons.size())));
    buttons.erase(buttons.begin(), buttons.begin() + long(n));
    for (auto& b : buttons)
        showAddButton(b);
}

// Every view is hidden, then only the one at 1-based indexNum is unhidden. An index out of range
// leaves them all hidden.
void Player4View::setViewHidden(const std::vector<std::shared_ptr<ui::View>>& views, int indexNum) {
    for (auto& v : views)
        if (v && !v->isHidden()) v->setHidden(true);
    if (indexNum >= 1 && indexNum <= int(views.size()) && views[size_t(indexNum - 1)])
        views[size_t(indexNum - 1)]->setHidden(false);
}

// When failedLook is false the tile is left untouched. Otherwise the spinner stops, the label
// shows the text for step and code if the table has a key, and that key becomes m_lastAlertKey.
// The retry button shows even without a key.
void Player4View::showTileStatus(const StatusResult& r, StatusStep step, int code, bool failedLook) {
    TileControls c;
    auto tv = r.tileView();
    getTileControls(c, tv.get());
    if (!failedLook) return;
    hideActivityAnimating(c.activity);
    if (auto key = StatusKeyTable::tileKey(step, code)) {
        showStatusSLabel(StatusLabel{c.label, L(*key)});
        m_lastAlertKey = *key;
    }
    showReplusButton(c.btn);
}

// A positive login state counts as success and changes nothing. Zero or below shows the failure
// and enables the close button.
void Player4View::show_loginToDevice_status(const StatusResult& r) {
    const int v = r.login_state;
    if (v > 0) return;
    showTileStatus(r, StatusStep::Login, v, true);
    enableCloseButton();
}

void Player4View::show_connectSubToDevice_status(const StatusResult& r) {
    const int v = r.sub_state;
    if (v > 0) return;
    showTileStatus(r, StatusStep::SubConnect, v, true);
}

// Here 0 counts as success; for login and sub connect, 0 is a failure.
void Player4View::show_connectVideoToDevice_status(const StatusResult& r) {
    const int v = r.status;
    if (v >= 0) return;
    showTileStatus(r, StatusStep::VideoConnect, v, true);
}

// The spinner stops whatever the result, since the request step ends the wait. Only a negative
// status shows the failure.
void Player4View::show_requestVideoFromDevice_status(const StatusResult& r) {
    const int v = r.status;
    TileControls c;
    auto tv = r.tileView();
    getTileControls(c, tv.get());
    hideActivityAnimating(c.activity);
    if (v < 0) showTileStatus(r, StatusStep::Request, v, true);
}

// Both the retry and add buttons hide while connecting, so neither can be pressed mid-attempt.
void Player4View::showConnecting(const StatusResult& r) {
    TileControls c;
    auto tv = r.tileView();
    getTileControls(c, tv.get());
    showActivityAnimating(c.activity);
    showStatusSLabel(StatusLabel{c.label, L("connecting")});
    hideReplusButton(c.btn);
    hideAddButton(c.addBtn);
}

// Playing clears every overlay on the tile, including any earlier failure text.
void Player4View::showPlaying(const StatusResult& r) {
    TileControls c;
    auto tv = r.tileView();
    getTileControls(c, tv.get());
    hideActivityAnimating(c.activity);
    hideReplusButton(c.btn);
    hideAddButton(c.addBtn);
    hideStatusSLabel(StatusLabel{c.label, {}});
}

// The tile is blanked with an empty image. The sink is told only when both the device id and
// channel are positive.
void Player4View::clearPicture(const StatusResult& r) {
    if (auto tv = r.tileView(); tv && tv->playImage()) tv->playImage()->setImage(ui::Image());
    // Nor does an alarm or a thumbnail take the picture the tile no longer shows.
    if (m_sink && r.devID > 0 && r.chnNum() > 0) m_sink->forgetPicture(r.devID, r.chnNum());
}

