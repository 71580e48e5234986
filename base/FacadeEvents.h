// FacadeEvents: how a screen hears from the devices. The facade's event listener: every device
// event arrives here as one type (DeviceEvents.h) and is handed, by its kind, to the screens that
// asked for it, on the main queue. The composition root makes one for the facade it constructed
// (FacadeEvents::make(facade)) and hands it to the screens; nothing else sets that slot. The LAN
// search slot is not taken:
// its one screen listens itself.
//
// Subscribing (on the main thread, typically when the screen appears):
//
//     base::FacadeEvents::Handlers h;
//     h.onPicture = [this](const base::LivePicture& p) { m_tiles[p.channel]->show(p.picture); };
//     h.onAlarm   = [this](const base::AlarmEvent& a) { ... };
//     m_events = facadeEvents->subscribe(base::Interest{}.channel(devID, 1).channel(devID, 2), std::move(h));
//
//   The screen keeps the returned `FacadeEvents::Subscription` (a shared_ptr) as a member and
//   changes what it watches with `m_events->setInterest(...)` when it pages to other channels.
//
// What arrives, and where:
//   - Every handler runs on the main thread, in a later turn of the main run loop, never inside a
//     facade callback. A handler may change views and may drop its own or another subscription.
//   - Only events of the devIDs and channels in the subscription's `Interest` arrive: a live
//     picture or live sound of a channel it does not watch is dropped. Live sound can be narrowed
//     further to the channels a screen plays (`Interest::liveSoundOf`, `noLiveSound`): the sound
//     of the other watched channels is then dropped in the facade's callback, before any copy. Alarms arrive when the
//     alarm's channel mask (bit n-1 for channel n) names a watched channel. Events that belong to
//     a whole device (playback pictures and sound, talk sound, record lists, download progress,
//     configuration answers) arrive for every watched devID.
//   - A picture the decoder kept as its 4:2:0 planes becomes an `rt::Image` of those planes without a
//     copy (the renderer converts it as it draws; its RGB pixels are made only if someone reads
//     them, at full size). Other pictures are copied once, off the main thread, into an `rt::Image`
//     whose buffer is reused per channel once no one holds the picture any more (no allocation per
//     frame). For each devID and
//     channel (and for each devID's playback or zero-channel picture) at most one picture waits
//     for the main thread (a live channel's two: one held for its place and the one that came
//     after it, see ShownPace); a newer one replaces it. So a busy main thread costs dropped frames,
//     never memory, and never slows the decoders. One main-queue block hands over the waiting
//     pictures and sound of every channel, so the main thread wakes once for a burst of them, not
//     once per channel; and it runs at most once per `kMediaDrainInterval` (a display frame), so
//     sixteen channels wake the main thread as often as one does. While media comes faster than
//     that, the hand-overs keep a fixed step that fits the pictures' rhythm
//     (`mediaDrainInterval`), and each live channel's pictures go at the hand-over about an
//     interval after its last one went (`ShownPace`): a picture that comes a little early waits
//     for it, one that comes late goes with the first hand-over after it came, so a channel's
//     pictures reach the screen evenly, whatever jitter the link, the reader and the decoders'
//     threads gave them, and channels whose pictures come at different times of the interval
//     share the same hand-overs. Download
//     progress is coalesced like pictures (the newest value, so the final 1 always arrives).
//     Sound is kept in order, up to `kMaxPendingSoundBlocks` blocks per source (the oldest go
//     first).
//   - Alarms, record lists and configuration answers are delivered one by one, in order.
//   - Session states (SessionEvent: a login under way, a device up, failed or lost) come from the
//     device-session service (publishSession), not from the facade, and are delivered one by one,
//     in order, for every watched devID, or for every device with `Interest::everySession()`. A
//     subscription that wants only these does not take the facade's slots.
//
// Unsubscribing: reset the shared_ptr (or call `cancel()`), on the main thread, normally when the
// screen disappears or in its destructor. From that moment no handler of that subscription runs
// again, even for events already on their way. When the last subscription goes, the adapter
// leaves the facade's slots (from a global queue, so the main thread never waits for a running
// callback).
//
// Threads on the facade's side: the callbacks copy and queue under a short lock and return; they
// never wait for the main thread. The adapter must be released before the facade instance is
// destroyed.
#pragma once

#include "sdk/device/facade/qxkry.h"

#include "base/SessionState.h"
#include "platform/media/Image.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace base {

