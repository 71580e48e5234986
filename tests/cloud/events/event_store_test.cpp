// The event store without a service: the query as sent, the records, the client slots, the picture
// cache and object addresses.
#include "EventTestHome.h"

#include "cloud/AlarmEventStore.h"
#include "cloud/AmazonClientManager.h"
#include "cloud/EventImageArchive.h"
#include "cloud/EventPictureFetch.h"

#include "platform/aws/DynamoDBClient.h"
#include "platform/media/ImageCodec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using aws::AttributeValue;
using nlohmann::json;

TEST(AlarmEventStoreTest, TheLocalDayWindowGoesToTheTableInUTC) {
    // "<+08>-8" is a POSIX TZ string for a zone eight hours ahead of UTC. The local day's bounds
    // therefore move back eight hours: 2015-06-01 00:00:00 local becomes 2015-05-31 16:00:00 UTC,
    // and 23:59:59 becomes 2015-06-01 15:59:59.
    eventtest::ScopedTZ tz("<+08>-8");
    auto window = AlarmEventStore::utcWindow("2015-06-01", "00:00:00", "23:59:59");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->first, "2015-05-31 16:00:00");
    EXPECT_EQ(window->second, "2015-06-01 15:59:59");
    // Each tuple breaks one rule of the strict format: a one-digit month, hour 24, a day February
    // lacks, and a time without seconds. The window and the page query must both refuse them, so a
    // bad day never reaches the table.
    for (auto [day, start, end] : {std::tuple{"2015-6-01", "00:00:00", "23:59:59"},
                                   std::tuple{"2015-06-01", "24:00:00", "23:59:59"},
                                   std::tuple{"2015-02-30", "00:00:00", "23:59:59"},
                                   std::tuple{"2015-06-01", "00:00:00", "23:59"}}) {
        SCOPED_TRACE(std::string(day) + " " + start + " " + end);
        EXPECT_FALSE(AlarmEventStore::utcWindow(day, start, end));
        EXPECT_FALSE(AlarmEventStore::pageQueryRequest("SN000001", day, start, end, {}));
    }
}

TEST(AlarmEventStoreTest, ThePageQueryCarriesExactlyTheTwoKeyConditionsNewestFirst) {
    // With UTC0 the conversion changes nothing, so the expected BETWEEN bounds are the local times
    // as given.
    eventtest::ScopedTZ tz("UTC0");
    auto q = AlarmEventStore::pageQueryRequest("SN000001", "2015-06-01", "08:00:00", "09:30:00", {});
    ASSERT_TRUE(q);
    // The whole body is compared as JSON, so any extra member fails the check. It must hold
    // exactly the EQ on devicesn and the BETWEEN on alarmtime, a page limit of 5, and
    // ScanIndexForward false, which makes DynamoDB return the latest alarmtime first.
    EXPECT_EQ(aws::DynamoDBClient::queryBody(*q), json::parse(R"({
        "TableName":"zevizoverura","Limit":5,"ScanIndexForward":false,
        "KeyConditions":{
          "devicesn":{"AttributeValueList":[{"S":"SN000001"}],"ComparisonOperator":"EQ"},
          "alarmtime":{"AttributeValueList":[{"S":"2015-06-01 08:00:00"},{"S":"2015-06-01 09:30:00"}],
                       "ComparisonOperator":"BETWEEN"}}})"));
    // A previous page's last key, passed back in, is sent unchanged as ExclusiveStartKey so that
    // the next page resumes after it.
    aws::Item start = {{"devicesn", AttributeValue::S("SN000001")}, {"alarmtime", AttributeValue::S("2015-06-01 09:00:00")}};
    auto next = AlarmEventStore::pageQueryRequest("SN000001", "2015-06-01", "08:00:00", "09:30:00", start);
    EXPECT_EQ(aws::DynamoDBClient::queryBody(*next)["ExclusiveStartKey"], aws::itemToJson(start));
    // An empty serial, or a zero final argument, produces no request at all.
    EXPECT_FALSE(AlarmEventStore::pageQueryRequest("", "2015-06-01", "08:00:00", "09:30:00", {}));
    EXPECT_FALSE(AlarmEventStore::pageQueryRequest("SN000001", "2015-06-01", "08:00:00", "09:30:00", {}, 0));
}

