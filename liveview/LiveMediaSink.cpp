/*
 * Receives live pictures, sound and alarms through a facade-event subscription, keeps each watched
 * channel's last picture and runs a player's rate and thumbnail threads. The shared State holds
 * the hooks, the run flag and the picture map, so the threads, which each hold their own pointer
 * to it, never reach into the sink itself. start() sets the run flag, subscribes and launches both
 * threads. stop() clears the flag, wakes their waits, ends the subscription, joins the threads and
 * only then releases the audio output. The take* handlers drop everything once the flag is clear.
 */
#include "liveview/LiveMediaSink.h"

#include "base/stores/MediaFileStores.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <utility>

// Maps alarm types 1..5 to string-table keys; for any other type takeAlarm leaves the entry's type
// and detail unset.
const char* LiveAlarmType::detailKey(int type) {
    switch (type) {
    case 1: return "ext";
    case 2: return "mot";
    case 3: return "vid";
    case 4: return "occ";
    case 5: return "aud";
    default: return nullptr;
    }
}

namespace live {

std::string rateText(uint64_t bytesPerSecond, uint64_t totalBytes) {
    char text[96];
    // Kbps is bytes times 8 over 1024, and MB drops the partial kilobyte before dividing: 12800
    // B/s and 3145728 bytes give "Rate: 100.00Kbps,Total:3.00MB".
    std::snprintf(text, sizeof text, "Rate: %2.2fKbps,Total:%.2fMB", double(bytesPerSecond) * 8 / 1024,
                  double(totalBytes >> 10) / 1024);
    return text;
}

// What the threads share with the sink: the hooks, the run flag and the last pictures.
struct MediaSink::State {
    Config config;
    Hooks hooks;

    std::mutex runMu;
    std::condition_variable wake;
    bool run = false;
    // Never cleared, so a second start() after stop() returns at once and the sink stays stopped.
    bool started = false;

    mutable std::mutex pictureMu;
    std::map<std::pair<int, int>, rt::Image> pictures;

    std::atomic<uint64_t> soundBlocks{0};
    std::atomic<int> threads{0};

    bool isRunning() {
        std::lock_guard<std::mutex> lock(runMu);
        return run;
    }

    // Waits `polls` polls; false once the run flag is found clear. The stop wakes the wait, so it
    // is one wait for the whole time, not a wake-up every poll.
    bool waitPolls(int polls) {
        std::unique_lock<std::mutex> lock(runMu);
        // With the defaults this is one wait of 100 ms × 10 = 1 s for a rate tick; a negative
        // count waits zero, and the predicate returns at once when stop() clears the flag.
        wake.wait_for(lock, config.poll * std::max(polls, 0), [&] { return !run; });
        return run;
    }

    std::optional<rt::Image> lastPicture(int devID, int channel) const {
        std::lock_guard<std::mutex> lock(pictureMu);
        auto it = pictures.find({devID, channel});
        if (it == pictures.end() || it->second.empty()) return std::nullopt;
        return it->second;
    }

    // The due channels that have a picture, with it.
    std::vector<base::ThumbnailWriter::Item> due() const {
        std::vector<base::ThumbnailWriter::Item> items;
        if (!hooks.thumbnailChannels) return items;
        for (const ThumbnailChannel& t : hooks.thumbnailChannels()) {
            // A row of 0 or below has no device-list row to name a thumbnail after, so that
            // channel is skipped.
            if (t.row <= 0) continue;
            if (auto img = lastPicture(t.devID, t.channel))
                items.push_back({std::move(*img), t.row, t.channel, t.cloudList});
        }
        return items;
    }

    void saveThumbnails() {
        for (const auto& i : due()) ThumbnailManager::writeImage(i.picture, i.row, i.channel, i.cloudList);
    }

