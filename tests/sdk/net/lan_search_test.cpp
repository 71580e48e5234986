/*
 * Unit checks of the LAN search helpers: the fixed 32-byte request, the default settings, and
 * reading an answer's port from bytes 98 and 99 of datagrams at least 100 bytes long.
 */
#include "sdk/net/LanSearch.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LanSearchRequest, IsThe32ByteSearchDatagram) {
    const auto r = lanSearchRequest();
    ASSERT_EQ(r.size(), 32u);
    for (size_t i = 0; i < r.size(); ++i) {
        // Only bytes 0, 1 and 16 are nonzero, and every other byte must be 0x00.
        uint8_t want = i == 0 ? 0xA3 : i == 1 ? 0x01 : i == 16 ? 0x02 : 0x00;
        EXPECT_EQ(r[i], want) << "byte " << i;
    }
}

TEST(LanSearchSettings, DefaultsAreTheBroadcastAndBothPorts) {
    LanSearchSettings s;
    EXPECT_EQ(s.broadcastAddress, "255.255.255.255");
    EXPECT_EQ(s.devicePort, 6060);
    EXPECT_EQ(s.localPort, 6061);
}

TEST(LanSearchAnswer, PortIsUnsignedLittleEndianAtBytes98And99) {
    struct Case {
        uint8_t lo, hi;
        int port;
    } cases[] = {
        {0x88, 0x13, 5000},
        {0x1F, 0x90, 36895}, // the high bit set is still a port, not a negative number
        {0xFF, 0xFF, 65535},
        {0x00, 0x00, 0},
    };
    for (const auto& c : cases) {
        // The 0xEE filler around the port bytes shows that no other byte changes the port.
        std::vector<uint8_t> d(120, 0xEE);
        d[98] = c.lo;
        d[99] = c.hi;
        int port = -1;
        ASSERT_TRUE(lanSearchAnswerPort(d.data(), d.size(), &port));
        EXPECT_EQ(port, c.port);
    }
}

TEST(LanSearchAnswer, ShortDatagramsAreNotAnswers) {
    std::vector<uint8_t> d(1024, 0);
    d[98] = 0x88;
    d[99] = 0x13;
    int port = -1;
    EXPECT_FALSE(lanSearchAnswerPort(d.data(), 0, &port));
    EXPECT_FALSE(lanSearchAnswerPort(d.data(), 32, &port)); // our own request, looped back
    EXPECT_FALSE(lanSearchAnswerPort(d.data(), 99, &port));
    EXPECT_EQ(port, -1);
    EXPECT_FALSE(lanSearchAnswerPort(nullptr, 200, &port));
    // 100 bytes is the shortest accepted length, because byte 99 must lie inside the datagram.
    // Shorter lengths and null data leave port untouched.
    EXPECT_TRUE(lanSearchAnswerPort(d.data(), 100, &port));
    EXPECT_EQ(port, 5000);
    EXPECT_TRUE(lanSearchAnswerPort(d.data(), 1024, &port));
}
