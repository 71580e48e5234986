// Device configuration over the control connection, against the simulated recorder: attribute
// queries, capture and event record sets, the JSON exchanges and their sequence numbers.
#include "ChannelRig.h"

#include "sdk/base/ByteOrder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Fixture run once for each channel count of the simulated recorder; the parameter is that count.
class ConfigTest : public ::testing::TestWithParam<int> {
protected:
    void login(devsim::Settings s, std::chrono::milliseconds timeout = 3000ms) {
        ASSERT_TRUE(rig.start(std::move(s), timeout));
        ASSERT_EQ(rig.openAndLogin(), 1);
    }
    // Copies and then clears the delegate's call log under the reports mutex, so each check sees
    // only the calls made since the last take.
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> l(rig.reports.mu);
        auto c = rig.reports.calls;
        rig.reports.calls.clear();
        return c;
    }
    ChannelRig rig;
};

TEST_P(ConfigTest, AttributesAndAbilities) {
    const int chn = GetParam();
    devsim::Settings s;
    s.channels = chn;
    s.audio_in_caps = 2;
    // External alarm inputs are given only to recorders of 16 channels or fewer, which is why
    // externAlarm is expected to be true only when chn <= 16.
    s.alarm_in_caps = uint8_t(chn > 16 ? 0 : 4);
    // Only the 20-channel recorder lacks the push ability, so one instantiation covers the false
    // report.
    s.push_ability = chn != 20;
    login(s);

    EXPECT_EQ(rig.ch->searchDeviceVersionFromDevice(), 1);
    EXPECT_EQ(rig.ch->searchDeviceVersionFromDevice(), 1); // from memory
    // Two version calls put a single attribute query on the wire, yet the delegate hears "version"
    // twice: the cached answer is still reported.
    EXPECT_EQ(rig.dev->count(devsim::cmd::kAttributeQuery), 1u);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"version", "version"}));
    EXPECT_EQ(rig.reports.version, s.version_text);

    EXPECT_EQ(rig.ch->searchSystemAttributeFromDevice(), 1);
    EXPECT_EQ(rig.ch->searchSystemAttributeFromDevice(), 1);
    // The count rises from 1 to only 2 over two calls, so the second system attribute call is also
    // answered from memory, and each call still reports all three values in the same order.
    EXPECT_EQ(rig.dev->count(devsim::cmd::kAttributeQuery), 2u);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"audioInCaps", "externAlarm", "buildDate", "audioInCaps",
                                                     "externAlarm", "buildDate"}));
    EXPECT_EQ(rig.reports.audioInCaps, 2);
    EXPECT_EQ(rig.reports.externAlarm, chn <= 16);
    EXPECT_EQ(rig.reports.buildDate, "2015-3-7");

    EXPECT_EQ(rig.ch->searchDeviceAbilityFromDevice(), 1);
    // One ability answer yields two reports, push first and then zero.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"pushAbility", "zeroAbility"}));
    EXPECT_EQ(rig.reports.pushAbility, chn != 20);
    EXPECT_TRUE(rig.reports.zeroAbility);
}