// What a subscription watches: channels (1-based, as the facade numbers them) of devices, or
// whole devices.
struct Interest {
    // devID -> watched channels; an empty set means every channel of that device.
    std::map<int, std::set<int>> devices;

    Interest& channel(int devID, int channel) {
        devices[devID].insert(channel);
        return *this;
    }
    // Every channel of the device (a later channel() for it narrows it to the channels named).
    Interest& device(int devID) {
        devices[devID].clear();
        return *this;
    }

    // Live sound only of this channel (and of the others named so); the channel must be watched
    // as well. Without any liveSoundOf or noLiveSound, every watched channel's sound arrives.
    Interest& liveSoundOf(int devID, int channel) {
        if (!liveSound) liveSound.emplace();
        liveSound->insert({devID, channel});
        return *this;
    }
    // No live sound at all (until liveSoundOf names a channel).
    Interest& noLiveSound() {
        liveSound.emplace();
        return *this;
    }
    // The channels whose live sound is wanted; nothing: every watched channel's.
    std::optional<std::set<std::pair<int, int>>> liveSound;

    // Session states of every device, watched or not (a list of devices known by their rows).
    Interest& everySession() {
        allSessions = true;
        return *this;
    }
    bool allSessions = false;
    bool watchesSession(int devID) const { return allSessions || watchesDevice(devID); }

    bool watchesDevice(int devID) const { return devices.count(devID) != 0; }
    bool watchesChannel(int devID, int channel) const;
    bool wantsLiveSound(int devID, int channel) const {
        return watchesChannel(devID, channel) && (!liveSound || liveSound->count({devID, channel}) != 0);
    }
    // Whether an alarm with this channel mask concerns a watched channel of the device.
    bool watchesAlarm(int devID, uint32_t channelMask) const;
};

// A live frame of one channel.
struct LivePicture {
    int devID = 0;
    int channel = 0;
    rt::Image picture;
    int isP2P = 0;
    int isProxy = 0;
    int bandWidth = 0;
    uint64_t dataFlow = 0;
};

// A playback or zero-channel frame of a device, with its play position 0..1.
struct PlaybackPicture {
    int devID = 0;
    rt::Image picture;
    double percent = 0;
};

using SoundSource = dev::SoundSource;

// 16-bit PCM. `channel` is the live channel (0 for playback and talk sound).
struct SoundBlock {
    SoundSource source = SoundSource::Live;
    int devID = 0;
    int channel = 0;
    std::vector<uint8_t> pcm;
    int sampleRate = 0;
};

struct AlarmEvent {
    int devID = 0;
    int type = 0;
    uint32_t channelMask = 0;  // the payload's first 32-bit little-endian word (0 when shorter)
    std::vector<uint8_t> info; // the payload as the device sent it
};

struct RecordList {
    int devID = 0;
    std::vector<DirInfo> files;
};

struct DownloadProgress {
    int devID = 0;
    double percent = 0;
};

// One configuration answer; `kind` says which fields hold it.
using ConfigAnswer = dev::ConfigReport;

