// The tile model's transition table, with no view and no network: each case drives a tile to a
// starting phase, applies one event and checks the phase, what it waits for and the effects it
// asks of the player. Then the back-off, link-watch and silence rules over several ticks, the
// stale results, and the data rate.
#include "liveview/TileSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using live::LinkReading;
using live::TileEffects;
using live::TilePhase;
using live::TileSession;
using live::TileWait;

// Device id every helper reports at bring-up; the loss test checks that the effects carry it back.
constexpr int kDev = 7;

// Every cart made here shares one DeviceInfo held in a function-local static, so all tiles built
// by these helpers name the same device record; the tile tells devices apart by that record, as
// CartIdentityNamesTheDevice shows.
DevCart cartOf(int chn) {
    static auto device = std::make_shared<DeviceInfo>();
    DevCart c;
    c.setDevInfo(device);
    c.setChnNum(chn);
    return c;
}

// Starting points, each reached through the events a player applies.
TileSession idle() {
    // Channel 2 on stream 0 (the second argument becomes state().stream), with no device id or
    // bring-up result yet.
    TileSession t;
    t.assign(cartOf(2), 0);
    return t;
}
TileSession bringingUp() {
    TileSession t = idle();
    t.bringingUp();
    return t;
}
// Code 16 at Login means the device came up: per the table, this asks for a connect while the tile
// stays in BringingUp. beginConnect then moves it to Requesting, waiting for the channel.
TileSession requesting() {
    TileSession t = bringingUp();
    t.deviceResult(kDev, 16, StatusStep::Login);
    t.beginConnect();
    return t;
}
TileSession playing() {
    TileSession t = requesting();
    // Answering with the current ticket keeps the answer from counting as stale; code 1 at Request
    // is the success the table calls playing.
    t.connected(t.state().ticket, StatusStep::Request, 1);
    return t;
}
TileSession stopped() {
    TileSession t = playing();
    t.stop();
    return t;
}
TileSession failed() {
    TileSession t = bringingUp();
    // -21 at Login fails the bring-up, and the tile keeps that step and code, as the failure test
    // checks.
    t.deviceResult(kDev, -21, StatusStep::Login);
    return t;
}
// Each reading is for the current stream's epoch and reports the link gone while the device stays,
// so this ends in a channel loss (VideoConnect, -2) rather than a device loss.
TileSession lost() {
    TileSession t = playing();
    for (int i = 0; i < TileSession::kLostTicks; ++i)
        t.tick(LinkReading{t.state().epoch, true, false});
    return t;
}
// A retry from Failed waits for its route; the tests then answer routeRetry with the current
// ticket to send it to the device or the channel.
TileSession retrying() {
    TileSession t = failed();
    t.retry();
    return t;
}
// No cart: bring-up and retry leave it Idle, and it names no device.
TileSession empty() { return TileSession{}; }

// Mirrors the flags of TileEffects so expected effects can be written with designated
// initializers; the field order must match of() and text().
struct Effects {
    bool stopRecording = false, stopStream = false, clearPicture = false, connect = false, request = false,
         retry = false, release = false;
};

// Positional aggregate initialization: a different order here than in Effects would silently swap
// flags.
Effects of(const TileEffects& e) {
    return {e.stopRecording, e.stopStream, e.clearPicture, e.connect, e.request, e.retry, e.release};
}

// Joins the names of the set flags with "+" in a fixed order, or gives "none", so a failed
// comparison prints both sides readably. For example, stopStream and clearPicture give
// "stopStream+clearPicture".
std::string text(const Effects& e) {
    std::string s;
    auto add = [&](bool on, const char* name) {
        if (on) s += std::string(s.empty() ? "" : "+") + name;
    };
    add(e.stopRecording, "stopRecording");
    add(e.stopStream, "stopStream");
    add(e.clearPicture, "clearPicture");
    add(e.connect, "connect");
    add(e.request, "request");
    add(e.retry, "retry");
    add(e.release, "release");
    return s.empty() ? "none" : s;
}

// from builds a fresh starting tile for each case, and event applies one event and returns the
// effects it asked for. The rest is the expected phase, wait and effects.
struct Case {
    const char* name;
    std::function<TileSession()> from;
    std::function<TileEffects(TileSession&)> event;
    TilePhase phase;
    TileWait wait;
    Effects effects;
};

