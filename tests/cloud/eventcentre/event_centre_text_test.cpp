// The event screens' shared texts and geometry, the hidden-row list, the push payload's values and
// the alarm device archive.
#include "cloud/AlarmEventRecord.h"
#include "cloud/AlarmPushListArchive.h"
#include "cloud/EventCenterText.h"
#include "cloud/EventDetailViewController.h"
#include "cloud/PushMessageViewController.h"

#include "platform/runtime/Paths.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/StringTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace eventcentre;

namespace {

// Sets the process time zone for one scope and puts back what was there, so a test's local-time
// results do not depend on the machine running it.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        // The previous TZ is kept as text before setenv overwrites it; with no previous TZ m_old
        // stays empty.
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library reread TZ, so the next local-time conversion uses the new zone
        // rather than a cached one.
        tzset();
    }
    ~ScopedTZ() {
        // An empty saved value means TZ was absent before, so the variable is removed rather than
        // set to an empty string.
        if (m_old.empty()) unsetenv("TZ");
        else setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

}  // namespace

// A count of 0 or below gives the 96-high row and a zero-sized strip; 1 or 2 pictures give 203 and
// a 127-wide strip; 3 or more widen the strip to 296. Hiding only shrinks the row to 96: the strip
// keeps its size.
TEST(EventCentreText, RowHeightsAndStripSizesFollowThePictureCount) {
    struct Case {
        int medianum;
        bool hidden;
        double height;
        ui::Rect strip;
    } cases[] = {
        {0, false, 96, {12, 54, 0, 0}},    {-1, false, 96, {12, 54, 0, 0}},  {1, false, 203, {12, 54, 127, 95}},
        {1, true, 96, {12, 54, 127, 95}},  {2, false, 203, {12, 54, 127, 95}}, {3, false, 203, {12, 54, 296, 95}},
        {9, false, 203, {12, 54, 296, 95}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medianum);
        EXPECT_EQ(rowHeight(c.medianum, c.hidden), c.height);
        EXPECT_EQ(stripFrame(c.medianum), c.strip);
    }
}

