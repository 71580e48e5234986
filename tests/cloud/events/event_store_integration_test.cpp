// The event store against dynalite (the event table) and s3rver (the alarm pictures) on loopback,
// configured through the user-defaults settings as the app is.
#include "EventTestHome.h"

#include "platform/aws/AwsTestPeers.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/EventImageArchive.h"
#include "cloud/EventPictureFetch.h"

#include "platform/aws/DynamoDBClient.h"
#include "platform/aws/S3Client.h"
#include "platform/media/ImageCodec.h"
#include "platform/runtime/DateFormatter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

using aws::AttributeValue;

namespace {

// The key id, secret and bucket that the peers are started with, which configure also writes into
// the user defaults.
const char* kKeyId = "AKIDEVENTSTORE000001";
const char* kSecret = "event/store+Secret0123456789abcdefghijkl";
const char* kBucket = "alarm-pictures";

class EventStoreTest : public ::testing::Test {
protected:
    // Starts the peers once for the whole suite. A start failure is stored in startError rather
    // than thrown, so each test's SetUp reports it.
    static void SetUpTestSuite() {
        try {
            peers = std::make_unique<awstest::AwsTestPeers>(kKeyId, kSecret, std::vector<std::string>{kBucket});
        } catch (const std::exception& e) {
            startError = e.what();
            return;
        }
        // Before the table exists: the answer of a missing table.
        {
            // A throwaway home holds the settings for this single query, which runs before
            // CreateTable so the answer for a missing table can be checked later.
            eventtest::TempHome home;
            configure();
            missingTablePage = AlarmEventStore::queryEventPage("SN000001", "2015-06-01", "00:00:00", "23:59:59");
        }
        // Device serial is the hash key and the alarm-time text is the range key, so one device's
        // events can be queried over a time span. Times written as zero-padded text sort in time
        // order.
        nlohmann::json create = {
            {"TableName", AlarmEventStore::kTableName},
            {"AttributeDefinitions", {{{"AttributeName", "devicesn"}, {"AttributeType", "S"}},
                                      {{"AttributeName", "alarmtime"}, {"AttributeType", "S"}}}},
            {"KeySchema", {{{"AttributeName", "devicesn"}, {"KeyType", "HASH"}},
                           {{"AttributeName", "alarmtime"}, {"KeyType", "RANGE"}}}},
            {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
        auto created = admin().call("CreateTable", create);
        // A create error is stored as well, so every test fails with it.
        if (created.error) startError = "CreateTable: " + aws::describe(created.error);
    }
    static void TearDownTestSuite() { peers.reset(); }

    void SetUp() override {
        ASSERT_TRUE(startError.empty()) << startError;
        // A new home per test gives fresh user defaults and an empty picture cache. configure must
        // follow, because the settings are written into that home.
        home = std::make_unique<eventtest::TempHome>();
        configure();
    }
    void TearDown() override { home.reset(); }

    // Writes endpoints, key id, the given secret and bucket under AmazonClientManager's keys.
    // Passing any other secret makes the peers refuse the store's signed requests.
    static void configure(const std::string& secret = kSecret) {
        auto& d = rt::UserDefaults::standard();
        d.setString(AmazonClientManager::kTableEndpointKey, peers->tableEndpoint());
        d.setString(AmazonClientManager::kStorageEndpointKey, peers->storageEndpoint());
        d.setString(AmazonClientManager::kAccessKeyIdKey, kKeyId);
        d.setString(AmazonClientManager::kSecretAccessKeyKey, secret);
        d.setString(AmazonClientManager::kPictureBucketKey, kBucket);
    }
    static aws::ServiceConfig peerConfig(const std::string& endpoint) {
        aws::ServiceConfig c;
        c.endpoint = endpoint;
        c.region = "us-west-2";
        c.credentials = {kKeyId, kSecret};
        return c;
    }
    // Admin clients always sign with the right secret, so seeding and checks work whatever
    // configure last wrote.
    static aws::DynamoDBClient admin() { return aws::DynamoDBClient(peerConfig(peers->tableEndpoint())); }
    static aws::S3Client storageAdmin() { return aws::S3Client(peerConfig(peers->storageEndpoint())); }

    // Stores an item with type 1, channel 0 and status 0. A non-empty media key is added together
    // with a count of 1.
    static void putEvent(const std::string& serial, const std::string& utcTime, const std::string& mediaKey = "") {
        nlohmann::json item = {{"devicesn", {{"S", serial}}}, {"alarmtime", {{"S", utcTime}}},
                               {"alarmtype", {{"N", "1"}}}, {"channel", {{"N", "0"}}}, {"status", {{"N", "0"}}}};
        if (!mediaKey.empty()) {
            item["mediakey"] = {{"S", mediaKey}};
            item["medianum"] = {{"N", "1"}};
        }
        auto r = admin().call("PutItem", {{"TableName", AlarmEventStore::kTableName}, {"Item", item}});
        ASSERT_FALSE(r.error) << aws::describe(r.error);
    }
    static nlohmann::json tableItem(const std::string& serial, const std::string& utcTime) {
        auto r = admin().call("GetItem", {{"TableName", AlarmEventStore::kTableName},
                                          {"Key", {{"devicesn", {{"S", serial}}}, {"alarmtime", {{"S", utcTime}}}}}});
        EXPECT_FALSE(r.error) << aws::describe(r.error);
        // Returns null JSON when the item does not exist, because the answer then has no "Item".
        return r.answer.value("Item", nlohmann::json());
    }
    // Builds a record locally without reading the table; status 0 is unread.
    static AlarmEventRecordPtr record(const std::string& serial, const std::string& utcTime) {
        return AlarmEventRecord::make({{"devicesn", AttributeValue::S(serial)}, {"alarmtime", AttributeValue::S(utcTime)},
                                       {"status", AttributeValue::N("0")}});
    }
    // Encodes an RGB image of the given size filled with a repeating byte pattern, so decoded
    // sizes and pixels can be compared.
    static std::string jpeg(int width, int height) {
        std::vector<uint8_t> px(size_t(width) * height * 3);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 13);
        auto bytes = rt::ImageCodec::encodeJPEG(rt::Image::fromRGB24(px.data(), width, height));
        return std::string(bytes.begin(), bytes.end());
    }

    static std::unique_ptr<awstest::AwsTestPeers> peers;
    static std::string startError;
    static EventPage missingTablePage;
    std::unique_ptr<eventtest::TempHome> home;
};

std::unique_ptr<awstest::AwsTestPeers> EventStoreTest::peers;
std::string EventStoreTest::startError;
EventPage EventStoreTest::missingTablePage;

TEST_F(EventStoreTest, PagesOfFiveNewestFirstAcrossTheLocalDayUntilNoKeyIsLeft) {
    // In POSIX TZ form, "<+08>-8" is eight hours east of UTC, so the local day starts at 16:00 UTC
    // of the previous day.
    eventtest::ScopedTZ tz("<+08>-8");
    // Local day 2015-06-01 at UTC+8 is UTC 2015-05-31 16:00:00 .. 2015-06-01 15:59:59.
    std::vector<std::string> inside = {"2015-05-31 16:00:00", "2015-06-01 15:59:59"};
    // Adds ten events at 00:15 through 09:15 UTC, all inside the day. The next two lie one second
    // outside each end, and another device's event must never appear.
    for (int i = 0; i < 10; ++i) inside.push_back("2015-06-01 0" + std::to_string(i) + ":15:00");
    for (const auto& t : inside) putEvent("PAGE0001", t);
    putEvent("PAGE0001", "2015-05-31 15:59:59");
    putEvent("PAGE0001", "2015-06-01 16:00:00");
    putEvent("PAGE0002", "2015-06-01 03:00:00");

    std::vector<std::string> seen;
    aws::Item start;
    int pages = 0;
    // Each page's lastEvaluatedKey is fed back as the next start, and the 10-page cap stops the
    // loop if a key never runs out.
    do {
        EventPage page = AlarmEventStore::queryEventPage("PAGE0001", "2015-06-01", "00:00:00", "23:59:59", start);
        ASSERT_EQ(page.result, EventStoreResult::OK) << aws::describe(page.error);
        ASSERT_LE(page.events.size(), 5u);
        for (const auto& e : page.events) {
            EXPECT_EQ(e->devicesn(), "PAGE0001");
            seen.push_back(e->alarmtime());
        }
        start = page.lastEvaluatedKey;
        ++pages;
    } while (!start.empty() && pages < 10);
    EXPECT_EQ(pages, 3); // 5 + 5 + 2, the last one without a key
    std::vector<std::string> expected = inside;
    // The twelve inside times sorted in reverse give newest first, the order the pages must
    // return.
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(seen, expected);

    // A narrower window in the same day.
    EventPage hour = AlarmEventStore::queryEventPage("PAGE0001", "2015-06-01", "10:15:00", "12:15:00");
    ASSERT_EQ(hour.result, EventStoreResult::OK);
    ASSERT_EQ(hour.events.size(), 3u); // UTC 02:15, 03:15, 04:15, both ends included
    EXPECT_EQ(hour.events.front()->alarmtime(), "2015-06-01 04:15:00");
    EXPECT_EQ(hour.events.back()->alarmtime(), "2015-06-01 02:15:00");
    EXPECT_TRUE(hour.lastEvaluatedKey.empty());
}

// Both a missing table and a bad signature must come back as Refused, with the service's error
// code kept and no events.
TEST_F(EventStoreTest, AMissingTableAndAWrongSecretAreRefusals) {
    EXPECT_EQ(missingTablePage.result, EventStoreResult::Refused);
    EXPECT_EQ(missingTablePage.error.code, "ResourceNotFoundException");
    EXPECT_TRUE(missingTablePage.events.empty());

    configure("wrong-secret");
    EventPage page = AlarmEventStore::queryEventPage("PAGE0001", "2015-06-01", "00:00:00", "23:59:59");
    EXPECT_EQ(page.result, EventStoreResult::Refused);
    EXPECT_EQ(page.error.code, "InvalidSignatureException");
    EXPECT_TRUE(page.events.empty());
}

// While refused, the record stays unread and the table keeps status 0. Once accepted, both show
// read, and attributes such as alarmtype are left unchanged.
TEST_F(EventStoreTest, AReadMarkChangesTheRecordOnlyOnceTheTableAcceptedIt) {
    putEvent("MARK0001", "2015-06-02 10:00:00");
    auto event = record("MARK0001", "2015-06-02 10:00:00");
    configure("wrong-secret");
    EXPECT_EQ(AlarmEventStore::markEventRead(event), EventStoreResult::Refused);
    EXPECT_FALSE(event->isRead());
    EXPECT_EQ(tableItem("MARK0001", "2015-06-02 10:00:00")["status"], (nlohmann::json{{"N", "0"}}));

    configure();
    EXPECT_EQ(AlarmEventStore::markEventRead(event), EventStoreResult::OK);
    EXPECT_TRUE(event->isRead());
    EXPECT_EQ(tableItem("MARK0001", "2015-06-02 10:00:00")["status"], (nlohmann::json{{"N", "1"}}));
    EXPECT_EQ(tableItem("MARK0001", "2015-06-02 10:00:00")["alarmtype"], (nlohmann::json{{"N", "1"}}));
}

TEST_F(EventStoreTest, ADeleteLeavesTheListAloneUntilTheTableAcceptedIt) {
    putEvent("DELE0001", "2015-06-03 10:00:00");
    putEvent("DELE0001", "2015-06-03 11:00:00");
    std::vector<AlarmEventRecordPtr> list = {record("DELE0001", "2015-06-03 11:00:00"),
                                             record("DELE0001", "2015-06-03 10:00:00")};
    // The doomed entry is the older event at index 1. After a refusal, the list and the table are
    // both unchanged; after success, only that entry leaves both.
    auto doomed = list[1];
    configure("wrong-secret");
    EXPECT_EQ(AlarmEventStore::deleteEventFromList(list, doomed), EventStoreResult::Refused);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(tableItem("DELE0001", "2015-06-03 10:00:00").is_null());

    configure();
    EXPECT_EQ(AlarmEventStore::deleteEventFromList(list, doomed), EventStoreResult::OK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->alarmtime(), "2015-06-03 11:00:00");
    EXPECT_TRUE(tableItem("DELE0001", "2015-06-03 10:00:00").is_null());
    EXPECT_FALSE(tableItem("DELE0001", "2015-06-03 11:00:00").is_null());
}

TEST_F(EventStoreTest, APictureIsFetchedOnceThenServedFromTheCache) {
    const std::string mediaKey = "PICS0001_0_1_2015-06-01 12:00:00";
    // The object key is the media key plus "_0.jpg", the name fetched for a count of 1 with an
    // empty extension.
    ASSERT_FALSE(storageAdmin().putObject(kBucket, mediaKey + "_0.jpg", jpeg(64, 48), "image/jpeg"));
    PictureResult first = EventPictureFetch::downloadPictureFromAmazonKey(mediaKey, 1, "");
    ASSERT_EQ(first.result, EventStoreResult::OK);
    EXPECT_EQ(first.image.width(), 64);
    EXPECT_EQ(first.image.height(), 48);
    // The first fetch must leave a cache file of the same name under EventImageArchive's folder.
    const std::string cached = EventImageArchive::getFilePathName() + "/" + mediaKey + "_0.jpg";
    struct stat before{};
    ASSERT_EQ(stat(cached.c_str(), &before), 0);

    // Storage refuses now; the picture still comes, from the cache file written the first time.
    configure("wrong-secret");
    PictureResult second = EventPictureFetch::downloadPictureFromAmazonKey(mediaKey, 1, "");
    ASSERT_EQ(second.result, EventStoreResult::OK);
    EXPECT_EQ(second.image.width(), 64);
    EXPECT_EQ(second.image.pixel(10, 10), first.image.pixel(10, 10));
    struct stat after{};
    ASSERT_EQ(stat(cached.c_str(), &after), 0);
    // The same inode and the same nanosecond modification time show the cache file was read, not
    // written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Each case fails for a different reason, and after every case the cache folder must still be
// empty.
TEST_F(EventStoreTest, FailedFetchesCacheNothing) {
    ASSERT_FALSE(storageAdmin().putObject(kBucket, "BADPIC01_0.jpg", "this is not a picture", "image/jpeg"));
    ASSERT_FALSE(storageAdmin().putObject(kBucket, "SECRET01_0.jpg", jpeg(8, 8), "image/jpeg"));
    struct Case {
        const char* name;
        std::string mediaKey;
        bool wrongSecret;
        EventStoreResult result;
    };
    const Case cases[] = {
        {"missing key", "NOSUCH01", false, EventStoreResult::Refused},
        {"not a picture", "BADPIC01", false, EventStoreResult::BadAnswer},
        {"wrong secret", "SECRET01", true, EventStoreResult::Refused},
        {"hostile key", "../../escape", false, EventStoreResult::BadArgument},
        {"key with a slash", "dir/SECRET01", false, EventStoreResult::BadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.wrongSecret ? "wrong-secret" : kSecret);
        PictureResult r = EventPictureFetch::downloadPictureFromAmazonKey(c.mediaKey, 1, "");
        EXPECT_EQ(r.result, c.result);
        EXPECT_TRUE(r.image.empty());
        EXPECT_TRUE(rt::Files::list(EventImageArchive::getFilePathName()).empty());
    }
    EXPECT_FALSE(rt::Files::exists(rt::Paths::documents() + "/escape_0.jpg"));
    EXPECT_FALSE(rt::Files::exists(home->root() + "/home/escape_0.jpg"));
}

TEST_F(EventStoreTest, AnObjectAddressNamesBucketAndKeyButNotTheHost) {
    ASSERT_FALSE(storageAdmin().putObject(kBucket, "ADDR0001_0.jpg", jpeg(20, 10), "image/jpeg"));
    // The address's host is never contacted: the configured storage endpoint serves it.
    PictureResult r = EventPictureFetch::downloadPictureFromAmazonURL(
        std::string("http://s3-us-west-2.amazonaws.com/") + kBucket + "/ADDR0001_0.jpg");
    ASSERT_EQ(r.result, EventStoreResult::OK);
    EXPECT_EQ(r.image.width(), 20);
    // A fetch by address also caches the picture, under the key's file name.
    EXPECT_TRUE(rt::Files::isRegularFile(EventImageArchive::getFilePathName() + "/ADDR0001_0.jpg"));
}

// The demo data that scripts/run can ask the peers for: today's events of one device, each with a
// picture, readable through the store as the event screens read them.
TEST(EventStoreDemoTest, TheDemoPeersHoldTodaysEventsWithPictures) {
    std::unique_ptr<awstest::AwsTestPeers> demo;
    try {
        // The demo peers take "--demo" and a device serial, and a start failure fails this test at
        // once.
        demo = std::make_unique<awstest::AwsTestPeers>(kKeyId, kSecret, std::vector<std::string>{kBucket},
                                                       std::vector<std::string>{"--demo", "DEMO0001"});
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    eventtest::TempHome home;
    auto& d = rt::UserDefaults::standard();
    d.setString(AmazonClientManager::kTableEndpointKey, demo->tableEndpoint());
    d.setString(AmazonClientManager::kStorageEndpointKey, demo->storageEndpoint());
    d.setString(AmazonClientManager::kAccessKeyIdKey, kKeyId);
    d.setString(AmazonClientManager::kSecretAccessKeyKey, kSecret);
    d.setString(AmazonClientManager::kPictureBucketKey, kBucket);
    // Today is formatted in local time as yyyy-MM-dd. The demo data must give four events for
    // today, each with at least one picture that can be fetched by its key and extension.
    const std::string today = rt::DateFormatter("yyyy-MM-dd").format(std::chrono::system_clock::now());
    EventPage page = AlarmEventStore::queryEventPage("DEMO0001", today, "00:00:00", "23:59:59");
    ASSERT_EQ(page.result, EventStoreResult::OK) << aws::describe(page.error);
    ASSERT_EQ(page.events.size(), 4u);
    for (const auto& e : page.events) {
        EXPECT_GE(e->medianum(), 1);
        PictureResult p = EventPictureFetch::downloadPictureFromAmazonKey(e->mediakey(), 1, e->mediaext());
        EXPECT_EQ(p.result, EventStoreResult::OK) << e->mediakey();
        EXPECT_FALSE(p.image.empty());
    }
}

} // namespace
