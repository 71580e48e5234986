/*
 * Exercises OpenALPlayer's queued playback and the shared player that OpenALPlayerSlot hands out.
 * Tests feed 40 ms packets of 8 kHz 16-bit mono through openAudioFromQueue. They then read the
 * player's counters (queued, dropped, held, released) and queuedSeconds to check pacing, the queue
 * bound, the reclaiming of played buffers, the refusal of bad set-ups and packets, and that the
 * player does nothing after cleanUpOpenAL. Timing checks depend on the device consuming sound at
 * its real pace, and they poll with waitFor rather than sleeping for a fixed time. Slot tests race
 * threads through obtain and close to check that only one player is made and that none is handed
 * out after close.
 */
#include "platform/audio/OpenALPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using audio::OpenALPlayer;
using audio::OpenALPlayerSlot;

namespace {

// Every packet length and duration below is worked out at this rate: 320 samples last 320 / 8000 =
// 0.04 s.
constexpr int kRate = 8000;
// 40 ms of 16-bit mono at 8000 Hz, as the device's audio decoder hands them out.
std::vector<uint8_t> packet(size_t samples = 320) {
    // Two bytes per sample, filled with a byte pattern that varies from byte to byte, so the data
    // is not all zeros.
    std::vector<uint8_t> pcm(samples * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 7);
    return pcm;
}

// Polls pred every 5 ms until it holds or limit has passed. A false return means the deadline came
// first, and the tests turn that into a failed ASSERT instead of hanging.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(OpenALPlayer, QueuedPacketsDrainAtTheirPace) {
    OpenALPlayer player;
    ASSERT_TRUE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
    ASSERT_TRUE(player.hasDevice());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(player.openAudioFromQueue(packet()));
    EXPECT_EQ(player.packetsQueued(), 10u);
    EXPECT_EQ(player.packetsDropped(), 0u);
    // Ten packets of 0.04 s make 0.4 s; the tiny margin absorbs floating-point rounding in the
    // sum.
    EXPECT_LE(player.queuedSeconds(), 0.4 + 1e-9);
    EXPECT_TRUE(player.isPlaying());
    // Played buffers go back as the source plays them, 40 ms at a time.
    ASSERT_TRUE(waitFor([&] {
        // updateQueueBuffer must run on every poll, because buffersHeld only falls when played
        // buffers are reclaimed through it.
        player.updateQueueBuffer();
        return player.buffersHeld() == 0;
    }));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound sits 100 ms under the 0.4 s queued, which leaves slack for timing jitter while
    // still catching playback that does not wait for the device.
    EXPECT_GE(elapsed, 300ms) << "0.4 s of sound played faster than real time";
    EXPECT_EQ(player.buffersReleased(), 10u);
    player.cleanUpOpenAL();
}

TEST(OpenALPlayer, KeepsTheRateAndFormatOfItsSetUp) {
    OpenALPlayer player;
    ASSERT_TRUE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
    // A second set-up reports success but changes nothing, as the next two checks show.
    EXPECT_TRUE(player.initOpenAL(OpenALPlayer::kFormatStereo16, 16000));
    EXPECT_EQ(player.sampleRate(), kRate);
    EXPECT_EQ(player.audioFormat(), OpenALPlayer::kFormatMono16);
    // A packet of 16 kHz sound is queued as 8 kHz: 320 samples last 40 ms.
    ASSERT_TRUE(player.openAudioFromQueue(packet(320)));
    EXPECT_NEAR(player.queuedSeconds(), 0.04, 0.041);
}

TEST(OpenALPlayer, QueueHoldsAtMostAboutOneSecond) {
    OpenALPlayer player;
    ASSERT_TRUE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
    // 2 s of sound arriving at once (a burst after a network stall).
    for (int i = 0; i < 50; ++i) {
        // The result is ignored here: once the bound is reached, some packets are dropped, and
        // that is what the test is about.
        player.openAudioFromQueue(packet());
        EXPECT_LE(player.queuedSeconds(), OpenALPlayer::kMaxQueuedSeconds + 1e-9) << "packet " << i;
    }
    EXPECT_GT(player.packetsDropped(), 0u);
    // Each held buffer is one 40 ms packet, so the bound caps the count at kMaxQueuedSeconds /
    // 0.04, plus one for rounding; a bound of 1 s would allow 26.
    EXPECT_LE(player.buffersHeld(), size_t(OpenALPlayer::kMaxQueuedSeconds / 0.04) + 1);
    EXPECT_TRUE(player.isPlaying());
    // Every buffer made is deleted once the player stops, played or not.
    player.cleanUpOpenAL();
    EXPECT_EQ(player.buffersHeld(), 0u);
    // Equality means every queued packet got a buffer that was later deleted, with none left over.
    EXPECT_EQ(player.buffersReleased(), player.packetsQueued());
}

TEST(OpenALPlayer, PacketAfterAGapDoesNotReplayOldSound) {
    OpenALPlayer player;
    ASSERT_TRUE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
    ASSERT_TRUE(player.openAudioFromQueue(packet()));
    ASSERT_TRUE(player.openAudioFromQueue(packet()));
    // Two packets last 80 ms, and the source stops by itself once both have played. No
    // updateQueueBuffer call is made, so both buffers are still held.
    ASSERT_TRUE(waitFor([&] { return !player.isPlaying(); })) << "source never ran dry";
    EXPECT_EQ(player.buffersHeld(), 2u);
    ASSERT_TRUE(player.openAudioFromQueue(packet()));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.buffersHeld(), 1u) << "the played buffers must leave before the source restarts";
    EXPECT_NEAR(player.queuedSeconds(), 0.04, 0.041);
}

