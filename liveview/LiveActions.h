// LiveActions: the live players' tool actions that do not depend on how many tiles a player has,
// shared by the single-channel and the multi-tile players. Each takes the device by its facade
// devID and channel (or the tile's cart) and answers what happened and which message to show; the
// player decides how to show it (alert or result overlay) and keeps its own tile state.
//
// Threads: the facade operations block for a device exchange, so every call that takes a
// `qxkry*` (and the talk session's open and close) runs off the main thread, on a global queue;
// the snapshot and favourite calls touch only local files and may run anywhere except inside a
// store lock. Nothing here touches a view.
#pragma once

#include "base/DeviceCatalogue.h"
#include "base/stores/DevCart.h"
#include "platform/audio/AQRecorder.h"
#include "platform/audio/AudioSession.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/media/Image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class qxkry;

namespace live {

// What an action answered: whether it did what was asked, and the string-table key of the
// message that tells the user (empty when there is nothing to say).
struct ActionResult {
    bool ok = false;
    std::string key;
    int code = 0;           // the facade's result, where one was asked
    std::string albumError; // the photo album refused the copy (the snapshot itself may be fine)
    std::string path;       // the file a snapshot or a recording was saved as, where there is one
};

// ctrType values of one PTZ command.
enum class PtzControlType : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    ZoomIn = 4,
    ZoomOut = 5,
    FocusPlus = 7,
    FocusMinus = 8,
    IrisMinus = 9,
    IrisPlus = 10,
    UpLeft = 32,
    UpRight = 33,
    DownLeft = 34,
    DownRight = 35,
};

// One press of a PTZ button: the button's action name in the players' layouts (empty for the
// commands only the direction pad and the pinch send), the key of the note that says it went out,
// and the facade call that sends it to a channel, answering the facade's result.
struct PtzCommand {
    std::string action;
    std::string noteKey;
    std::function<int(qxkry* sdk, int devID, int chn)> send;
};

// The tool buttons of the live players' tool bar, as a player names them when one cannot be used
// with the selected channel (greyed, with the reason).
enum class LiveTool : int { Channels, Snapshot, Talk, Ptz, Record };

// The advanced PTZ functions: mode 1 preset, 2 cruise, 3 pattern; function 1 calls (or starts),
// function 2 saves (preset) or stops (cruise, pattern).
enum class AdvancedPtzMode : int { Preset = 1, Cruise = 2, Pattern = 3 };

namespace actions {

// Snapshot: writes the picture into the snapshot store, its name carrying `label` (the device and
// channel, MediaNames::label), and, when given an `album` that is not that folder, a copy into it.
// "photoSucc" only when the store wrote the file (its path in the result); "photoFail" for an
// empty picture or a failed write.
ActionResult snapshot(const rt::Image& picture, svc::PhotoAlbum* album, const std::string& label = {});

// Local recording of a playing channel into an MP4 file. Start: ok when the SDK started it
// (else "record_failed" with its code); stop: "videoSucc" with the file's path (named after its
// time, the device and the channel), or "videoEmpty" when it held no picture and was removed.
ActionResult startRecord(qxkry* sdk, int devID, int chn);
ActionResult stopRecord(qxkry* sdk, int devID, int chn);

// Listening: remembers the choice as the default of the next player (the settings' monitorAudio).
bool setListenDefault(base::DeviceCatalogue& catalogue, bool on);

// Main/sub stream switch of a playing channel: stops the old stream and requests the new one
// (0 main, 1 sub). ok when the new stream plays; else "chnFailed" with the request's code.
ActionResult switchStream(qxkry* sdk, int devID, int chn, int oldSub, int newSub);

// Favourite: adds the cart's device and channel to favourites group 1 unless it is there already
// ("alertMsg30" both ways). A cart without a device record or channel adds nothing: "alertMsg17".
ActionResult addFavourite(base::DeviceCatalogue& catalogue, const std::optional<DevCart>& cart);

// PTZ: one command per call; the facade's result (negative for a channel that is not playing).
int ptz(qxkry* sdk, int devID, int chn, PtzControlType type);
// Every one-press PTZ command, one row each; the PTZ panel's buttons are bound to them by action
// name, so a new command is a row here and a button in the layouts.
const std::vector<PtzCommand>& ptzCommands();
// The row of a direction, zoom, focus or iris command (what the pad and the pinch send).
const PtzCommand& ptzCommand(PtzControlType type);
// The direction pad's buttons, tags 800..807 clockwise from up-left; nothing for another tag.
std::optional<PtzControlType> padDirection(int tag);
// The advanced function `function` (1 or 2) of `mode` with `number`; 0 (nothing sent) for a mode
// or function outside the table.
int advancedPtz(qxkry* sdk, int devID, int chn, int mode, int function, int number);
// Title keys of the two function buttons of a mode ("preset_call" / "preset_save", ...); the
// picker's title key of a mode ("preset_select", ...). Empty for an unknown mode.
std::string advancedTitleKey(int mode, int function);
std::string pickerTitleKey(int mode);
// The number field's text as the function's number: 0 when empty or not a number, at most 255.
int ptzNumber(const std::string& text);

} // namespace actions

// Two-way talk with one device: the device's talk is opened, the microphone captured (8000 Hz
// 16-bit mono, 640-byte buffers) and sent to that device until close. Close always names the
// device the talk was opened with, whatever the player has selected since.
//
// States: closed -> requesting (isActive, devID 0) -> open (isActive, devID = the device), or
// back to closed when the device refuses or there is no microphone. A player mutes live sound
// while isActive().
class TalkSession : public audio::AQRecorderDelegate, public std::enable_shared_from_this<TalkSession> {
public:
    using RecorderFactory = std::function<std::shared_ptr<audio::AQRecorder>(audio::AQRecorder::Status*)>;

    // sdk: the facade. makeRecorder gives the capture (the players pass their services' maker);
    // empty: the default microphone. session: the program's audio session, switched to recording
    // while a talk is open and back to playing after it (none: left alone).
    static std::shared_ptr<TalkSession> make(qxkry* sdk, RecorderFactory makeRecorder,
                                             audio::AudioSession* session);

    // Opens a talk with the device (blocking). Fails with "monitor_open_talk_fail" when the device
    // refused or failed it, "monitor_talk_no_mic" without a microphone (the device's talk is
    // closed again), "monitor_alertMsg_talking" when a talk is already open.
    ActionResult open(int devID);
    // Closes the talk on the device it was opened with (blocking); does nothing when closed.
    void close();

    bool isActive() const { return m_active.load(); }
    int devID() const { return m_devID.load(); }
    uint64_t bytesSent() const { return m_bytesSent.load(); }

    void bufferDidFilled(audio::AQRecorder& recorder, const uint8_t* data, size_t size) override;

private:
    explicit TalkSession(qxkry* sdk) : m_sdk(sdk) {}

    qxkry* m_sdk;
    std::mutex m_mu; // open and close, one at a time
    std::atomic<bool> m_active{false};
    std::atomic<int> m_devID{0};
    std::atomic<uint64_t> m_bytesSent{0};
    std::shared_ptr<audio::AQRecorder> m_recorder; // made on first use, paused between talks
    RecorderFactory m_makeRecorder;
    audio::AudioSession* m_session = nullptr;
};

} // namespace live
