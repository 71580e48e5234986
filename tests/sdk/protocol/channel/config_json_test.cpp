// The JSON configuration texts: abilities, push switch and cloud-storage switches, and the writes.
#include "sdk/protocol/ConfigJson.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

TEST(ConfigJsonTest, QueriesAreQuotedExactly) {
    EXPECT_EQ(configjson::kAbilityQuery, R"({"Request":{"Name":"DEVICE_ENABLE","OperateType":"GetConfig"}})");
    EXPECT_EQ(configjson::kPushQuery, R"({"Request":{"Name":"PUSH_CFG","OperateType":"GetConfig"}})");
    EXPECT_EQ(configjson::kCloudQuery,
              R"({"Request":{"Name":"CLOUD_STORAGE_ALARM","OperateType":"GetConfig"}})");
}

TEST(ConfigJsonTest, AbilityBits) {
    struct Case {
        const char* text;
        bool push, zero;
    };
    const Case cases[] = {
        {R"({"dwEnMask":[2048,0,0,32]})", true, true},
        {R"({"dwEnMask":[2048,0,0,16]})", false, true},
        {R"({"dwEnMask":[4095,0,0,4294967295]})", true, true},
        {R"({"dwEnMask":[1024,0,0,96]})", true, false},
        {R"({"dwEnMask":[2048]})", false, true},
        {R"({"dwEnMask":"x"})", false, false},
        {R"({"other":1})", false, false},
        {"not json", false, false},
        {"{\"dwEnMask\":\r\n[2048,0,0,32]}\0\0", true, true},
    };
    for (const Case& c : cases) {
        const auto a = configjson::abilityFromAnswer(configjson::parseAnswer(c.text));
        EXPECT_EQ(a.mobilePush, c.push) << c.text;
        EXPECT_EQ(a.zeroChannel, c.zero) << c.text;
    }
}

TEST(ConfigJsonTest, ParseRemovesCarriageReturnsAndNuls) {
    const std::string text("{\"nEnable\":\r1}\0", 15);
    EXPECT_TRUE(configjson::pushEnableFromAnswer(configjson::parseAnswer(text)));
    EXPECT_FALSE(configjson::pushEnableFromAnswer(configjson::parseAnswer(R"({"nEnable":0})")));
    EXPECT_FALSE(configjson::pushEnableFromAnswer(configjson::parseAnswer("garbage")));
}

TEST(ConfigJsonTest, CloudAnswerFillsTheFirstNChannelEntries) {
    json a = {{"nChannel", 4}, {"detect", json::array()}};
    for (int i = 0; i < 4; ++i)
        a["detect"].push_back({{"bMDCloud", 1}, {"bVLCloud", i % 2}, {"bVMCloud", 0}, {"bLACloud", i == 3}});
    CloudStorageConfig c = configjson::cloudStorageFromAnswer(a);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(c.bMDCloud[i], i < 4 ? 1 : 0);
        EXPECT_EQ(c.bVLCloud[i], i < 4 ? i % 2 : 0);
        EXPECT_EQ(c.bVMCloud[i], 0);
        EXPECT_EQ(c.bLACloud[i], i == 3 ? 1 : 0);
    }
    // nChannel beyond the array, or beyond 32, is bounded; absent nChannel gives all zero.
    a["nChannel"] = 1000;
    c = configjson::cloudStorageFromAnswer(a);
    EXPECT_EQ(c.bMDCloud[3], 1);
    EXPECT_EQ(c.bMDCloud[4], 0);
    a.erase("nChannel");
    c = configjson::cloudStorageFromAnswer(a);
    EXPECT_EQ(c.bMDCloud[0], 0);
}

