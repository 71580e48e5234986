// PlayerController: what a live player does, apart from showing it. It holds the player's tiles
// (one TileSession each: 1, 4, 9, 16, 25 or 36), brings their devices up through the one device-session
// service, connects and requests their channels, plays, stops, records, listens, talks, switches
// streams, pages the grid, sends PTZ commands, watches the playing links and keeps the data rate;
// its media sink receives the pictures, sound and alarms of the tiles' channels. It is not a
// view: GridView shows its tiles and sends it the user's intents, and it tells the view what
// changed through its on_* events.
//
// Threads, one rule:
//   - The main thread holds every piece of state (the tiles, the selection, listening, talk) and
//     makes every decision; every transition of a tile is applied there, and every on_* event is
//     raised there.
//   - A blocking device or store call runs in a block on a global queue (onGlobal). It gets copies
//     of what it needs and the tile's ticket, and hands its result back to the main thread as an
//     event of the tile; it never writes state.
//   - Device calls whose order matters at the device - stops, recordings, PTZ commands,
//     favourites, the listening default, and a request that must follow a stop - go one after
//     another on the player's serial chain (onSerial).
//   - The media sink's rate thread reads, once a second, the links of the playing tiles listed
//     in the watch list (a copy the main thread publishes) and hands what it read to the main
//     thread, where the watches and the rate are applied.
// A block keeps the controller alive until it ran and lets it go on the main thread. The
// controller's state is read from worker threads only through the atomics `leaving` and the
// watch list's lock.
//
// Life: make(), subscribe to the events, init(carts) (reads the settings off the main thread),
// start() (the login pass, once the settings are known); exit(stopped) before it is let go.
#pragma once

#include "base/FacadeEvents.h"
#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DevCart.h"
#include "liveview/AlarmView.h"
#include "liveview/LiveActions.h"
#include "liveview/LiveMediaSink.h"
#include "liveview/LiveServices.h"
#include "liveview/TileSession.h"
#include "liveview/ViewQueues.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class qxkry;

