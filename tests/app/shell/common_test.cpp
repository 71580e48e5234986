#include "app/shell/Common.h"

#include "ShellTestHome.h"
#include "platform/media/ImageCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(Common, AlarmTitleKeysFollowTheTableAndItsGaps) {
    struct Case {
        int32_t code;
        const char* key; // nullptr: no title
    };
    const Case cases[] = {
        {0x0000, "alarmPush_alarm_0x0000"}, {0x0001, "alarmPush_alarm_0x0001"}, {0x0101, "alarmPush_alarm_0x0101"},
        {0x0107, "alarmPush_alarm_0x0107"}, {0x0201, "alarmPush_alarm_0x0201"}, {0x0301, "alarmPush_alarm_0x0301"},
        {0x0305, "alarmPush_alarm_0x0305"}, {0x0002, nullptr}, {0x0100, nullptr}, {0x0108, nullptr},
        {0x0200, nullptr}, {0x0202, nullptr}, {0x0300, nullptr}, {0x0306, nullptr}, {-1, nullptr},
        {0x10101, nullptr},
    };
    for (const auto& c : cases) {
        auto key = Common::alarmTitleKey(c.code);
        auto title = Common::getAlarmTitleFromAlarmType(c.code);
        if (c.key) {
            ASSERT_TRUE(key) << c.code;
            EXPECT_EQ(*key, c.key);
            ASSERT_TRUE(title);
            EXPECT_EQ(*title, Common::LocalizedString(c.key));
            EXPECT_NE(*title, c.key) << "the string table has a text for " << c.key;
        } else {
            EXPECT_FALSE(key) << c.code;
            EXPECT_FALSE(title) << c.code;
        }
    }
}

TEST(Common, LocalizedStringOfAnUnknownKeyIsTheKey) {
    EXPECT_EQ(Common::LocalizedString("no_such_key_in_the_table"), "no_such_key_in_the_table");
    EXPECT_EQ(Common::LocalizedString("tab_more"), "More");
}

TEST(Common, DatesConvertBetweenLocalAndUtc) {
    ScopedTZ tz("UTC-2"); // two hours east of UTC
    auto utc = Common::getUTCFormateLocalDate("2015-06-01 10:30:00");
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc, "2015-06-01 08:30:00 +0000");
    auto local = Common::getLocalDateFormateUTCDate(*utc);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, "2015-06-01 10:30:00");
    // The zone of the input is its own offset.
    EXPECT_EQ(Common::getLocalDateFormateUTCDate("2015-06-01 10:30:00 +0500").value_or(""), "2015-06-01 07:30:00");
    // Across midnight and the year.
    EXPECT_EQ(Common::getUTCFormateLocalDate("2016-01-01 01:00:00").value_or(""), "2015-12-31 23:00:00 +0000");
}

TEST(Common, DatesThatDoNotMatchThePatternGiveNothing) {
    ScopedTZ tz("UTC");
    for (const char* bad : {"", "2015-06-01", "2015-06-01 10:30", "2015-06-01 10:30:00 +0000", "2015-02-30 10:00:00",
                            "2015-06-01 24:00:00", "2015-6-1 10:30:00", "2015-06-01T10:30:00", "2015-06-01 10:30:00x"})
        EXPECT_FALSE(Common::getUTCFormateLocalDate(bad)) << bad;
    for (const char* bad : {"", "2015-06-01 10:30:00", "2015-06-01 10:30:00 0000", "2015-06-01 10:30:00 +00",
                            "2015-13-01 10:30:00 +0000"})
        EXPECT_FALSE(Common::getLocalDateFormateUTCDate(bad)) << bad;
}

TEST(Common, JsonConversion) {
    EXPECT_FALSE(Common::JSONString("text"));
    EXPECT_FALSE(Common::JSONString(5));
    EXPECT_FALSE(Common::JSONString(nullptr));
    auto text = Common::JSONString({{"a", 1}, {"b", {true, nullptr, "x"}}});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_EQ(nlohmann::json::parse(*text), (nlohmann::json{{"a", 1}, {"b", {true, nullptr, "x"}}}));
    // Text that is not UTF-8 cannot be written.
    EXPECT_FALSE(Common::JSONString(nlohmann::json::array({std::string("\xff\xfe")})));

    EXPECT_EQ(Common::objectFromJSON("5").value_or(nullptr), 5);
    EXPECT_EQ(Common::objectFromJSON("\"s\"").value_or(nullptr), "s");
    EXPECT_EQ(Common::objectFromJSON("{\"k\":[1,2]}").value_or(nullptr), (nlohmann::json{{"k", {1, 2}}}));
    for (const char* bad : {"", "{", "[1,]", "{'a':1}", "5 6", "nul"}) EXPECT_FALSE(Common::objectFromJSON(bad)) << bad;
}

