// The live players' media sink on its own: the rate text its thread shows tick by tick, the last
// picture it keeps per channel, the sound and alarms it passes on, the thumbnails it writes for the
// channels its player names (and the last ones, written off the caller's thread as the player
// leaves), and its threads ending with stop().
#include "base/BackgroundExit.h"
#include "base/stores/MediaFileStores.h"
#include "liveview/LiveMediaSink.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/TestDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using live::MediaSink;

namespace {

rt::Image solid(int w, int h, uint8_t v) {
    std::vector<uint8_t> rgb(size_t(w * h * 3), v);
    return rt::Image::fromRGB24(rgb.data(), w, h);
}

base::LivePicture picture(int devID, int channel, int width, uint64_t dataFlow = 0) {
    base::LivePicture p;
    p.devID = devID;
    p.channel = channel;
    p.picture = solid(width, 4, uint8_t(width));
    p.dataFlow = dataFlow;
    return p;
}

// Threads that poll every millisecond: a rate tick every 2 ms, thumbnails every 5 ms.
MediaSink::Config fastConfig() {
    MediaSink::Config c;
    c.poll = 1ms;
    c.pollsPerRateTick = 2;
    c.pollsPerThumbnails = 5;
    return c;
}

// A home folder of its own (the thumbnails' folder is in it), removed at the end.
class Home {
public:
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "kry-sink-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "no temporary folder";
        m_dir = tmpl;
        rt::Paths::setHome(m_dir.string());
        fs::create_directories(rt::Paths::documents());
    }
    ~Home() {
        rt::Paths::setHome("");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

private:
    fs::path m_dir;
};

TEST(MediaSink, TheRateThreadTicksThePlayersWatchOffTheMainThread) {
    ui::TestDriver driver;
    MediaSink sink(fastConfig());
    std::atomic<size_t> watches{0}, onMain{0};
    MediaSink::Hooks h;
    h.everyTick = [&] {
        ++watches;
        if (rt::RunLoop::isMainThread()) ++onMain;
    };
    sink.start(h);
    ASSERT_TRUE(driver.waitFor([&] { return watches >= 4; }, 10));
    sink.stop();
    EXPECT_EQ(onMain.load(), 0u) << "the watch reads links, which may block: never on the main thread";
    const size_t after = watches;
    driver.waitFor([] { return false; }, 0.05);
    EXPECT_EQ(watches.load(), after) << "no tick after the stop";
    EXPECT_EQ(live::rateText(2048, 6144), "Rate: 16.00Kbps,Total:0.01MB");
}

TEST(MediaSink, KeepsTheLastPictureOfEachChannelItWatches) {
    MediaSink sink(fastConfig());
    int drawn = 0;
    MediaSink::Hooks h;
    h.onPicture = [&](const base::LivePicture&) { ++drawn; };
    sink.start(h);
    EXPECT_FALSE(sink.lastPicture(1, 1));
    sink.takePicture(picture(1, 1, 8));
    sink.takePicture(picture(1, 2, 16));
    sink.takePicture(picture(1, 1, 24)); // the newer picture of channel 1 replaces the older
    sink.takePicture(picture(2, 1, 32)); // another device's channel 1 is another channel
    EXPECT_EQ(drawn, 4) << "the player draws every picture the sink keeps";
    ASSERT_TRUE(sink.lastPicture(1, 1));
    EXPECT_EQ(sink.lastPicture(1, 1)->width(), 24);
    EXPECT_EQ(sink.lastPicture(1, 2)->width(), 16);
    EXPECT_EQ(sink.lastPicture(2, 1)->width(), 32);
    // Readers off the main thread get the same picture.
    int seen = 0;
    std::thread([&] { seen = sink.lastPicture(1, 2) ? sink.lastPicture(1, 2)->width() : 0; }).join();
    EXPECT_EQ(seen, 16);

    // Watching fewer channels drops the others' pictures; a cleared tile's picture can be dropped.
    sink.watch(base::Interest{}.channel(1, 1).channel(1, 2));
    EXPECT_FALSE(sink.lastPicture(2, 1));
    sink.forgetPicture(1, 2);
    EXPECT_FALSE(sink.lastPicture(1, 2));
    EXPECT_TRUE(sink.lastPicture(1, 1));

    // A stopped sink takes nothing more, and keeps what it had for the exit's thumbnails.
    sink.stop();
    sink.takePicture(picture(1, 1, 40));
    EXPECT_EQ(sink.lastPicture(1, 1)->width(), 24);
    EXPECT_EQ(drawn, 4);
}

class CountingOutput : public live::AudioOutput {
public:
    struct Stats {
        int made = 0, blocks = 0, cleaned = 0, rate = 0, format = 0;
    };
    explicit CountingOutput(Stats& s) : m_stats(s) { ++m_stats.made; }
    bool initOpenAL(int format, int sampleRate) override {
        m_stats.format = format;
        m_stats.rate = sampleRate;
        return true;
    }
    void openAudioFromQueue(const uint8_t*, size_t) override { ++m_stats.blocks; }
    void cleanUpOpenAL() override { ++m_stats.cleaned; }

private:
    Stats& m_stats;
};

TEST(MediaSink, PlaysOnlyTheSoundItsPlayerAdmitsThroughOneOutput) {
    CountingOutput::Stats stats;
    auto config = fastConfig();
    config.makeAudioOutput = [&] { return std::make_unique<CountingOutput>(stats); };
    MediaSink sink(config);
    MediaSink::Hooks h;
    h.playsSound = [](const base::SoundBlock& s) { return s.channel == 2 || s.source == base::SoundSource::Talk; };
    sink.start(h);
    auto block = [](base::SoundSource source, int channel, int rate) {
        base::SoundBlock s;
        s.source = source;
        s.devID = 1;
        s.channel = channel;
        s.sampleRate = rate;
        s.pcm.assign(320, 1);
        return s;
    };
    sink.takeSound(block(base::SoundSource::Live, 1, 8000)); // not admitted: no output yet
    EXPECT_EQ(stats.made, 0);
    sink.takeSound(block(base::SoundSource::Live, 2, 8000));
    sink.takeSound(block(base::SoundSource::Talk, 0, 16000)); // the same output, at its first rate
    auto empty = block(base::SoundSource::Live, 2, 8000);
    empty.pcm.clear();
    sink.takeSound(empty);
    EXPECT_EQ(stats.made, 1);
    EXPECT_EQ(stats.rate, 8000);
    EXPECT_EQ(stats.format, 0x1101);
    EXPECT_EQ(stats.blocks, 2);
    EXPECT_EQ(sink.soundBlocksPlayed(), 2u);
    sink.stop();
    sink.stop();
    EXPECT_EQ(stats.cleaned, 1) << "the output is cleaned up once, when the sink stops";
}

TEST(MediaSink, AnAlarmBecomesOneEntryPerTargetWithItsTextAndPicture) {
    MediaSink sink(fastConfig());
    std::vector<AlarmInfo> entries;
    MediaSink::Hooks h;
    h.alarmTargets = [](const base::AlarmEvent& a) {
        std::vector<MediaSink::AlarmTarget> out;
        for (int c = 1; c <= 3; ++c)
            if ((a.channelMask >> (c - 1)) & 1u) out.push_back({"recorder", c, c != 3});
        return out;
    };
    h.onAlarm = [&](AlarmInfo info) { entries.push_back(std::move(info)); };
    sink.start(h);
    sink.takePicture(picture(1, 1, 8));
    base::AlarmEvent a;
    a.devID = 1;
    a.type = 2;
    a.channelMask = 0b111;
    a.info = {0x07, 0, 0, 0};
    sink.takeAlarm(a);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].devName, "recorder");
    EXPECT_EQ(entries[0].chnNum, 1);
    EXPECT_EQ(entries[0].alarmType, 2);
    EXPECT_EQ(entries[0].alarmDetail, rt::localizedString("mot"));
    ASSERT_TRUE(entries[0].alarmImage);
    EXPECT_EQ(entries[0].alarmImage->width(), 8) << "the channel's last picture";
    EXPECT_FALSE(entries[1].alarmImage) << "channel 2 has no picture yet";
    EXPECT_FALSE(entries[2].alarmImage) << "its player wants no picture for channel 3";
    // A type without a text of its own, and a payload too short to hold a mask.
    a.type = 6;
    a.channelMask = 0b1;
    sink.takeAlarm(a);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].alarmType, 0);
    EXPECT_TRUE(entries[3].alarmDetail.empty());
    a.info = {0x01, 0x00};
    sink.takeAlarm(a);
    EXPECT_EQ(entries.size(), 4u);
}

