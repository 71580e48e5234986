// The plain records of the control connection: the date word, recorded-file entries and the
// record-list filter, the system-attribute record, and the capture and event record sets.
#include "sdk/base/ByteOrder.h"
#include "sdk/base/DateTime.h"
#include "sdk/protocol/DeviceConfig.h"
#include "sdk/protocol/DirInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

namespace {

// The word packs the year as an offset from 2000 (15 for 2015) in the bits from 26 up, then the
// month from bit 22, day from 17, hour from 12, minute from 6 and the second in the low six bits.
// The expected value rebuilds that layout by hand, so a shifted field shows.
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
    // write stores the word little-endian in four bytes, as the get_le32 check below confirms, and
    // read gives back an equal DateTime from those bytes.
    d.write(w);
    EXPECT_EQ(DateTime::read(w), d);
    EXPECT_EQ(kry::get_le32(w), d.value);

    // toLocalTime reads the fields as local time, so converting its result back with POSIX
    // localtime_r must give the same year, hour and second whatever the machine's time zone.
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
    // The 32-byte header carries the command byte 0xb6 and, at bytes 4 to 7, the payload length.
    // Each 24-byte entry follows with byte 0 set to 1, the start at 4, the end at 8, a length of
    // 1000 x (i + 1) at 12, i + 7 at 16 to tell entries apart, and fixed marker bytes at 20 and
    // 21.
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
    // By default the length field counts the entries really appended, 24 bytes per file. Any other
    // `declared` value replaces it, so a test can declare fewer bytes than it sends.
    kry::put_le32(p.data() + 4, declared == ~0u ? uint32_t(p.size() - 32) : declared);
    return p;
}

