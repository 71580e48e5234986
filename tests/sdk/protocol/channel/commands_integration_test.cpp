// Heartbeat, user limit, commands without a wait, alarms, talk request and the record search,
// against the simulated recorder.
#include "ChannelRig.h"

#include "sdk/base/ByteOrder.h"
#include "sdk/model/PtzCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class CommandsTest : public ::testing::Test {
protected:
    void login(devsim::Settings s = {}, std::chrono::milliseconds timeout = 3000ms) {
        ASSERT_TRUE(rig.start(std::move(s), timeout));
        ASSERT_EQ(rig.openAndLogin(), 1);
    }
    ChannelRig rig;
};

TEST_F(CommandsTest, HeartbeatAndUserLimit) {
    login();
    EXPECT_EQ(rig.ch->heartbeatToDevice(), 1);
    EXPECT_EQ(rig.ch->heartbeatToDevice(), 1);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kHeartbeat), 2u);
    EXPECT_EQ(rig.ch->checkUserLimitFromDevice(), 1);
    std::lock_guard<std::mutex> l(rig.reports.mu);
    EXPECT_EQ(rig.reports.userLimit, std::vector<uint8_t>(16, 0xff));
}

TEST_F(CommandsTest, UnansweredHeartbeatTimesOutAndTheConnectionStaysUsable) {
    login({}, 300ms);
    devsim::Faults f;
    f.silent.insert(devsim::cmd::kHeartbeat);
    rig.dev->set_faults(f);
    const auto t0 = Clock::now();
    EXPECT_EQ(rig.ch->heartbeatToDevice(), -3);
    EXPECT_GE(Clock::now() - t0, 300ms);
    rig.dev->set_faults({});
    EXPECT_EQ(rig.ch->heartbeatToDevice(), 1);
}

TEST_F(CommandsTest, PtzBytesAsReceived) {
    login();
    struct Case {
        bool advanced;
        int channel, ctrType, prm;
        uint8_t b9, b10, b11, b12, b16; // 0xff: nothing sent
    };
    const Case cases[] = {
        {false, 1, 3, 0, 0, 3, 5, 5, 0},   {false, 4, 20, 0, 3, 20, 5, 5, 0},
        {true, 2, 16, 9, 1, 16, 0, 9, 0},  {true, 2, 17, 4, 1, 17, 0, 4, 0},
        {true, 3, -2, 5, 2, 15, 5, 0, 96}, {true, 3, -1, 6, 2, 15, 6, 0, 76},
        {true, 1, 47, 2, 0, 47, 2, 0, 0},  {true, 1, 48, 8, 0, 48, 8, 0, 0},
        {true, 1, 5, 8, 0xff, 0, 0, 0, 0}, {true, 4, kry::kPtzGoHome, 0, 3, 16, 0, 1, 0},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        rig.dev->clear_commands();
        const int r = c.advanced ? rig.ch->sendAdvancedPTZControlToDevce_videoNum(c.channel, c.ctrType, c.prm)
                                 : rig.ch->sendPTZControlToDevce_videoNum(c.channel, c.ctrType);
        EXPECT_EQ(r, 1);
        // A heartbeat afterwards proves that everything sent before it has been handled.
        ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
        const auto got = rig.dev->commands(devsim::cmd::kPtz);
        if (c.b9 == 0xff) {
            EXPECT_TRUE(got.empty()) << c.ctrType;
            continue;
        }
        ++expected;
        ASSERT_EQ(got.size(), 1u) << c.ctrType;
        const auto& h = got[0].header;
        EXPECT_EQ(h[9], c.b9) << c.ctrType;
        EXPECT_EQ(h[10], c.b10) << c.ctrType;
        EXPECT_EQ(h[11], c.b11) << c.ctrType;
        EXPECT_EQ(h[12], c.b12) << c.ctrType;
        EXPECT_EQ(h[16], c.b16) << c.ctrType;
        for (int i : {13, 14, 15})
            EXPECT_EQ(h[size_t(i)], 0) << c.ctrType;
    }
    EXPECT_EQ(expected, 9u);
}