TEST(ConfigJsonTest, UnsignedAndOutOfRangeCountsAreBoundedNotReadAsNegative) {
    // A count beyond int64 arrives as an unsigned number: it is large, bounded by the array like
    // any large count, never the negative number its bits make as a signed one.
    struct Case {
        const char* nChannel;
        int entries;
    } cases[] = {
        {"18446744073709551615", 4}, // 2^64-1: -1 when read as signed
        {"9223372036854775808", 4},  // 2^63: the lowest int64 when read as signed
        {"9223372036854775807", 4},  {"4294967295", 4}, {"3", 3},
        {"-1", 0}, {"-9223372036854775808", 0}, {"1e30", 0}, {"-1e30", 0}, {"2.9", 2},
    };
    for (const auto& c : cases) {
        json a = json::parse(std::string(R"({"nChannel":)") + c.nChannel + "}");
        a["detect"] = json::array();
        for (int i = 0; i < 4; ++i) a["detect"].push_back({{"bMDCloud", 1}});
        const CloudStorageConfig config = configjson::cloudStorageFromAnswer(a);
        int filled = 0;
        for (int i = 0; i < 32; ++i) filled += config.bMDCloud[i];
        EXPECT_EQ(filled, c.entries) << c.nChannel;
    }
    // The push switch: any number other than 0 is on, however it is typed.
    for (const char* on : {"18446744073709551615", "9223372036854775808", "1", "-1"})
        EXPECT_TRUE(configjson::pushEnableFromAnswer(json::parse(std::string(R"({"nEnable":)") + on + "}"))) << on;
    // The ability mask: the low bits of an unsigned element count, whatever its size.
    const auto a = configjson::abilityFromAnswer(json::parse(R"({"dwEnMask":[18446744073709551615,0,0,18446744073709551615]})"));
    EXPECT_TRUE(a.mobilePush);
    EXPECT_TRUE(a.zeroChannel);
}

TEST(ConfigJsonTest, PushWriteKeepsTheAnswerAndSetsRequestAndSwitch) {
    const json last = {
        {"Request", {{"Name", "PUSH_CFG"}, {"OperateType", "GetConfig"}}}, {"nEnable", 0}, {"extra", "x"}};
    const std::string text = configjson::pushWriteText(last, true);
    EXPECT_NE(text.find('\n'), std::string::npos); // pretty-printed
    const json w = json::parse(text);
    EXPECT_EQ(w["Request"]["Name"], "PUSH_CFG");
    EXPECT_EQ(w["Request"]["OperateType"], "SetConfig");
    EXPECT_EQ(w["nEnable"], 1);
    EXPECT_EQ(w["extra"], "x");
    EXPECT_EQ(json::parse(configjson::pushWriteText(json(), false))["nEnable"], 0);
}

TEST(ConfigJsonTest, CloudWriteSetsFourKeysOfTheFirstNChannelEntries) {
    json last = {{"Request", {{"Name", "CLOUD_STORAGE_ALARM"}}},
                 {"nChannel", 2},
                 {"nSize", 7},
                 {"detect", json::array()}};
    for (int i = 0; i < 3; ++i)
        last["detect"].push_back(
            {{"bMDCloud", 0}, {"bVLCloud", 0}, {"bVMCloud", 0}, {"bLACloud", 0}, {"keep", i}});
    CloudStorageConfig c;
    c.bMDCloud[0] = 1;
    c.bLACloud[1] = 1;
    c.bVLCloud[2] = 1; // beyond nChannel: not written
    const json w = json::parse(configjson::cloudWriteText(last, c, 0));
    EXPECT_EQ(w["Request"]["OperateType"], "SetConfig");
    EXPECT_EQ(w["Request"]["Name"], "CLOUD_STORAGE_ALARM");
    EXPECT_EQ(w["nSize"], 0);
    EXPECT_EQ(w["detect"][0]["bMDCloud"], 1);
    EXPECT_EQ(w["detect"][1]["bLACloud"], 1);
    EXPECT_EQ(w["detect"][1]["keep"], 1);
    EXPECT_EQ(w["detect"][2]["bVLCloud"], 0);

    // Without an earlier answer: an object of its own for the device's channels.
    const json own = json::parse(configjson::cloudWriteText(json(), c, 3));
    EXPECT_EQ(own["nChannel"], 3);
    ASSERT_EQ(own["detect"].size(), 3u);
    EXPECT_EQ(own["detect"][2]["bVLCloud"], 1);
}

} // namespace