// Builds a local calendar time with the std::tm offsets applied: years since 1900 and months from
// 0. Value-initialisation leaves tm_isdst and every other field at 0.
std::tm localFields(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

// A day's search (2024-05-10 from 00:00:00 to 12:00:00): every file that overlaps the day up to
// the end, clipped to the day; the length field follows the part kept.
TEST(RecordListTest, ADaysSearchKeepsWhatOverlapsItsDayClippedToIt) {
    RecordListWindow day;
    day.from = localFields(2024, 5, 10, 0, 0, 0);
    day.to = localFields(2024, 5, 10, 12, 0, 0);
    struct Case {
        const char* what;
        DateTime start, end;
        bool kept;
        DateTime keptStart, keptEnd; // when kept
    };
    const auto at = [](int d, int h, int m, int s) { return DateTime::make(2024, 5, d, h, m, s); };
    // Entry i of the packet is case i. Overlap is strict: a file ending exactly at 00:00 of the
    // day or starting exactly at the 12:00 end is dropped, while one starting a second before the
    // end is kept whole. The upper bound only limits where a kept file may start; its end is
    // clipped to 23:59:59 of the day. Fields out of range and an end before the start drop the
    // entry.
    const Case cases[] = {
        {"inside", at(10, 8, 0, 0), at(10, 9, 0, 0), true, at(10, 8, 0, 0), at(10, 9, 0, 0)},
        {"the day before", at(9, 8, 0, 0), at(9, 9, 0, 0), false, {}, {}},
        {"from the evening before", at(9, 23, 55, 0), at(10, 0, 5, 0), true, at(10, 0, 0, 0), at(10, 0, 5, 0)},
        {"ends at midnight", at(9, 23, 50, 0), at(10, 0, 0, 0), false, {}, {}},
        {"starts at the end", at(10, 12, 0, 0), at(10, 13, 0, 0), false, {}, {}},
        {"starts just before the end", at(10, 11, 59, 59), at(10, 12, 5, 0), true, at(10, 11, 59, 59), at(10, 12, 5, 0)},
        {"into the next day", at(10, 11, 0, 0), at(11, 1, 0, 0), true, at(10, 11, 0, 0), at(10, 23, 59, 59)},
        {"the next day", at(11, 8, 0, 0), at(11, 9, 0, 0), false, {}, {}},
        {"another month", DateTime::make(2024, 4, 10, 8, 0, 0), DateTime::make(2024, 4, 10, 9, 0, 0), false, {}, {}},
        {"ends before it starts", at(10, 9, 0, 0), at(10, 8, 0, 0), false, {}, {}},
        {"month 13", DateTime::make(2024, 13, 10, 8, 0, 0), at(10, 9, 0, 0), false, {}, {}},
        {"hour 24", at(10, 8, 0, 0), at(10, 24, 0, 0), false, {}, {}},
        {"second 60", at(10, 8, 0, 60), at(10, 9, 0, 0), false, {}, {}},
        {"day 0", at(0, 8, 0, 0), at(10, 9, 0, 0), false, {}, {}},
    };
    std::vector<std::pair<DateTime, DateTime>> files;
    for (const Case& c : cases) files.push_back({c.start, c.end});
    const auto pkt = recordList(files);
    std::vector<DirInfo> out;
    const RecordListPage page = appendRecordListEntries(pkt.data(), pkt.size(), day, out);
    // sent counts every whole entry in the packet, dropped ones included, so here it is all 14.
    EXPECT_EQ(page.sent, int(std::size(cases)));
    size_t next = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (!c.kept) continue;
        ASSERT_LT(next, out.size()) << c.what;
        const DirInfo& d = out[next++];
        EXPECT_EQ(d.startTime(), c.keptStart) << c.what;
        EXPECT_EQ(d.endTime(), c.keptEnd) << c.what;
        // Byte 16 is copied unchanged into a clipped entry, so it still names the case (i + 7) the
        // entry came from.
        EXPECT_EQ(kry::get_le32(d.data() + 16), uint32_t(i + 7)) << c.what << ": the file it belongs to";
        EXPECT_EQ(d.data()[20], 0x20) << c.what;
        EXPECT_EQ(d.data()[21], 0x21) << c.what;
        // An entry the window does not cut keeps all 24 bytes, its length field included.
        if (c.keptStart == c.start && c.keptEnd == c.end) {
            // Kept byte for byte.
            EXPECT_EQ(0, memcmp(d.data(), pkt.data() + 32 + i * 24, 24)) << c.what;
        }
    }
    EXPECT_EQ(page.added, int(next));
    EXPECT_EQ(out.size(), next);
    // The lengths of the clipped parts: 1000 x (i + 1) for the whole file, in proportion.
    ASSERT_EQ(out.size(), 4u);
    // The kept entries are cases 0, 2, 5 and 6. Case 2 (3000 bytes, 23:55 to 00:05) keeps 300 of
    // its 600 seconds, so 1500. Case 6 (7000 bytes, 11:00 to 01:00 the next day, 50400 s) keeps
    // 11:00:00 to 23:59:59, which is 46799 s, so 7000 x 46799 / 50400 in integer arithmetic.
    EXPECT_EQ(out[1].fileLength(), 3000u * 300 / 600);         // 5 of 10 minutes
    EXPECT_EQ(out[3].fileLength(), 7000u * 46799 / 50400);    // 12:59:59 of 14 hours
    // The next page starts at the latest end the recorder gave (not clipped).
    ASSERT_TRUE(page.lastEnd);
    // lastEnd is the latest end among all listed entries, kept or not: 09:00 on the 11th comes
    // from the dropped "the next day" case.
    EXPECT_EQ(*page.lastEnd, at(11, 9, 0, 0));
}

// With clipToDay off, an entry crossing midnight is kept as listed instead of being cut at
// 23:59:59. The window bounds stay exclusive, so entries that only touch its start or its end are
// dropped and only entries 0 and 3 remain.
TEST(RecordListTest, AClipsSearchKeepsThePiecesInItsWindowAsListed) {
    RecordListWindow clip;
    clip.from = localFields(2024, 5, 10, 23, 59, 50);
    clip.to = localFields(2024, 5, 11, 0, 0, 10);
    clip.clipToDay = false;
    const auto pkt = recordList({
        {DateTime::make(2024, 5, 10, 23, 59, 50), DateTime::make(2024, 5, 11, 0, 0, 10)}, // across midnight
        {DateTime::make(2024, 5, 10, 23, 50, 0), DateTime::make(2024, 5, 10, 23, 59, 50)}, // ends at the start
        {DateTime::make(2024, 5, 11, 0, 0, 10), DateTime::make(2024, 5, 11, 0, 5, 0)},     // starts at the end
        {DateTime::make(2024, 5, 11, 0, 0, 0), DateTime::make(2024, 5, 11, 0, 0, 5)},      // inside
    });
    std::vector<DirInfo> out;
    const RecordListPage page = appendRecordListEntries(pkt.data(), pkt.size(), clip, out);
    EXPECT_EQ(page.sent, 4);
    ASSERT_EQ(page.added, 2);
    EXPECT_EQ(0, memcmp(out[0].data(), pkt.data() + 32, 24));
    EXPECT_EQ(0, memcmp(out[1].data(), pkt.data() + 32 + 3 * 24, 24));
}