class FacadeEvents : public std::enable_shared_from_this<FacadeEvents>, private DeviceEventSink {
public:
    // Sound blocks that may wait for the main thread per source before the oldest are dropped.
    static constexpr size_t kMaxPendingSoundBlocks = 64;
    // The shortest time between two hand-overs of pictures and sound to the main thread.
    static constexpr std::chrono::milliseconds kMediaDrainInterval{16};
    // The time between hand-overs while media comes faster than kMediaDrainInterval allows, for
    // live pictures `pictureInterval` apart (zero: not known): no shorter than kMediaDrainInterval,
    // and a whole fraction or multiple of the pictures' interval, so that the hand-overs keep step
    // with the pictures and each channel's pictures wait the same time for theirs (a hand-over
    // every 16 ms would take a stream of 25 pictures a second after 0 to 16 ms, by turns, and so
    // show it unevenly).
    static std::chrono::steady_clock::duration mediaDrainInterval(std::chrono::steady_clock::duration pictureInterval);
    // When a live channel's pictures go to the main thread, on hand-overs a fixed step apart. A
    // picture goes with the first hand-over from half a step before the time an interval after
    // the channel's last one went: with a step of half the interval (25 pictures a second, a step
    // of 20 ms), every other hand-over. One that comes earlier waits for that hand-over; one that
    // comes later goes with the first hand-over after it, and the channel's pictures follow from
    // there. Without the wait, pictures that the link, the reader's turns or the decoders' shared
    // threads bring a few milliseconds early or late (about a hand-over's time) went with one
    // hand-over or the next by turns, and the channel was shown 20 and 60 ms apart. So that the
    // waits do not grow with every late picture, a channel whose pictures of the last kWindow all
    // waited longer than a step (they come a whole hand-over before they go) has its next one go a
    // hand-over sooner; so does a channel whose next picture came while the last one still waited
    // (that one then goes at once, not dropped: the decoders' pacing brings a channel's pictures
    // closer while it catches up with a late one). Times are the hand-overs' own (when each was
    // due), not when the main thread came to them.
    // A channel's start (its pictures within kStart of its first one, or of its first after a
    // pause) is no measure of its place: the decoder's opening holds its first picture up, and
    // the decoder's start queue holds the next ones back and then drains into the pictures' own
    // time, which a channel follows only a hand-over per picture that overtakes another. Either
    // left the channels of a wall of sixteen cameras a hand-over later than their pictures
    // needed (they came 25-33 ms before they went), and the window's rule took them the last
    // step sooner 4-8 seconds in, each a gap of 20 ms while the wall was watched. So the start's
    // pictures are left out of the window, and the first window after the start, or after a
    // picture overtook another (the channel's place moved), is kSettleWindow pictures long.
    class ShownPace {
    public:
        static constexpr int kWindow = 50;
        static constexpr int kSettleWindow = 8;
        static constexpr std::chrono::milliseconds kStart{500};
        // When a picture that comes now may go (the epoch: with the next hand-over), for pictures
        // `interval` apart (zero: not known) and hand-overs `step` apart.
        std::chrono::steady_clock::time_point holdUntil(std::chrono::steady_clock::duration interval,
                                                        std::chrono::steady_clock::duration step) const;
        // A picture that came at `arrived` went with the hand-over due at `tick`.
        void shown(std::chrono::steady_clock::time_point tick, std::chrono::steady_clock::time_point arrived,
                   std::chrono::steady_clock::duration step);
        // The next picture came while the last one still waited for its hand-over: the channel's
        // place is later than its pictures need, and its next picture may go a hand-over sooner.
        void overtaken();

    private:
        void startWindow(int pictures);
        std::chrono::steady_clock::time_point m_lastShown{};
        std::chrono::steady_clock::time_point m_started{}; // the first picture of the start
        std::chrono::steady_clock::duration m_leastWait = std::chrono::steady_clock::duration::max();
        int m_counted = 0;    // pictures in the current window
        int m_window = kSettleWindow; // pictures the current window takes
        bool m_sooner = false; // the next picture may go a hand-over sooner
    };

    // One live channel's rhythm: the time between its pictures. Pictures reach us with the jitter
    // of the decoders' turns, of the reader's gathering and of bursts after a stall, tens of
    // milliseconds, and the hand-overs' step is half the rhythm: a step off by a few hundredths of
    // a millisecond slips across a channel's pictures every few seconds of sixteen channels (the
    // picture it slips across goes a hand-over later), and the span from the first picture of a
    // window to the last was off by a tenth or two. So the rhythm is a line fitted through the
    // pictures' times against their order: started on the median of the slopes between pictures
    // half the window apart, then the least-squares line through the pictures that lie near it
    // (a stall's pictures, held up and then bunched, lie far off it, and would tilt a plain fit).
    // The recent line fits the last kRhythmWindow (at most kPictures); the long line sums up every
    // picture near the recent line since the rhythm settled, and is the rhythm once it is a
    // window long and keeps to the recent one (its error shrinks with the time played); where the
    // sender declares its rate and the pictures are not slower, that rate, until the long line
    // spans a minute. The stream's first kSettle is left out once there is a kSettle of pictures
    // after it: a start comes with a burst (the backlog of the connection and of the decoder's
    // opening) that made channels of 25 pictures a second look like 37.5-39.5 ms while it stayed
    // in the window. A gap of a second or more is a pause, not a rhythm: the count starts again
    // after it.
    class PictureRhythm {
    public:
        static constexpr size_t kPictures = 256;
        static constexpr std::chrono::seconds kRhythmWindow{8};
        // The long line is given up for the recent one (and begun again) when they differ by more
        // than this fraction: a new rate, not jitter.
        static constexpr double kNewRate = 0.02;
        static constexpr double kLongest = 1 << 20; // pictures in a line (eleven hours of 25 a second)
        static constexpr std::chrono::seconds kSettle{1};
        // The recent line is fitted again every kRefit pictures (each picture once it has fewer
        // than kFitAlways).
        static constexpr int kRefit = 8;
        static constexpr size_t kFitAlways = 32;
        // How far off the line a picture may lie and still count: the larger of this and three
        // times the pictures' own spread about the line.
        static constexpr std::chrono::milliseconds kNear{5};
        // `rate`: the frames a second the sender declares (0: not known).
        void picture(std::chrono::steady_clock::time_point at, int rate = 0);
        // A declared rate is the rhythm unless the fitted one is slower by more than this fraction,
        // until the long line spans kTrustLine: a line fitted to a few seconds of pictures is off
        // by up to a percent (the reader's gathering drifts 0.3 ms a picture for 66 pictures at a
        // time), a sender's clock by far less.
        static constexpr double kNominal = 0.015;
        static constexpr std::chrono::seconds kTrustLine{60};
        // Zero until two pictures came.
        std::chrono::steady_clock::duration interval() const { return m_interval; }
        // When the newest picture came (the epoch before the first).
        std::chrono::steady_clock::time_point last() const {
            return m_count ? m_times[(m_next + kPictures - 1) % kPictures] : std::chrono::steady_clock::time_point{};
        }

