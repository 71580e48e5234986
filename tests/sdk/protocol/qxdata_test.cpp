/*
 * Checks the QXData request builders byte for byte against golden tables, as well as the length
 * helpers, the refusal cases and PacketHeader::read. Each golden lists only its non-zero fields;
 * expected() expands them into a zero-filled image of the whole request, and the built bytes are
 * compared as hex text, so a mismatch prints both dumps in aligned 16-byte rows. Every buffer is
 * 16 bytes longer than the length passed and is pre-filled with 0xee, so both an unzeroed byte and
 * a write past the end show up. The fixture fixes the time zone, so local-time fields are
 * predictable.
 */
#include "sdk/base/Md5.h"
#include "sdk/base/ByteOrder.h"
#include "sdk/protocol/QXData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The raw characters with no terminator.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes rep(int n, uint8_t b) {
    return Bytes(size_t(n), b);
}
// Takes a by value so it can append and return it without touching the caller's copy.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One expected request: its total length and the non-zero fields (offset, bytes); every other byte
// must be 0.
struct Field {
    int offset;
    Bytes bytes;
};

struct Golden {
    const char* name;
    // bufLen is the length handed to the builder; total is both the expected return value and the
    // length of the golden image.
    int bufLen;
    std::function<int(uint8_t*, int)> build;
    int total;
    std::vector<Field> fields;
};

Bytes expected(const Golden& g) {
    Bytes out(size_t(g.total), 0);
    for (const Field& f : g.fields) {
        // A field running past total is reported under the case's name.
        EXPECT_LE(f.offset + f.bytes.size(), out.size()) << g.name;
        std::copy(f.bytes.begin(), f.bytes.end(), out.begin() + f.offset);
    }
    return out;
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // Two hex digits per byte, followed by a space or, after every sixteenth byte, a '|'; b
        // holds two digits, the separator and the terminator.
        std::snprintf(b, sizeof b, "%02x%s", p[i], (i % 16 == 15) ? "|" : " ");
        s += b;
    }
    return s;
}

// Distinct bytes, so their order inside the register requests is visible.
const uint8_t kLoginId[4] = {0x11, 0x22, 0x33, 0x44};

// A recorded file as the device lists it: starts 2026-03-14 15:09:26, ends 2026-03-14 15:39:00.
uint32_t dateTime(int y, int mo, int d, int h, int mi, int s) {
    // Seconds fill bits 0 to 5, minutes 6 to 11, hours 12 to 16, day 17 to 21, month 22 to 25, and
    // the year less 2000 sits from bit 26 up; for example 15 h 9 min 26 s give 26 + (9 << 6) + (15
    // << 12) = 26 + 576 + 61440 = 62042 before the date bits are added.
    return uint32_t(s) | uint32_t(mi) << 6 | uint32_t(h) << 12 | uint32_t(d) << 17 | uint32_t(mo) << 22 |
           uint32_t(y - 2000) << 26;
}

// The play and download goldens expect bytes 16 to 21 of this record inside the request, and bytes
// 8 to 11 copied unchanged to offset 28; each other byte is filled with a value that must not
// appear.
Bytes dirInfo() {
    Bytes d(24, 0);
    d[0] = 0x9c; // bit fields and padding: never copied
    d[1] = d[2] = d[3] = 0x77;
    kry::put_le32(d.data() + 4, dateTime(2026, 3, 14, 15, 9, 26));
    kry::put_le32(d.data() + 8, dateTime(2026, 3, 14, 15, 39, 0));
    kry::put_le32(d.data() + 12, 0x00123456); // file length: not part of the request
    d[16] = 0xaa;
    d[17] = 0xbb;
    d[18] = 0xcc;
    d[19] = 0xdd;
    d[20] = 0x5a;
    d[21] = 0xa5;
    d[22] = d[23] = 0x66;
    return d;
}

// The challenge-login golden expects the digest of the user name, the random text and the password
// joined in that order.
Bytes md5Of(const std::string& s) {
    Bytes d(16);
    md5_digest(s.data(), s.size(), d.data());
    return d;
}

