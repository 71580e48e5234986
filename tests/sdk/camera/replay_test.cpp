// The pieces of an ONVIF camera's playback that need no camera: the replay session's clock range,
// its reading of the SDP and of H.264 RTP payloads, and the recorded spans as a day's files.
#include "sdk/camera/OnvifPlayback.h"
#include "sdk/camera/ReplaySession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace camera;
using SysClock = std::chrono::system_clock;

TEST(ReplaySession, TheClockRangeIsUtcToTheMillisecond) {
    const auto t = SysClock::from_time_t(1797235512) + std::chrono::milliseconds(300); // 2026-12-14 08:05:12 UTC
    EXPECT_EQ(ReplaySession::clockText(t), "20261214T080512.300Z");
    EXPECT_EQ(ReplaySession::clockText(SysClock::from_time_t(0)), "19700101T000000.000Z");
}

TEST(ReplaySession, TheFirstH264VideoTrackOfTheSdp) {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
        "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:stream=0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LADdoFB+wFqDAwNSgAAAMACAAAAwCkeKFV,aM48gA==;profile-level-id=42c00d\r\n"
        "a=framerate:10\r\na=control:stream=1\r\n";
    ReplaySession::VideoTrack track;
    ASSERT_TRUE(ReplaySession::videoTrackOf(sdp, track));
    EXPECT_EQ(track.control, "stream=1");
    EXPECT_EQ(track.frameRate, 10);
    // Two units, each behind a start code: the SPS (type 7) and the PPS (type 8).
    ASSERT_GT(track.parameterSets.size(), 8u);
    EXPECT_EQ(track.parameterSets[4] & 0x1F, 7);
    const uint8_t start[4] = {0, 0, 0, 1};
    const auto pps = std::search(track.parameterSets.begin() + 4, track.parameterSets.end(), start, start + 4);
    ASSERT_NE(pps, track.parameterSets.end());
    EXPECT_EQ(*(pps + 4) & 0x1F, 8);

    // No H.264 video: nothing to play.
    EXPECT_FALSE(ReplaySession::videoTrackOf("v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n", track));
    EXPECT_FALSE(ReplaySession::videoTrackOf("", track));
}

TEST(ReplaySession, PayloadsOfSingleUnitsAggregatesAndFragments) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;
        bool ok;
        std::vector<uint8_t> unit;
    };
    const std::vector<Case> cases = {
        {"single", {{0x65, 1, 2}}, true, {0, 0, 0, 1, 0x65, 1, 2}},
        {"STAP-A", {{0x18, 0, 2, 0x67, 9, 0, 1, 0x68}}, true, {0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68}},
        {"STAP-A past its end", {{0x18, 0, 9, 0x67}}, false, {}},
        {"FU-A", {{0x7C, 0x85, 1}, {0x7C, 0x05, 2}, {0x7C, 0x45, 3}}, true, {0, 0, 0, 1, 0x65, 1, 2, 3}},
        {"FU-A without its start", {{0x7C, 0x05, 2}}, false, {}},
        {"empty", {{}}, false, {}},
        {"unknown type", {{0x1F, 1}}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> unit;
        bool inFragment = false, ok = true;
        for (const auto& p : c.payloads) ok = ReplaySession::depacketize(p.data(), p.size(), unit, inFragment) && ok;
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(unit, c.unit) << c.name;
        }
    }
}

TEST(OnvifPlayback, RecordedSpansAreTheDaysFilesCutToTheSearchAndInTimeOrder) {
    std::tm day{};
    day.tm_year = 2026 - 1900, day.tm_mon = 11, day.tm_mday = 13, day.tm_hour = 0, day.tm_isdst = -1;
    const time_t midnight = std::mktime(&day);
    const time_t endOfDay = midnight + 86399;
    auto at = [&](int seconds) { return SysClock::from_time_t(midnight + seconds); };
    const auto files = OnvifPlayback::filesOf({{at(8 * 3600), at(8 * 3600 + 1800)},
                                               {at(-600), at(300)},            // from the day before
                                               {at(86000), at(86400 + 600)},   // into the next day
                                               {at(3600), at(3600)}},          // empty
                                              midnight, endOfDay);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].startTime().text(), "2026-12-13 00:00:00");
    EXPECT_EQ(files[0].endTime().text(), "2026-12-13 00:05:00");
    EXPECT_EQ(files[0].fileLength(), 300u);
    EXPECT_EQ(files[1].startTime().text(), "2026-12-13 08:00:00");
    EXPECT_EQ(files[1].fileLength(), 1800u);
    EXPECT_EQ(files[2].endTime().text(), "2026-12-13 23:59:59");

    // However many the camera names, a day lists at most kMaxFiles.
    std::vector<std::pair<SysClock::time_point, SysClock::time_point>> many;
    for (int i = 0; i < 5000; ++i) many.emplace_back(at(i * 17), at(i * 17 + 10));
    EXPECT_EQ(OnvifPlayback::filesOf(many, midnight, endOfDay).size(), OnvifPlayback::kMaxFiles);
}