    private:
        // The i-th oldest time held.
        std::chrono::steady_clock::time_point at(size_t i) const {
            return m_times[(m_next + kPictures - m_count + i) % kPictures];
        }
        std::chrono::steady_clock::time_point oldest() const { return at(0); }
        std::array<std::chrono::steady_clock::time_point, kPictures> m_times{};
        size_t m_next = 0;  // where the next picture's time goes
        size_t m_count = 0; // times held, up to kPictures
        std::chrono::steady_clock::time_point m_started{}; // the first picture after a start or pause
        std::chrono::steady_clock::duration m_interval{};
        // A least-squares line through points added one by one: the sums of their orders, times,
        // products and squares.
        struct Line {
            double n = 0, x = 0, y = 0, xy = 0, xx = 0;
            void add(double order, double time) { n += 1, x += order, y += time, xy += order * time, xx += order * order; }
            bool fits() const { return n >= 2 && n * xx - x * x > 0; }
            double slope() const { return fits() ? (n * xy - x * y) / (n * xx - x * x) : 0; }
            // The line's time at `order`.
            double at(double order) const { return n > 0 ? (y - slope() * x) / n + slope() * order : 0; }
        };
        // The long line: orders counted from m_lineOrder, times in ns after m_started.
        Line m_line;
        double m_lineOrder = 0; // the order of the long line's first picture
        // The recent line: a picture's time (ns after m_started) at order k is base + slope * k.
        struct Fit {
            bool valid = false;
            double slope = 0, base = 0, near = 0;
        } m_fit;
        void fit(size_t skip);
        double m_order = 0;  // pictures since the start or pause; the next one's order
        int m_sinceFit = 0;
        std::vector<double> m_scratch;
    };

    // The hand-overs' step for live channels of these intervals (zero: not known), on the
    // fastest of them: the median of the channels within 5% of the shortest interval (one
    // estimate is off by a few tenths of a millisecond, and the shortest of sixteen is off by the
    // most), as mediaDrainInterval gives it.
    static std::chrono::steady_clock::duration mediaDrainStep(std::vector<std::chrono::steady_clock::duration> intervals);

    // Every member may stay empty: that kind of event is then not delivered.
    struct Handlers {
        std::function<void(const LivePicture&)> onPicture;
        std::function<void(const PlaybackPicture&)> onPlaybackPicture;
        std::function<void(const SoundBlock&)> onSound;
        std::function<void(const AlarmEvent&)> onAlarm;
        std::function<void(const RecordList&)> onRecordList;
        std::function<void(const DownloadProgress&)> onDownloadProgress;
        std::function<void(const ConfigAnswer&)> onConfigAnswer;
        std::function<void(const SessionEvent&)> onSessionState;
    };

    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        // Main thread. Events already waiting are filtered by the new interest when delivered.
        void setInterest(Interest interest);
        const Interest& interest() const { return m_interest; }
        // Main thread. No handler runs after this; the destructor does the same.
        void cancel();
        bool active() const { return m_active; }