// Calendar tests run in a fixed zone three hours east of UTC, so local fields differ from UTC ones.
class QXDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "KRY-3", 1);
        // tzset makes the C library read TZ again, so local-time conversions use the new zone;
        // nothing restores it, so it stays set for later tests in the process.
        tzset();
    }
    // 2026-12-12 10:20:30 UTC = 13:20:30 local; end 2027-01-01 20:59:58 UTC = 23:59:58 local.
    static time_t startUtc() { return utc(2026, 12, 12, 10, 20, 30); }
    static time_t endUtc() { return utc(2027, 1, 1, 20, 59, 58); }
    static time_t utc(int y, int mo, int d, int h, int mi, int s) {
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // timegm reads the fields as UTC regardless of TZ, so these time_t values do not depend on
        // the zone set above.
        return timegm(&tm);
    }
};

} // namespace

TEST_F(QXDataTest, EveryBuilderWritesItsBytesExactly) {
    const Bytes file = dirInfo();
    const time_t start = startUtc(), end = endUtc();
    const std::string json = "{\"Name\":\"PUSH_CFG\"}";
    const Bytes audio = {0x51, 0x58, 0x41, 0x56, 0x01};

    // The 32-byte header carries the payload length in bytes 4 to 7, so totals can be traced: the
    // 5 + 3 character login is 32 plus the 10 bytes of user, "&&" and password, giving 42 with 10
    // at byte 4, and the challenge login is 32 + 7 + 16 digest bytes = 55 with 23 at byte 4.
    const Golden cases[] = {
        {"heartbeat", 32, [](uint8_t* b, int l) { return QXData::heartbeat0xa1Data(b, l); }, 32, {{0, {0xa1}}}},
        {"login probe", 32, [](uint8_t* b, int l) { return QXData::requestLogin0xd2Data(b, l); }, 32,
         {{0, {0xd2}}, {3, {0x60}}, {8, rep(16, '*')}, {26, {1, 2}}}},
        {"plain login, 5 + 3 characters", 42,
         [](uint8_t* b, int l) { return QXData::login0xd2Data(b, l, "admin", "abc", 1); }, 42,
         {{0, {0xd2}}, {3, {0x60}}, {4, {10}}, {26, {1}}, {32, text("admin&&abc")}}},
        {"plain login, empty password", 39,
         [](uint8_t* b, int l) { return QXData::login0xd2Data(b, l, "admin", "", 0); }, 39,
         {{0, {0xd2}}, {3, {0x60}}, {4, {7}}, {26, {1}}, {32, text("admin&&")}}},
        {"plain login, null password", 39,
         [](uint8_t* b, int l) { return QXData::login0xd2Data(b, l, "admin", nullptr, 0); }, 39,
         {{0, {0xd2}}, {3, {0x60}}, {4, {7}}, {26, {1}}, {32, text("admin&&")}}},
        {"challenge login", 55,
         [](uint8_t* b, int l) { return QXData::encryptLogin0xd2Data(b, l, "admin", "pw", "r4nd0m", 0); }, 55,
         {{0, {0xd2}}, {3, {0x60}}, {4, {23}}, {26, {1, 2}}, {32, cat(text("admin&&"), md5Of("adminr4nd0mpw"))}}},
        {"user limit", 32, [](uint8_t* b, int l) { return QXData::checkUserLimit0xa6Data(b, l); }, 32,
         {{0, {0xa6}}, {8, {1}}}},
        {"register auxiliary", 32, [](uint8_t* b, int l) { return QXData::requestSub0xf1Data(b, l, kLoginId, 4); },
         32, {{0, {0xf1}}, {8, {0x11, 0x22, 0x33, 0x44, 2, 0x11}}}},
        {"register live channel 5", 32,
         [](uint8_t* b, int l) { return QXData::register0xf1Data(b, l, kLoginId, 4, 5); }, 32,
         {{0, {0xf1}}, {8, {0x11, 0x22, 0x33, 0x44, 1, 5}}}},
        {"start channel 3 of 8, main", 48,
         [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 3, 0); }, 48,
         {{0, {0x11}}, {4, {16}}, {8, {2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}}}},
        {"start channel 16 of 16, sub", 48,
         [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 16, 1); }, 48,
         {{0, {0x11}}, {4, {16}}, {8, cat(rep(15, 2), {1})}, {32, rep(16, 1)}}},
        {"start channel 20 of 32, main", 64,
         [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 20, 0); }, 64,
         {{0, {0x11}}, {4, {32}}, {8, {6, 6, 6, 4, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}}}},
        {"start channel 5 of 32, sub", 64,
         [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 5, 1); }, 64,
         {{0, {0x11}}, {4, {32}}, {8, {6, 6, 6, 6, 1, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}}, {32, rep(32, 1)}}},
        {"start channel 32 of 32", 64, [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 32, 0); },
         64, {{0, {0x11}}, {4, {32}}, {8, cat(rep(15, 6), {4})}}},
        {"stop channel 3 of 8", 48, [](uint8_t* b, int l) { return QXData::stopVideo0x11Data(b, l, 3, 0); }, 48,
         {{0, {0x11}}, {4, {16}}, {8, {2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}}}},
        {"stop channel 20 of 32, sub", 64,
         [](uint8_t* b, int l) { return QXData::stopVideo0x11Data(b, l, 20, 1); }, 64,
         {{0, {0x11}}, {4, {32}}, {8, {6, 6, 6, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}}, {32, rep(32, 1)}}},
        {"stop all, 48", 48, [](uint8_t* b, int l) { return QXData::stopAllVideo0x11Data(b, l); }, 48,
         {{0, {0x11}}, {4, {16}}}},
        {"stop all, 64", 64, [](uint8_t* b, int l) { return QXData::stopAllVideo0x11Data(b, l); }, 64,
         {{0, {0x11}}, {4, {32}}}},
        {"zero channel start", 32,
         [](uint8_t* b, int l) { return QXData::requestZeroVideo0x11Data(b, l, 4, 9); }, 32,
         {{0, {0x11}}, {24, {4, 9}}}},
        {"zero channel stop", 32, [](uint8_t* b, int l) { return QXData::stopZeroVideo0x11Data(b, l); }, 32,
         {{0, {0x11}}, {24, {0xff}}}},
        {"subscribe alarm", 32, [](uint8_t* b, int l) { return QXData::openAlarm0x68Data(b, l, 0, 3); }, 32,
         {{0, {0x68}}, {8, {2}}, {12, {3}}}},
        {"subscribe alarm, channel 7", 32,
         [](uint8_t* b, int l) { return QXData::openAlarm0x68Data(b, l, 7, 5); }, 32,
         {{0, {0x68}}, {8, {2}}, {12, {5, 7}}}},
        {"unsubscribe alarm", 32, [](uint8_t* b, int l) { return QXData::closeAlarm0x68Data(b, l, 2, 5); }, 32,
         {{0, {0x68}}, {8, {3}}, {12, {5, 2}}}},
        {"PTZ", 32, [](uint8_t* b, int l) { return QXData::PTZControl0x12Data(b, l, 4, 21); }, 32,
         {{0, {0x12}}, {9, {3, 21, 5, 5}}}},
        {"PTZ with parameters", 32,
         [](uint8_t* b, int l) { return QXData::advancedPTZControl0x12Data(b, l, 1, 15, 7, 0, 96); }, 32,
         {{0, {0x12}}, {9, {0, 15, 7}}, {16, {96}}}},
        {"PTZ with parameters, all bytes", 32,
         [](uint8_t* b, int l) { return QXData::advancedPTZControl0x12Data(b, l, 9, 16, 0, 200, 0); }, 32,
         {{0, {0x12}}, {9, {8, 16, 0, 200}}}},
        {"remote key", 32, [](uint8_t* b, int l) { return QXData::remoteKeyboard0x99Data(b, l, 13); }, 32,
         {{0, {0x99}}, {8, {13}}}},
        {"record search in local time", 32,
         [start](uint8_t* b, int l) { return QXData::searchVideoFile0xa5Data(b, l, 2, start); }, 32,
         {{0, {0xa5}}, {8, {2, 0xea, 0x07, 12, 12, 13, 20, 30}}}},
        {"record search, download form", 39,
         [start, end](uint8_t* b, int l) { return QXData::searchDownloadVideoFile0xa5Data(b, l, 4, start, end); },
         39, {{0, {0xa5}}, {4, {7}}, {8, {4, 0xea, 0x07, 12, 12, 13, 20, 30, 6}}, {32, {0xeb, 0x07, 1, 1, 23, 59, 58}}}},
        {"play recorded file", 32,
         [&file](uint8_t* b, int l) { return QXData::requestVideoFile0xc2Data(b, l, 6, file.data()); }, 32,
         {{0, {0xc2}},
          {8, {6, 0xea, 0x07, 3, 14, 15, 9, 26, 0x5a, 0xaa, 0xbb, 0xcc, 0xdd, 0, 0xa5}},
          {27, {1}},
          {28, Bytes(file.begin() + 8, file.begin() + 12)}}},
        {"download recorded file", 32,
         [&file](uint8_t* b, int l) { return QXData::requestDownloadVideoFile0xc2Data(b, l, 6, file.data()); }, 32,
         {{0, {0xcb}},
          {8, {6, 0xea, 0x07, 3, 14, 15, 9, 26, 0x5a, 0xaa, 0xbb, 0xcc, 0xdd, 0, 0xa5}},
          {27, {1}},
          {28, Bytes(file.begin() + 8, file.begin() + 12)}}},
        {"stop playback", 32, [](uint8_t* b, int l) { return QXData::stopVideoFile0xc9Data(b, l, 6); }, 32,
         {{0, {0xc9}}, {8, {6}}}},
        {"pause", 32, [](uint8_t* b, int l) { return QXData::controlVideoFile0xccData(b, l, 3, 1); }, 32,
         {{0, {0xcc}}, {8, {3}}}},
        {"continue", 32, [](uint8_t* b, int l) { return QXData::controlVideoFile0xccData(b, l, 3, 0); }, 32,
         {{0, {0xcc, 1}}, {8, {3}}}},
        {"seek", 32, [](uint8_t* b, int l) { return QXData::controlVideoFile0xcaData(b, l, 3, 0x01020304); }, 32,
         {{0, {0xca}}, {8, {3, 0xff, 0xff, 0xff, 0xff}}, {16, {4, 3, 2, 1}}}},
        {"talk start", 32, [](uint8_t* b, int l) { return QXData::requestVoiceTalk0x1dData(b, l, 0); }, 32,
         {{0, {0x1d}}, {8, {2}}, {13, {2}}}},
        {"talk stop", 32, [](uint8_t* b, int l) { return QXData::requestVoiceTalk0x1dData(b, l, 1); }, 32,
         {{0, {0x1d}}, {8, {3}}, {13, {2}}}},
        {"device audio start", 32, [](uint8_t* b, int l) { return QXData::requestVoiceData0xc0Data(b, l, 0); }, 32,
         {{0, {0xc0}}, {12, {1}}}},
        {"device audio stop", 32, [](uint8_t* b, int l) { return QXData::requestVoiceData0xc0Data(b, l, 1); }, 32,
         {{0, {0xc0}}}},
        {"talk audio", 37,
         [&audio](uint8_t* b, int l) { return QXData::sendVoiceTalkData0x1dData(b, l, audio.data(), 5); }, 37,
         {{0, {0x1d}}, {4, {5}}, {8, {2}}, {32, audio}}},
        {"attribute query", 32, [](uint8_t* b, int l) { return QXData::searchDeviceAttribute0xa4Data(b, l, 8); },
         32, {{0, {0xa4}}, {8, {8}}}},
        {"configuration query", 32,
         [](uint8_t* b, int l) { return QXData::searchDeviceConfig0xa3Data(b, l, 124, 4); }, 32,
         {{0, {0xa3}}, {8, text("config")}, {16, {124}}, {24, {4}}}},
        {"configuration write", 36,
         [](uint8_t* b, int l) {
             const uint8_t rec[4] = {1, 0, 1, 1};
             // A 4-byte record gives a total of 32 + 4 = 36, with 4 at byte 4.
             return QXData::updateDeviceConfig0xc1Data(b, l, 127, 0, rec, 4);
         },
         36, {{0, {0xc1}}, {4, {4}}, {8, text("config")}, {16, {127}}, {32, {1, 0, 1, 1}}}},
        {"JSON configuration", int(32 + json.size()),
         [&json](uint8_t* b, int l) {
             // The golden lists only the low byte of the length, which is enough while the text
             // stays under 256 bytes; the 32-bit value lands at byte 8 lowest byte first.
             return QXData::useDeviceJsonConfig0xf5Data(b, l, 0x01020304, json.data(), int(json.size()));
         },
         int(32 + json.size()), {{0, {0xf5}}, {4, {uint8_t(json.size())}}, {8, {4, 3, 2, 1}}, {32, text(json)}}},
        {"set date", 32,
         [](uint8_t* b, int l) { return QXData::updateDeviceDate0x24Data(b, l, 26, 12, 12, 20, 15, 30); }, 32,
         {{0, {0x24}}, {8, {1}}, {16, {26, 12, 12, 20, 15, 30}}}},
    };

    for (const Golden& g : cases) {
        SCOPED_TRACE(g.name);
        // Stale bytes in the buffer and a guard area after it: the builder zero-fills its buffer and
        // writes nothing past it.
        Bytes buf(size_t(g.bufLen) + 16, 0xee);
        EXPECT_EQ(g.build(buf.data(), g.bufLen), g.total);
        const Bytes want = expected(g);
        // Only the first total bytes are compared, and each case passes a bufLen equal to total,
        // so the guard check below starts right at the end of the request.
        EXPECT_EQ(hex(buf.data(), size_t(g.total)), hex(want.data(), want.size()));
        for (size_t i = size_t(g.bufLen); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xee) << "wrote past the buffer";
        PacketHeader h;
        ASSERT_TRUE(PacketHeader::read(buf.data(), size_t(g.total), h));
        EXPECT_EQ(h.command, buf[0]);
        // The request must parse back to its own command and to a 32-byte header plus a payload
        // length that equals the count returned.
        EXPECT_EQ(h.totalLength(), uint64_t(g.total)) << "payload length must match the bytes built";
    }
}

