// MediaSink: the media side every live player shares. It receives the pictures, sound and alarms of
// the channels its player tells it about (from the event adapter, on the main thread), keeps the
// last picture of each channel, plays the sound its player admits through the one audio output,
// turns alarms into alarm-list entries, and runs the two background threads of a player: the
// rate thread (a tick a second: the player's link watch and data rate) and the thumbnail thread
// (every 10 s the playing channels' last pictures become their thumbnails). The last ones, as the
// player leaves, go to the program's thumbnail writer (saveThumbnailsInBackground), so that leaving
// never waits for picture files.
//
// The player keeps its views and its state; the sink asks it through hooks:
//   - which sound to play, which tiles an alarm concerns and what to do with each entry (main
//     thread);
//   - the per-second tick (rate thread), the channels whose thumbnails are due (thumbnail thread,
//     and the thread that calls saveThumbnails or saveThumbnailsInBackground).
// The worker-side hooks read only what is safe off the main thread (atomics, records behind their
// locks) and never wait for the main thread.
//
// The last pictures are the sink's own copies of what it was handed (the same shared buffers the
// views show), behind a lock: thumbnails, alarm pictures and snapshots read them on any thread,
// never off a view.
//
// Life: made by the player at its set-up, start(hooks) on the main thread, stop() when the player
// leaves (and in the destructor): the subscription ends, the threads are joined (the stop wakes
// their waits), the sound output is cleaned up. Nothing of the sink runs after stop() returns.
#pragma once

#include "base/FacadeEvents.h"
#include "base/ThumbnailWriter.h"
#include "liveview/AlarmView.h"
#include "liveview/LiveServices.h"
#include "liveview/ViewQueues.h"
#include "platform/media/Image.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The alarm types a player subscribes to and the key of each one's text.
struct LiveAlarmType {
    static constexpr int kFirst = 1, kLast = 5;
    static const char* detailKey(int type); // nullptr outside 1..5
};

namespace live {

// The rate label's text: bytesPerSecond as Kbps and the total as MB.
std::string rateText(uint64_t bytesPerSecond, uint64_t totalBytes);

class MediaSink {
public:
    struct Config {
        std::shared_ptr<base::FacadeEvents> events; // none: nothing arrives (take* still work)
        std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
        int audioFormat = 0x1101; // 16-bit mono
        // The poll's length: a rate tick every pollsPerRateTick polls, thumbnails every
        // pollsPerThumbnails polls (each one wait, which the stop cuts short).
        std::chrono::milliseconds poll{100};
        int pollsPerRateTick = 10;
        int pollsPerThumbnails = 100;
        // Writes what saveThumbnailsInBackground hands over (the program's, from the players'
        // services); none: the sink makes one of its own, which the program's exit does not wait for.
        std::shared_ptr<base::ThumbnailWriter> thumbnailWriter;
    };

    // A tile (or the one channel) an alarm concerns.
    struct AlarmTarget {
        std::string devName;
        int channel = 0;
        bool withPicture = true; // the entry takes the channel's last picture
    };

    // A channel whose thumbnail is due: device row `row` of the device list (cloud or local).
    struct ThumbnailChannel {
        int devID = 0;
        int channel = 0;
        int row = 0;
        bool cloudList = false;
    };

    // Every hook may stay empty.
    struct Hooks {
        // Main thread.
        std::function<void(const base::LivePicture&)> onPicture; // after the sink kept it
        std::function<bool(const base::SoundBlock&)> playsSound;
        std::function<std::vector<AlarmTarget>(const base::AlarmEvent&)> alarmTargets;
        std::function<void(AlarmInfo)> onAlarm;
        // Rate thread, once a tick (a second): the player's watch and rate.
        std::function<void()> everyTick;
        // Thumbnail thread (and the thread that calls saveThumbnails or saveThumbnailsInBackground).
        std::function<std::vector<ThumbnailChannel>()> thumbnailChannels;
    };

    // The configuration from the players' services (event adapter, audio output).
    static Config configFor(const Services& services);

    explicit MediaSink(Config config);
    ~MediaSink();
    MediaSink(const MediaSink&) = delete;
    MediaSink& operator=(const MediaSink&) = delete;

    // Main thread. Subscribes to the event adapter and starts the two threads (once: a stopped
    // sink stays stopped).
    void start(Hooks hooks);
    // Main thread. Ends the subscription, stops and joins the threads, cleans up the sound output.
    // Idempotent.
    void stop();
    bool running() const;

    // Main thread. The channels (and devices) whose media the player wants; the last pictures of
    // channels it no longer watches are dropped.
    void watch(base::Interest interest);

    // What the subscription hands over (main thread).
    void takePicture(const base::LivePicture& p);
    void takeSound(const base::SoundBlock& s);
    void takeAlarm(const base::AlarmEvent& a);

    // Any thread. The channel's last picture (nothing before its first or after forgetPicture).
    std::optional<rt::Image> lastPicture(int devID, int channel) const;
    void forgetPicture(int devID, int channel);

    // Writes the due channels' last pictures as their thumbnails, on the calling thread.
    void saveThumbnails();
    // The same, returning at once: which channels are due and their last pictures are taken now, on
    // the calling thread, and handed to the thumbnail writer (Config::thumbnailWriter), which
    // writes them on a worker after what was handed to it before, has the program's exit wait for
    // them, and posts ThumbnailManager::kThumbnailsWritten on the main queue once they are there.
    // The writing holds only the pictures: the sink and its player may go meanwhile.
    void saveThumbnailsInBackground();
    // A channel's stored thumbnail (the stand-in before its first picture), when there is one.
    static std::optional<rt::Image> storedThumbnail(int row, int channel, bool cloudList);

    uint64_t soundBlocksPlayed() const;
    // Background threads still running (0 once stop() returned).
    int threadsRunning() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_rateThread, m_thumbnailThread;
    std::shared_ptr<base::FacadeEvents::Subscription> m_events;
    std::unique_ptr<AudioOutput> m_output;
};

} // namespace live
