// Pure rules of the control connection: the challenge's random value, private addresses, the
// advanced PTZ mapping and the zero-channel device types.
#include "sdk/protocol/channel/ControlRules.h"

#include <gtest/gtest.h>

namespace {

// The random value is the text between "random=" and the next "&&" after it. An empty value
// between the two markers still succeeds. A missing start marker, a missing end marker, an end
// marker only before the start, or an empty text all fail.
TEST(ControlRulesTest, ChallengeRandom) {
    std::string r;
    ASSERT_TRUE(control::challengeRandom("random=ab12&&authorityType=1", r));
    EXPECT_EQ(r, "ab12");
    ASSERT_TRUE(control::challengeRandom("x&&random=&&authorityType=1", r));
    EXPECT_EQ(r, "");
    EXPECT_FALSE(control::challengeRandom("rand=ab12&&authorityType=1", r));
    EXPECT_FALSE(control::challengeRandom("random=ab12", r));
    EXPECT_FALSE(control::challengeRandom("&&authorityType=1random=ab12", r)); // end marker before start
    EXPECT_FALSE(control::challengeRandom("", r));
}

TEST(ControlRulesTest, PrivateOrUnsetAddresses) {
    // Accepted are 10/8, 172.16 to 172.31, 192.168/16 and the unset 0.0.0.0. The neighbours 172.15
    // and 172.32, loopback, 192.169 and 100.64 are all rejected.
    for (const char* ip :
         {"0.0.0.0", "10.0.0.1", "172.16.0.1", "172.20.3.4", "172.31.255.255", "192.168.1.5"})
        EXPECT_TRUE(control::isPrivateOrUnset(ip)) << ip;
    for (const char* ip : {"172.15.0.1", "172.32.0.1", "8.8.8.8", "127.0.0.1", "192.169.0.1", "100.64.0.1"})
        EXPECT_FALSE(control::isPrivateOrUnset(ip)) << ip;
}

// Types 16 and 17 keep their code and put the parameter in prm2. Types 15 and 47/48 differ: 15 is
// not sent, while 47 and 48 keep their code with the parameter in prm1. Each negative type maps
// like that value plus 256; for example -2 and 254 both give code 15 with prm3 96. Types 5, 15, 0
// and -4 are not sent.
TEST(ControlRulesTest, AdvancedPtzMapping) {
    struct Case {
        int ctrType, prm;
        bool sent;
        int code, p1, p2, p3;
    };
    const Case cases[] = {
        {16, 9, true, 16, 0, 9, 0},   {17, 3, true, 17, 0, 3, 0},  {-2, 5, true, 15, 5, 0, 96},
        {254, 5, true, 15, 5, 0, 96}, {-1, 4, true, 15, 4, 0, 76}, {255, 4, true, 15, 4, 0, 76},
        {47, 2, true, 47, 2, 0, 0},   {48, 7, true, 48, 7, 0, 0},  {5, 1, false, 0, 0, 0, 0},
        {15, 1, false, 0, 0, 0, 0},   {0, 0, false, 0, 0, 0, 0},
        // home: no such command on the wire, so preset 1 is called, whatever the parameter
        {-3, 0, true, 16, 0, 1, 0},   {253, 7, true, 16, 0, 1, 0},  {-4, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        control::AdvancedPtz p;
        // The output fields are compared only when the mapping reports the command as sent.
        ASSERT_EQ(control::advancedPtzMapping(c.ctrType, c.prm, p), c.sent) << c.ctrType;
        if (!c.sent) continue;
        EXPECT_EQ(p.code, c.code) << c.ctrType;
        EXPECT_EQ(p.prm1, c.p1) << c.ctrType;
        EXPECT_EQ(p.prm2, c.p2) << c.ctrType;
        EXPECT_EQ(p.prm3, c.p3) << c.ctrType;
    }
}

TEST(ControlRulesTest, ZeroChannelTypes) {
    // Of the listed types, 246, 249 and 252 are rejected, while their neighbours 245, 247 and 253
    // are accepted.
    for (int t : {246, 249, 252})
        EXPECT_FALSE(control::isZeroChannelType(t));
    for (int t : {0, 245, 247, 253, 255})
        EXPECT_TRUE(control::isZeroChannelType(t));
}

} // namespace