    private:
        friend class FacadeEvents;
        Subscription(std::weak_ptr<FacadeEvents> owner, Interest interest, Handlers handlers);
        // Main thread only; the adapter keeps its own copy of the interest for its callbacks.
        std::weak_ptr<FacadeEvents> m_owner;
        Interest m_interest;
        Handlers m_handlers;
        bool m_active = true;
    };

    // The adapter of one facade (normally the one the composition root constructed and owns).
    static std::shared_ptr<FacadeEvents> make(qxkry* sdk);
    ~FacadeEvents() override;
    FacadeEvents(const FacadeEvents&) = delete;
    FacadeEvents& operator=(const FacadeEvents&) = delete;

    // Main thread. The adapter joins the facade's slots before this returns, so answers to calls
    // made afterwards are not missed. Events that arrived before are not replayed.
    [[nodiscard]] std::shared_ptr<Subscription> subscribe(Interest interest, Handlers handlers);

    // Any thread: hands a session state to the subscriptions that watch its device (the
    // device-session service calls it; it never waits for the main thread).
    void publishSession(const SessionEvent& event);

    // For tests and diagnostics.
    struct Stats {
        uint64_t picturesReceived = 0; // live and playback pictures the facade handed over
        uint64_t picturesCopied = 0;   // of those, kept (planes) or copied for a subscriber
        uint64_t picturesReplaced = 0; // copied, then replaced by a newer one before delivery
        size_t picturesPending = 0;    // waiting for the main thread now
        size_t soundPending = 0;       // sound blocks waiting for the main thread now
        uint64_t mediaDrains = 0;      // hand-overs of pictures and sound on the main thread
        bool inSlots = false;          // the adapter is the facade's listener
    };
    Stats stats() const;
    // How many live pictures of this channel the facade has handed over so far.
    uint64_t picturesReceivedOf(int devID, int channel) const;