TEST(RecordListTest, ReadsOnlyWholeEntriesWithinTheDeclaredAndReceivedBytesAndNoneTwice) {
    RecordListWindow day;
    day.from = localFields(2024, 1, 2, 0, 0, 0);
    day.to = localFields(2024, 1, 2, 23, 0, 0);
    const auto f = std::make_pair(DateTime::make(2024, 1, 2, 1, 0, 0), DateTime::make(2024, 1, 2, 2, 0, 0));
    const auto g = std::make_pair(DateTime::make(2024, 1, 2, 3, 0, 0), DateTime::make(2024, 1, 2, 4, 0, 0));
    std::vector<DirInfo> out;
    auto pkt = recordList({f, f, f});
    // Cutting one byte leaves 103 received bytes, which is the header and two whole entries; the
    // partial third entry is neither counted nor kept.
    auto page = appendRecordListEntries(pkt.data(), pkt.size() - 1, day, out); // last entry cut short
    EXPECT_EQ(page.sent, 2);
    EXPECT_EQ(page.added, 2);
    // A declared length of 30 covers one whole entry and six bytes of the next, so only one is
    // read although three were sent.
    pkt = recordList({f, f, f}, 30); // declares one and a bit
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), day, out).sent, 1);
    // A declared length of 0 reads nothing, even though an entry follows.
    pkt = recordList({f}, 0);
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), day, out).sent, 0);
    pkt = recordList({});
    page = appendRecordListEntries(pkt.data(), pkt.size(), day, out);
    EXPECT_EQ(page.sent, 0);
    // With no entries there is no end from which to start the next page.
    EXPECT_FALSE(page.lastEnd);
    // 31 bytes is shorter than the header, so nothing is read.
    EXPECT_EQ(appendRecordListEntries(pkt.data(), 31, day, out).sent, 0);
    // The total is two from the cut packet plus one from the packet declaring 30 bytes; every
    // other call added none.
    EXPECT_EQ(out.size(), 3u);

    // With the entries seen so far: a file listed again (a page that begins where the last one
    // ended may repeat it) is counted as sent and not kept twice.
    std::set<std::array<uint8_t, 24>> seen;
    out.clear();
    pkt = recordList({f, g});
    // seen collects the 24 bytes of each kept entry, so f and g are both new here.
    EXPECT_EQ(appendRecordListEntries(pkt.data(), pkt.size(), day, out, &seen).added, 2);
    // recordList({g}) alone gives g the length and byte 16 of entry 0 (1000 and 7), not 2000 and 8
    // as in the first answer. The copy below makes the two entries equal byte for byte.
    const auto again = recordList({g});
    std::vector<uint8_t> second(again);
    // The same file as the first answer's second entry.
    std::memcpy(second.data() + 32, pkt.data() + 32 + 24, 24);
    page = appendRecordListEntries(second.data(), second.size(), day, out, &seen);
    // The repeated entry still counts as sent but adds nothing, so out keeps only the two entries
    // of the first answer.
    EXPECT_EQ(page.sent, 1);
    EXPECT_EQ(page.added, 0);
    EXPECT_EQ(out.size(), 2u);
}

// The record is 32 bytes: byte 3 is the audio-in count, byte 4 the alarm-in count, bytes 12 and 13
// a little-endian year, 14 the month, 15 the day and 31 the hardware version. read refuses a
// 31-byte buffer.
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
    // buildDateText does not zero-pad the month or day, so 3 and 7 give "2015-3-7", while 12 and
    // 31 come out as two digits.
    EXPECT_EQ(a.buildDateText(), "2015-3-7");
    a.month = 12;
    a.day = 31;
    EXPECT_EQ(a.buildDateText(), "2015-12-31");
}

