// The screens' event adapter against a simulated recorder, through the facade: delivery on the
// main thread filtered by devID and channel, one waiting picture per channel while the main thread
// is busy, nothing for a screen that has left, and pictures handed on as the decoder made them.
#include "FacadeEventsRig.h"

#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using base::FacadeEvents;
using base::Interest;

namespace {

// What a screen saw. Handlers only touch this shared record, so a handler called after the screen
// left is counted (and the screen object itself may be gone).
struct Seen {
    std::map<int, int> pictures; // channel -> count
    std::map<int, int> soundOf;  // live sound blocks by channel
    int playback = 0, sound = 0, alarms = 0, records = 0, downloads = 0, config = 0;
    std::vector<uint32_t> alarmMasks;
    std::vector<std::string> versions;
    size_t lastRecordCount = 0;
    double lastDownload = -1;
    bool offMain = false; // a handler ran off the main thread
    bool gone = false;    // the screen has left
    int late = 0;         // handlers run after it left

    int total() const {
        int n = playback + sound + alarms + records + downloads + config;
        for (auto& [ch, c] : pictures)
            n += c;
        return n;
    }
    int channelsSeen() const { return int(pictures.size()); }
};

struct Screen {
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::shared_ptr<FacadeEvents::Subscription> sub;

    Screen(FacadeEvents& events, Interest interest) {
        auto s = seen;
        auto note = [s] {
            if (!rt::RunLoop::isMainThread()) s->offMain = true;
            if (s->gone) ++s->late;
        };
        FacadeEvents::Handlers h;
        h.onPicture = [s, note](const base::LivePicture& p) {
            note();
            EXPECT_FALSE(p.picture.empty());
            ++s->pictures[p.channel];
        };
        h.onPlaybackPicture = [s, note](const base::PlaybackPicture&) { note(), ++s->playback; };
        h.onSound = [s, note](const base::SoundBlock& b) {
            note(), ++s->sound;
            if (b.source == base::SoundSource::Live) ++s->soundOf[b.channel];
        };
        h.onAlarm = [s, note](const base::AlarmEvent& a) {
            note();
            ++s->alarms;
            s->alarmMasks.push_back(a.channelMask);
        };
        h.onRecordList = [s, note](const base::RecordList& r) {
            note();
            ++s->records;
            s->lastRecordCount = r.files.size();
        };
        h.onDownloadProgress = [s, note](const base::DownloadProgress& d) {
            note();
            ++s->downloads;
            s->lastDownload = d.percent;
        };
        h.onConfigAnswer = [s, note](const base::ConfigAnswer& a) {
            note();
            ++s->config;
            if (a.kind == base::ConfigAnswer::Kind::DeviceVersion) s->versions.push_back(a.text);
        };
        sub = events.subscribe(std::move(interest), std::move(h));
    }

    void leave() {
        sub.reset();
        seen->gone = true;
    }
};

Interest channels(int dev, int from, int to) {
    Interest i;
    for (int ch = from; ch <= to; ++ch)
        i.channel(dev, ch);
    return i;
}

} // namespace

// Sixteen live streams: each screen gets only its channels, on the main thread; one screen leaves
// (and is destroyed) while pictures for it are already waiting on the main queue; the adapter
// leaves the facade's slots when the last screen goes.
TEST(FacadeEvents, AScreenLeavesWhileSixteenStreamsArrive) {
    EventsRig rig(smallSim(16));
    ASSERT_TRUE(rig.login()) << rig.sim.error();
    auto events = FacadeEvents::make(rig.sdk);

    auto all = std::make_unique<Screen>(*events, Interest{}.device(rig.dev));
    Screen firstFour(*events, channels(rig.dev, 1, 4));
    Screen otherDevice(*events, Interest{}.device(rig.dev + 1));
    EXPECT_TRUE(events->stats().inSlots);
    ASSERT_TRUE(rig.playChannels(16));

    ASSERT_TRUE(
        runMainUntil([&] { return all->seen->channelsSeen() == 16 && firstFour.seen->channelsSeen() == 4; }));
    for (auto& [ch, n] : firstFour.seen->pictures)
        EXPECT_TRUE(ch >= 1 && ch <= 4) << ch;

    // Pictures for the leaving screen are waiting for the main thread when it leaves.
    ASSERT_TRUE(waitWithoutMain([&] { return events->stats().picturesPending >= 8; }));
    auto seenByAll = all->seen;
    all->leave();
    all.reset();
    std::map<int, uint64_t> atLeave;
    for (int ch = 1; ch <= 16; ++ch)
        atLeave[ch] = events->picturesReceivedOf(rig.dev, ch);
    const int firstFourBefore = firstFour.seen->total();
    ASSERT_TRUE(runMainUntil([&] {
        for (int ch = 1; ch <= 16; ++ch)
            if (events->picturesReceivedOf(rig.dev, ch) < atLeave[ch] + 3) return false;
        return firstFour.seen->total() > firstFourBefore + 8;
    }));
    EXPECT_EQ(seenByAll->late, 0);
    EXPECT_FALSE(seenByAll->offMain);
    EXPECT_FALSE(firstFour.seen->offMain);
    for (auto& [ch, n] : firstFour.seen->pictures)
        EXPECT_TRUE(ch >= 1 && ch <= 4) << ch;
    EXPECT_EQ(otherDevice.seen->total(), 0);

    // The last screens leave: the adapter leaves the slots without the main thread's help.
    firstFour.leave();
    otherDevice.leave();
    EXPECT_TRUE(waitWithoutMain(
        [&] { return !events->stats().inSlots && rig.sdk->delegate_devmanager() == nullptr; }));
    EXPECT_EQ(rig.sdk->delegate_devconfig(), nullptr);
    runMainUntil([] { return rt::RunLoop::main().pendingBlocks() == 0; }, 2s);
    EXPECT_EQ(firstFour.seen->late, 0);
}