TEST(Common, AlarmPictureKeys) {
    EXPECT_EQ(Common::alarmPictureKey("K", 1, std::nullopt).value_or(""), "K_0.jpg");
    EXPECT_EQ(Common::alarmPictureKey("K", 3, ".png").value_or(""), "K_2.png");
    EXPECT_EQ(Common::alarmPictureKey("A1B2C3D4_2_257_20150601083000", 2, std::nullopt).value_or(""),
              "A1B2C3D4_2_257_20150601083000_1.jpg");
    EXPECT_FALSE(Common::alarmPictureKey("", 1, std::nullopt));
    EXPECT_FALSE(Common::alarmPictureKey("K", 0, std::nullopt));
    // A key from a push or a cloud answer never names a file outside the picture folder.
    for (const char* bad : {"../K", "a/b", "a\\b", "..", "/etc/passwd"})
        EXPECT_FALSE(Common::alarmPictureKey(bad, 1, std::nullopt)) << bad;
    EXPECT_FALSE(Common::alarmPictureKey("K", 1, std::string("/../x")));
}

class PictureFetch : public ::testing::Test {
protected:
    void SetUp() override {
        Common::AlarmPictureServices s;
        s.cachedImage = [this](const std::string& key) {
            ++cacheReads;
            auto it = cache.find(key);
            return it == cache.end() ? rt::Image() : it->second;
        };
        s.saveImage = [this](const rt::Image& img, const std::string& key) { cache[key] = img; ++saves; };
        s.downloadObject = [this](const std::string& key) -> std::optional<std::string> {
            downloads.push_back(key);
            if (throwOnDownload) throw std::runtime_error("client error");
            auto it = store.find(key);
            if (it == store.end()) return std::nullopt;
            return it->second;
        };
        Common::setAlarmPictureServices(s);
    }
    void TearDown() override { Common::setAlarmPictureServices({}); }

    static std::string pngBytes() {
        uint8_t px[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
        auto bytes = rt::ImageCodec::encodePNG(rt::Image::fromRGB24(px, 2, 2));
        return std::string(bytes.begin(), bytes.end());
    }

    std::map<std::string, rt::Image> cache;
    std::map<std::string, std::string> store;
    std::vector<std::string> downloads;
    int cacheReads = 0, saves = 0;
    bool throwOnDownload = false;
};

TEST_F(PictureFetch, DownloadsOnceThenServesFromTheCache) {
    store["K_0.jpg"] = pngBytes();
    rt::Image first = Common::downloadPictureFromAmazonKey("K", 1, std::nullopt);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.width(), 2);
    EXPECT_EQ(downloads, std::vector<std::string>{"K_0.jpg"});
    EXPECT_EQ(saves, 1);
    store.clear(); // gone from the object store: the cache still answers
    rt::Image second = Common::downloadPictureFromAmazonKey("K", 1, std::nullopt);
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(downloads.size(), 1u);
}

TEST_F(PictureFetch, FailuresGiveNothingAndCacheNothing) {
    EXPECT_TRUE(Common::downloadPictureFromAmazonKey("", 1, std::nullopt).empty());
    EXPECT_TRUE(Common::downloadPictureFromAmazonKey("K", 0, std::nullopt).empty());
    EXPECT_TRUE(Common::downloadPictureFromAmazonKey("../K", 1, std::nullopt).empty());
    EXPECT_EQ(cacheReads, 0) << "refused keys touch neither cache nor network";
    EXPECT_TRUE(downloads.empty());

    EXPECT_TRUE(Common::downloadPictureFromAmazonKey("missing", 1, std::nullopt).empty());
    store["bad_0.jpg"] = "not a picture";
    EXPECT_TRUE(Common::downloadPictureFromAmazonKey("bad", 1, std::nullopt).empty());
    throwOnDownload = true;
    store["K_2.png"] = pngBytes();
    EXPECT_TRUE(Common::downloadPictureFromAmazonKey("K", 3, std::string(".png")).empty());
    EXPECT_EQ(downloads, (std::vector<std::string>{"missing_0.jpg", "bad_0.jpg", "K_2.png"}));
    EXPECT_EQ(saves, 0);
}

TEST(Common, FieldsStartAsAtLaunchAndAreSafeAcrossThreads) {
    Common& c = Common::sharedInstance();
    c.resetForLaunch();
    EXPECT_EQ(c.isP2PListNew(), 0u);
    EXPECT_TRUE(c.isPullInEvent());
    EXPECT_FALSE(c.pushDeviceUID());
    EXPECT_EQ(&c, &Common::sharedInstance());

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            c.setPushDeviceUID("UID" + std::to_string(i % 10) + std::string(40, 'x'));
            c.setIsP2PListNew(uint64_t(i % 4));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        auto uid = c.pushDeviceUID();
        if (uid) ASSERT_EQ(uid->size(), 44u);
        ASSERT_LE(c.isP2PListNew(), 3u);
    }
    stop = true;
    writer.join();
    c.setPushDeviceUID("A1B2C3D4");
    EXPECT_EQ(c.takePushDeviceUID().value_or(""), "A1B2C3D4");
    EXPECT_FALSE(c.pushDeviceUID());
    EXPECT_TRUE(c.takeIsPullInEvent());
    EXPECT_FALSE(c.isPullInEvent());
    c.resetForLaunch();
}

} // namespace