TEST_F(QXDataTest, LengthHelpersMatchTheBuilders) {
    // The length is 32 plus user, "&&" and password: 32 + 5 + 2 + 3 = 42, while two null strings
    // give 34, so the "&&" is always counted.
    EXPECT_EQ(QXData::login0xd2Length("admin", "abc"), 42);
    EXPECT_EQ(QXData::login0xd2Length("admin", ""), 39);
    EXPECT_EQ(QXData::login0xd2Length(nullptr, nullptr), 34);
    EXPECT_EQ(QXData::encryptLogin0xd2Length("admin"), 55);
    // Counts up to 16 channels take the 48-byte form, and 17 to 32 take the 64-byte form.
    EXPECT_EQ(QXData::video0x11Length(8), 48);
    EXPECT_EQ(QXData::video0x11Length(16), 48);
    EXPECT_EQ(QXData::video0x11Length(17), 64);
    EXPECT_EQ(QXData::video0x11Length(32), 64);
}

// Requests that cannot be built: the answer is -1, the buffer is left zero-filled and nothing is
// written past it.
TEST_F(QXDataTest, RefusesBuffersTooShortAndArgumentsOutOfRange) {
    const Bytes file = dirInfo();
    struct Bad {
        const char* name;
        int bufLen;
        std::function<int(uint8_t*, int)> build;
    } cases[] = {
        {"heartbeat in 31 bytes", 31, [](uint8_t* b, int l) { return QXData::heartbeat0xa1Data(b, l); }},
        {"login in 41 bytes", 41,
         [](uint8_t* b, int l) { return QXData::login0xd2Data(b, l, "admin", "abc", 0); }},
        {"challenge login in 54 bytes", 54,
         [](uint8_t* b, int l) { return QXData::encryptLogin0xd2Data(b, l, "admin", "pw", "r", 0); }},
        {"0x11 in 47 bytes", 47, [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 1, 0); }},
        {"stop all in 47 bytes", 47, [](uint8_t* b, int l) { return QXData::stopAllVideo0x11Data(b, l); }},
        {"channel 0", 48, [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 0, 0); }},
        {"channel 17 in the 16-channel form", 48,
         [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, 17, 0); }},
        {"channel 33 in the 32-channel form", 64,
         [](uint8_t* b, int l) { return QXData::stopVideo0x11Data(b, l, 33, 0); }},
        {"channel -5", 64, [](uint8_t* b, int l) { return QXData::request0x11Data(b, l, -5, 0); }},
        {"download search in 38 bytes", 38,
         [](uint8_t* b, int l) { return QXData::searchDownloadVideoFile0xa5Data(b, l, 1, 0, 0); }},
        {"no recorded file", 32,
         [](uint8_t* b, int l) { return QXData::requestVideoFile0xc2Data(b, l, 1, nullptr); }},
        {"recorded file in 31 bytes", 31,
         [&file](uint8_t* b, int l) {
             // The download request needs 32 bytes, so 31 is one short.
             return QXData::requestDownloadVideoFile0xc2Data(b, l, 1, file.data());
         }},
        {"negative talk length", 64,
         [](uint8_t* b, int l) { return QXData::sendVoiceTalkData0x1dData(b, l, b, -1); }},
        {"talk audio longer than the buffer", 40,
         [](uint8_t* b, int l) {
             static const uint8_t frame[364] = {};
             // 32 header bytes plus 364 audio bytes cannot fit in 40.
             return QXData::sendVoiceTalkData0x1dData(b, l, frame, 364);
         }},
        {"JSON without text", 64,
         [](uint8_t* b, int l) { return QXData::useDeviceJsonConfig0xf5Data(b, l, 1, nullptr, 4); }},
        {"configuration record longer than the buffer", 40,
         [](uint8_t* b, int l) {
             static const uint8_t rec[64] = {};
             // 32 + 64 bytes cannot fit in 40.
             return QXData::updateDeviceConfig0xc1Data(b, l, 127, 0, rec, 64);
         }},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf(size_t(c.bufLen) + 16, 0xee);
        EXPECT_EQ(c.build(buf.data(), c.bufLen), -1);
        // A refused build must still leave its buffer all zero; the 0xee fill shows any byte left
        // untouched.
        for (int i = 0; i < c.bufLen; ++i)
            ASSERT_EQ(buf[size_t(i)], 0) << "byte " << i;
        for (size_t i = size_t(c.bufLen); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xee) << "wrote past the buffer";
    }
    // A null buffer is refused even with a valid length.
    EXPECT_EQ(QXData::heartbeat0xa1Data(nullptr, 32), -1);
}

TEST(PacketHeader, ReadsCommandAndPayloadLengthWithoutWrapping) {
    // Bytes 1 to 3 hold 9 so they can be seen to have no effect on the command or the length.
    uint8_t h[32] = {0xb6, 9, 9, 9};
    kry::put_le32(h + 4, 0xfffffff0u);
    PacketHeader ph;
    ASSERT_TRUE(PacketHeader::read(h, 32, ph));
    EXPECT_EQ(ph.command, 0xb6);
    EXPECT_EQ(ph.payloadLength, 0xfffffff0u);
    // 0xfffffff0 + 0x20 = 0x100000010, so the sum must be held in 64 bits and must not wrap.
    EXPECT_EQ(ph.totalLength(), 0x100000010ull);
    PacketHeader untouched;
    EXPECT_FALSE(PacketHeader::read(h, 31, untouched));
    EXPECT_FALSE(PacketHeader::read(nullptr, 32, untouched));
    // A failed read leaves the header as it was.
    EXPECT_EQ(untouched.command, 0);
}