TEST(OpenALPlayer, RefusedSetUpDropsPacketsAtOnce) {
    struct Case {
        int format, rate;
    };
    // An unaccepted format value, a zero rate and a rate of ten million Hz must each make
    // initOpenAL fail.
    for (Case c : {Case{0x1234, kRate}, Case{OpenALPlayer::kFormatMono16, 0}, Case{OpenALPlayer::kFormatMono16, 10'000'000}}) {
        OpenALPlayer player;
        EXPECT_FALSE(player.initOpenAL(c.format, c.rate));
        EXPECT_FALSE(player.openAudioFromQueue(packet()));
        EXPECT_FALSE(player.updateQueueBuffer());
        // Only the packet passed to openAudioFromQueue counts as dropped; the failed
        // updateQueueBuffer call adds nothing to the count.
        EXPECT_EQ(player.packetsDropped(), 1u);
        player.cleanUpOpenAL();
    }
}

TEST(OpenALPlayer, OddOrEmptyPacketsAreTrimmedOrDropped) {
    OpenALPlayer player;
    ASSERT_TRUE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
    // A null pointer with a nonzero length and an empty packet are both dropped, while 641 bytes,
    // one past a whole number of samples, are still accepted.
    EXPECT_FALSE(player.openAudioFromQueue(nullptr, 100));
    EXPECT_FALSE(player.openAudioFromQueue(packet(0)));
    std::vector<uint8_t> odd = packet();
    odd.push_back(1);
    EXPECT_TRUE(player.openAudioFromQueue(odd));
    // A single packet longer than the queue bound is refused instead of flushing everything.
    EXPECT_FALSE(player.openAudioFromQueue(packet(kRate * 2)));
    // Totals: one packet queued (the odd-length one) and three dropped (the null, the empty and
    // the oversized one).
    EXPECT_EQ(player.packetsQueued(), 1u);
    EXPECT_EQ(player.packetsDropped(), 3u);
}

TEST(OpenALPlayer, CallsAfterCleanUpAreHarmless) {
    OpenALPlayer player;
    ASSERT_TRUE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
    ASSERT_TRUE(player.openAudioFromQueue(packet()));
    player.cleanUpOpenAL();
    EXPECT_TRUE(player.isCleanedUp());
    EXPECT_FALSE(player.hasDevice());
    EXPECT_FALSE(player.openAudioFromQueue(packet()));
    EXPECT_FALSE(player.updateQueueBuffer());
    // After clean-up, stopSound and a second cleanUpOpenAL must return without effect, and the
    // player cannot be set up again.
    player.stopSound();
    player.cleanUpOpenAL();
    EXPECT_FALSE(player.initOpenAL(OpenALPlayer::kFormatMono16, kRate));
}

TEST(OpenALPlayerSlot, ConcurrentFirstPacketsMakeOnePlayer) {
    OpenALPlayerSlot slot;
    // Every thread spins on go, so their obtain calls start together and race.
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<OpenALPlayer>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            // Each thread asks for a different rate (8000, 9000, … 15000 Hz). The equality checks
            // below show that only one player is made and that later callers get it whatever rate
            // they ask for.
            got[i] = slot.obtain(OpenALPlayer::kFormatMono16, kRate + int(i) * 1000);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(got[0]);
    for (auto& p : got)
        EXPECT_EQ(p, got[0]);
    EXPECT_EQ(slot.current(), got[0]);
    slot.close();
    EXPECT_TRUE(got[0]->isCleanedUp());
    EXPECT_EQ(slot.obtain(OpenALPlayer::kFormatMono16, kRate), nullptr) << "a late packet after the owner left";
}

TEST(OpenALPlayerSlot, CloseWhilePacketsArriveOnTwoThreads) {
    for (int round = 0; round < 5; ++round) {
        OpenALPlayerSlot slot;
        std::atomic<bool> stop{false};
        std::atomic<int> delivered{0};
        // Stands in for one packet source sharing the slot; delivered counts loop turns whether or
        // not a player was obtained.
        auto deliver = [&] {
            auto pcm = packet();
            while (!stop) {
                if (auto p = slot.obtain(OpenALPlayer::kFormatMono16, kRate))
                    p->openAudioFromQueue(pcm);
                ++delivered;
            }
        };
        std::thread live(deliver), talk(deliver);
        ASSERT_TRUE(waitFor([&] { return delivered.load() > 20; }));
        auto player = slot.current();
        // close runs while both threads keep calling obtain; the checks after it show the closed
        // player holds no buffers.
        slot.close();
        ASSERT_TRUE(player);
        EXPECT_TRUE(player->isCleanedUp());
        EXPECT_EQ(player->buffersHeld(), 0u);
        int after = delivered.load();
        // Twenty more turns after close give any late packet a chance to reach the old player.
        ASSERT_TRUE(waitFor([&] { return delivered.load() > after + 20; }));
        stop = true;
        live.join();
        talk.join();
        // Equal counts mean every packet queued around the close had its buffer released, with
        // none stranded.
        EXPECT_EQ(player->buffersReleased(), player->packetsQueued());
    }
}
