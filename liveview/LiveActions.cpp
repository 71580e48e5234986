/*
 * Carries out the live player's device actions as free functions over the facade and the stores:
 * snapshots, recordings, stream switches, favourites and PTZ commands. A recording's file is found
 * by comparing the recordings folder before and after, so startRecord and stopRecord share a
 * mutex-guarded map keyed by device and channel, and a stop must follow a start for the same pair
 * to learn its file. The PTZ command list is built once from a constant row table plus the home
 * command, and ptzCommand finds a type by its row index. TalkSession opens a voice talk, starts a
 * recorder whose filled buffers it sends to the device, and puts the audio session back to
 * playback when it closes or fails.
 */
#include "liveview/LiveActions.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/FavoritesSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "base/stores/MediaNames.h"
#include "base/stores/RecordingFiles.h"
#include "base/stores/StoreLocks.h"
#include "platform/audio/AudioSession.h"
#include "platform/services/PhotoAlbum.h"
#include "sdk/device/facade/qxkry.h"

#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace live {

namespace {

// The recordings folder as it was when each running recording (device, channel) started.
std::mutex& recordingsMutex() {
    // The function-local statics give one mutex and one map, built on first use and shared by
    // every start and stop.
    static std::mutex m;
    return m;
}
// Keyed by (devID, chn); an entry lives from a successful startRecord until the matching
// stopRecord takes it out.
std::map<std::pair<int, int>, std::set<std::string>>& recordingsBefore() {
    static std::map<std::pair<int, int>, std::set<std::string>> before;
    return before;
}

// Code defaults to 0 for results that carry no facade code.
ActionResult result(bool ok, std::string key, int code = 0) {
    ActionResult r;
    r.ok = ok;
    r.key = std::move(key);
    r.code = code;
    return r;
}

} // namespace