TEST(MediaSink, WritesThumbnailsOfTheNamedChannelsThatHaveAPicture) {
    Home home;
    MediaSink sink(fastConfig());
    std::atomic<bool> playing2{false};
    MediaSink::Hooks h;
    // The player names what plays: channel 1 of row 5, channel 2 of row 5 once it plays, and a
    // channel of a device without a row (not stored) that never gets a file; row 7 is a cloud row.
    h.thumbnailChannels = [&] {
        std::vector<MediaSink::ThumbnailChannel> due = {{1, 1, 5, false}, {1, 4, 0, false}, {2, 1, 7, true}};
        if (playing2) due.push_back({1, 2, 5, false});
        return due;
    };
    sink.start(h);
    sink.takePicture(picture(1, 1, 8));
    sink.takePicture(picture(1, 2, 8)); // has a picture, but is not named yet
    sink.takePicture(picture(1, 4, 8));
    sink.takePicture(picture(2, 1, 8));
    // The thumbnail thread writes them by itself.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(ThumbnailManager::getPathWithDeviceID(5, 1) && ThumbnailManager::getPathWithDeviceID(7, 1, true)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(5, 1));
    EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(7, 1, true)) << "a cloud row's thumbnail has its own name";
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(7, 1)) << "and leaves the local row's name alone";
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(5, 2)) << "a channel its player does not name";
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(0, 4));
    sink.stop();
    // After the stop, the exit's own pass writes what is named then.
    playing2 = true;
    sink.saveThumbnails();
    EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(5, 2));
    auto stored = MediaSink::storedThumbnail(5, 2, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), 8);
    EXPECT_FALSE(MediaSink::storedThumbnail(5, 2, true));
    EXPECT_FALSE(MediaSink::storedThumbnail(0, 1, false));
}

