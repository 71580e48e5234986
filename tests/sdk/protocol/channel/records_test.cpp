// The plain records of the control connection: the date word, recorded-file entries and the
// record-list filter, the system-attribute record, and the capture and event record sets.
#include "sdk/base/ByteOrder.h"
#include "sdk/base/DateTime.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DirInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DateTimeTest, FieldsRoundTripThroughTheWord) {
    const DateTime d = DateTime::make(2015, 3, 7, 23, 59, 58);
    EXPECT_EQ(d.value, (15u << 26) | (3u << 22) | (7u << 17) | (23u << 12) | (59u << 6) | 58u);
    EXPECT_EQ(d.fullYear(), 2015);
    EXPECT_EQ(d.month(), 3);
    EXPECT_EQ(d.day(), 7);
    EXPECT_EQ(d.hour(), 23);
    EXPECT_EQ(d.minute(), 59);
    EXPECT_EQ(d.second(), 58);
    EXPECT_EQ(d.text(), "2015-03-07 23:59:58");
    uint8_t w[4];
    d.write(w);
    EXPECT_EQ(DateTime::read(w), d);
    EXPECT_EQ(kry::get_le32(w), d.value);

    std::tm tm{};
    const time_t t = d.toLocalTime();
    ASSERT_TRUE(localtime_r(&t, &tm));
    EXPECT_EQ(tm.tm_year + 1900, 2015);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_sec, 58);
}

// A 0xb6 packet listing the given files (start, end as DateTime words).
std::vector<uint8_t> recordList(const std::vector<std::pair<DateTime, DateTime>>& files,
                                uint32_t declared = ~0u) {
    std::vector<uint8_t> p(32, 0);
    p[0] = 0xb6;
    for (size_t i = 0; i < files.size(); ++i) {
        uint8_t e[24] = {};
        e[0] = 1;
        files[i].first.write(e + 4);
        files[i].second.write(e + 8);
        kry::put_le32(e + 12, uint32_t(1000 * (i + 1)));
        kry::put_le32(e + 16, uint32_t(i + 7));
        e[20] = 0x20;
        e[21] = 0x21;
        p.insert(p.end(), e, e + 24);
    }
    kry::put_le32(p.data() + 4, declared == ~0u ? uint32_t(p.size() - 32) : declared);
    return p;
}

TEST(RecordListTest, KeepsFilesOfTheEndsDayStartingBeforeTheEndsTimeOfDay) {
    std::tm end{};
    end.tm_year = 2024 - 1900;
    end.tm_mon = 5 - 1;
    end.tm_mday = 10;
    end.tm_hour = 12;
    end.tm_min = 0;
    end.tm_sec = 0;
    const auto pkt = recordList({
        {DateTime::make(2024, 5, 10, 8, 0, 0), DateTime::make(2024, 5, 10, 9, 0, 0)},     // kept
        {DateTime::make(2024, 5, 9, 8, 0, 0), DateTime::make(2024, 5, 9, 9, 0, 0)},       // other day
        {DateTime::make(2024, 5, 10, 12, 0, 0), DateTime::make(2024, 5, 10, 13, 0, 0)},   // at the end
        {DateTime::make(2024, 5, 10, 11, 59, 59), DateTime::make(2024, 5, 10, 12, 5, 0)}, // kept
        {DateTime::make(2023, 5, 10, 8, 0, 0), DateTime::make(2023, 5, 10, 9, 0, 0)},     // other year
        {DateTime::make(2024, 6, 10, 8, 0, 0), DateTime::make(2024, 6, 10, 9, 0, 0)},     // other month
    });
    std::vector<DirInfo> out;
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), end, out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].startTime(), DateTime::make(2024, 5, 10, 8, 0, 0));
    EXPECT_EQ(out[0].fileLength(), 1000u);
    EXPECT_EQ(out[1].endTime(), DateTime::make(2024, 5, 10, 12, 5, 0));
    // Entries are kept byte for byte.
    EXPECT_EQ(0, memcmp(out[1].data(), pkt.data() + 32 + 3 * 24, 24));
}

TEST(RecordListTest, ReadsOnlyWholeEntriesWithinTheDeclaredAndReceivedBytes) {
    std::tm end{};
    end.tm_year = 2024 - 1900;
    end.tm_mon = 0;
    end.tm_mday = 2;
    end.tm_hour = 23;
    const auto f = std::make_pair(DateTime::make(2024, 1, 2, 1, 0, 0), DateTime::make(2024, 1, 2, 2, 0, 0));
    std::vector<DirInfo> out;
    auto pkt = recordList({f, f, f});
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size() - 1, end, out), 2); // last entry cut short
    pkt = recordList({f, f, f}, 30);                                             // declares one and a bit
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), end, out), 1);
    pkt = recordList({f}, 0);
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), end, out), 0);
    pkt = recordList({});
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), end, out), 0);
    EXPECT_EQ(appendRecordListEntries(pkt.data(), 31, end, out), 0);
    EXPECT_EQ(out.size(), 3u);
}