TEST_F(CommandsTest, KeysAlarmsLiveAndPlaybackRequests) {
    login();
    EXPECT_EQ(rig.ch->sendRemoteKeyboard_button(42), 1);
    EXPECT_EQ(rig.ch->openAlarmToDevice_videoNum(0, 3), 1);
    EXPECT_EQ(rig.ch->openAlarmToDevice_videoNum(0, 5), 1);
    EXPECT_EQ(rig.ch->closeAlarmToDevice_videoNum(0, 5), 1);
    EXPECT_EQ(rig.ch->updateDeviceDate_year(24, 2, 29, 13, 14, 15), 1);
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    const auto keys = rig.dev->commands(devsim::cmd::kRemoteKey);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].header[8], 42);
    EXPECT_EQ(rig.dev->alarm_subscriptions(), std::set<int>{3});
    ASSERT_TRUE(rig.dev->clock_set());
    EXPECT_EQ(*rig.dev->clock_set(), (devsim::CivilTime{2024, 2, 29, 13, 14, 15}));

    // Alarms reach the delegate with their type and payload.
    EXPECT_EQ(rig.dev->push_alarm(3, 0x5), 1);
    // 0x69 with byte 8 other than 1 is ignored.
    devsim::Header h = devsim::make_header(devsim::cmd::kAlarm);
    h[8] = 2;
    h[12] = 4;
    rig.dev->push_raw(devsim::Role::Control, packetBytes(h, std::vector<uint8_t>(16, 0)));
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        ASSERT_EQ(rig.reports.alarms.size(), 1u);
        EXPECT_EQ(rig.reports.alarms[0].first, 3);
        ASSERT_EQ(rig.reports.alarms[0].second.size(), 16u);
        EXPECT_EQ(kry::get_le32(rig.reports.alarms[0].second.data()), 5u);
    }

    // Live video: the 48-byte form on a 4-channel device.
    EXPECT_EQ(rig.ch->requestVideoFromDevice_videoNum(2, 1), 1);
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    EXPECT_EQ(rig.dev->live_streams(), (std::map<int, int>{{2, 1}}));
    EXPECT_EQ(rig.ch->stopAllVideoFromDevice(), 1);
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    EXPECT_TRUE(rig.dev->live_streams().empty());
    for (const auto& c : rig.dev->commands(devsim::cmd::kLiveStream))
        EXPECT_EQ(c.payload.size(), 16u);
}

TEST_F(CommandsTest, WideDeviceUsesThe64ByteLiveForm) {
    devsim::Settings s;
    s.channels = 32;
    login(s);
    EXPECT_EQ(rig.ch->requestVideoFromDevice_videoNum(20, 0), 1);
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    const auto live = rig.dev->commands(devsim::cmd::kLiveStream);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].payload.size(), 32u);
    EXPECT_EQ(rig.dev->live_streams(), (std::map<int, int>{{20, 0}}));
}

// A single-connection device sends its media on the control connection: the dispatcher passes
// over those packets, and answers in between them still arrive, large record sets included.
TEST_F(CommandsTest, AnswersArriveBetweenMediaOnASingleConnectionDevice) {
    devsim::Settings s;
    s.single_connection = true;
    s.channels = 32;
    s.max_piece = 60000;
    ASSERT_TRUE(rig.start(s));
    ASSERT_EQ(rig.openAndLogin(), 2);
    EXPECT_EQ(rig.ch->requestVideoFromDevice_videoNum(1, 0), 1);
    EXPECT_EQ(rig.ch->requestVideoFromDevice_videoNum(2, 0), 1);
    const uint64_t before = rig.router.routedBytes.load();
    // The pictures flow here (a generous bound for a loaded machine).
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (rig.router.routedBytes.load() - before <= 10000u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(rig.router.routedBytes.load() - before, 10000u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.ch->heartbeatToDevice(), 1);
        EXPECT_EQ(rig.ch->searchMotionEventConfigFromDevice(), 1);
    }
    EXPECT_EQ(rig.dev->live_streams().size(), 2u);
    EXPECT_EQ(rig.ch->stopAllVideoFromDevice(), 1);
}

