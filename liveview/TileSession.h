// TileSession: the state of one tile of a live player as one value (TileState), and the rules
// that change it. Nothing here touches a view, a thread or the network: the player controller
// applies every event on the main thread, does what the answered TileEffects ask (stops, connects,
// retries) and the view shows the state as it stands.
//
// The phases of a tile:
//
//   Idle        no cart, or a cart nothing was asked for yet
//   BringingUp  its device's bring-up (login, auxiliary link) is under way
//   Requesting  its channel's link and stream request are under way
//   Playing     the stream plays
//   Stopped     the user stopped it (Play asks for it again)
//   Lost        the stream went while it played (link watch, silence watch); shows the failure
//               and is tried again by itself after a back-off
//   Failed      a step failed (step and code shown); tried again when the user asks
//   Retrying    a retry (the user's or the back-off's) is under way; it waits for the device's
//               bring-up or for the channel, as the controller routed it
//
// BringingUp, Requesting and Retrying are busy: a busy tile refuses channel changes and the
// screen refuses layout switches. Each piece of work handed off takes a ticket; a result whose
// ticket is no longer the tile's belongs to work the tile has moved on from.
//
// The rules: a failure of a tile that was live (Lost, or a retry of a playing tile) goes on being
// tried, first after kRetryTicksFirst rate ticks, then after twice as many each time up to
// kRetryTicksMax; a playing channel whose link reads lost on kLostTicks ticks in a row is Lost
// (the device's failure when the device's control link went too, a restart when the stream ended by
// itself while its device still answers); a playing stream whose byte
// count stands still for kSilentTicks ticks while its links look open is Lost, and its retry
// reopens the channel's link.
#pragma once

#include "base/StatusKeyTable.h"
#include "base/stores/DevCart.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace live {

enum class TilePhase { Idle, BringingUp, Requesting, Playing, Stopped, Lost, Failed, Retrying };
const char* phaseName(TilePhase phase);

// What a busy tile waits for.
enum class TileWait { None, Route, Device, Channel };

// The link watch's reading of a playing tile's links (taken off the main thread); `epoch` is the
// tile's play count when it was taken, so a reading of an earlier stream is not held against a
// later one.
struct LinkReading {
    int epoch = 0;
    bool channelLost = false;
    bool deviceLost = false;
    bool streamEnded = false; // the stream ended by itself (its camera still answers): it restarts
};

// What a transition asks of the player besides showing the new state. The stops name the stream
// the tile had before the transition.
struct TileEffects {
    bool stopRecording = false; // finish the tile's recording (before its stream stops)
    bool stopStream = false;    // stop the stream (devID, channel, stream)
    bool clearPicture = false;  // the picture shown belongs to no stream any more
    bool connect = false;       // open the channel's link and request its stream (ticket)
    bool request = false;       // request the stream on its link (ticket)
    bool retry = false;         // the back-off ran out: retry the tile now
    bool release = false;       // a stale result started a stream: give it back
    int devID = 0, channel = 0, stream = 0;
    int ticket = 0;

    bool any() const { return stopRecording || stopStream || clearPicture || connect || request || retry || release; }
};

struct TileState {
    TilePhase phase = TilePhase::Idle;
    TileWait wait = TileWait::None;
    std::optional<DevCart> cart;
    int devID = 0;  // the facade's device; 0 before the first bring-up
    int stream = 0; // 0 main, 1 sub
    // The device's bring-up as the tile last heard it: above 0 up, below 0 its failure, 0 unknown.
    int deviceCode = 0;
    // Failed and Lost: the step that failed and its code.
    StatusStep step = StatusStep::Login;
    int code = 0;
    bool recording = false;
    // A tile that was live goes on being tried after a failure (Lost), with this back-off.
    bool keepTrying = false;
    int retryWait = 0, retryCountdown = 0;
    // The link watch: ticks in a row the channel's link read lost; the silence watch: the byte
    // count it last saw and the ticks it has stood still; the next connect reopens the link.
    int lostTicks = 0;
    uint64_t silenceMark = 0;
    int silentTicks = 0;
    bool reopenLink = false;
    int epoch = 0;  // streams begun
    int ticket = 0; // work handed off
    // The data rate: the channel's byte count as its last picture gave it, as it stood at the
    // last rate tick, the last per-second deltas (oldest first) and their integer mean.
    uint64_t bytes = 0;
    uint64_t bytesAtTick = 0;
    std::deque<uint64_t> seconds;
    uint64_t rate = 0;