TEST(SysAttrTest, ReadsTheRecordAndBuildsTheDateText) {
    uint8_t b[32] = {};
    b[3] = 2;
    b[4] = 16;
    kry::put_le16(b + 12, 2015);
    b[14] = 3;
    b[15] = 7;
    b[31] = 9;
    __sysattr_t a;
    EXPECT_FALSE(__sysattr_t::read(b, 31, a));
    ASSERT_TRUE(__sysattr_t::read(b, 32, a));
    EXPECT_EQ(a.iAudioInCaps, 2);
    EXPECT_EQ(a.iAlarmInCaps, 16);
    EXPECT_EQ(a.chHardVersion, 9);
    EXPECT_EQ(a.buildDateText(), "2015-3-7");
    a.month = 12;
    a.day = 31;
    EXPECT_EQ(a.buildDateText(), "2015-12-31");
}

TEST(CaptureConfigTest, ReadsAndWritesBit1OfBytes12And36) {
    std::vector<uint8_t> set(360, 0x55);
    set[12] = 0x03;
    set[36] = 0x00;
    set[180 + 12] = 0x00;
    set[180 + 36] = 0xff;
    const DeviceBaseConfig c = captureConfigFromRecords(set);
    EXPECT_EQ(c.mainAudio[0], 1);
    EXPECT_EQ(c.subAudio[0], 0);
    EXPECT_EQ(c.mainAudio[1], 0);
    EXPECT_EQ(c.subAudio[1], 1);
    EXPECT_EQ(c.mainAudio[2], 0); // only two channels

    DeviceBaseConfig w;
    w.mainAudio[0] = 0;
    w.subAudio[0] = 1;
    w.mainAudio[1] = 1;
    w.subAudio[1] = 0;
    applyCaptureConfig(set, w);
    EXPECT_EQ(set[12], 0x01);
    EXPECT_EQ(set[36], 0x02);
    EXPECT_EQ(set[180 + 12], 0x02);
    EXPECT_EQ(set[180 + 36], 0xfd);
    for (size_t i = 0; i < set.size(); ++i) {
        if (i % 180 != 12 && i % 180 != 36) {
            ASSERT_EQ(set[i], 0x55) << i;
        }
    }
}

TEST(EventConfigTest, LayoutTableAndSwitchOffsets) {
    struct Row {
        EventKind kind;
        int sub;
        size_t narrowSize, narrowOffset, wideSize, wideOffset;
    };
    const Row rows[] = {
        {EventKind::Motion, 4, 384, 368, 512, 496},
        {EventKind::VideoLoss, 6, 252, 236, 380, 364},
        {EventKind::Occlusion, 5, 256, 240, 384, 368},
        {EventKind::LocalAlarm, 1, 256, 240, 384, 368},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(eventSubType(r.kind), r.sub);
        EventKind k;
        ASSERT_TRUE(eventKindFromSubType(r.sub, k));
        EXPECT_EQ(k, r.kind);
        for (int chn : {4, 16, 17, 32}) {
            const auto lay = eventRecordLayout(r.kind, chn);
            EXPECT_EQ(lay.recordSize, chn > 16 ? r.wideSize : r.narrowSize);
            EXPECT_EQ(lay.switchOffset, chn > 16 ? r.wideOffset : r.narrowOffset);
        }
    }
    EventKind k;
    EXPECT_FALSE(eventKindFromSubType(2, k));
}

TEST(EventConfigTest, MotionSetsOf16And32Channels) {
    for (int chn : {16, 32}) {
        const size_t size = chn > 16 ? 512 : 384, off = chn > 16 ? 496 : 368;
        std::vector<uint8_t> set(size * size_t(chn), 0x77);
        for (int i = 0; i < chn; ++i)
            kry::put_le32(&set[size_t(i) * size + off], uint32_t(i % 3 == 0));
        const EventPushEnable e = eventPushEnableFromRecords(set, EventKind::Motion, chn);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(e.enable[i], i < chn ? int(i % 3 == 0) : 0) << chn << "/" << i;

        EventPushEnable w;
        for (int i = 0; i < 32; ++i)
            w.enable[i] = int8_t(i % 2);
        w.enable[1] = -1; // stored sign-extended
        const auto before = set;
        applyEventPushEnable(set, EventKind::Motion, chn, w);
        EXPECT_EQ(kry::get_le32(&set[size + off]), 0xffffffffu);
        EXPECT_EQ(kry::get_le32(&set[3 * size + off]), 1u);
        EXPECT_EQ(kry::get_le32(&set[2 * size + off]), 0u);
        for (size_t i = 0; i < set.size(); ++i) {
            if (i % size < off || i % size >= off + 4) {
                ASSERT_EQ(set[i], before[i]) << i;
            }
        }
    }
}

TEST(EventConfigTest, MoreThan32RecordsAreNeitherReportedNorWritten) {
    const size_t size = 512, off = 496;
    std::vector<uint8_t> set(size * 40 + 100, 0);
    for (int i = 0; i < 40; ++i)
        set[size_t(i) * size + off] = 1;
    const EventPushEnable e = eventPushEnableFromRecords(set, EventKind::Motion, 40);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(e.enable[i], 1);
    EventPushEnable zero;
    applyEventPushEnable(set, EventKind::Motion, 40, zero);
    EXPECT_EQ(set[31 * size + off], 0);
    EXPECT_EQ(set[32 * size + off], 1);
}

} // namespace