// A packet that declares more than the buffers hold is dropped with what came with it; the
// connection goes on with the answers that follow.
TEST_F(CommandsTest, OversizePacketIsDroppedAndTheConnectionGoesOn) {
    login();
    for (uint32_t declared : {0xfffffff0u, 2000000u, 600000u}) {
        ASSERT_EQ(rig.dev->send_oversize(devsim::Role::Control, declared, 100), 1);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(rig.ch->heartbeatToDevice(), 1) << declared;
    }
}

TEST_F(CommandsTest, TalkRequestAcceptedOrRefused) {
    login();
    EXPECT_EQ(rig.ch->requestVoiceTalk(), 1);
    EXPECT_TRUE(rig.dev->talk_open());
    EXPECT_EQ(rig.ch->stopVoiceTalk(), 1);
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    EXPECT_FALSE(rig.dev->talk_open());

    ChannelRig refusing;
    devsim::Settings s;
    s.refuse_talk = true;
    ASSERT_TRUE(refusing.start(s));
    ASSERT_EQ(refusing.openAndLogin(), 1);
    EXPECT_EQ(refusing.ch->requestVoiceTalk(), 11);
}

// ---- Record search ----

time_t localMoment(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST_F(CommandsTest, RecordSearchPagesUntilTheRecorderHasNoMore) {
    devsim::Settings s;
    // 60 files of 5 minutes with 1 minute between them from 01:00 on channels 1 and 2.
    s.recordings = devsim::make_recordings({2024, 1, 15, 1, 0, 0}, 2, 60, 300, 60);
    login(s);
    const time_t from = localMoment(2024, 1, 15, 0, 30, 0);
    const time_t to = localMoment(2024, 1, 15, 23, 0, 0);
    ASSERT_EQ(rig.ch->searchVideoFile_videoNum(2, from, to), 1);
    const auto searches = rig.dev->commands(devsim::cmd::kRecordSearch);
    // Pages of 16, 16, 16 and 12: every file.
    ASSERT_EQ(searches.size(), 4u);
    std::lock_guard<std::mutex> l(rig.reports.mu);
    ASSERT_EQ(rig.reports.fileResults.size(), 1u);
    const auto& files = rig.reports.fileResults[0];
    ASSERT_EQ(files.size(), 60u);
    // Each next page starts where the last listed file ends.
    EXPECT_EQ(searches[0].header[13], 0);
    EXPECT_EQ(searches[0].header[14], 30);
    EXPECT_EQ(searches[0].header[8], 2);
    for (size_t page = 1; page < searches.size(); ++page) {
        const auto& h = searches[page].header;
        const DateTime end = files[16 * page - 1].endTime();
        EXPECT_EQ(kry::get_le16(h.data() + 9), end.fullYear()) << page;
        EXPECT_EQ(h[12], end.day()) << page;
        EXPECT_EQ(h[13], end.hour()) << page;
        EXPECT_EQ(h[14], end.minute()) << page;
    }
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_LT(files[i - 1].startTime().value, files[i].startTime().value);
}

// A day of the demo recorder: a ten-minute file every half hour on two days, and one from 23:55
// to 00:05 between them. Each day lists every file of its own, and the one across midnight on both
// days, cut at midnight; the first page of the second day starts with that file, which counts as
// sent although it begins the day before.
TEST_F(CommandsTest, ADaysSearchListsEveryFileAndTheOneAcrossMidnightOnBothDays) {
    devsim::Settings s;
    s.channels = 2;
    s.recordings = devsim::day_recordings({2024, 5, 6, 0, 0, 0}, 2);
    const auto second = devsim::day_recordings({2024, 5, 7, 0, 0, 0}, 2);
    s.recordings.insert(s.recordings.end(), second.begin(), second.end());
    devsim::add_recording(s.recordings, {2024, 5, 6, 23, 55, 0}, 600, 2);
    login(s);
    auto day = [&](int d) {
        rig.reports.mu.lock();
        rig.reports.fileResults.clear();
        rig.reports.mu.unlock();
        const size_t before = rig.dev->count(devsim::cmd::kRecordSearch);
        EXPECT_EQ(rig.ch->searchVideoFile_videoNum(2, localMoment(2024, 5, d, 0, 0, 0), localMoment(2024, 5, d, 23, 59, 59)),
                  1);
        std::lock_guard<std::mutex> l(rig.reports.mu);
        EXPECT_EQ(rig.reports.fileResults.size(), 1u);
        return std::make_pair(rig.reports.fileResults.empty() ? std::vector<DirInfo>{} : rig.reports.fileResults[0],
                              rig.dev->count(devsim::cmd::kRecordSearch) - before);
    };
    const auto [first, firstPages] = day(6);
    ASSERT_EQ(first.size(), 49u);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(first[size_t(i)].startTime(), DateTime::make(2024, 5, 6, i / 2, i % 2 * 30, 0)) << i;
        EXPECT_EQ(first[size_t(i)].endTime(), DateTime::make(2024, 5, 6, i / 2, i % 2 * 30 + 10, 0)) << i;
    }
    EXPECT_EQ(first[48].startTime(), DateTime::make(2024, 5, 6, 23, 55, 0));
    EXPECT_EQ(first[48].endTime(), DateTime::make(2024, 5, 6, 23, 59, 59));
    EXPECT_EQ(first[48].fileLength(), uint64_t(first[0].fileLength()) * 299 / 600);
    EXPECT_EQ(firstPages, 4u);

    const auto [next, nextPages] = day(7);
    ASSERT_EQ(next.size(), 48u);
    EXPECT_EQ(next[0].startTime(), DateTime::make(2024, 5, 7, 0, 0, 0));
    EXPECT_EQ(next[0].endTime(), DateTime::make(2024, 5, 7, 0, 5, 0));
    EXPECT_EQ(next[0].fileLength(), next[1].fileLength() / 2);
    EXPECT_EQ(kry::get_le32(next[0].data() + 16), kry::get_le32(first[48].data() + 16)) << "the same file";
    for (int i = 1; i < 48; ++i)
        EXPECT_EQ(next[size_t(i)].startTime(), DateTime::make(2024, 5, 7, i / 2, i % 2 * 30, 0)) << i;
    EXPECT_EQ(nextPages, 4u); // the fourth, from 23:40, lists nothing more
}