namespace actions {

// An empty picture fails at once, and only a successful write to the snapshots folder counts as
// success. A failed album save leaves the result ok and is reported in albumError, as "not saved"
// when the album gave no text.
ActionResult snapshot(const rt::Image& picture, svc::PhotoAlbum* album, const std::string& label) {
    if (picture.empty()) return result(false, "photoFail");
    PhotoManager::createPhotoFolder();
    auto saved = PhotoManager::writeImage(picture, label);
    if (!saved) return result(false, "photoFail");
    ActionResult r = result(true, "photoSucc");
    r.path = *saved;
    // The album is the snapshots folder itself unless the user chose another for them.
    if (album && album->folder() != PhotoManager::getFilePathName()) {
        auto saved = album->saveImage(picture);
        if (!saved.ok) r.albumError = saved.error.empty() ? "not saved" : saved.error;
    }
    return r;
}

ActionResult startRecord(qxkry* sdk, int devID, int chn) {
    // What the folder held before: the recording's file is the one that appears.
    auto before = RecordingFiles::list();
    // A code below 1 is a failure; no listing is kept then, so a later stop for this pair finds no
    // entry.
    const int code = sdk->devmanager_startRecord_devID(devID, chn);
    if (code < 1) return result(false, "record_failed", code);
    std::lock_guard<std::mutex> l(recordingsMutex());
    // Stored only after the start succeeds; a second start on the same pair replaces the earlier
    // listing.
    recordingsBefore()[{devID, chn}] = std::move(before);
    return result(true, {}, code);
}

ActionResult stopRecord(qxkry* sdk, int devID, int chn) {
    // The stop is sent first in every case; the entry is taken out under the lock so the file work
    // below runs without holding it.
    sdk->devmanager_stopRecord_devID(devID, chn);
    std::set<std::string> before;
    {
        std::lock_guard<std::mutex> l(recordingsMutex());
        auto it = recordingsBefore().find({devID, chn});
        // No listing for this pair (never started here, or already stopped): reported as saved,
        // with no path.
        if (it == recordingsBefore().end()) return result(true, "videoSucc", 1);
        before = std::move(it->second);
        recordingsBefore().erase(it);
    }
    // Stopped before its first key frame came: the file holds no picture, so it goes. A kept file
    // is named after the device and the channel too.
    const auto finished = RecordingFiles::finish(before, MediaNames::labelOf(sdk, devID, chn));
    // It fails only when files were removed as empty and none was kept; with several kept files
    // the first is the result's path.
    if (finished.removedEmpty > 0 && finished.kept.empty()) return result(false, "videoEmpty", 0);
    ActionResult r = result(true, "videoSucc", 1);
    if (!finished.kept.empty()) r.path = finished.kept.front();
    return r;
}

bool setListenDefault(base::DeviceCatalogue& catalogue, bool on) {
    // Stores the listen default as 1 or 0 and returns modifySettings' own result.
    return catalogue.modifySettings([on](SetInfo& s) { s.monitorAudio = on ? 1 : 0; });
}

ActionResult switchStream(qxkry* sdk, int devID, int chn, int oldSub, int newSub) {
    qxkry* k = sdk;
    // The old stream is stopped before the new one is requested; newSub is folded to 0 or 1, so
    // any nonzero value asks for sub.
    k->devmanager_stopVideoFromDevice_devID(devID, chn, oldSub);
    const int code = k->devmanager_requestVideoFromDevice_devID(devID, chn, newSub ? 1 : 0);
    if (code < 1) return result(false, "chnFailed", code);
    return result(true, {}, code);
}

ActionResult addFavourite(base::DeviceCatalogue& catalogue, const std::optional<DevCart>& cart) {
    // A cart needs device info and a channel of at least 1, and the device number read by
    // kry::intValue must be at least 1; otherwise alertMsg17.
    if (!cart || !cart->devInfo() || cart->chnNum() < 1) return result(false, "alertMsg17");
    const int devId = kry::intValue(cart->devInfo()->djLsh());
    const int chn = cart->chnNum();
    if (devId < 1) return result(false, "alertMsg17");
    // Filed once: a channel already there is no second row.
    if (!catalogue.addFavoriteChannel(devId, chn)) return result(false, "favor_failed");
    return result(true, "alertMsg30");
}

int ptz(qxkry* sdk, int devID, int chn, PtzControlType type) {
    // Passes the type's underlying value to the facade and returns its code unchanged.
    return sdk->devmanager_ptzControl_devID(devID, chn, int(type));
}

namespace {
// The direction, zoom, focus and iris commands: each its control type through the facade's PTZ
// control (the diagonals only from the pad).
struct PtzControlRow {
    // The action name a panel button is bound by; empty for the diagonals, which only the pad
    // sends.
    const char* action;
    const char* noteKey;
    PtzControlType type;
};
// Row order is also the index order of ptzCommands' first entries, which ptzCommand relies on.
constexpr PtzControlRow kPtzControls[] = {
    {"btnPTZCtrUpClick:", "ptz_sent_up", PtzControlType::Up},
    {"btnPTZCtrDownClick:", "ptz_sent_down", PtzControlType::Down},
    {"btnPTZCtrLeftClick:", "ptz_sent_left", PtzControlType::Left},
    {"btnPTZCtrRightClick:", "ptz_sent_right", PtzControlType::Right},
    {"", "ptz_sent_up_left", PtzControlType::UpLeft},
    {"", "ptz_sent_up_right", PtzControlType::UpRight},
    {"", "ptz_sent_down_left", PtzControlType::DownLeft},
    {"", "ptz_sent_down_right", PtzControlType::DownRight},
    {"btnPTZCtrZoomPClick:", "ptz_sent_zoom_in", PtzControlType::ZoomIn},
    {"btnPTZCtrZoomMClick:", "ptz_sent_zoom_out", PtzControlType::ZoomOut},
    {"btnPTZCtrFocusPClick:", "ptz_sent_focus_in", PtzControlType::FocusPlus},
    {"btnPTZCtrFocusMClick:", "ptz_sent_focus_out", PtzControlType::FocusMinus},
    {"btnPTZCtrIrisPClick:", "ptz_sent_iris_in", PtzControlType::IrisPlus},
    {"btnPTZCtrIrisMClick:", "ptz_sent_iris_out", PtzControlType::IrisMinus},
};
constexpr size_t kPtzControlCount = sizeof kPtzControls / sizeof kPtzControls[0];
} // namespace

const std::vector<PtzCommand>& ptzCommands() {
    // Built once on the first call; each row's lambda captures its control type by value.
    static const std::vector<PtzCommand> rows = [] {
        std::vector<PtzCommand> out;
        for (const PtzControlRow& r : kPtzControls)
            out.push_back({r.action, r.noteKey, [t = r.type](qxkry* k, int d, int c) { return ptz(k, d, c, t); }});
        // The other one-press commands, each its own facade operation.
        out.push_back({"btnPTZCtrHomeClick:", "ptz_sent_home",
                       [](qxkry* k, int d, int c) { return k->devmanager_gotoHomePosition_devID(d, c); }});
        // Home is appended after all table rows, so ptzCommand, which only indexes the table's
        // rows, never returns it.
        return out;
    }();
    return rows;
}

const PtzCommand& ptzCommand(PtzControlType type) {
    // Searches the table, then returns the command at the same index; for example ZoomIn is row 8,
    // so ptzCommands()[8].
    for (size_t i = 0; i < kPtzControlCount; ++i)
        if (kPtzControls[i].type == type) return ptzCommands()[i];
    return ptzCommands().front(); // every control type has its row
}

std::optional<PtzControlType> padDirection(int tag) {
    // Tags 800 to 807 run clockwise from up-left: 800 up-left, 801 up, 803 right, 805 down, 807
    // left; any other tag gives no direction.
    switch (tag) {
    case 800: return PtzControlType::UpLeft;
    case 801: return PtzControlType::Up;
    case 802: return PtzControlType::UpRight;
    case 803: return PtzControlType::Right;
    case 804: return PtzControlType::DownRight;
    case 805: return PtzControlType::Down;
    case 806: return PtzControlType::DownLeft;
    case 807: return PtzControlType::Left;
    default: return std::nullopt;
    }
}

int advancedPtz(qxkry* sdk, int devID, int chn, int mode, int function, int number) {
    qxkry* k = sdk;
    // Mode and function combine into one number, e.g. mode 2 with function 1 gives 21, calling a
    // cruise; any other pair sends nothing and returns 0.
    switch (mode * 10 + function) {
    case 11: return k->devmanager_callPreset_devID(devID, chn, number);
    case 12: return k->devmanager_setPreset_devID(devID, chn, number);
    case 21: return k->devmanager_callCruise_devID(devID, chn, number);
    case 22: return k->devmanager_stopCruise_devID(devID, chn, number);
    case 31: return k->devmanager_callPattern_devID(devID, chn, number);
    case 32: return k->devmanager_stopPattern_devID(devID, chn, number);
    default: return 0;
    }
}

std::string advancedTitleKey(int mode, int function) {
    static const char* keys[3][2] = {{"preset_call", "preset_save"},
                                     {"cruise_start", "cruise_stop"},
                                     {"pattern_start", "pattern_stop"}};
    // An out-of-range pair gives an empty key rather than indexing outside the table; mode 3,
    // function 2 is keys[2][1], pattern_stop.
    if (mode < 1 || mode > 3 || function < 1 || function > 2) return {};
    return keys[mode - 1][function - 1];
}

std::string pickerTitleKey(int mode) {
    switch (mode) {
    case 1: return "preset_select";
    case 2: return "cruise_select";
    case 3: return "pattern_select";
    default: return {};
    }
}

int ptzNumber(const std::string& text) {
    int v = 0;
    // from_chars reads leading digits only, so "12a" gives 12; text starting with a space, a plus
    // sign or a letter, a negative number, or one too large for int gives 0, and "300" is clamped
    // to 255.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || v < 0) return 0;
    return v > 255 ? 255 : v;
}

} // namespace actions