TEST(EventCentreText, TheDetailLineShowsLocalTimeDeviceAndChannelFromOne) {
    // "<+08>-8" is POSIX for eight hours ahead of UTC, so 16:00 on 31 May becomes midnight on 1
    // June. Both the dashed and the compact time forms convert, and unparseable text gives "".
    ScopedTZ tz("<+08>-8");
    EXPECT_EQ(localTimeOfUTC("2015-05-31 16:00:00"), "2015-06-01 00:00:00");
    EXPECT_EQ(localTimeOfUTC("20150531160000"), "2015-06-01 00:00:00");
    EXPECT_EQ(localTimeOfUTC("not a time"), "");
    auto& table = rt::StringTable::main();
    const std::string code = "  " + table.format("alarmPush_alarmCode", {std::string("0x0101")});
    struct Case {
        const char* name;
        int channel, type;
        std::string deviceName, line;
    };
    // The channel is shown counted from 1 (0 shows as 1, 2 as 3), a negative one picks the
    // no-channel text, and a device name different from the serial shows as "name (serial)". Only
    // titles other than 0x0103 and 0x0104 get the code line after them.
    const Case cases[] = {
        {"a channel, a plain title: the code follows", 0, 0x0101, "",
         table.format("alarmPush_alarmFrom", {"2015-06-01 00:00:00", "SN1", 1}) + code},
        {"no channel", -1, 0x0101, "",
         table.format("alarmPush_alarmFrom_noChannel", {"2015-06-01 00:00:00", "SN1"}) + code},
        {"the device's name with its serial", 2, 0x0101, "Front door",
         table.format("alarmPush_alarmFrom", {"2015-06-01 00:00:00", "Front door (SN1)", 3}) + code},
        {"a name that is the serial", 2, 0x0101, "SN1",
         table.format("alarmPush_alarmFrom", {"2015-06-01 00:00:00", "SN1", 3}) + code},
        {"a disk alarm says so in its title", -1, 0x0103, "",
         table.format("alarmPush_alarmFrom_noChannel", {"2015-06-01 00:00:00", "SN1"})},
        {"so does a video alarm", 0, 0x0104, "",
         table.format("alarmPush_alarmFrom", {"2015-06-01 00:00:00", "SN1", 1})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detailLine("2015-05-31 16:00:00", "SN1", c.channel, c.type, c.deviceName), c.line) << c.name;
    // A type with no title still shows its code in hex in the line.
    EXPECT_NE(detailLine("2015-05-31 16:00:00", "SN1", 0, 0x0201).find("0x0201"), std::string::npos);
    EXPECT_EQ(alarmTitle(0x0101), table.text("alarmPush_alarm_0x0101"));
    EXPECT_EQ(alarmTitle(0x7777), "");
    EXPECT_EQ(alarmTitle(-5), "");
}

// A channel from outside (a push's media key, an event's "channel") may be any number: the line
// counts it from 1 without overflowing, and a number no int holds names no channel rather than
// another one.
TEST(EventCentreText, ChannelsAtAndBeyondTheEndOfAnIntNameTheRightChannelOrNone) {
    // UTC keeps the input time as it is, so only the channel part of each line differs.
    ScopedTZ tz("UTC");
    auto& table = rt::StringTable::main();
    const std::string time = "2015-05-31 16:00:00";
    const std::string none = table.format("alarmPush_alarmFrom_noChannel", {time, std::string("SN1")});
    // The channel's number as decimal text after the time and device (the number must not pass
    // through an int on its way to the text).
    auto line = [&](long long channelFromOne) { return none + "  channel " + std::to_string(channelFromOne); };
    // Checks the hand-built line against the table's own format for a small channel, so the cases
    // below test the number alone.
    EXPECT_EQ(line(3), table.format("alarmPush_alarmFrom", {time, std::string("SN1"), 3}));
    // detailLine itself.
    struct LineCase {
        int channel;
        std::string line;
    };
    // INT_MAX must show as 2147483648, one past any int, which is why the expected values are
    // built from long long.
    const LineCase lines[] = {
        {INT_MAX, line(2147483648LL)}, {INT_MAX - 1, line(2147483647LL)}, {0, line(1)},
        {-1, none},                    {-2, none},                         {INT_MIN, none},
    };
    for (const auto& c : lines) EXPECT_EQ(detailLine(time, "SN1", c.channel, 0x0104), c.line) << c.channel;

    // The channel as it arrives: the media key's second part, and the event's "channel" number.
    struct InputCase {
        const char* text;
        int payloadChannel; // from "SN1_<text>_260_..."
        int eventChannel;   // from {"channel": {"N": "<text>"}}
    };
    // Text that no int holds, above or below, reads as -1 from both the media key and the event.
    // INT_MIN itself reads back as INT_MIN and then, being negative, shows no channel.
    const InputCase inputs[] = {
        {"2147483647", INT_MAX, INT_MAX},
        {"2147483646", INT_MAX - 1, INT_MAX - 1},
        {"2147483648", -1, -1},
        {"4294967295", -1, -1},
        {"99999999999999999999", -1, -1},
        {"-2147483648", INT_MIN, INT_MIN},
        {"-2147483649", -1, -1},
        {"3", 3, 3},
    };
    for (const auto& c : inputs) {
        SCOPED_TRACE(c.text);
        nlohmann::json payload = {{"aps", {{"mediakey", std::string("SN1_") + c.text + "_260_20150531160000"}}}};
        const auto v = EventDetailViewController::valuesOfPayload(payload);
        EXPECT_EQ(v.channel, c.payloadChannel);
        const auto event = AlarmEventRecord::make({{"channel", aws::AttributeValue::N(std::string(c.text))}});
        EXPECT_EQ(event->channel(), c.eventChannel);
        EXPECT_EQ(EventDetailViewController::valuesOfEvent(*event).channel, c.eventChannel);
        // And the line each gives.
        const std::string expected = c.payloadChannel < 0 ? none : line(int64_t(c.payloadChannel) + 1);
        EXPECT_EQ(detailLine(time, "SN1", v.channel, 0x0104), expected);
    }
}

TEST(EventCentreText, HiddenRowsMoveUpWhenARowAboveThemIsDeleted) {
    // Adds are kept sorted and each row appears once: 4, 1, 6, 4 gives 1, 4, 6.
    HiddenRows rows;
    rows.add(4);
    rows.add(1);
    rows.add(6);
    rows.add(4);
    EXPECT_EQ(rows.rows(), (std::vector<int>{1, 4, 6}));
    // Deleting row 4 drops it and moves 6 up to 5; deleting row 0, which is not hidden, still
    // shifts 1 to 0 and 5 to 4; deleting row 9, below every hidden row, changes nothing.
    rows.rowDeleted(4); // the deleted row goes; the one below moves up
    EXPECT_EQ(rows.rows(), (std::vector<int>{1, 5}));
    rows.rowDeleted(0);
    EXPECT_EQ(rows.rows(), (std::vector<int>{0, 4}));
    rows.rowDeleted(9);
    EXPECT_EQ(rows.rows(), (std::vector<int>{0, 4}));
    rows.remove(0);
    EXPECT_FALSE(rows.contains(0));
    EXPECT_TRUE(rows.contains(4));
}

TEST(EventCentreText, APushPayloadGivesSerialChannelTypeTimeAndPictures) {
    // The media key splits at underscores into serial, channel, type and time; 260 is 0x0104. Two
    // pictures give the 203-high row.
    nlohmann::json payload = {{"aps", {{"mediakey", "SN000001_2_260_2015-06-01 10:00:00"},
                                       {"extend", ".png"},
                                       {"num", "2"},
                                       {"data", {{"channelMask", 5}}}}}};
    auto v = EventDetailViewController::valuesOfPayload(payload);
    EXPECT_EQ(v.devicesn, "SN000001");
    EXPECT_EQ(v.channel, 2);
    EXPECT_EQ(v.alarmtype, 260);
    EXPECT_EQ(v.alarmtime, "2015-06-01 10:00:00");
    EXPECT_EQ(v.mediaext, ".png");
    EXPECT_EQ(v.medianum, 2);
    EXPECT_EQ(v.data["channelMask"], 5);
    EXPECT_EQ(PushMessageViewController::heightOfPayload(payload), 203);
    // "num" 0, or payloads that are not what they should be: no pictures, nothing read.
    for (const nlohmann::json& odd : {nlohmann::json{{"aps", {{"num", 0}}}}, nlohmann::json("text"),
                                      nlohmann::json{{"aps", 3}}, nlohmann::json{{"aps", {{"mediakey", 7}}}}}) {
        auto w = EventDetailViewController::valuesOfPayload(odd);
        EXPECT_EQ(w.medianum, 0);
        EXPECT_EQ(w.devicesn, "");
        EXPECT_EQ(PushMessageViewController::heightOfPayload(odd), 96);
    }
}

TEST(EventCentreBackgroundWork, WhatTheWorkHoldsIsReleasedOnMainBeforeTheWorkCountsAsDone) {
    // Stands for a screen the work holds last: it must die on the main thread, and before a
    // wait for the background work returns.
    struct Held {
        explicit Held(std::atomic<int>* r) : released(r) {}
        // Records 1 when released on the main thread and 2 on any other thread, so the check can
        // tell the two apart.
        ~Held() { *released = rt::RunLoop::isMainThread() ? 1 : 2; }
        std::atomic<int>* released;
    };
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> released{0};
        auto held = std::make_shared<Held>(&released);
        eventcentre::runInBackground([held] { std::this_thread::yield(); });
        // Dropping the test's own reference leaves the task's copy as the last owner, so the
        // release happens where the task's captures are destroyed.
        held.reset();
        ASSERT_TRUE(eventcentre::waitForBackgroundWork(30));
        EXPECT_EQ(released.load(), 1) << round;
        // After a successful wait no task is still counted as running.
        EXPECT_EQ(eventcentre::backgroundWorkInFlight(), 0);
    }
    // From another thread the wait returns once the main loop has released it.
    std::atomic<int> released{0};
    eventcentre::runInBackground([held = std::make_shared<Held>(&released)] {});
    std::atomic<bool> waited{false};
    // The wait runs on another thread, so the main thread is free to run the loop that performs
    // the release.
    std::thread waiter([&] { waited = eventcentre::waitForBackgroundWork(30); });
    // The main loop must run here for the release to happen; the waiter returns only after that.
    ASSERT_TRUE(rt::RunLoop::main().runUntil([&] { return released.load() != 0; }, std::chrono::seconds(30)));
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(released.load(), 1);
}