// The set holds one 180-byte record per channel, here two. Bit 1 (value 2) of byte 12 is the
// main-stream audio switch and bit 1 of byte 36 the sub-stream one. Every other byte is 0x55, so
// stray writes show.
TEST(CaptureConfigTest, ReadsAndWritesBit1OfBytes12And36) {
    std::vector<uint8_t> set(360, 0x55);
    // 0x03 has bit 1 set, so main audio of channel 0 reads 1. 0xff in byte 36 of channel 1 reads
    // sub audio 1, and the zero bytes read 0.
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
    // Writing changes only bit 1: 0x03 becomes 0x01 and 0xff becomes 0xfd, while the 0x00 bytes
    // switched on become 0x02.
    applyCaptureConfig(set, w);
    EXPECT_EQ(set[12], 0x01);
    EXPECT_EQ(set[36], 0x02);
    EXPECT_EQ(set[180 + 12], 0x02);
    EXPECT_EQ(set[180 + 36], 0xfd);
    // Every byte other than 12 and 36 of each record must keep its 0x55.
    for (size_t i = 0; i < set.size(); ++i) {
        if (i % 180 != 12 && i % 180 != 36) {
            ASSERT_EQ(set[i], 0x55) << i;
        }
    }
}

// Records are narrow up to 16 channels and wide from 17, 128 bytes larger. In every row the switch
// sits 16 bytes before the end of its record.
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
        // 16 and 17 fall on either side of the change from the narrow to the wide layout.
        for (int chn : {4, 16, 17, 32}) {
            const auto lay = eventRecordLayout(r.kind, chn);
            EXPECT_EQ(lay.recordSize, chn > 16 ? r.wideSize : r.narrowSize);
            EXPECT_EQ(lay.switchOffset, chn > 16 ? r.wideOffset : r.narrowOffset);
        }
    }
    EventKind k;
    // Sub-type 2 has no event kind, so the lookup fails.
    EXPECT_FALSE(eventKindFromSubType(2, k));
}

TEST(EventConfigTest, MotionSetsOf16And32Channels) {
    for (int chn : {16, 32}) {
        const size_t size = chn > 16 ? 512 : 384, off = chn > 16 ? 496 : 368;
        // Each channel gets one record filled with 0x77. Its switch is then written as a
        // little-endian word: 1 for channels 0, 3, 6 and so on, and 0 otherwise.
        std::vector<uint8_t> set(size * size_t(chn), 0x77);
        for (int i = 0; i < chn; ++i)
            kry::put_le32(&set[size_t(i) * size + off], uint32_t(i % 3 == 0));
        const EventPushEnable e = eventPushEnableFromRecords(set, EventKind::Motion, chn);
        // Entries past the channel count read 0, even with 16 channels.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(e.enable[i], i < chn ? int(i % 3 == 0) : 0) << chn << "/" << i;

        EventPushEnable w;
        for (int i = 0; i < 32; ++i)
            w.enable[i] = int8_t(i % 2);
        w.enable[1] = -1; // stored sign-extended
        const auto before = set;
        applyEventPushEnable(set, EventKind::Motion, chn, w);
        // enable[1] of -1 is written as 0xffffffff, channel 3 (odd) gets 1 and channel 2 gets 0,
        // each as a full 32-bit word.
        EXPECT_EQ(kry::get_le32(&set[size + off]), 0xffffffffu);
        EXPECT_EQ(kry::get_le32(&set[3 * size + off]), 1u);
        EXPECT_EQ(kry::get_le32(&set[2 * size + off]), 0u);
        // Only the four switch bytes of each record may change; the 0x77 filler and all other
        // bytes stay as they were.
        for (size_t i = 0; i < set.size(); ++i) {
            if (i % size < off || i % size >= off + 4) {
                ASSERT_EQ(set[i], before[i]) << i;
            }
        }
    }
}

// 40 channels use the wide 512-byte records, with 100 spare bytes after them. Only the first 32
// records are read or written, so record 31 is cleared and record 32 keeps its 1.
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