private:
    explicit FacadeEvents(qxkry* sdk);

    struct Entry {
        Subscription* id = nullptr;
        std::weak_ptr<Subscription> weak;
        Interest interest;
        bool picture = false, playback = false, sound = false, alarm = false, records = false,
             download = false, config = false, session = false;
        // Wants an event of the facade's (anything but session states): counted in the slots.
        bool facade() const { return picture || playback || sound || alarm || records || download || config; }
    };

    using Key = std::pair<int, int>; // devID, channel (0 for whole-device sources)

    void removeSubscription(Subscription* s);
    void updateInterest(Subscription* s, const Interest& interest);
    void joinSlots();
    // Whether a subscription's entry passes `pred` (called under m_subsMu; inline, as it runs for
    // every picture on the decoders' threads).
    template <class Pred> bool anyoneWants(const Pred& pred) const {
        std::lock_guard<std::mutex> l(m_subsMu);
        for (const Entry& e : m_subs)
            if (pred(e)) return true;
        return false;
    }
    // The subscriptions now, for deliveries on the main thread.
    std::vector<std::weak_ptr<Subscription>> subscriptions() const;
    // On the main thread: `deliver` for each of `subs` still there and active whose interest
    // passes `pred`. Each is looked at just before its turn: a handler may drop the others.
    template <class Pred, class Deliver>
    static void deliverTo(const std::vector<std::weak_ptr<Subscription>>& subs, const Pred& pred,
                          const Deliver& deliver) {
        for (const auto& w : subs) {
            auto s = w.lock();
            if (!s || !s->m_active || !pred(s->m_interest)) continue;
            deliver(s->m_handlers);
        }
    }
    // The same for the subscriptions there now.
    template <class Pred, class Deliver> void deliverNow(const Pred& pred, const Deliver& deliver) {
        deliverTo(subscriptions(), pred, deliver);
    }
    // Hands deliverNow over to the main queue.
    void post(std::function<bool(const Interest&)> pred, std::function<void(const Handlers&)> deliver);
    // Hands a live picture over to `subs` (one snapshot serves a whole hand-over).
    void drainLive(const LivePicture& picture, const std::vector<std::weak_ptr<Subscription>>& subs);
    // Hands the waiting pictures and sound over (main thread); `paced` when it had to wait for
    // the interval.
    void drainMedia(bool paced);
    struct MediaDrain {
        bool post = false;                          // a hand-over has to be posted
        std::chrono::steady_clock::duration wait{}; // after this long (0: at once)
    };
    // Under m_stateMu: whether and when a hand-over has to be posted for media that just came.
    MediaDrain requestMediaDrainLocked();
    void postMediaDrain(MediaDrain drain);
    void mediaFollowUp();
    void drainPlayback(int devID);
    void drainSound(Key key, SoundSource source);
    void drainDownload(int devID);

    // DeviceEventSink: every device event, handed on by its type.
    void post(const dev::DeviceEvent& event) override;
    void onLivePicture(const dev::LivePicture& e);
    void onPlaybackPicture(const dev::PlaybackPicture& e);
    void onAlarm(const dev::Alarm& e);
    void onRecordList(const dev::RecordList& e);
    void onDownloadProgress(const dev::DownloadProgress& e);
    void onSound(SoundSource source, int devID, int channel, const uint8_t* pcm, int length, int sampleRate);
    void onConfig(ConfigAnswer answer);

    // Subscriptions (weak: the screens own them), with what each wants, for the callbacks to
    // decide without touching the subscription itself. Guarded by m_subsMu.
    mutable std::mutex m_subsMu;
    std::vector<Entry> m_subs;

    // Joining and leaving the slots, one at a time. Shared with the leaving blocks on the global
    // queue, which must not keep the adapter alive (it would then be destroyed there, possibly
    // after the facade); the destructor sets sdk to null so a late block does nothing.
    struct SlotState {
        std::mutex mu;
        qxkry* sdk = nullptr;
        bool inSlots = false;
        int subscribers = 0;
    };
    std::shared_ptr<SlotState> m_slots = std::make_shared<SlotState>();
    static void leaveSlotsIfUnused(const std::shared_ptr<SlotState>& slots, void* self);
    void leaveSlotsLocked();

    // What waits for the main thread. Guarded by m_stateMu.
    mutable std::mutex m_stateMu;
    template <class Picture> struct PictureSlot {
        bool posted = false; // a drain block is on the main queue
        std::optional<Picture> picture;
        // Live pictures: when the waiting one came, and the hand-over it waits for (ShownPace);
        // a held picture that a newer one overtook, and when it came (it goes first).
        std::chrono::steady_clock::time_point arrived{}, holdUntil{};
        std::optional<Picture> earlier;
        std::chrono::steady_clock::time_point earlierArrived{};
    };
    // Live channels with a picture waiting and sound sources with blocks waiting, in arrival
    // order, and whether the one block that hands them all over is on the main queue (one wake-up
    // of the main thread serves every channel).
    std::vector<Key> m_liveReady;
    std::vector<std::pair<Key, SoundSource>> m_soundReady;
    bool m_mediaDrainPosted = false;
    // When the last hand-over began, on the hand-overs' step: a follow-up that ran a little late
    // keeps the time it was due, so the steps do not drift against the pictures.
    std::chrono::steady_clock::time_point m_lastMediaDrain{};
    // Live pictures' rhythm per channel, for the hand-overs' step, and when its pictures go.
    struct Rhythm {
        PictureRhythm pictures;
        ShownPace shown;
    };
    // The time the pending paced hand-over was planned for (zero: none planned).
    std::chrono::steady_clock::time_point m_plannedMediaDrain{};
    // What is kept per live channel, found with one look-up a picture: the pictures received, the
    // buffers its pictures are copied into, its rhythm and its waiting picture. Never erased, so a
    // callback may use a channel's buffers after leaving the lock.
    struct LiveChannel {
        uint64_t received = 0;
        rt::ImageBufferPool pool;
        Rhythm rhythm;
        PictureSlot<LivePicture> slot;
    };
    std::map<Key, LiveChannel> m_channels;
    // The hand-overs' step for the live channels that sent pictures in the last second.
    // Worked out again at most every kStepReuse (it sorts every channel's interval), not for each
    // picture.
    std::chrono::steady_clock::duration drainStepLocked(std::chrono::steady_clock::time_point now) const;
    static constexpr std::chrono::milliseconds kStepReuse{100};
    mutable std::chrono::steady_clock::duration m_step{};
    mutable std::chrono::steady_clock::time_point m_stepAt{};
    bool m_followUpScheduled = false; // the main thread looks again an interval after the last one
    std::map<int, PictureSlot<PlaybackPicture>> m_playback;
    // Picture buffers per devID for playback; never erased, so a callback may use one after
    // leaving the lock.
    std::map<int, rt::ImageBufferPool> m_playbackPools;
    struct SoundQueue {
        bool posted = false;
        std::vector<SoundBlock> blocks;
    };
    std::map<std::pair<Key, SoundSource>, SoundQueue> m_sound;
    struct DownloadSlot {
        bool posted = false;
        double percent = 0;
    };
    std::map<int, DownloadSlot> m_downloads;
    Stats m_stats;
};

} // namespace base