// A screen that watches four channels but plays the sound of one (the selected tile) gets only
// that channel's sound, while another screen still gets every channel's; a screen that listens to
// none gets pictures and no sound.
TEST(FacadeEvents, LiveSoundOnlyOfTheChannelsAScreenPlays) {
    EventsRig rig(smallSim(4));
    ASSERT_TRUE(rig.login()) << rig.sim.error();
    auto events = FacadeEvents::make(rig.sdk);

    Screen selected(*events, channels(rig.dev, 1, 4).noLiveSound().liveSoundOf(rig.dev, 3));
    Screen silent(*events, channels(rig.dev, 1, 4).noLiveSound());
    Screen everything(*events, channels(rig.dev, 1, 4));
    ASSERT_TRUE(rig.playChannels(4));
    ASSERT_TRUE(runMainUntil([&] {
        return everything.seen->soundOf.size() == 4 && selected.seen->soundOf[3] >= 10 &&
               silent.seen->channelsSeen() == 4;
    }));
    for (auto& [ch, n] : selected.seen->soundOf)
        EXPECT_TRUE(ch == 3 || n == 0) << "channel " << ch << ": " << n << " blocks";
    EXPECT_EQ(selected.seen->channelsSeen(), 4); // every picture still comes
    EXPECT_EQ(silent.seen->sound, 0);
    selected.leave();
    silent.leave();
    everything.leave();
}

// A main thread busy for a second: the decoders keep their pace, at most two pictures per channel
// wait (one held for its place, and the one that overtook it), and the main queue holds one block for all the waiting pictures and sound; afterwards the screen gets
// the newest picture of each channel once.
TEST(FacadeEvents, ABusyMainThreadNeitherGrowsMemoryNorDelaysTheDecoders) {
    constexpr int kChannels = 16;
    EventsRig rig(smallSim(kChannels));
    ASSERT_TRUE(rig.login()) << rig.sim.error();
    auto events = FacadeEvents::make(rig.sdk);
    Screen screen(*events, Interest{}.device(rig.dev));
    ASSERT_TRUE(rig.playChannels(kChannels));
    ASSERT_TRUE(runMainUntil([&] { return screen.seen->channelsSeen() == kChannels; }));
    runMainUntil([] { return rt::RunLoop::main().pendingBlocks() == 0; }, 1s);

    std::map<int, uint64_t> before;
    for (int ch = 1; ch <= kChannels; ++ch)
        before[ch] = events->picturesReceivedOf(rig.dev, ch);
    const auto replacedBefore = events->stats().picturesReplaced;
    const int shownBefore = screen.seen->total();

    // The main thread's busy second: it serves nothing, only looks at the adapter now and then.
    size_t maxPictures = 0, maxSound = 0, maxBlocks = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        const auto st = events->stats();
        maxPictures = std::max(maxPictures, st.picturesPending);
        maxSound = std::max(maxSound, st.soundPending);
        maxBlocks = std::max(maxBlocks, rt::RunLoop::main().pendingBlocks());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(screen.seen->total(), shownBefore); // nothing ran on the main thread meanwhile

    // The decoders went on: every channel handed over pictures during the busy second (25 a
    // second nominally; a loaded sanitizer build still manages a few).
    for (int ch = 1; ch <= kChannels; ++ch)
        EXPECT_GE(events->picturesReceivedOf(rig.dev, ch), before[ch] + 3) << "channel " << ch;
    EXPECT_GT(events->stats().picturesReplaced, replacedBefore);
    // Bounded: two pictures per channel, and one block for the pictures and sound of every
    // channel (a few more for anything else the device sends).
    EXPECT_LE(maxPictures, 2 * size_t(kChannels));
    EXPECT_LE(maxSound, size_t(kChannels) * FacadeEvents::kMaxPendingSoundBlocks);
    EXPECT_LE(maxBlocks, size_t(4));

    // The first turn of the main loop shows at most the one waiting picture of each channel.
    std::map<int, int> picturesBefore = screen.seen->pictures;
    rt::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    for (int ch = 1; ch <= kChannels; ++ch)
        EXPECT_LE(screen.seen->pictures[ch] - picturesBefore[ch], 1) << ch;
    EXPECT_FALSE(screen.seen->offMain);
    screen.leave();
}