// A recorder whose list goes on and on is asked for at most the search's page bound, whose
// default lies beyond any real day (a file every five seconds around the clock is 17,280 files).
TEST_F(CommandsTest, ADaysSearchStopsAtItsPageBound) {
    EXPECT_EQ(MainChannelSettings{}.maxSearchPages * AVMainChannel::kSearchPageEntries, 16384);
    devsim::Settings s;
    s.channels = 1;
    s.recordings = devsim::make_recordings({2024, 5, 6, 0, 0, 0}, 1, 17280, 1, 4);
    rig.maxSearchPages = 20;
    login(s);
    ASSERT_EQ(rig.ch->searchVideoFile_videoNum(1, localMoment(2024, 5, 6, 0, 0, 0), localMoment(2024, 5, 6, 23, 59, 59)),
              1);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kRecordSearch), 20u);
    std::lock_guard<std::mutex> l(rig.reports.mu);
    ASSERT_EQ(rig.reports.fileResults.size(), 1u);
    EXPECT_EQ(rig.reports.fileResults[0].size(), 20u * AVMainChannel::kSearchPageEntries);
}

TEST_F(CommandsTest, RecordSearchStopsAfterAShortPageAndFiltersByTheEnd) {
    devsim::Settings s;
    s.recordings = devsim::make_recordings({2024, 3, 1, 8, 0, 0}, 1, 20, 600, 0); // 08:00 .. 11:20
    login(s);
    // The end at 10:00 keeps files that start before 10:00 only.
    const time_t from = localMoment(2024, 3, 1, 0, 0, 0);
    const time_t to = localMoment(2024, 3, 1, 10, 0, 0);
    ASSERT_EQ(rig.ch->searchVideoFile_videoNum(1, from, to), 1);
    std::lock_guard<std::mutex> l(rig.reports.mu);
    ASSERT_EQ(rig.reports.fileResults.size(), 1u);
    EXPECT_EQ(rig.reports.fileResults[0].size(), 12u);
    // 16 listed, 12 kept: the next page would begin after the search's end, so none is asked for.
    EXPECT_EQ(rig.dev->count(devsim::cmd::kRecordSearch), 1u);
}