TEST_P(ConfigTest, CaptureConfigReadAndWrite) {
    const int chn = GetParam();
    devsim::Settings s;
    s.channels = chn;
    login(s);
    ASSERT_EQ(rig.ch->searchCaptureConfigFromDevice(), 1);
    DeviceBaseConfig got = rig.reports.base;
    for (int i = 0; i < 32; ++i) {
        // The simulator starts with main audio on for the even channels below chn and sub audio
        // off everywhere.
        EXPECT_EQ(got.mainAudio[i], (i < chn && i % 2 == 0) ? 1 : 0) << i;
        EXPECT_EQ(got.subAudio[i], 0) << i;
    }
    DeviceBaseConfig w;
    // The written pattern turns main audio on for every third channel and sub audio on for index 1
    // only, so the write must change some existing records.
    for (int i = 0; i < 32; ++i) {
        w.mainAudio[i] = int8_t(i % 3 == 0);
        w.subAudio[i] = int8_t(i == 1);
    }
    ASSERT_EQ(rig.ch->updateCaptureConfigFromDevice_audioEnable(w), 1);
    const auto writes = rig.dev->commands(devsim::cmd::kConfigWrite);
    ASSERT_EQ(writes.size(), 1u);
    // The write carries one 180-byte record per real channel, e.g. 20 channels give 3600 bytes;
    // entries past chn are not sent.
    ASSERT_EQ(writes[0].payload.size(), size_t(chn) * 180);
    EXPECT_EQ(writes[0].header[16], 127);
    // Channel 1: byte 12 was 0x03 and stays 0x03; channel 3 (0x03, switched off) becomes 0x01.
    EXPECT_EQ(writes[0].payload[12], 0x03);
    EXPECT_EQ(writes[0].payload[2 * 180 + 12], 0x01);
    // In the second record (offset 180), byte 36 becomes 0x02, the channel whose sub audio was
    // switched on.
    EXPECT_EQ(writes[0].payload[180 + 36], 0x02);

    ASSERT_EQ(rig.ch->searchCaptureConfigFromDevice(), 1);
    got = rig.reports.base;
    for (int i = 0; i < 32; ++i) {
        // Read back, channels below chn hold what was written, while those past chn stay 0 because
        // the device has no record for them.
        EXPECT_EQ(got.mainAudio[i], i < chn ? w.mainAudio[i] : 0) << i;
        EXPECT_EQ(got.subAudio[i], i < chn ? w.subAudio[i] : 0) << i;
    }
    EXPECT_EQ(rig.dev->protocol_errors(), 0u);
}

TEST_P(ConfigTest, EventConfigsReadAndWrite) {
    const int chn = GetParam();
    devsim::Settings s;
    s.channels = chn;
    login(s);
    // Each row pairs a query and a write with the Reports field it fills, the delegate call name,
    // the sub-kind expected at header byte 24 of the write, and the per-channel record size for up
    // to 16 channels (narrow) and more (wide).
    struct Kind {
        int sub;
        int (AVMainChannel::*query)();
        int (AVMainChannel::*write)(const EventPushEnable&);
        EventPushEnable Reports::*field;
        const char* call;
        size_t narrow, wide;
    };
    const Kind kinds[] = {
        {4, &AVMainChannel::searchMotionEventConfigFromDevice,
         &AVMainChannel::updateMotionEventConfigFromDevice_config, &Reports::motion, "motion", 384, 512},
        {6, &AVMainChannel::searchLostEventConfigFromDevice,
         &AVMainChannel::updateLostEventConfigFromDevice_config, &Reports::lost, "lost", 252, 380},
        {5, &AVMainChannel::searchOcclusionEventConfigFromDevice,
         &AVMainChannel::updateOcclusionEventConfigFromDevice_config, &Reports::occlusion, "occlusion", 256,
         384},
        {1, &AVMainChannel::searchLocalEventConfigFromDevice,
         &AVMainChannel::updateLocalEventConfigFromDevice_config, &Reports::local, "local", 256, 384},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.call);
        // Clearing first means the write list below holds only this kind's write.
        rig.dev->clear_commands();
        ASSERT_EQ((rig.ch.get()->*k.query)(), 1);
        EXPECT_EQ(takeCalls(), std::vector<std::string>{k.call});
        EventPushEnable got = rig.reports.*k.field;
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(got.enable[i], (i < chn && i % 2 == 0) ? 1 : 0) << i;

        EventPushEnable w;
        for (int i = 0; i < 32; ++i)
            w.enable[i] = int8_t(i % 2);
        ASSERT_EQ((rig.ch.get()->*k.write)(w), 1);
        const auto writes = rig.dev->commands(devsim::cmd::kConfigWrite);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].header[24], k.sub);
        // For example, motion on 20 channels is 20 * 512 = 10240 bytes, and on 4 channels it is 4
        // * 384 = 1536.
        EXPECT_EQ(writes[0].payload.size(), size_t(chn) * (chn > 16 ? k.wide : k.narrow));

        ASSERT_EQ((rig.ch.get()->*k.query)(), 1);
        got = rig.reports.*k.field;
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(got.enable[i], i < chn ? i % 2 : 0) << i;
        // Discards the read-back report so the next kind's first query sees exactly one call.
        takeCalls();
    }
    EXPECT_EQ(rig.dev->protocol_errors(), 0u);
}