// Every kind of event reaches a screen that watches the device (alarms by channel mask), and none
// of them reaches it once it has left, even those already on their way to the main thread.
TEST(FacadeEvents, AfterTheScreenLeavesNoEventReachesIt) {
    devsim::Settings s = smallSim(2);
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, s.channels, 3, 60, 30);
    s.playback_speed = 8;
    s.download_max_frames = 20;
    EventsRig rig(s);
    ASSERT_TRUE(rig.login()) << rig.sim.error();
    auto events = FacadeEvents::make(rig.sdk);
    qxkry& k = *rig.sdk;
    std::tm day{};
    day.tm_year = 124, day.tm_mon = 4, day.tm_mday = 6, day.tm_isdst = -1;
    const time_t from = std::mktime(&day), to = from + 86399;

    // The screen that stays, watching the device; one watching only channel 2; one another device.
    Screen stays(*events, Interest{}.device(rig.dev));
    Screen channel2(*events, channels(rig.dev, 2, 2));
    Screen other(*events, Interest{}.device(rig.dev + 1));

    ASSERT_EQ(k.playback_searchVideoFile_devID(rig.dev, 1, from, to), 1);
    ASSERT_EQ(k.deviceSetting_searchDeviceVersionFromDevice_devID(rig.dev), 1);
    for (int type = 1; type <= 2; ++type)
        ASSERT_EQ(k.devmanager_openAlarmToDevice_devID(rig.dev, 0, type), 1);
    ASSERT_TRUE(rig.sim.wait_for_command(devsim::cmd::kAlarmSubscribe, 2, 5s));
    ASSERT_GE(rig.sim.push_alarm(1, 0x1u), 1);
    ASSERT_TRUE(runMainUntil([&] {
        return stays.seen->records == 1 && !stays.seen->versions.empty() && stays.seen->alarms == 1;
    }));
    ASSERT_GE(rig.sim.push_alarm(2, 0x2u), 1);
    ASSERT_TRUE(runMainUntil([&] { return stays.seen->alarms == 2 && channel2.seen->alarms == 1; }));
    EXPECT_EQ(stays.seen->lastRecordCount, 3u);
    EXPECT_EQ(stays.seen->versions.front(), "V4.0.2 build 150307");
    EXPECT_EQ(stays.seen->alarmMasks, (std::vector<uint32_t>{0x1u, 0x2u}));
    EXPECT_EQ(channel2.seen->alarmMasks, (std::vector<uint32_t>{0x2u})); // not channel 1's alarm

    // Playback pictures and the download's progress up to 1.
    DirInfo file;
    {
        // The list as the device gave it: take it from the next answer's delivery.
        std::vector<DirInfo> files;
        FacadeEvents::Handlers h;
        h.onRecordList = [&](const base::RecordList& r) { files = r.files; };
        auto grab = events->subscribe(Interest{}.device(rig.dev), std::move(h));
        ASSERT_EQ(k.playback_searchVideoFile_devID(rig.dev, 1, from, to), 1);
        ASSERT_TRUE(runMainUntil([&] { return !files.empty(); }));
        file = files.front();
    }
    ASSERT_EQ(k.playback_requestVideoFile_devID(rig.dev, 1, file), 1);
    ASSERT_TRUE(runMainUntil([&] { return stays.seen->playback >= 2; }));
    EXPECT_EQ(k.playback_stopVideoFile_devID(rig.dev, 1), 1);
    ASSERT_EQ(k.playback_searchDownloadVideoFile_devID(rig.dev, 1, from, to), 1);
    ASSERT_EQ(k.playback_requestDownloadVideoFile_devID(rig.dev, 1, file), 1);
    ASSERT_TRUE(runMainUntil([&] { return stays.seen->lastDownload >= 1.0; }));
    EXPECT_EQ(k.playback_stopVideoFileDown_devID(rig.dev, 1), 1);
    EXPECT_EQ(other.seen->total(), 0);
    EXPECT_EQ(channel2.seen->records, stays.seen->records); // whole-device events reach every watcher of it
    runMainUntil([] { return rt::RunLoop::main().pendingBlocks() == 0; }, 2s);

    // Now events are on their way to the main thread when the screen leaves.
    Screen leaves(*events, Interest{}.device(rig.dev));
    ASSERT_EQ(k.playback_searchVideoFile_devID(rig.dev, 1, from, to), 1);
    ASSERT_EQ(k.deviceSetting_searchDeviceVersionFromDevice_devID(rig.dev), 1);
    const size_t blocks = rt::RunLoop::main().pendingBlocks();
    ASSERT_GE(rig.sim.push_alarm(1, 0x3u), 1);
    ASSERT_TRUE(waitWithoutMain([&] { return rt::RunLoop::main().pendingBlocks() > blocks; }));
    const auto copied = events->stats().picturesCopied;
    ASSERT_EQ(k.playback_requestVideoFile_devID(rig.dev, 1, file), 1);
    ASSERT_TRUE(waitWithoutMain([&] { return events->stats().picturesCopied > copied; }));
    EXPECT_EQ(leaves.seen->total(), 0);
    leaves.leave();

    // The staying screen still gets all of it; the one that left gets nothing.
    const int staysBefore = stays.seen->total();
    ASSERT_TRUE(runMainUntil([&] { return stays.seen->alarms == 3 && stays.seen->playback > 2; }));
    EXPECT_EQ(k.playback_stopVideoFile_devID(rig.dev, 1), 1);
    EXPECT_GT(stays.seen->total(), staysBefore);
    runMainUntil([] { return rt::RunLoop::main().pendingBlocks() == 0; }, 2s);
    EXPECT_EQ(leaves.seen->total(), 0);
    EXPECT_EQ(leaves.seen->late, 0);
    EXPECT_FALSE(stays.seen->offMain);
}