TEST(AlarmEventRecordTest, AttributesReadWithTheirDefaults) {
    // alarmdata is a JSON text held in a string attribute; its "data" object supplies channelMask
    // and diskNo.
    auto full = AlarmEventRecord::make(*aws::itemFromJson(json::parse(R"({
        "alarmtime":{"S":"2015-06-01 08:00:00"},"devicesn":{"S":"SN1"},"alarmtype":{"N":"260"},
        "channel":{"N":"3"},"mediakey":{"S":"SN1_3_260_x"},"mediaext":{"S":".png"},"medianum":{"N":"2"},
        "status":{"N":"1"},"alarmdata":{"S":"{\"data\":{\"channelMask\":5,\"diskNo\":1}}"}})")));
    EXPECT_EQ(full->alarmtime(), "2015-06-01 08:00:00");
    EXPECT_EQ(full->devicesn(), "SN1");
    EXPECT_EQ(full->alarmtype(), 260);
    EXPECT_EQ(full->channel(), 3);
    EXPECT_EQ(full->mediakey(), "SN1_3_260_x");
    EXPECT_EQ(full->mediaext(), ".png");
    EXPECT_EQ(full->medianum(), 2);
    // A numeric status of 1 makes the record read.
    EXPECT_TRUE(full->isRead());
    ASSERT_TRUE(full->parsedAlarmData());
    EXPECT_EQ(full->parsedAlarmData()->channelMask, 5);
    EXPECT_EQ(full->parsedAlarmData()->diskNo, 1);
    // The table key holds only the two key attributes, devicesn and alarmtime.
    EXPECT_EQ(aws::itemToJson(*full->tableKey()),
              json::parse(R"({"alarmtime":{"S":"2015-06-01 08:00:00"},"devicesn":{"S":"SN1"}})"));

    // Missing, mistyped and malformed attributes read as defaults.
    auto sparse = AlarmEventRecord::make(*aws::itemFromJson(json::parse(R"({
        "devicesn":{"N":"12"},"alarmtype":{"N":"1.5"},"channel":{"S":"2"},"medianum":{"N":"-3"},
        "status":{"S":"1"},"alarmdata":{"S":"{\"data\":[1]}"}})")));
    // Each attribute is accepted only in its own type. A devicesn sent as a number reads as empty,
    // and 1.5 is not taken as an integer alarm type. A string channel falls back to -1, a negative
    // medianum to 0, and a missing mediaext to ".jpg".
    EXPECT_EQ(sparse->alarmtime(), "");
    EXPECT_EQ(sparse->devicesn(), "");
    EXPECT_EQ(sparse->alarmtype(), 0);
    EXPECT_EQ(sparse->channel(), -1);
    EXPECT_EQ(sparse->mediaext(), ".jpg");
    EXPECT_EQ(sparse->medianum(), 0);
    // A status sent as the string "1" does not count as read, and an alarmdata whose data is an
    // array parses to nothing.
    EXPECT_FALSE(sparse->isRead());
    EXPECT_FALSE(sparse->parsedAlarmData());
    // Without both key attributes there is no table key, so such a record has no address in the
    // table.
    EXPECT_FALSE(sparse->tableKey());
}

TEST(AmazonClientManagerTest, SlotsAreRefilledClearedAndWipedOnlyForCredentialErrors) {
    eventtest::TempHome home;
    // Clearing first makes the empty-slot check independent of whatever earlier tests left behind.
    AmazonClientManager::clearCredentials();
    EXPECT_FALSE(AmazonClientManager::tableSlot());
    // validateCredentials fills both slots; the second call keeps the existing clients, which are
    // compared here by pointer.
    AmazonClientManager::validateCredentials();
    auto table = AmazonClientManager::tableSlot();
    auto storage = AmazonClientManager::storageSlot();
    ASSERT_TRUE(table && storage);
    AmazonClientManager::validateCredentials(); // filled slots stay
    EXPECT_EQ(AmazonClientManager::tableSlot(), table);
    auto fresh = AmazonClientManager::ddb();    // a new client on every call, kept in the slot
    EXPECT_NE(fresh, table);
    // ddb() replaces the table slot, so later table-slot reads see the newest client.
    EXPECT_EQ(AmazonClientManager::tableSlot(), fresh);

    struct Case {
        aws::Error error;
        bool wiped;
    };
    // Only service errors that name a validation failure, a missing token, or status 500 wipe the
    // table slot. Throttling and a missing resource keep it. A transport error keeps it even when
    // its text reads like a credential code.
    const Case cases[] = {
        {aws::Error::make(aws::ErrorKind::Service, "", 400, "ValidationException"), true},
        {aws::Error::make(aws::ErrorKind::Service, "", 400, "MissingAuthenticationTokenException"), true},
        {aws::Error::make(aws::ErrorKind::Service, "", 500, "InternalServerError"), true},
        {aws::Error::make(aws::ErrorKind::Service, "", 400, "ProvisionedThroughputExceededException"), false},
        {aws::Error::make(aws::ErrorKind::Service, "", 400, "ResourceNotFoundException"), false},
        {aws::Error::make(aws::ErrorKind::Transport, "ValidationException"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.code + c.error.message);
        // The slots are refilled before each case because a previous case may have emptied the
        // table slot.
        AmazonClientManager::validateCredentials();
        auto before = AmazonClientManager::storageSlot();
        AmazonClientManager::wipeCredentialsOnAuthError(c.error);
        EXPECT_EQ(AmazonClientManager::tableSlot() == nullptr, c.wiped);
        // The wipe never touches the storage slot.
        EXPECT_EQ(AmazonClientManager::storageSlot(), before);
    }
    // Unlike the wipe, clearCredentials empties both slots.
    AmazonClientManager::clearCredentials();
    EXPECT_FALSE(AmazonClientManager::tableSlot());
    EXPECT_FALSE(AmazonClientManager::storageSlot());
}

TEST(AmazonClientManagerTest, DefaultsAreTheBuiltInCredentialsAndNoEndpoint) {
    eventtest::TempHome home;
    // With nothing stored in the fresh home, the table configuration falls back to its defaults:
    // no endpoint, region us-west-2, and a 40-character secret.
    auto c = AmazonClientManager::tableConfig();
    EXPECT_EQ(c.endpoint, "");
    EXPECT_EQ(c.region, "us-west-2");
    EXPECT_EQ(c.credentials.accessKeyId, "AKDVA2QWB6CWI9QDE0BE");
    EXPECT_EQ(c.credentials.secretAccessKey.size(), 40u);
    // storageConfig maps a region index to a region: 2 gives eu-west-1, while 0 and the
    // out-of-range 42 both give us-east-1.
    EXPECT_EQ(AmazonClientManager::storageConfig(2).region, "eu-west-1");
    EXPECT_EQ(AmazonClientManager::storageConfig(0).region, "us-east-1");
    EXPECT_EQ(AmazonClientManager::storageConfig(42).region, "us-east-1");
    EXPECT_EQ(AmazonClientManager::storageConfig(5).endpoint, "");

    // With nothing configured every operation says so, and nothing is sent.
    auto page = AlarmEventStore::queryEventPage("SN000001", "2015-06-01", "00:00:00", "23:59:59");
    EXPECT_EQ(page.result, EventStoreResult::NoService);
    auto record = AlarmEventRecord::make({{"devicesn", AttributeValue::S("SN000001")},
                                          {"alarmtime", AttributeValue::S("2015-06-01 00:00:00")}});
    // The failed mark leaves the record unread, and the failed delete leaves the list with its one
    // entry.
    EXPECT_EQ(AlarmEventStore::markEventRead(record), EventStoreResult::NoService);
    EXPECT_FALSE(record->isRead());
    std::vector<AlarmEventRecordPtr> list = {record};
    EXPECT_EQ(AlarmEventStore::deleteEventFromList(list, record), EventStoreResult::NoService);
    EXPECT_EQ(list.size(), 1u);
    // A picture download by key reports the same NoService result.
    EXPECT_EQ(EventPictureFetch::downloadPictureFromAmazonKey("SN000001_0_1_x", 1, "").result,
              EventStoreResult::NoService);
}

TEST(EventImageArchiveTest, KeysThatAreNoPlainFileNameAreRefused) {
    // Spaces, colons, inner dots and a leading dot are all allowed in a key.
    for (const char* ok : {"SN1_0_1_2015-06-01 12:00:00_0.jpg", "a", "a.b.c", ".hidden"})
        EXPECT_TRUE(EventImageArchive::isSafeKey(ok)) << ok;
    // Refused keys: empty, the two dot names, either path separator, any ".." inside a name, a
    // control character, and a 256-character name.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x.jpg", "a/b.jpg", "/etc/passwd", "a\\b", "x..y", "a\nb",
                            std::string(256, 'k')})
        EXPECT_FALSE(EventImageArchive::isSafeKey(bad)) << bad;
}

TEST(EventImageArchiveTest, PicturesAreCachedAsPNGUnderTheirKey) {
    eventtest::TempHome home;
    // The cache directory sits under the documents path of the temporary home.
    EXPECT_EQ(EventImageArchive::getFilePathName(), rt::Paths::documents() + "/EventImage");
    std::vector<uint8_t> px(16 * 8 * 3);
    // i*7 wraps modulo 256, so neighbouring bytes differ and a channel swap or shifted row would
    // fail the pixel check.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    rt::Image image = rt::Image::fromRGB24(px.data(), 16, 8);

    // A miss returns an empty image, and the lookup itself creates the cache directory, which the
    // next line checks.
    EXPECT_TRUE(EventImageArchive::getImageWithKey("k_0.jpg").empty());
    EXPECT_TRUE(rt::Files::isDirectory(EventImageArchive::getFilePathName()));
    ASSERT_TRUE(EventImageArchive::saveImage(image, "k_0.jpg"));
    auto bytes = rt::Files::readFile(EventImageArchive::getFilePathName() + "/k_0.jpg");
    ASSERT_TRUE(bytes);
    // Bytes 1 to 3 of a PNG signature spell "PNG", so the file is stored as PNG even though its
    // key ends in .jpg.
    EXPECT_EQ(bytes->substr(1, 3), "PNG");
    rt::Image back = EventImageArchive::getImageWithKey("k_0.jpg");
    ASSERT_EQ(back.width(), 16);
    // PNG is lossless, so a pixel read back equals the original exactly.
    EXPECT_EQ(back.pixel(5, 3), image.pixel(5, 3));

    // Nothing is written for an empty image, a refused key, or over a folder of the key's name.
    EXPECT_FALSE(EventImageArchive::saveImage(rt::Image(), "e_0.jpg"));
    // The refused key writes nothing outside the cache directory, which the next line confirms.
    EXPECT_FALSE(EventImageArchive::saveImage(image, "../escaped.png"));
    EXPECT_FALSE(rt::Files::exists(rt::Paths::documents() + "/escaped.png"));
    // A directory with the key's name blocks the save, and the key then reads as a miss.
    ASSERT_TRUE(rt::Files::createDirectories(EventImageArchive::getFilePathName() + "/d_0.jpg"));
    EXPECT_FALSE(EventImageArchive::saveImage(image, "d_0.jpg"));
    EXPECT_TRUE(EventImageArchive::getImageWithKey("d_0.jpg").empty());
    // A file that holds no picture reads as a miss.
    ASSERT_TRUE(rt::Files::writeAtomic(EventImageArchive::getFilePathName() + "/junk_0.jpg", "not a picture"));
    EXPECT_TRUE(EventImageArchive::getImageWithKey("junk_0.jpg").empty());
}

TEST(EventPictureFetchTest, PictureKeysAndObjectAddresses) {
    // A key is the mediakey, an underscore, the zero-based index of the last picture (medianum
    // minus one), and the extension, with ".jpg" used when it is empty. For example, "M", 3,
    // ".png" gives "M_2.png". An empty mediakey or a count of 0 gives "".
    EXPECT_EQ(EventPictureFetch::alarmPictureKey("M", 1, ""), "M_0.jpg");
    EXPECT_EQ(EventPictureFetch::alarmPictureKey("M", 3, ".png"), "M_2.png");
    EXPECT_EQ(EventPictureFetch::alarmPictureKey("", 1, ""), "");
    EXPECT_EQ(EventPictureFetch::alarmPictureKey("M", 0, ""), "");

    struct Case {
        const char* url;
        bool ok;
        const char* bucket;
        const char* key;
        int region;
    };
    // The host's s3-<region> label picks the region index: eu-west-1 is 2, us-west-2 is 5,
    // sa-east-1 is 6, and ap-southeast-2 is 7. A plain s3 host or any other host gives 0, and no
    // amazonaws suffix is needed. A scheme, a bucket segment and a non-empty key are all required.
    const Case cases[] = {
        {"http://s3-eu-west-1.amazonaws.com/pics/SN_0.jpg", true, "pics", "SN_0.jpg", 2},
        {"http://s3.amazonaws.com/pics/SN_0.jpg", true, "pics", "SN_0.jpg", 0},
        {"http://s3-us-west-2.amazonaws.com/pics/a", true, "pics", "a", 5},
        {"https://s3-sa-east-1/pics/a", true, "pics", "a", 6},
        {"http://s3-ap-southeast-2.x/pics/a", true, "pics", "a", 7},
        {"http://storage.example/pics/a", true, "pics", "a", 0},
        {"s3-eu-west-1.amazonaws.com/pics/a", false, "", "", 0},
        {"http://s3-eu-west-1.amazonaws.com/pics", false, "", "", 0},
        {"http://s3-eu-west-1.amazonaws.com/pics/", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto a = EventPictureFetch::parseAmazonURL(c.url);
        ASSERT_EQ(bool(a), c.ok);
        if (!a) continue;
        EXPECT_EQ(a->bucket, c.bucket);
        EXPECT_EQ(a->key, c.key);
        EXPECT_EQ(a->region, c.region);
    }
    // An address that does not parse is reported as BadArgument.
    EXPECT_EQ(EventPictureFetch::downloadPictureFromAmazonURL("nothing").result, EventStoreResult::BadArgument);
}