TEST_P(ConfigTest, PushAndCloudStorageWithSequenceNumbers) {
    const int chn = GetParam();
    devsim::Settings s;
    s.channels = chn;
    login(s);
    ASSERT_EQ(rig.ch->searchMobilePushConfigFromDevice(), 1);
    EXPECT_FALSE(rig.reports.pushEnable);
    ASSERT_EQ(rig.ch->updateMobilePushConfigFromDevice_enable(true), 1);
    EXPECT_TRUE(rig.dev->push_enabled());
    ASSERT_EQ(rig.ch->searchMobilePushConfigFromDevice(), 1);
    EXPECT_TRUE(rig.reports.pushEnable);

    ASSERT_EQ(rig.ch->searchCloudStorageConfigFromDevice(), 1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(rig.reports.cloud.bMDCloud[i], 0);
    CloudStorageConfig w;
    for (int i = 0; i < 32; ++i) {
        w.bMDCloud[i] = int8_t(i % 2);
        w.bVLCloud[i] = int8_t(i == 0);
        // Visual-motion cloud storage is set only on the last real channel, testing the top edge
        // of the channel range.
        w.bVMCloud[i] = int8_t(i == chn - 1);
        w.bLACloud[i] = 1;
    }
    ASSERT_EQ(rig.ch->updateCloudStorageConfigFromDevice_config(w), 1);
    ASSERT_EQ(rig.ch->searchCloudStorageConfigFromDevice(), 1);
    const CloudStorageConfig got = rig.reports.cloud;
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(got.bMDCloud[i], i < chn ? w.bMDCloud[i] : 0) << i;
        EXPECT_EQ(got.bVLCloud[i], i < chn ? w.bVLCloud[i] : 0) << i;
        EXPECT_EQ(got.bVMCloud[i], i < chn ? w.bVMCloud[i] : 0) << i;
        // Every bLACloud entry was written as 1, but only the real channels can keep it.
        EXPECT_EQ(got.bLACloud[i], i < chn ? 1 : 0) << i;
    }
    EXPECT_EQ(rig.ch->searchDeviceAbilityFromDevice(), 1);

    // Sequence numbers 1, 2, ... whatever the kind of request; the written texts are pretty-printed.
    const auto json = rig.dev->commands(devsim::cmd::kJson);
    // Seven JSON exchanges: the push get, set and get, then the cloud get, set and get, then the
    // ability query; json[1] is therefore the push write.
    ASSERT_EQ(json.size(), 7u);
    for (size_t i = 0; i < json.size(); ++i)
        EXPECT_EQ(kry::get_le32(json[i].header.data() + 8), i + 1);
    const std::string pushWrite(json[1].payload.begin(), json[1].payload.end());
    EXPECT_NE(pushWrite.find('\n'), std::string::npos);
    EXPECT_NE(pushWrite.find("\"SetConfig\""), std::string::npos);
    // Queries, unlike writes, are sent as compact single-line text.
    EXPECT_EQ(std::string(json[0].payload.begin(), json[0].payload.end()),
              R"({"Request":{"Name":"PUSH_CFG","OperateType":"GetConfig"}})");
    EXPECT_EQ(rig.ch->lastJsonSequence(), 7u);
    EXPECT_EQ(rig.dev->protocol_errors(), 0u);
}

// 16 channels is where record forms widen, so 4 stays narrow while 20 and 32 use the wide form.
INSTANTIATE_TEST_SUITE_P(Channels, ConfigTest, ::testing::Values(4, 20, 32));

// ---- Answers of the wrong form, silence, and writes without an earlier query ----