// Live pictures reach a screen as the decoder's own 4:2:0 planes, with no copy and no conversion on
// the way; a picture the screen keeps stays as it was while the decoder goes on, and its RGB
// pixels are made, at full size, only when something reads them.
TEST(FacadeEvents, LivePicturesArriveAsTheDecodersPlanesAndStayWhileKept) {
    const devsim::Settings sim = smallSim(2);
    EventsRig rig(sim);
    ASSERT_TRUE(rig.login()) << rig.sim.error();
    auto events = FacadeEvents::make(rig.sdk);
    std::vector<rt::Image> kept;
    int arrived = 0;
    FacadeEvents::Handlers h;
    h.onPicture = [&](const base::LivePicture& p) {
        ++arrived;
        if (kept.empty() || (p.channel == 2 && kept.size() == 1)) kept.push_back(p.picture);
    };
    auto sub = events->subscribe(Interest{}.device(rig.dev), std::move(h));
    const uint64_t conversions = rt::Image::planarConversions();
    ASSERT_TRUE(rig.playChannels(2));
    ASSERT_TRUE(runMainUntil([&] { return kept.size() == 2; }));
    const int settings[2] = {sim.main_width, sim.main_height};
    std::vector<std::vector<uint8_t>> luma;
    for (const rt::Image& img : kept) {
        const rt::Image::Planes* p = img.planes();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(img.width(), settings[0]);
        EXPECT_EQ(img.height(), settings[1]);
        std::vector<uint8_t> y;
        for (int r = 0; r < img.height(); ++r)
            y.insert(y.end(), p->y + size_t(p->yStride) * size_t(r), p->y + size_t(p->yStride) * size_t(r) + img.width());
        luma.push_back(std::move(y));
    }
    // Twenty more pictures decoded into the same decoders' buffers.
    const int seen = arrived;
    ASSERT_TRUE(runMainUntil([&] { return arrived >= seen + 20; }));
    EXPECT_EQ(rt::Image::planarConversions(), conversions);
    for (size_t i = 0; i < kept.size(); ++i) {
        const rt::Image::Planes* p = kept[i].planes();
        bool same = true;
        for (int r = 0; r < kept[i].height() && same; ++r)
            same = std::memcmp(luma[i].data() + size_t(kept[i].width()) * size_t(r),
                               p->y + size_t(p->yStride) * size_t(r), size_t(kept[i].width())) == 0;
        EXPECT_TRUE(same) << "kept picture " << i << " changed under its holder";
    }
    // Read, it is converted once, at full size.
    EXPECT_EQ(kept[0].byteSize(), size_t(settings[0]) * size_t(settings[1]) * 3);
    EXPECT_EQ(rt::Image::planarConversions(), conversions + 1);
    sub.reset();
}