// ---------------------------------------------------------------------------------------------
// Talk

std::shared_ptr<TalkSession> TalkSession::make(qxkry* sdk, RecorderFactory makeRecorder,
                                               audio::AudioSession* session) {
    // Must be owned by a shared_ptr because open hands the recorder weak_from_this().
    auto talk = std::shared_ptr<TalkSession>(new TalkSession(sdk));
    talk->m_makeRecorder = std::move(makeRecorder);
    talk->m_session = session;
    return talk;
}

ActionResult TalkSession::open(int devID) {
    std::lock_guard<std::mutex> lock(m_mu);
    // One talk per session at a time; m_active is set under the lock before the request, so a
    // second open fails while this one waits on the facade.
    if (m_active) return result(false, "monitor_alertMsg_talking");
    // From here live sound is muted; the device's audio is sent only once the talk is open.
    m_active = true;
    m_devID = 0;
    const int code = m_sdk->voiceTalk_requestVoiceTalk_devID(devID);
    // A code of 0 or below is a refused talk; m_active is cleared so a later open can try again.
    if (code <= 0) {
        m_active = false;
        return result(false, "monitor_open_talk_fail", code);
    }
    // The session is activated only when setting the play-and-record category succeeds.
    if (m_session &&
        m_session->setCategory(audio::AudioSession::Category::PlayAndRecord, audio::AudioSession::DefaultToSpeaker))
        m_session->setActive(true);
    // The recorder is made once and reused by later talks; a given factory takes precedence over
    // AQRecorder::create, and the recorder holds the session only weakly.
    if (!m_recorder) {
        audio::AQRecorder::Status status = audio::AQRecorder::Status::Ok;
        m_recorder = m_makeRecorder ? m_makeRecorder(&status) : audio::AQRecorder::create(&status);
        if (m_recorder) m_recorder->setDelegate(weak_from_this());
    }
    if (!m_recorder || !m_recorder->startRecording()) {
        // Without a microphone there is nothing to send: the device's talk is closed again.
        m_sdk->voiceTalk_stopVoiceTalk_devID(devID);
        if (m_session && m_session->setCategory(audio::AudioSession::Category::Playback)) m_session->setActive(true);
        m_active = false;
        return result(false, "monitor_talk_no_mic", code);
    }
    // Set last, once the recorder runs; from here filled buffers go to this device.
    m_devID = devID;
    return result(true, {}, code);
}

void TalkSession::close() {
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_active) return;
    if (m_recorder) m_recorder->pauseRecording();
    // exchange reads and clears the device in one step, so a buffer arriving now sees 0 and sends
    // nothing.
    const int dev = m_devID.exchange(0);
    m_active = false;
    if (dev > 0) m_sdk->voiceTalk_stopVoiceTalk_devID(dev);
    if (m_session && m_session->setCategory(audio::AudioSession::Category::Playback)) m_session->setActive(true);
}

// Runs from the recorder without taking m_mu and relies on the atomic device; bytes are counted
// only when the facade reports a positive result.
void TalkSession::bufferDidFilled(audio::AQRecorder&, const uint8_t* data, size_t size) {
    const int dev = m_devID.load();
    if (!m_active || dev <= 0 || !data || size == 0) return;
    if (m_sdk->voiceTalk_sendVoiceTalk_devID(dev, data, int(size)) > 0) m_bytesSent += size;
}

} // namespace live