class ConfigFaultTest : public ::testing::Test {
protected:
    void login(devsim::Settings s = {}, std::chrono::milliseconds timeout = 3000ms) {
        ASSERT_TRUE(rig.start(std::move(s), timeout));
        ASSERT_EQ(rig.openAndLogin(), 1);
    }
    // Runs op on a thread; when the device has the JSON request, answers it with the payload.
    int answerJsonWith(const std::function<int()>& op, const std::vector<uint8_t>& payload,
                       Clock::duration* took) {
        // Silence on JSON lets the device record the request without answering, so the test
        // supplies the answer itself.
        devsim::Faults f;
        f.silent.insert(devsim::cmd::kJson);
        rig.dev->set_faults(f);
        int r = 0;
        // The count before the call is taken so that the wait below is for this op's request and
        // not an earlier one.
        const size_t before = rig.dev->count(devsim::cmd::kJson);
        std::thread t([&] { r = op(); });
        EXPECT_TRUE(rig.dev->wait_for_command(devsim::cmd::kJson, before + 1, 2s));
        const auto req = rig.dev->commands(devsim::cmd::kJson).back();
        devsim::Header h = devsim::make_header(devsim::cmd::kJson);
        // Copying the request's sequence bytes into the answer lets the channel match it to the
        // waiting op.
        std::copy(req.header.begin() + 8, req.header.begin() + 12, h.begin() + 8);
        // Timing starts once the answer is pushed, so took measures how fast that answer ends the
        // wait, not the request's trip.
        const auto t0 = Clock::now();
        rig.dev->push_raw(devsim::Role::Control, packetBytes(h, payload));
        t.join();
        *took = Clock::now() - t0;
        // Faults are cleared before returning so the next exchange in the test gets normal
        // answers.
        rig.dev->set_faults({});
        return r;
    }
    ChannelRig rig;
};

TEST_F(ConfigFaultTest, WriteAnsweredWithTextFailsAndQueryAnsweredEmptyFails) {
    // With a 5000 ms time-out, a wait that ends within 2 s can only have been ended by the answer.
    login({}, 5000ms);
    Clock::duration took;
    const std::string text = R"({"Response":{"Result":-1}})";
    EXPECT_EQ(answerJsonWith([&] { return rig.ch->updateMobilePushConfigFromDevice_enable(true); },
                             std::vector<uint8_t>(text.begin(), text.end()), &took),
              -3);
    EXPECT_LT(took, 2s); // the answer ends the wait: no acknowledgement will come for that number
    // An empty answer to a query is a failure, while the same empty answer to a write is the
    // acknowledgement that succeeds below.
    EXPECT_EQ(answerJsonWith([&] { return rig.ch->searchMobilePushConfigFromDevice(); }, {}, &took), -3);
    EXPECT_LT(took, 2s);
    // The device's own acknowledgement of a write and its text answer to a query succeed.
    EXPECT_EQ(
        answerJsonWith([&] { return rig.ch->updateMobilePushConfigFromDevice_enable(true); }, {}, &took), 1);
    // The query's answer may contain CR/LF inside the JSON text and is still read as enabled.
    const std::string answer = "{\"nEnable\":\r\n1}\0";
    EXPECT_EQ(answerJsonWith([&] { return rig.ch->searchMobilePushConfigFromDevice(); },
                             std::vector<uint8_t>(answer.begin(), answer.end()), &took),
              1);
    EXPECT_TRUE(rig.reports.pushEnable);
}

TEST_F(ConfigFaultTest, UnawaitedJsonAnswersAreDroppedAndSilenceTimesOut) {
    login({}, 300ms);
    devsim::Header h = devsim::make_header(devsim::cmd::kJson);
    // Answers are pushed with sequence numbers 0, 1, 99 and the maximum before any JSON request is
    // made, so none has a waiter.
    for (uint32_t seq : {0u, 1u, 99u, 0xffffffffu}) {
        kry::put_le32(h.data() + 8, seq);
        rig.dev->push_raw(devsim::Role::Control, packetBytes(h, {'{', '}'}));
    }
    // The heartbeat's answer comes after these packets, proving they were dispatched (and dropped)
    // first.
    ASSERT_EQ(rig.ch->heartbeatToDevice(), 1);
    // Sequence number 1 was answered before it was asked: that answer is not taken.
    devsim::Faults f;
    f.silent.insert(devsim::cmd::kJson);
    rig.dev->set_faults(f);
    const auto t0 = Clock::now();
    // The ability query takes sequence 1, but the early answer with that number is not kept for
    // it, so the silent device makes it time out after at least 300 ms.
    EXPECT_EQ(rig.ch->searchDeviceAbilityFromDevice(), -3);
    EXPECT_GE(Clock::now() - t0, 300ms);
    rig.dev->set_faults({});
    EXPECT_EQ(rig.ch->searchDeviceAbilityFromDevice(), 1);
    // The retry uses 2: a timed-out number is not reused.
    EXPECT_EQ(rig.ch->lastJsonSequence(), 2u);
}