TEST(TileSession, TransitionTable) {
    // The success answer for the tile's current ticket, shared by the cases that only need the
    // stream to play.
    const auto ok = [](TileSession& t) { return t.connected(t.state().ticket, StatusStep::Request, 1); };
    const std::vector<Case> cases = {
        // Bring-up
        {"idle: bring-up begins", idle, [](TileSession& t) { t.bringingUp(); return TileEffects{}; },
         TilePhase::BringingUp, TileWait::Device, {}},
        {"empty: no bring-up", empty, [](TileSession& t) { t.bringingUp(); return TileEffects{}; },
         TilePhase::Idle, TileWait::None, {}},
        {"bringing up: device up", bringingUp, [](TileSession& t) { return t.deviceResult(kDev, 16, StatusStep::Login); },
         TilePhase::BringingUp, TileWait::Device, {.connect = true}},
        {"bringing up: login refused", bringingUp,
         [](TileSession& t) { return t.deviceResult(kDev, -21, StatusStep::Login); }, TilePhase::Failed,
         TileWait::None, {}},
        {"bringing up: auxiliary link failed", bringingUp,
         [](TileSession& t) { return t.deviceResult(kDev, -11, StatusStep::SubConnect); }, TilePhase::Failed,
         TileWait::None, {}},
        {"playing: a device result it did not wait for", playing,
         [](TileSession& t) { return t.deviceResult(kDev, -3, StatusStep::Login); }, TilePhase::Playing,
         TileWait::None, {}},
        // The channel
        {"bringing up: connect", bringingUp, [](TileSession& t) { return t.beginConnect(); }, TilePhase::Requesting,
         TileWait::Channel, {.connect = true}},
        {"requesting: the stream plays", requesting, ok, TilePhase::Playing, TileWait::None, {}},
        {"requesting: link failed", requesting,
         [](TileSession& t) { return t.connected(t.state().ticket, StatusStep::VideoConnect, -11); },
         TilePhase::Failed, TileWait::None, {}},
        {"requesting: request failed", requesting,
         [](TileSession& t) { return t.connected(t.state().ticket, StatusStep::Request, -12); }, TilePhase::Failed,
         TileWait::None, {}},
        {"requesting: a stale stream goes back", requesting,
         [](TileSession& t) { return t.connected(t.state().ticket - 1, StatusStep::Request, 1); },
         TilePhase::Requesting, TileWait::Channel, {.release = true}},
        {"playing: a late answer of earlier work", playing,
         [](TileSession& t) { return t.connected(t.state().ticket, StatusStep::Request, 1); }, TilePhase::Playing,
         TileWait::None, {.release = true}},
        // The user
        {"playing: stop", playing, [](TileSession& t) { return t.stop(); }, TilePhase::Stopped, TileWait::None,
         {.stopStream = true, .clearPicture = true}},
        {"requesting: stop does nothing", requesting, [](TileSession& t) { return t.stop(); },
         TilePhase::Requesting, TileWait::Channel, {}},
        {"stopped: play", stopped, [](TileSession& t) { return t.play(); }, TilePhase::Requesting, TileWait::Channel,
         {.request = true}},
        {"playing: play does nothing", playing, [](TileSession& t) { return t.play(); }, TilePhase::Playing,
         TileWait::None, {}},
        {"playing: another channel", playing, [](TileSession& t) { return t.changeChannel(3); },
         TilePhase::Requesting, TileWait::Channel, {.stopStream = true, .clearPicture = true, .connect = true}},
        {"requesting: no channel change while busy", requesting, [](TileSession& t) { return t.changeChannel(3); },
         TilePhase::Requesting, TileWait::Channel, {}},
        {"failed: retry waits for its route", failed, [](TileSession& t) { return t.retry(); }, TilePhase::Retrying,
         TileWait::Route, {}},
        {"playing: retry", playing, [](TileSession& t) { return t.retry(); }, TilePhase::Retrying, TileWait::Route,
         {}},
        {"bringing up: no retry while busy", bringingUp, [](TileSession& t) { return t.retry(); },
         TilePhase::BringingUp, TileWait::Device, {}},
        {"empty: no retry", empty, [](TileSession& t) { return t.retry(); }, TilePhase::Idle, TileWait::None, {}},
        {"retrying: routed to the channel", retrying,
         [](TileSession& t) { t.routeRetry(t.state().ticket, TileWait::Channel); return t.beginConnect(); },
         TilePhase::Retrying, TileWait::Channel, {.connect = true}},
        {"retrying: routed to the device", retrying,
         [](TileSession& t) { t.routeRetry(t.state().ticket, TileWait::Device); t.bringingUp(); return TileEffects{}; },
         TilePhase::Retrying, TileWait::Device, {}},
        {"retrying: a retry that plays", retrying,
         [](TileSession& t) { t.routeRetry(t.state().ticket, TileWait::Channel); t.beginConnect();
                              // Only the last call's effects are compared; a retry that plays ends
                              // in Playing with nothing more to do.
                              return t.connected(t.state().ticket, StatusStep::Request, 1); },
         TilePhase::Playing, TileWait::None, {}},
        {"retrying: a failed retry of a tile that never played", retrying,
         [](TileSession& t) { t.routeRetry(t.state().ticket, TileWait::Device); t.bringingUp();
                              // A tile that never played falls back to Failed when its retry
                              // fails; the next case, from a lost tile, stays Lost instead.
                              return t.deviceResult(kDev, -3, StatusStep::Login); },
         TilePhase::Failed, TileWait::None, {}},
        {"lost: a failed retry goes on trying", lost,
         [](TileSession& t) { t.retry(); t.routeRetry(t.state().ticket, TileWait::Device); t.bringingUp();
                              // retry() on a lost tile keeps trying, so this failed bring-up
                              // leaves it Lost for the back-off to retry again.
                              return t.deviceResult(kDev, -3, StatusStep::Login); },
         TilePhase::Lost, TileWait::None, {}},
        // Closing
        {"playing: closed", playing, [](TileSession& t) { return t.clear(); }, TilePhase::Idle, TileWait::None,
         {.stopStream = true, .clearPicture = true}},
        {"recording: closed", [] { auto t = playing(); t.setRecording(true); return t; },
         [](TileSession& t) { return t.clear(); }, TilePhase::Idle, TileWait::None,
         {.stopRecording = true, .stopStream = true, .clearPicture = true}},
        {"failed: closed", failed, [](TileSession& t) { return t.clear(); }, TilePhase::Idle, TileWait::None,
         {.clearPicture = true}},
        // The watches
        {"playing: one lost reading is not yet a loss", playing,
         [](TileSession& t) { return t.tick(LinkReading{t.state().epoch, true, false}); }, TilePhase::Playing,
         TileWait::None, {}},
        {"playing: the link lost twice", playing,
         [](TileSession& t) { t.tick(LinkReading{t.state().epoch, true, false});
                              // The second reading completes the loss; the effects checked are
                              // only those of this second tick.
                              return t.tick(LinkReading{t.state().epoch, true, false}); },
         TilePhase::Lost, TileWait::None, {.stopStream = true, .clearPicture = true}},
        {"recording: the link lost finishes the file", [] { auto t = playing(); t.setRecording(true); return t; },
         [](TileSession& t) { t.tick(LinkReading{t.state().epoch, true, true});
                              // With the third field set, the device is counted as gone. Because
                              // the tile records, the loss also asks to stop the recording.
                              return t.tick(LinkReading{t.state().epoch, true, true}); },
         TilePhase::Lost, TileWait::None, {.stopRecording = true, .stopStream = true, .clearPicture = true}},
        {"playing: a reading of an earlier stream", playing,
         [](TileSession& t) { t.tick(LinkReading{t.state().epoch - 1, true, false});
                              // Readings for the previous epoch are ignored outright; even two of
                              // them do not count toward a loss.
                              return t.tick(LinkReading{t.state().epoch - 1, true, false}); },
         TilePhase::Playing, TileWait::None, {}},
        {"failed: ticks do nothing", failed, [](TileSession& t) { t.tick({}); t.tick({}); return t.tick({}); },
         TilePhase::Failed, TileWait::None, {}},
        {"lost: the first back-off runs out", lost, [](TileSession& t) { t.tick({}); return t.tick({}); },
         TilePhase::Lost, TileWait::None, {.retry = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileSession t = c.from();
        const TileEffects e = c.event(t);
        // Phases are compared by name and waits as ints, so a mismatch prints readable values.
        EXPECT_EQ(live::phaseName(t.state().phase), std::string(live::phaseName(c.phase)));
        EXPECT_EQ(int(t.state().wait), int(c.wait));
        EXPECT_EQ(text(of(e)), text(c.effects));
    }
}

TEST(TileSession, FailuresKeepTheirStepAndCodeAndALossSaysWhatWent) {
    TileSession t = failed();
    EXPECT_EQ(t.state().step, StatusStep::Login);
    EXPECT_EQ(t.state().code, -21);
    // A failure at Login is also the device's result, so deviceCode matches code.
    EXPECT_EQ(t.state().deviceCode, -21);
    EXPECT_TRUE(t.state().showsFailure());
    EXPECT_FALSE(t.state().busy());
    // A failed tile reports -1 as its play status, is not busy, and shows its failure.
    EXPECT_EQ(t.state().playStatus(), -1);

    // The device went: its failure, the bring-up to be done again; the channel went: its link.
    TileSession device = playing();
    // The third field set means the device went: the loss is recorded at Login with -3, so the
    // bring-up is done again.
    device.tick(LinkReading{device.state().epoch, true, true});
    const TileEffects e = device.tick(LinkReading{device.state().epoch, true, true});
    EXPECT_EQ(device.state().step, StatusStep::Login);
    EXPECT_EQ(device.state().code, -3);
    EXPECT_EQ(device.state().deviceCode, -3);
    // The effects name the device and channel to stop; channel 2 comes from the cart made by
    // idle().
    EXPECT_EQ(e.devID, kDev);
    EXPECT_EQ(e.channel, 2);
    TileSession channel = lost();
    EXPECT_EQ(channel.state().step, StatusStep::VideoConnect);
    EXPECT_EQ(channel.state().code, -2);
    // deviceCode keeps the 16 from the bring-up in requesting(), since only the channel was lost.
    EXPECT_EQ(channel.state().deviceCode, 16) << "the device is still up";
    // A link reported gone does not mark the link for reopening, unlike the silence loss tested
    // below.
    EXPECT_FALSE(channel.state().reopenLink);
    // The stream ended by itself (a camera's server at the end of its file): the channel's link,
    // said as a restart, tried again as any loss.
    TileSession ended = playing();
    // The fourth field marks a stream that ended by itself. It is recorded as -55 at VideoConnect,
    // which the tile table shows as streamRestarted.
    const LinkReading endedReading{ended.state().epoch, true, false, true};
    ended.tick(endedReading);
    const TileEffects stop = ended.tick(endedReading);
    EXPECT_EQ(ended.state().phase, TilePhase::Lost);
    EXPECT_EQ(ended.state().step, StatusStep::VideoConnect);
    EXPECT_EQ(ended.state().code, -55);
    EXPECT_EQ(ended.state().deviceCode, 16) << "the device is still up";
    EXPECT_EQ(StatusKeyTable::tileKey(ended.state().step, ended.state().code), std::optional<std::string>("streamRestarted"));
    EXPECT_TRUE(stop.stopStream);
}

TEST(TileSession, TheBackOffDoublesUpToItsLimitAndAPlayEndsIt) {
    TileSession t = lost();
    std::vector<int> gaps;
    int since = 0;
    // Counts the ticks between retry effects. 60 ticks is more than the 34 that five gaps of 2, 4,
    // 8, 10 and 10 need.
    for (int tick = 0; tick < 60 && gaps.size() < 5; ++tick) {
        ++since;
        if (!t.tick({}).retry) continue;
        gaps.push_back(since);
        since = 0;
        // Each retry fails again (the recorder is still away).
        t.retry();
        t.routeRetry(t.state().ticket, TileWait::Device);
        t.bringingUp();
        t.deviceResult(kDev, -3, StatusStep::Login);
        // Each failed retry must leave the tile Lost; otherwise the back-off would stop and the
        // gaps would never fill.
        ASSERT_EQ(t.state().phase, TilePhase::Lost);
    }
    // The wait doubles from 2 to 4 to 8, then stays at 10.
    EXPECT_EQ(gaps, (std::vector<int>{2, 4, 8, 10, 10}));

    // A busy retry does not count down; one that plays ends the back-off.
    t.retry();
    // The route must be accepted, or the connect below would not run and the retry would not be
    // busy.
    ASSERT_TRUE(t.routeRetry(t.state().ticket, TileWait::Channel));
    t.beginConnect();
    // Twenty ticks is longer than the longest wait of 10, so a countdown running during the busy
    // retry would have shown a retry here.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(t.tick({}).retry);
    t.connected(t.state().ticket, StatusStep::Request, 1);
    EXPECT_EQ(t.state().phase, TilePhase::Playing);
    // A retry that plays clears keepTrying, which ends the back-off.
    EXPECT_FALSE(t.state().keepTrying);
    // Lost again: the back-off starts from its first wait.
    t.tick(LinkReading{t.state().epoch, true, false});
    t.tick(LinkReading{t.state().epoch, true, false});
    // The doubled wait from the earlier losses is not carried over: a new loss starts at the first
    // wait again.
    EXPECT_EQ(t.state().retryCountdown, TileSession::kRetryTicksFirst);
}

TEST(TileSession, ARetryOfAPlayingTileGoesOnTryingWhenItFails) {
    TileSession t = playing();
    // A retry of a playing tile hands out a new, positive ticket and sets keepTrying, so a failure
    // leaves it Lost rather than Failed.
    ASSERT_GT(t.retry().ticket, 0);
    EXPECT_TRUE(t.state().keepTrying);
    // A route answer for an earlier retry is not taken.
    EXPECT_FALSE(t.routeRetry(t.state().ticket - 1, TileWait::Channel));
    ASSERT_TRUE(t.routeRetry(t.state().ticket, TileWait::Channel));
    t.beginConnect();
    t.connected(t.state().ticket, StatusStep::Request, -12);
    // The failed request is kept as the loss's step and code: Request and -12.
    EXPECT_EQ(t.state().phase, TilePhase::Lost);
    EXPECT_EQ(t.state().step, StatusStep::Request);
    EXPECT_EQ(t.state().code, -12);
}

TEST(TileSession, SilenceOnOpenLinksIsALossWhoseRetryReopensTheLink) {
    TileSession t = playing();
    // No bytes yet: silence does not count.
    for (int i = 0; i < 2 * TileSession::kSilentTicks; ++i)
        EXPECT_FALSE(t.tick(LinkReading{t.state().epoch, false, false}).any());
    t.tookBytes(1000);
    // The first count gives the watch something to compare later counts with.
    t.tick(LinkReading{t.state().epoch, false, false});
    // Bytes that move keep it playing.
    for (int i = 0; i < 2 * TileSession::kSilentTicks; ++i) {
        // The count changes on every tick, so the watch never sees a standstill.
        t.tookBytes(2000 + uint64_t(i));
        EXPECT_FALSE(t.tick(LinkReading{t.state().epoch, false, false}).any());
    }
    // Standing still for the whole watch: lost, and the next connect reopens the link once.
    TileEffects e;
    // kSilentTicks ticks with no new count make a loss; the last tick's effects stop the stream.
    for (int i = 0; i < TileSession::kSilentTicks; ++i)
        e = t.tick(LinkReading{t.state().epoch, false, false});
    EXPECT_EQ(t.state().phase, TilePhase::Lost);
    EXPECT_TRUE(e.stopStream);
    EXPECT_EQ(t.state().step, StatusStep::VideoConnect);
    // takeReopen hands out the reopen once and clears it, so only the next connect reopens the
    // link.
    EXPECT_TRUE(t.takeReopen());
    EXPECT_FALSE(t.takeReopen());
}

TEST(TileSession, StaleWorkAndANewCart) {
    TileSession t = requesting();
    const int ticket = t.state().ticket;
    // A channel change while busy is refused; a close makes the request stale.
    t.clear();
    EXPECT_FALSE(t.state().cart);
    // A stale success still started a stream, so it asks for a release; a stale failure started
    // nothing, so it does not.
    EXPECT_TRUE(t.connected(ticket, StatusStep::Request, 1).release);
    EXPECT_FALSE(t.connected(ticket, StatusStep::Request, -1).release) << "nothing started";
    // A page of the same device keeps the device's id and bring-up result.
    t.assign(cartOf(6), 1, kDev, 16);
    EXPECT_EQ(t.state().phase, TilePhase::Idle);
    EXPECT_EQ(t.state().devID, kDev);
    EXPECT_EQ(t.state().deviceCode, 16);
    EXPECT_EQ(t.state().stream, 1);
    EXPECT_EQ(t.state().chnNum(), 6);
    // assign issues a new ticket, so answers meant for the earlier cart stay stale.
    EXPECT_GT(t.state().ticket, ticket);
}

// The rate of a tile: per-tick deltas of the channel's byte count and their six-tick mean.
TEST(TileSession, RateIsTheMeanOfTheLastSixSeconds) {
    TileSession t = playing();
    // The deltas are 1024, 2048 and 3072. Their mean over the three seconds held so far is 6144 /
    // 3 = 2048; the mean is not taken over six.
    for (uint64_t count : {1024u, 3072u, 6144u}) {
        t.tookBytes(count);
        t.rateTick();
    }
    EXPECT_EQ(t.state().rate, 2048u);
    // A count that goes down (another connection) counts nothing that tick.
    t.tookBytes(100);
    // From 6144 down to 100, the count is treated as a new counter, and the tick counts 0 instead
    // of wrapping.
    EXPECT_EQ(t.rateTick(), 0u);
    EXPECT_EQ(t.state().seconds.back(), 0u);
    // The new counter starts at 100, so adding 6 * 1024 gives a delta of exactly 6144.
    t.tookBytes(100 + 6 * 1024);
    EXPECT_EQ(t.rateTick(), 6u * 1024);
    // Only the last six count.
    for (int i = 0; i < 6; ++i)
        t.rateTick();
    EXPECT_EQ(t.state().seconds.size(), TileSession::kRateSeconds);
    EXPECT_EQ(t.state().rate, 0u);
}

// The rate history of the tile model keeps the last six seconds and their integer mean.
TEST(TileSession, RateHistoryKeepsTheLastSixSecondsAndTheirMean) {
    TileSession t = playing();
    uint64_t count = 0;
    auto second = [&](uint64_t delta) {
        // tookBytes takes a running total, so count accumulates the deltas and each call adds
        // exactly delta.
        t.tookBytes(count += delta);
        t.rateTick();
        return t.state().rate;
    };
    EXPECT_EQ(second(10), 10u);
    // The mean covers only the seconds held: (10 + 20) / 2 = 15.
    EXPECT_EQ(second(20), 15u);
    for (uint64_t v : {30, 40, 50, 60})
        second(v);
    EXPECT_EQ(t.state().rate, 35u); // (10+20+30+40+50+60)/6
    second(70);                     // drops 10
    EXPECT_EQ(t.state().seconds.size(), 6u);
    EXPECT_EQ(t.state().seconds.front(), 20u);
    // With 10 dropped: (20 + 30 + 40 + 50 + 60 + 70) / 6 = 270 / 6 = 45.
    EXPECT_EQ(t.state().rate, 45u);
    second(1); // integer mean
    // The mean truncates: 251 / 6 gives 41.
    EXPECT_EQ(t.state().rate, (30u + 40 + 50 + 60 + 70 + 1) / 6);
    // A closed tile starts over.
    t.clear();
    // clear also empties the rate history and the byte count, so a new cart does not measure
    // deltas against the old count.
    EXPECT_TRUE(t.state().seconds.empty());
    EXPECT_EQ(t.state().rate, 0u);
    EXPECT_EQ(t.state().bytes, 0u);
}

// A tile names its device by the record it holds: a copy with the same contents is another.
TEST(TileSession, CartIdentityNamesTheDevice) {
    auto a = std::make_shared<DeviceInfo>();
    // b holds a copy of a's contents in a separate record.
    auto b = std::make_shared<DeviceInfo>(*a);
    DevCart cart;
    cart.setDevInfo(a);
    cart.setChnNum(1);
    TileSession t;
    t.assign(cart, 0);
    // device() returns the address of the record the cart holds, so only a matches. An empty tile
    // returns nullptr.
    EXPECT_EQ(t.state().device(), a.get());
    EXPECT_NE(t.state().device(), b.get());
    EXPECT_EQ(TileSession{}.state().device(), nullptr);
}

} // namespace