    // Counts a thread out when its body ends (it is counted in before it starts).
    struct Ended {
        // The count is raised in start() before the thread exists, so threadsRunning() never reads
        // 0 while a thread has yet to begin.
        ~Ended() { --state.threads; }
        State& state;
    };
};

MediaSink::Config MediaSink::configFor(const Services& services) {
    Config c;
    c.events = services.events;
    c.makeAudioOutput = services.makeAudioOutput;
    c.thumbnailWriter = services.thumbnailWriter;
    return c;
}

MediaSink::MediaSink(Config config) : m_state(std::make_shared<State>()) {
    m_state->config = std::move(config);
    // Without the program's writer, the sink makes its own, and the program's exit does not wait
    // for it.
    if (!m_state->config.thumbnailWriter)
        m_state->config.thumbnailWriter = base::ThumbnailWriter::make(nullptr);
}

MediaSink::~MediaSink() { stop(); }

void MediaSink::start(Hooks hooks) {
    {
        std::lock_guard<std::mutex> lock(m_state->runMu);
        if (m_state->started) return;
        m_state->started = true;
        m_state->hooks = std::move(hooks);
        m_state->run = true;
    }
    if (m_state->config.events) {
        // The subscription ends in stop(), before the sink goes: its handlers may use `this`.
        base::FacadeEvents::Handlers h;
        // These capture the sink itself, which is why stop() resets the subscription before the
        // destructor finishes.
        h.onPicture = [this](const base::LivePicture& p) { takePicture(p); };
        h.onSound = [this](const base::SoundBlock& s) { takeSound(s); };
        h.onAlarm = [this](const base::AlarmEvent& a) { takeAlarm(a); };
        m_events = m_state->config.events->subscribe(base::Interest{}, std::move(h));
    }
    // Each thread holds its own pointer to State, so a detached thread still has valid state after
    // the sink is gone.
    auto state = m_state;
    state->threads += 2;
    m_rateThread = std::thread([state] {
        State::Ended ended{*state};
        while (state->waitPolls(state->config.pollsPerRateTick)) {
            if (state->hooks.everyTick) state->hooks.everyTick();
        }
    });
    m_thumbnailThread = std::thread([state] {
        State::Ended ended{*state};
        while (state->waitPolls(state->config.pollsPerThumbnails))
            state->saveThumbnails();
    });
}

void MediaSink::stop() {
    {
        std::lock_guard<std::mutex> lock(m_state->runMu);
        // The flag is cleared under the lock before the notify, so a waiting thread's predicate
        // sees it and the wait cannot miss the wake-up.
        m_state->run = false;
    }
    m_state->wake.notify_all();
    m_events.reset();
    for (std::thread* t : {&m_rateThread, &m_thumbnailThread}) {
        if (!t->joinable()) continue;
        // stop() may be called from a hook on one of these threads, and a thread cannot join
        // itself, so that thread is detached instead.
        if (t->get_id() == std::this_thread::get_id()) t->detach(); // never on a thread of its own
        else t->join();
    }
    if (m_output) {
        m_output->cleanUpOpenAL();
        m_output.reset();
    }
}

bool MediaSink::running() const { return m_state->isRunning(); }

void MediaSink::watch(base::Interest interest) {
    {
        std::lock_guard<std::mutex> lock(m_state->pictureMu);
        for (auto it = m_state->pictures.begin(); it != m_state->pictures.end();) {
            // Only channels the new interest still watches keep their last picture, so later
            // lookups for the others answer nothing.
            if (interest.watchesChannel(it->first.first, it->first.second)) ++it;
            else it = m_state->pictures.erase(it);
        }
    }
    if (m_events) m_events->setInterest(std::move(interest));
}

void MediaSink::takePicture(const base::LivePicture& p) {
    if (!running()) return;
    {
        std::lock_guard<std::mutex> lock(m_state->pictureMu);
        // One entry per device and channel; each new picture replaces the last.
        m_state->pictures[{p.devID, p.channel}] = p.picture;
    }
    if (m_state->hooks.onPicture) m_state->hooks.onPicture(p);
}

void MediaSink::takeSound(const base::SoundBlock& s) {
    if (!running() || s.pcm.empty()) return;
    // With no playsSound hook, no sound plays at all.
    if (!m_state->hooks.playsSound || !m_state->hooks.playsSound(s)) return;
    if (!m_output) {
        // Made on the first block to play; it keeps that block's rate.
        if (!m_state->config.makeAudioOutput) return;
        m_output = m_state->config.makeAudioOutput();
        if (!m_output) return;
        // The output is opened at the first block's sample rate, and later blocks are queued
        // without reopening it; the result of initOpenAL is not checked.
        m_output->initOpenAL(m_state->config.audioFormat, s.sampleRate);
    }
    m_output->openAudioFromQueue(s.pcm.data(), s.pcm.size());
    ++m_state->soundBlocks;
}

void MediaSink::takeAlarm(const base::AlarmEvent& a) {
    if (!running() || !m_state->hooks.alarmTargets) return;
    // Alarm info shorter than 4 bytes is dropped without an entry.
    if (a.info.size() < 4) return; // no channel mask: nothing to tell
    for (const AlarmTarget& t : m_state->hooks.alarmTargets(a)) {
        AlarmInfo info;
        info.devName = t.devName;
        info.chnNum = t.channel;
        info.date = std::chrono::system_clock::now();
        if (const char* key = LiveAlarmType::detailKey(a.type)) {
            info.alarmType = a.type;
            info.alarmDetail = rt::localizedString(key);
        }
        // The picture is looked up by the alarm's device and the target's channel.
        if (t.withPicture) info.alarmImage = lastPicture(a.devID, t.channel);
        if (m_state->hooks.onAlarm) m_state->hooks.onAlarm(std::move(info));
    }
}

std::optional<rt::Image> MediaSink::lastPicture(int devID, int channel) const {
    return m_state->lastPicture(devID, channel);
}

void MediaSink::forgetPicture(int devID, int channel) {
    std::lock_guard<std::mutex> lock(m_state->pictureMu);
    m_state->pictures.erase({devID, channel});
}

void MediaSink::saveThumbnails() { m_state->saveThumbnails(); }

void MediaSink::saveThumbnailsInBackground() {
    // Which channels are due, and their pictures, are read on the calling thread; when none are
    // due, the writer is not called.
    auto items = m_state->due();
    if (items.empty()) return;
    m_state->config.thumbnailWriter->add(std::move(items));
}

std::optional<rt::Image> MediaSink::storedThumbnail(int row, int channel, bool cloudList) {
    // Rows of 0 or below have no stored thumbnail.
    if (row <= 0) return std::nullopt;
    auto path = ThumbnailManager::getPathWithDeviceID(row, channel, cloudList);
    if (!path) return std::nullopt;
    rt::Image img = rt::ImageCodec::decodeFile(*path);
    if (img.empty()) return std::nullopt;
    return img;
}

uint64_t MediaSink::soundBlocksPlayed() const { return m_state->soundBlocks; }

int MediaSink::threadsRunning() const { return m_state->threads; }

} // namespace live