namespace live {

class PlayerController : public std::enable_shared_from_this<PlayerController>,
                         public ViewHandOffs<PlayerController> {
public:
    static std::shared_ptr<PlayerController> make(int tiles, Services services);
    ~PlayerController();
    PlayerController(const PlayerController&) = delete;
    PlayerController& operator=(const PlayerController&) = delete;

    // ---- Events (main thread) ----
    // A tile's state changed (0: every tile may have).
    std::function<void(int tile)> on_tile;
    // A picture of a playing tile's channel, to draw.
    std::function<void(int tile, const rt::Image& picture)> on_picture;
    // The channel's stored thumbnail, shown until the first picture.
    std::function<void(int tile, const rt::Image& picture)> on_stand_in;
    // The tile's picture belongs to no stream any more.
    std::function<void(int tile)> on_clear_picture;
    std::function<void(const std::string& text)> on_rate;
    // A live alarm of a playing tile's channel.
    std::function<void(AlarmInfo info)> on_alarm;
    // A message for the user: an alert (text: the key's text when empty).
    std::function<void(const std::string& key, const std::string& text)> on_alert;
    // A result overlay (snapshot, recording): the key's text with "check" or "error".
    std::function<void(const std::string& key, bool ok)> on_result;
    // A snapshot or a recording was saved as the file `path` ("photoSucc", "videoSucc"): the user
    // is told where it went. Without a handler it is a result overlay.
    std::function<void(const std::string& key, const std::string& path)> on_saved;
    // A talk is being opened (true) or the opening ended (false).
    std::function<void(bool opening)> on_talk_opening;
    // Listening, talk or recording changed.
    std::function<void()> on_tools;
    // The settings were applied.
    std::function<void()> on_settings;
    // The tile showing `from` moved to channel chnNum (the player's list follows already).
    std::function<void(const DevCart& from, int chnNum)> on_change_channel;
    // A tile was closed; its cart left the player's list.
    std::function<void(const DevCart& closed)> on_remove_cart;
    // The grid paged: the carts its tiles show now (the player's list holds them already).
    std::function<void(const std::vector<DevCart>& page)> on_page;

    // ---- Life ----
    // carts: the screen's list, kept as the very same object (at most as many as tiles).
    void init(std::shared_ptr<std::vector<DevCart>> carts);
    bool settingsLoaded() const { return m_settingsLoaded; }
    // The login pass: every tile that is idle with a cart, failed or lost has its device brought
    // up and its channel connected. Asked before the settings are known, it waits for them.
    void start();
    // Fills the empty tiles with the new carts in tile order; connects nothing (start does).
    void reload(const std::vector<DevCart>& added);
    // Stops the streams, recordings, talk and alarms, ends the media; `stopped` runs on the main
    // thread once the stops have been sent and the work under way has ended.
    void exit(std::function<void()> stopped = {});
    bool leaving() const { return m_leaving.load(); }

    // ---- Reading (main thread) ----
    int tileCount() const { return int(m_tiles.size()); }
    // Tile n, 1..tileCount().
    const TileState& tile(int n) const { return m_tiles.at(size_t(n - 1)).state(); }
    int selected() const { return m_selected; }
    std::shared_ptr<std::vector<DevCart>> carts() const { return m_carts; }
    // Any tile recording, any tile busy (a player that left is never busy).
    bool recording() const;
    bool busy() const;
    // The tools that cannot be used with the selected tile's channel, with the string key of the
    // reason: the one place where what a kind of device cannot do greys the tool bar.
    std::map<LiveTool, std::string> unavailableTools() const;
    bool listening() const { return m_listening; }
    bool talkOpen() const { return m_talkDevID > 0; }
    bool talkActive() const { return m_talking; } // open or being opened
    int talkDevID() const { return m_talkDevID; }
    std::shared_ptr<TalkSession> talkSession() const { return m_talk; }
    int defaultStream() const { return m_stream; }
    bool saveToAlbum() const { return m_saveToAlbum; }
    bool cloudList() const { return m_services.deviceListKind() == base::DeviceListKind::Cloud; }
    // The grid pages by swipes: every cart of one device, from page start pageStart().
    bool pages() const { return m_pages; }
    int pageStart() const { return m_pageStart; }
    const MediaSink* mediaSink() const { return m_sink.get(); }
    uint64_t soundBlocksPlayed() const { return m_sink ? m_sink->soundBlocksPlayed() : 0; }
    uint64_t totalBytes() const { return m_totalBytes; }
    // Hands the playing tiles' last pictures to the thumbnail writer, to become their channels'
    // thumbnails (MediaSink::saveThumbnailsInBackground); returns at once.
    void saveThumbnails() {
        if (m_sink) m_sink->saveThumbnailsInBackground();
    }
    // The tile's last picture (from the media sink) while it plays.
    std::optional<rt::Image> lastPicture(int n) const;
    // The tiles with a cart of this device record.
    std::vector<int> tilesOf(const DeviceInfo* device) const;

    // ---- Intents (main thread) ----
    // Selects tile n (0: none); the sound follows.
    void select(int n);
    // Retry of tile n (its retry button).
    void retry(int n);
    // Closes the selected tile: its recording and stream end, its cart leaves the list.
    void closeSelected();
    // Tile n shows `cart` in place of what it showed (a channel dropped on it): the old stream
    // stops, the cart takes the old one's place in the list (or joins it), and the channel is
    // connected (its device brought up first unless another tile has it up). Refused, with the
    // reason's key in `refusal`, for a tile that records or is at work, or a channel another
    // tile shows; the same channel on the same tile changes nothing.
    bool place(int n, const DevCart& cart, std::string* refusal = nullptr);
    // Play and stop: the selected tile, or every tile when none is selected.
    void play();
    void stop();
    // The channel list's pick (and a swipe's): the selected tile moves to channel `chn`, with
    // the refusals (none selected, recording, busy, beyond the count, shown on another tile).
    void pickChannel(int chn);
    // The selected tile to the previous (-1) or next (+1) channel.
    void stepChannel(int step);
    // The selected tile to channel `chn` of its device (refused while recording or busy).
    void changeSelected(int chn);
    // The grid to the previous (-1) or next (+1) page of the device's channels.
    void page(int step);
    // Starts or ends a local recording (one at a time: a running one is ended wherever it runs).
    void record();
    void snapshot();
    void toggleListening();
    // Opens a talk with the selected tile's device, or closes the open one (on its own device).
    void talk();
    // The selected tile's stream, or every tile's when none is selected; false (and an alert)
    // when refused.
    bool switchStream(int stream);
    // Tile n to `stream` (0 main, 1 sub) without a word, as a wall chooses streams by the tiles'
    // sizes: a playing tile is stopped and asked again on it (its picture stays until the new
    // stream's first), any other takes it for its next request. A busy or recording tile keeps its
    // stream: false, and the caller asks again once it has settled.
    bool useStream(int n, int stream);
    void favourite();
    // A PTZ command on the selected tile's channel; without a selection an alert says so, unless
    // `quiet` (the pad and the pinch, which need no message).
    void ptz(const PtzCommand& command, bool quiet = false);
    void ptz(PtzControlType type, bool quiet = false) { ptz(actions::ptzCommand(type), quiet); }
    void advancedPtz(int mode, int function, int number);

    // ---- The media sink's hooks and the rate (main thread) ----
    // A picture of a watched channel: counted, and drawn on the tiles that play it.
    void takePicture(const base::LivePicture& p);
    // The byte count of tile n's channel as its last picture gave it.
    void takeBytes(int n, uint64_t count);
    // One rate tick: the tiles' deltas and the label's text (the selected tile's mean, else the
    // sum of this second's).
    std::string rateTick();

private:
    PlayerController(int tiles, Services services);

    // A worker block under way (connects, requests, bring-ups): the exit's hand-over waits until
    // none is left. Held until the block's result has been applied on the main thread.
    struct InFlight {
        explicit InFlight(PlayerController& c) : controller(c) { ++controller.m_inFlight; }
        ~InFlight() { --controller.m_inFlight; }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        PlayerController& controller;
    };
    // One playing tile as the rate thread (link watch) and the thumbnail thread read it.
    struct Watched {
        int tile, epoch, devID, channel, row;
    };

    TileSession& session(int n) { return m_tiles.at(size_t(n - 1)); }
    bool valid(int n) const { return n >= 1 && n <= tileCount(); }
    void changed(int n);
    // Does what a transition asked (stops, picture, connect, request, retry) for tile n.
    void apply(int n, const TileEffects& e);
    void applySettings(const SetInfo& set);
    void loadStandIns();

    // Bring-up and connects (PlayerController.cpp).
    void bringUp(const std::shared_ptr<DeviceInfo>& device, bool retry);
    void broughtUp(const DeviceInfo* device, int devID, const base::DeviceSessions::Outcome& out);
    void connect(int n);
    // The link and the request of a connect that took `e.ticket` (a global-queue block).
    void connectWork(int n, const TileEffects& e, bool reopen);
    // The request alone, after any stop on its way (the serial chain).
    void requestWork(int n, const TileEffects& e);
    void connected(int n, int ticket, StatusStep step, int code, int devID, int chn, int stream);
    void routeRetry(int n, int ticket, bool deviceUp);
    void releaseStream(int devID, int chn, int stream);
    void stopStreamOf(const TileEffects& e);
    void stopRecordingOf(const TileEffects& e);
    void connectPage();

    // Media (PlayerMedia.cpp).
    void startMediaSink();
    void updateInterest();
    void publishWatchList();
    bool playsSound(const base::SoundBlock& s) const;
    std::vector<MediaSink::AlarmTarget> alarmTargets(const base::AlarmEvent& a) const;
    std::vector<MediaSink::ThumbnailChannel> thumbnailChannels() const;
    // The rate thread's tick (worker side): reads the watched links and hands them over.
    void watchLinks();
    void applyWatch(const std::vector<std::pair<int, LinkReading>>& readings);

    void alert(const std::string& key, const std::string& text = {});
    void result(const std::string& key, bool ok);
    void saved(const std::string& key, const std::string& path);
    void toolsChanged();

    Services m_services;
    qxkry* m_sdk = nullptr;
    std::shared_ptr<base::DeviceSessions> m_sessions;
    std::vector<TileSession> m_tiles;
    std::shared_ptr<std::vector<DevCart>> m_carts = std::make_shared<std::vector<DevCart>>();
    std::unique_ptr<MediaSink> m_sink;
    bool m_inited = false;
    bool m_exited = false;
    std::atomic<bool> m_leaving{false};

    // Settings.
    bool m_settingsLoaded = false;
    bool m_startPending = false;
    bool m_alarmList = false;
    bool m_listening = false;
    bool m_saveToAlbum = false;
    int m_stream = 0;
    std::unique_ptr<AlarmSound> m_sound;

    int m_selected = 0;
    bool m_pages = false;
    int m_pageStart = 0;
    uint64_t m_totalBytes = 0;

    // Devices whose bring-up this player has under way: a retry of one of their tiles joins it.
    std::set<const DeviceInfo*> m_bringingUp;

    // Talk.
    std::shared_ptr<TalkSession> m_talk;
    bool m_talking = false;
    int m_talkDevID = 0;

    // The last stopped recording held no picture and was removed (serial chain only).
    bool m_lastRecordEmpty = false;
    std::string m_lastRecordPath; // the file the last stop kept, where it knows it

    std::atomic<int> m_inFlight{0};
    std::mutex m_exitStopsMu;
    std::vector<std::array<int, 3>> m_exitStops; // device, channel, stream

    mutable std::mutex m_watchMu;
    std::vector<Watched> m_watchList;
};

} // namespace live