TEST_F(ConfigFaultTest, EventWriteWaitsForTheAcknowledgement) {
    devsim::Settings s;
    login(s, 300ms);
    // Querying first gives the write a record set to change, so the write is the only config
    // exchange left to time out.
    ASSERT_EQ(rig.ch->searchOcclusionEventConfigFromDevice(), 1);
    devsim::Faults f;
    f.silent.insert(devsim::cmd::kConfigWrite);
    rig.dev->set_faults(f);
    EventPushEnable e;
    EXPECT_EQ(rig.ch->updateOcclusionEventConfigFromDevice_config(e), -3);
    // A configuration record arriving meanwhile is not an acknowledgement.
    f.silent = {devsim::cmd::kConfigWrite};
    rig.dev->set_faults(f);
    std::thread t([&] { EXPECT_EQ(rig.ch->updateOcclusionEventConfigFromDevice_config(e), -3); });
    // Waits for the second write, the first being the one that already timed out.
    ASSERT_TRUE(rig.dev->wait_for_command(devsim::cmd::kConfigWrite, 2, 2s));
    devsim::Header h = devsim::make_header(devsim::cmd::kConfigRecord);
    h[16] = 124;
    h[24] = 5;
    // A record of the occlusion kind (sub 5) sized like four narrow 256-byte records arrives while
    // the write waits; it must not end the wait.
    rig.dev->push_raw(devsim::Role::Control, packetBytes(h, std::vector<uint8_t>(256 * 4, 0)));
    t.join();
    rig.dev->set_faults({});
    // With faults cleared the same write is acknowledged, so the two failures left the channel
    // usable.
    EXPECT_EQ(rig.ch->updateOcclusionEventConfigFromDevice_config(e), 1);
}

TEST_F(ConfigFaultTest, WritesWithoutAnEarlierQueryFetchTheRecordSetFirst) {
    login();
    EventPushEnable e;
    e.enable[3] = 1;
    EXPECT_EQ(rig.ch->updateLocalEventConfigFromDevice_config(e), 1);
    DeviceBaseConfig b;
    EXPECT_EQ(rig.ch->updateCaptureConfigFromDevice_audioEnable(b), 1);
    // Each write without an earlier query triggers exactly one config query before its one write.
    EXPECT_EQ(rig.dev->count(devsim::cmd::kConfigQuery), 2u);
    EXPECT_EQ(rig.dev->count(devsim::cmd::kConfigWrite), 2u);
    CloudStorageConfig c;
    c.bLACloud[2] = 1;
    EXPECT_EQ(rig.ch->updateCloudStorageConfigFromDevice_config(c), 1);
    EXPECT_EQ(rig.ch->searchLocalEventConfigFromDevice(), 1);
    EXPECT_EQ(rig.reports.local.enable[3], 1);
    // enable[0] was on in the device's starting set but is 0 now, so the written set replaced
    // every channel rather than merging.
    EXPECT_EQ(rig.reports.local.enable[0], 0);
    EXPECT_EQ(rig.ch->searchCloudStorageConfigFromDevice(), 1);
    EXPECT_EQ(rig.reports.cloud.bLACloud[2], 1);
    EXPECT_EQ(rig.dev->protocol_errors(), 0u);
}

TEST_F(ConfigFaultTest, ShortSystemAttributeAnswerIsIgnored) {
    login({}, 300ms);
    devsim::Faults f;
    f.silent.insert(devsim::cmd::kAttributeQuery);
    rig.dev->set_faults(f);
    std::thread t([&] { EXPECT_EQ(rig.ch->searchSystemAttributeFromDevice(), -3); });
    ASSERT_TRUE(rig.dev->wait_for_command(devsim::cmd::kAttributeQuery, 1, 2s));
    devsim::Header h = devsim::make_header(devsim::cmd::kAttributeAnswer);
    h[8] = 1;
    // A 31-byte payload is too short for the system attribute answer, so it is ignored and the
    // query runs to its 300 ms time-out with -3.
    rig.dev->push_raw(devsim::Role::Control, packetBytes(h, std::vector<uint8_t>(31, 1)));
    t.join();
    std::lock_guard<std::mutex> l(rig.reports.mu);
    // The short answer produced no delegate report at all.
    EXPECT_TRUE(rig.reports.calls.empty());
}

} // namespace
