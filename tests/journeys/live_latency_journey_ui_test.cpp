// Live pictures as a user sees them: one channel of a recorder that draws into each picture the
// moment it was made (devsim's stamp_pictures) played from Home. From its first picture on, the
// tile shows about 25 pictures a second, each within a few frames of its making: no slow start,
// and no queue that grows behind the live stream.
#include "JourneyRig.h"
#include "ScreenSteps.h"

#include "platform/runtime/RunLoop.h"
#include "tools/devsim/Stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace live_latency_journey_ui_test {

namespace {

using journey::JourneyRig;
using steady = std::chrono::steady_clock;

// The stamp of the picture an image shows, as its age in milliseconds; nothing for one without
// (the channel's stored picture before its first live one).
std::optional<uint32_t> ageOf(const rt::Image& image) {
    if (image.empty()) return std::nullopt;
    std::optional<uint32_t> stamp;
    if (const auto* p = image.planes()) stamp = devsim::read_stamp(p->y, image.width(), image.height(), p->yStride);
    else stamp = devsim::read_stamp_rgb(image.data(), image.width(), image.height(), int(image.stride()));
    if (!stamp) return std::nullopt;
    return devsim::stamp_elapsed(*stamp, devsim::stamp_now());
}

TEST(LiveLatencyJourney, PicturesAreShownAsTheyComeFromTheFirstSecond) {
    JourneyRig rig("live-latency");
    rig.addRecorder("Recorder", 4, [](devsim::Settings& s) { s.stamp_pictures = true; });
    ASSERT_TRUE(rig.start()) << rig.error();
    ASSERT_TRUE(rig.waitForRefresh());
    ASSERT_TRUE(rig.tickChannels("Recorder", {1}));
    rig.tap(*rig.deviceTree()->btnPlay());
    ASSERT_TRUE(journey::waitForLiveScreen(rig));

    // Each new picture the tile shows, seen at the end of the main thread's turn that handed it
    // to the tile (as the window draws it right after), with how old it was then.
    struct Seen {
        steady::time_point at;
        uint32_t age;
    };
    std::vector<Seen> seen;
    const void* last = nullptr;
    auto observer = rt::RunLoop::main().addTurnObserver([&] {
        const auto pictures = journey::livePictures(rig);
        if (pictures.empty()) return;
        const rt::Image image = pictures.front().view->image().pixels();
        if (image.identity() == last) return;
        last = image.identity();
        if (auto age = ageOf(image)) seen.push_back({steady::now(), *age});
    });
    const bool playing = rig.waitFor([&] { return !seen.empty(); }, 30);
    if (playing) rig.pause(3.2);
    rt::RunLoop::main().removeTurnObserver(observer);
    ASSERT_TRUE(playing) << "the tile never showed a live picture";
    rig.shot("stamped-picture");

    // The first second from the first picture: about 25 (a slow start showed 22-23).
    const auto first = seen.front().at;
    const auto inFirstSecond =
        std::count_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.at < first + std::chrono::seconds(1); });
    EXPECT_GE(inFirstSecond, 22) << "pictures in the first second";
    EXPECT_LE(inFirstSecond, 30) << "pictures in the first second";
    // The third second: each picture within a few frames of its making (a queue that grew by a
    // tenth of a frame a picture lagged 200-300 ms by then). Generous bounds: a journey is no
    // benchmark (bench_latency has the figures).
    std::vector<uint32_t> third;
    std::string ages;
    for (const auto& s : seen)
        if (s.at >= first + std::chrono::seconds(2) && s.at < first + std::chrono::seconds(3)) {
            third.push_back(s.age);
            ages += " " + std::to_string(s.age);
        }
    ASSERT_GE(third.size(), 15u) << "pictures in the third second";
    std::sort(third.begin(), third.end());
    EXPECT_LE(third[third.size() / 2], 120u) << "how old the third second's pictures were (ms):" << ages;
}

} // namespace

} // namespace live_latency_journey_ui_test