TEST_F(CommandsTest, RecordSearchEndsAfterASecondShortAnswer) {
    devsim::Settings s;
    s.recordings = devsim::make_recordings({2024, 3, 1, 8, 0, 0}, 1, 20, 300, 0);
    login(s);
    ASSERT_EQ(rig.ch->searchVideoFile_videoNum(1, localMoment(2024, 3, 1, 0, 0, 0),
                                               localMoment(2024, 3, 1, 23, 0, 0)),
              1);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kRecordSearch), 2u);
    std::lock_guard<std::mutex> l(rig.reports.mu);
    ASSERT_EQ(rig.reports.fileResults.size(), 1u);
    EXPECT_EQ(rig.reports.fileResults[0].size(), 20u);
}

TEST_F(CommandsTest, EmptyRecordListAndDownloadSearch) {
    devsim::Settings s;
    s.recordings = devsim::make_recordings({2024, 3, 1, 8, 0, 0}, 1, 30, 600, 0);
    login(s);
    const time_t from = localMoment(2024, 3, 1, 9, 0, 0);
    const time_t to = localMoment(2024, 3, 1, 12, 0, 0);
    ASSERT_EQ(rig.ch->searchVideoFile_videoNum(3, from, to), 1); // nothing on channel 3
    ASSERT_EQ(rig.ch->searchDownloadVideoFile_videoNum(1, from, to), 1);
    const auto searches = rig.dev->commands(devsim::cmd::kRecordSearch);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[1].payload.size(), 7u);
    EXPECT_EQ(searches[1].payload[4], 12); // end hour
    std::lock_guard<std::mutex> l(rig.reports.mu);
    ASSERT_EQ(rig.reports.fileResults.size(), 2u);
    EXPECT_TRUE(rig.reports.fileResults[0].empty());
    // One answer of the device's page size (16), no paging.
    EXPECT_EQ(rig.reports.fileResults[1].size(), 16u);
}

// A record list that comes after its search timed out is dropped, and the next search's result
// holds only its own answer.
TEST_F(CommandsTest, LateRecordListAfterTimeOutIsDropped) {
    devsim::Settings s;
    s.recordings = devsim::make_recordings({2024, 3, 1, 8, 0, 0}, 1, 5, 600, 0);
    login(s, 200ms);
    devsim::Faults f;
    f.late_ms[devsim::cmd::kRecordSearch] = 500;
    rig.dev->set_faults(f);
    const time_t from = localMoment(2024, 3, 1, 0, 0, 0);
    const time_t to = localMoment(2024, 3, 1, 23, 0, 0);
    EXPECT_EQ(rig.ch->searchVideoFile_videoNum(1, from, to), -3);
    std::this_thread::sleep_for(700ms); // the late answer arrives with nobody searching
    rig.dev->set_faults({});
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        EXPECT_TRUE(rig.reports.fileResults.empty());
    }
    ASSERT_EQ(rig.ch->searchVideoFile_videoNum(1, from, to), 1);
    std::lock_guard<std::mutex> l(rig.reports.mu);
    ASSERT_EQ(rig.reports.fileResults.size(), 1u);
    EXPECT_EQ(rig.reports.fileResults[0].size(), 5u);
}

// Requests of several threads never interleave on the wire.
TEST_F(CommandsTest, ConcurrentSendersDoNotInterleave) {
    devsim::Settings s;
    s.channels = 32;
    login(s);
    ASSERT_EQ(rig.ch->searchMotionEventConfigFromDevice(), 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int r;
                if (t == 0) {
                    EventPushEnable e;
                    e.enable[i] = 1;
                    r = rig.ch->updateMotionEventConfigFromDevice_config(e);
                } else if (t == 1) {
                    r = rig.ch->heartbeatToDevice();
                } else {
                    r = rig.ch->sendAdvancedPTZControlToDevce_videoNum(1, 16, i);
                }
                if (r != 1) ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    EXPECT_EQ(rig.dev->protocol_errors(), 0u);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kConfigWrite), 10u);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kPtz), 20u);
}

} // namespace