// The notices of thumbnails written in the background, as the main thread receives them.
class WrittenNotices {
public:
    WrittenNotices() {
        m_id = rt::NotificationCenter::defaultCenter().addObserver(
            ThumbnailManager::kThumbnailsWritten, [this](const rt::Notification& n) {
                if (!rt::RunLoop::isMainThread()) ++offMain;
                std::vector<std::string> paths;
                for (const auto& p : n.userInfo) paths.push_back(p.get<std::string>());
                notices.push_back(std::move(paths));
            });
    }
    ~WrittenNotices() { rt::NotificationCenter::defaultCenter().removeObserver(m_id); }
    std::vector<std::vector<std::string>> notices;
    int offMain = 0;

private:
    rt::NotificationCenter::ObserverId m_id = 0;
};

// A thumbnail writer that waits at a gate (10 s at most) before it writes each file as the program
// does.
struct GatedWriter {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> callReturned{false};
    std::atomic<int> written{0}, beforeReturn{0}, onMain{0};

    std::optional<std::string> write(const rt::Image& picture, int row, int channel, bool cloudList) {
        if (rt::RunLoop::isMainThread()) ++onMain;
        {
            std::unique_lock<std::mutex> lock(mu);
            cv.wait_for(lock, 10s, [&] { return open; });
        }
        if (!callReturned) ++beforeReturn;
        ++written;
        return ThumbnailManager::writeImage(picture, row, channel, cloudList);
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(MediaSink, TheLeavingSaveReturnsAtOnceAndWritesTheLastPicturesOnAWorker) {
    Home home;
    ui::TestDriver driver;
    WrittenNotices seen;
    GatedWriter gate;
    MediaSink::Config c;
    c.thumbnailWriter = base::ThumbnailWriter::make(nullptr, [&gate](const rt::Image& p, int row, int channel,
                                                                       bool cloud) {
        return gate.write(p, row, channel, cloud);
    });
    auto sink = std::make_unique<MediaSink>(c);
    // What the player's hooks hold, to see that the writing holds none of it.
    auto player = std::make_shared<int>(0);
    auto hooks = [](std::shared_ptr<int> held) {
        MediaSink::Hooks h;
        // Channel 3 of row 5 has no picture: it gets no file.
        h.thumbnailChannels = [held] {
            return std::vector<MediaSink::ThumbnailChannel>{
                {1, 1, 5, false}, {1, 2, 5, false}, {2, 1, 7, true}, {1, 3, 5, false}};
        };
        return h;
    };
    sink->start(hooks(player));
    sink->takePicture(picture(1, 1, 8));
    sink->takePicture(picture(1, 1, 12)); // the last one shown is the one kept
    sink->takePicture(picture(1, 2, 16));
    sink->takePicture(picture(2, 1, 20));
    sink->stop();
    // Were the files written on this thread, the call would wait at the gate before returning.
    sink->saveThumbnailsInBackground();
    gate.callReturned = true;
    EXPECT_EQ(gate.written.load(), 0);
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(5, 1));
    // The sink and its player's hooks go before anything is written: the writer holds the pictures.
    sink.reset();
    EXPECT_EQ(player.use_count(), 1);
    gate.release();
    ASSERT_TRUE(driver.waitFor([&] { return !seen.notices.empty(); }, 20)) << "the notice on the main queue";
    EXPECT_EQ(gate.written.load(), 3);
    EXPECT_EQ(gate.beforeReturn.load(), 0);
    EXPECT_EQ(gate.onMain.load(), 0);
    EXPECT_EQ(seen.offMain, 0);
    // The notice comes once every file of the hand-over is there, and names them.
    ASSERT_EQ(seen.notices.size(), 1u);
    std::vector<std::string> expected;
    for (auto [row, channel, cloud] : {std::tuple{5, 1, false}, {5, 2, false}, {7, 1, true}}) {
        auto path = ThumbnailManager::getPathWithDeviceID(row, channel, cloud);
        ASSERT_TRUE(path) << row << "-" << channel;
        expected.push_back(*path);
    }
    EXPECT_EQ(seen.notices[0], expected);
    auto stored = [](int row, int channel, bool cloud) {
        auto img = MediaSink::storedThumbnail(row, channel, cloud);
        return img ? img->width() : 0;
    };
    EXPECT_EQ(stored(5, 1, false), 12);
    EXPECT_EQ(stored(5, 2, false), 16);
    EXPECT_EQ(stored(7, 1, true), 20);
    EXPECT_FALSE(ThumbnailManager::getPathWithDeviceID(5, 3));

    // A player that leaves with nothing to save hands nothing over and posts nothing.
    MediaSink empty(c);
    empty.start(hooks(nullptr));
    empty.stop();
    empty.saveThumbnailsInBackground();
    driver.runUntilIdle(1);
    EXPECT_EQ(seen.notices.size(), 1u);
    EXPECT_EQ(gate.written.load(), 3);
}

TEST(MediaSink, LeavingSavesAreWrittenInTheOrderTheyCame) {
    Home home;
    ui::TestDriver driver;
    WrittenNotices seen;
    // The first player's writer is the slower: written side by side, its older picture would land
    // last.
    GatedWriter slow;
    std::atomic<int> calls{0};
    MediaSink::Config players;
    players.thumbnailWriter =
        base::ThumbnailWriter::make(nullptr, [&](const rt::Image& p, int row, int channel, bool cloud) {
            if (++calls == 1) return slow.write(p, row, channel, cloud);
            return ThumbnailManager::writeImage(p, row, channel, cloud);
        });
    MediaSink::Hooks h;
    h.thumbnailChannels = [] { return std::vector<MediaSink::ThumbnailChannel>{{1, 1, 5, false}}; };
    MediaSink a(players), b(players);
    a.start(h);
    b.start(h);
    a.takePicture(picture(1, 1, 8));
    b.takePicture(picture(1, 1, 12));
    a.stop();
    a.saveThumbnailsInBackground();
    b.stop();
    b.saveThumbnailsInBackground();
    std::this_thread::sleep_for(50ms);
    slow.release();
    ASSERT_TRUE(driver.waitFor([&] { return seen.notices.size() == 2; }, 20));
    auto img = MediaSink::storedThumbnail(5, 1, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 12) << "the later player's picture";
}

TEST(MediaSink, AnExitRightAfterTheLeavingSaveWaitsForItsFiles) {
    Home home;
    ui::TestDriver driver;
    auto& exit = BackgroundExit::shared();
    const size_t tasks = exit.taskCount();
    // A slow disk: each file takes a while.
    std::atomic<int> written{0};
    MediaSink::Config c;
    c.thumbnailWriter =
        base::ThumbnailWriter::make(&exit, [&written](const rt::Image& p, int row, int channel, bool cloud) {
            std::this_thread::sleep_for(100ms);
            auto path = ThumbnailManager::writeImage(p, row, channel, cloud);
            ++written;
            return path;
        });
    MediaSink::Hooks h;
    h.thumbnailChannels = [] {
        return std::vector<MediaSink::ThumbnailChannel>{{1, 1, 5, false}, {1, 2, 5, false}};
    };
    {
        MediaSink sink(c);
        sink.start(h);
        sink.takePicture(picture(1, 1, 8));
        sink.takePicture(picture(1, 2, 8));
        sink.stop();
        sink.saveThumbnailsInBackground();
        EXPECT_EQ(exit.taskCount(), tasks + 1) << "the exit has the save to wait for";
    }
    // What the program's exit does first, before the process ends.
    exit.runTasks();
    EXPECT_EQ(written.load(), 2);
    EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(5, 1));
    EXPECT_TRUE(ThumbnailManager::getPathWithDeviceID(5, 2));

