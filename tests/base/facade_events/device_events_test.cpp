// Device events through the facade's one event listener: each kind reaches the handler of its
// kind, with its fields, on the main thread, and only for what a subscription watches.
#include "FacadeEventsRig.h"

#include "platform/runtime/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using base::FacadeEvents;
using base::Interest;

// No login here: events are posted straight into the facade's listener, so filtering and
// main-thread delivery are tested without a device.
TEST(DeviceEvents, EachKindReachesItsHandlerWithItsFields) {
    EventsRig rig(smallSim(1)); // the facade only: nothing is contacted
    ASSERT_NE(rig.sdk, nullptr);
    auto events = FacadeEvents::make(rig.sdk);

    std::vector<std::string> seen;
    bool offMain = false;
    auto note = [&](std::string what) {
        if (!rt::RunLoop::isMainThread()) offMain = true;
        seen.push_back(std::move(what));
    };
    FacadeEvents::Handlers h;
    h.onPicture = [&](const base::LivePicture& p) {
        note("live " + std::to_string(p.devID) + "/" + std::to_string(p.channel) + " " +
             std::to_string(p.picture.width()) + "x" + std::to_string(p.picture.height()) + " kind " +
             std::to_string(p.isP2P) + " relay " + std::to_string(p.isProxy) + " flow " + std::to_string(p.dataFlow));
    };
    h.onPlaybackPicture = [&](const base::PlaybackPicture& p) {
        note("playback " + std::to_string(p.devID) + " " + std::to_string(int(p.percent * 100)));
    };
    h.onSound = [&](const base::SoundBlock& s) {
        note("sound " + std::to_string(int(s.source)) + " " + std::to_string(s.devID) + "/" +
             std::to_string(s.channel) + " " + std::to_string(s.pcm.size()) + "@" + std::to_string(s.sampleRate));
    };
    h.onAlarm = [&](const base::AlarmEvent& a) {
        note("alarm " + std::to_string(a.devID) + " type " + std::to_string(a.type) + " mask " +
             std::to_string(a.channelMask));
    };
    h.onRecordList = [&](const base::RecordList& r) {
        note("records " + std::to_string(r.devID) + " " + std::to_string(r.files.size()));
    };
    h.onDownloadProgress = [&](const base::DownloadProgress& d) {
        note("download " + std::to_string(d.devID) + " " + std::to_string(int(d.percent * 100)));
    };
    h.onConfigAnswer = [&](const base::ConfigAnswer& a) {
        note("config " + std::to_string(a.devID) + " " + a.text);
    };
    // The subscription watches only device 5, channel 2. Device 5's whole-device events, such as
    // records, download and config, still reach it.
    auto sub = events->subscribe(Interest{}.channel(5, 2), std::move(h));
    // The listener is read only after subscribe(), because the assertion below expects it to exist
    // from then on.
    DeviceEventSink* sink = rig.sdk->eventListener();
    ASSERT_NE(sink, nullptr) << "the adapter listens once someone subscribed";

    // A 4x2 RGB24 picture needs 4*2*3 = 24 bytes.
    const std::vector<uint8_t> rgb(4 * 2 * 3, 0x80);
    const VideoPicture picture = rgb24Picture(rgb.data(), 4, 2);
    const uint8_t pcm[320] = {};
    // The alarm info's first byte is the channel mask, bit n-1 for channel n. 0x02 is channel 2,
    // which is watched. 0x04 is channel 3, which is not.
    const uint8_t channel2[4] = {0x02, 0, 0, 0};
    const uint8_t channel3[4] = {0x04, 0, 0, 0};
    const std::vector<DirInfo> files(3);
    dev::ConfigReport version;
    version.devID = 5;
    version.text = "V2.1";
    // Posting from a separate thread makes the adapter move every delivery onto the main thread;
    // offMain catches any that it does not.
    std::thread device([&] { // as a device posts them: off the main thread
        for (int devID : {5, 6}) { // device 6 is nobody's
            sink->post(dev::LivePicture{.devID = devID,
                                        .channel = 2,
                                        .picture = picture,
                                        .link = {.connectionKind = 1, .viaRelay = true, .bandWidth = 3},
                                        .dataFlow = 777});
            // Channel 1 is not watched, so this picture must not appear.
            sink->post(dev::LivePicture{.devID = devID, .channel = 1, .picture = picture, .link = {}, .dataFlow = 1});
            sink->post(dev::PlaybackPicture{.devID = devID, .picture = picture, .percent = 0.25});
            sink->post(dev::Sound{.source = dev::SoundSource::Live, .devID = devID, .channel = 2, .pcm = pcm, .sampleRate = 8000});
            // A Talk block on channel 0 is still expected, as "sound 2 5/0" below: talk sound is
            // not filtered by the watched channel.
            sink->post(dev::Sound{.source = dev::SoundSource::Talk, .devID = devID, .channel = 0, .pcm = pcm, .sampleRate = 8000});
            sink->post(dev::Alarm{.devID = devID, .type = 3, .info = channel2});
            sink->post(dev::Alarm{.devID = devID, .type = 4, .info = channel3}); // a channel not watched
            sink->post(dev::RecordList{.devID = devID, .files = files});
            sink->post(dev::DownloadProgress{.devID = devID, .percent = 0.5});
        }
        // The config report is posted once, for device 5, after the loop.
        sink->post(version);
    });
    device.join();
    // Of the 19 posts, 8 should pass. These are device 5's channel-2 live picture, playback, both
    // sounds, the channel-2 alarm, records, download and config.
    ASSERT_TRUE(runMainUntil([&] { return seen.size() >= 8; }));
    // Draining what is left lets any unexpected extra delivery show up in the comparison.
    rt::RunLoop::main().runUntilIdle();

    // Sorting makes the comparison independent of delivery order. Percents become int(p*100), so
    // 0.25 gives 25 and 0.5 gives 50.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "alarm 5 type 3 mask 2",
                        "config 5 V2.1",
                        "download 5 50",
                        "live 5/2 4x2 kind 1 relay 1 flow 777",
                        "playback 5 25",
                        "records 5 3",
                        "sound 0 5/2 320@8000",
                        "sound 2 5/0 320@8000",
                    }));
    EXPECT_FALSE(offMain);
    sub->cancel();
}