TEST(AlarmPushListArchiveTest, KeepsOneSerialAndReadsNothingWithoutTheFile) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the trailing XXXXXX in place, which is why the mutable buffer of the string
    // is passed.
    std::string tmpl = (fs::temp_directory_path() / "kry-pushlist-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    rt::Paths::setHome(tmpl);
    rt::Paths::ensureHomeLayout();
    // A fresh home has no archive file, so both reads give nullopt rather than an empty value.
    EXPECT_EQ(AlarmPushListArchive::readAlarmDeviceSNFromFile(), std::nullopt);
    EXPECT_EQ(AlarmPushListArchive::readFromFile(), std::nullopt);
    // A serial with XML-special characters must come back unchanged.
    ASSERT_TRUE(AlarmPushListArchive::alarmDeviceToFile("SN<&>1"));
    EXPECT_EQ(AlarmPushListArchive::readAlarmDeviceSNFromFile(), std::optional<std::string>("SN<&>1"));
    ASSERT_TRUE(AlarmPushListArchive::alarmDeviceToFile("SN2"));
    // A second write replaces the first: the map holds only key "0".
    EXPECT_EQ(AlarmPushListArchive::readFromFile(), (std::map<std::string, std::string>{{"0", "SN2"}}));
    {
        std::ofstream f(AlarmPushListArchive::filePath(), std::ios::trunc);
        // An undefined entity makes the file unreadable, and the read gives nullopt rather than
        // part of the text.
        f << "<plist><dict><key>0</key><string>broken &bogus; entity</string></dict></plist>";
    }
    EXPECT_EQ(AlarmPushListArchive::readAlarmDeviceSNFromFile(), std::nullopt);
    // Clears the home so later tests do not write into the removed directory.
    rt::Paths::setHome("");
    fs::remove_all(tmpl);
}