    // Once its files are written, a save leaves the exit's list by itself.
    GatedWriter gate;
    c.thumbnailWriter = base::ThumbnailWriter::make(&exit, [&gate](const rt::Image& p, int row, int channel,
                                                                   bool cloud) {
        return gate.write(p, row, channel, cloud);
    });
    MediaSink later(c);
    later.start(h);
    later.takePicture(picture(1, 1, 12));
    later.stop();
    later.saveThumbnailsInBackground();
    EXPECT_EQ(exit.taskCount(), 1u);
    gate.release();
    EXPECT_TRUE(driver.waitFor([&] { return gate.written == 1 && exit.taskCount() == 0; }, 20));
}

TEST(MediaSink, ItsThreadsEndWithStopAndWithTheSink) {
    std::atomic<int> ticks{0};
    MediaSink::Hooks h;
    h.everyTick = [&] { ++ticks; };
    {
        MediaSink sink(fastConfig());
        EXPECT_EQ(sink.threadsRunning(), 0);
        sink.start(h);
        EXPECT_TRUE(sink.running());
        EXPECT_EQ(sink.threadsRunning(), 2);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ticks < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(ticks.load(), 3);
        sink.stop();
        EXPECT_FALSE(sink.running());
        EXPECT_EQ(sink.threadsRunning(), 0) << "stop() returns once both threads have ended";
        const int stopped = ticks;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ticks.load(), stopped) << "no tick after the stop";
        sink.start(h); // a stopped sink does not start again
        EXPECT_EQ(sink.threadsRunning(), 0);
    }
    // A sink let go without stop() ends its threads the same way: nothing of it is left holding
    // the hooks.
    auto held = std::make_shared<int>(0);
    {
        MediaSink sink(fastConfig());
        MediaSink::Hooks counting;
        counting.everyTick = [held, &ticks] { ++ticks; };
        sink.start(std::move(counting));
        EXPECT_EQ(sink.threadsRunning(), 2);
        EXPECT_GT(held.use_count(), 1);
    }
    EXPECT_EQ(held.use_count(), 1);

    // The threads wait out their ticks without waking in between; the stop ends those waits, so
    // a sink whose ticks lie an hour away still stops at once.
    MediaSink::Config slow;
    slow.poll = std::chrono::milliseconds(std::chrono::hours(1));
    MediaSink sink(slow);
    sink.start(h);
    EXPECT_EQ(sink.threadsRunning(), 2);
    sink.stop();
    EXPECT_EQ(sink.threadsRunning(), 0);
}

} // namespace