    int chnNum() const { return cart ? cart->chnNum() : 0; }
    const DeviceInfo* device() const { return cart ? cart->devInfo().get() : nullptr; }
    bool busy() const {
        return phase == TilePhase::BringingUp || phase == TilePhase::Requesting || phase == TilePhase::Retrying;
    }
    // 1 playing, 0 stopped by the user, -1 otherwise.
    int playStatus() const { return phase == TilePhase::Playing ? 1 : phase == TilePhase::Stopped ? 0 : -1; }
    bool showsFailure() const { return phase == TilePhase::Failed || phase == TilePhase::Lost; }
};

class TileSession {
public:
    static constexpr int kLostTicks = 2;
    static constexpr int kSilentTicks = 10;
    static constexpr int kRetryTicksFirst = 2, kRetryTicksMax = 10;
    static constexpr size_t kRateSeconds = 6;

    const TileState& state() const { return m_s; }

    // ---- What the tile shows ----
    // A fresh tile showing `cart` on `stream` (Idle). The device's id and bring-up result carry
    // over when given (a grid page of the same device).
    void assign(const DevCart& cart, int stream, int devID = 0, int deviceCode = 0);
    // The tile gives up its cart (closed): Idle and empty. A recording is finished and a playing
    // stream stopped.
    TileEffects clear();

    // ---- Bring-up ----
    // The device's bring-up begins for this tile (a retry's keeps Retrying).
    void bringingUp();
    // Its result: the facade's device and the bring-up's code (above 0 up: the tile's channel is
    // connected next; else the failing step and its code).
    TileEffects deviceResult(int devID, int code, StatusStep failedAt);

    // ---- The channel ----
    // Its link and stream request begin (Requesting, or Retrying); answers the ticket.
    TileEffects beginConnect();
    // Whether the next connect reopens the link (the silence watch's loss); cleared by reading.
    bool takeReopen();
    // The link's or the request's result for ticket `ticket` (step VideoConnect or Request; a
    // code above 0 is a stream that plays).
    TileEffects connected(int ticket, StatusStep step, int code);

    // ---- The user ----
    TileEffects stop();
    // A stopped tile asks for its stream again (the request follows any stop on its way).
    TileEffects play();
    // Another channel of the same device: the old stream stops, the new one is connected.
    TileEffects changeChannel(int chn);
    // A different stream (0 main, 1 sub) for the next request.
    void setStream(int stream) { m_s.stream = stream; }
    // A retry (tap or back-off): Retrying, waiting for the controller's route. Refused (ticket 0)
    // on a busy tile or one without a cart. A playing tile taken out of play goes on being tried.
    TileEffects retry();
    // The route of a retry (ticket `ticket`): the channel only (the device is up) or the device.
    bool routeRetry(int ticket, TileWait wait);

    // ---- Recording ----
    void setRecording(bool on) { m_s.recording = on; }

    // ---- The watches (one rate tick) ----
    // The back-off of a Lost tile, the link watch and the silence watch of a Playing one. A
    // reading of an earlier stream, or none (the tile was not playing when the links were read),
    // watches nothing.
    TileEffects tick(const std::optional<LinkReading>& reading);
    // A picture's byte count of the tile's channel.
    void tookBytes(uint64_t count) { m_s.bytes = count; }
    // This second's delta (a count that went down counts nothing), kept with the last
    // kRateSeconds; answers the delta and updates the mean.
    uint64_t rateTick();

private:
    TileEffects streamEffects() const;
    void fail(StatusStep step, int code);
    TileEffects lose(bool deviceLost, bool streamEnded = false);
    void keepTrying();
    void resetWatch();

    TileState m_s;
};

} // namespace live
