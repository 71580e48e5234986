// The table and object-storage clients against dynalite and s3rver on loopback, behind a front that
// checks every signature as the real services do.
#include "AwsTestPeers.h"

#include "platform/aws/DynamoDBClient.h"
#include "platform/aws/S3Client.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <memory>

using aws::AttributeValue;
using aws::ErrorKind;

namespace {

// The key pair the peers are started with; clients built from any other pair are expected to be
// refused.
const char* kKeyId = "AKIDTESTPEERS0000001";
const char* kSecret = "test/secret+Key0123456789abcdefghijklmnop";
// Created by the peers through the --bucket argument.
const char* kBucket = "alarm-pictures";

// One peer process and one events table serve the whole suite, so the tests use distinct device
// serials and dates to keep their items apart.
class AwsClientTest : public ::testing::Test {
protected:
    // A failure while starting the peers is reported by every test (a failure in the suite's set-up
    // alone would read as skipped tests).
    static void SetUpTestSuite() {
        // The exception is kept as text rather than allowed to escape, so that SetUp can fail each
        // test with it.
        try {
            peers = std::make_unique<awstest::AwsTestPeers>(kKeyId, kSecret, std::vector<std::string>{kBucket});
        } catch (const std::exception& e) {
            startError = e.what();
            return;
        }
        aws::DynamoDBClient admin(config(peers->tableEndpoint()));
        // events has devicesn as its hash key and alarmtime as its range key, both strings; the
        // queries below rely on alarmtime being ordered as text.
        nlohmann::json create = {
            {"TableName", "events"},
            {"AttributeDefinitions", {{{"AttributeName", "devicesn"}, {"AttributeType", "S"}},
                                      {{"AttributeName", "alarmtime"}, {"AttributeType", "S"}}}},
            {"KeySchema", {{{"AttributeName", "devicesn"}, {"KeyType", "HASH"}},
                           {{"AttributeName", "alarmtime"}, {"KeyType", "RANGE"}}}},
            {"ProvisionedThroughput", {{"ReadCapacityUnits", 5}, {"WriteCapacityUnits", 5}}}};
        auto created = admin.call("CreateTable", create);
        if (created.error) startError = "CreateTable: " + aws::describe(created.error);
    }
    static void TearDownTestSuite() { peers.reset(); }
    void SetUp() override { ASSERT_TRUE(startError.empty()) << startError; }

    static aws::ServiceConfig config(const std::string& endpoint, const std::string& secret = kSecret,
                                     const std::string& keyId = kKeyId) {
        aws::ServiceConfig c;
        c.endpoint = endpoint;
        c.region = "us-west-2";
        c.credentials = {keyId, secret};
        return c;
    }
    // A new client per call, so that each test can vary the credentials.
    static aws::DynamoDBClient table(const std::string& secret = kSecret, const std::string& keyId = kKeyId) {
        return aws::DynamoDBClient(config(peers->tableEndpoint(), secret, keyId));
    }
    static aws::S3Client storage(const std::string& secret = kSecret, const std::string& keyId = kKeyId) {
        return aws::S3Client(config(peers->storageEndpoint(), secret, keyId));
    }
    // An ASSERT in a void helper returns only from the helper; the calling test keeps running but
    // is marked as failed.
    static void put(const std::string& serial, const std::string& time, const std::string& extra = "x") {
        nlohmann::json item = {{"devicesn", {{"S", serial}}}, {"alarmtime", {{"S", time}}}, {"note", {{"S", extra}}}};
        auto r = table().call("PutItem", {{"TableName", "events"}, {"Item", item}});
        ASSERT_FALSE(r.error) << aws::describe(r.error);
    }
    static nlohmann::json get(const std::string& serial, const std::string& time) {
        auto r = table().call("GetItem", {{"TableName", "events"},
                                          {"Key", {{"devicesn", {{"S", serial}}}, {"alarmtime", {{"S", time}}}}}});
        EXPECT_FALSE(r.error) << aws::describe(r.error);
        // A missing item gives a null json value, which the delete test checks for.
        return r.answer.value("Item", nlohmann::json());
    }

    static std::unique_ptr<awstest::AwsTestPeers> peers;
    static std::string startError;
};

std::unique_ptr<awstest::AwsTestPeers> AwsClientTest::peers;
std::string AwsClientTest::startError;

// BETWEEN includes both range ends, scanIndexForward false returns items newest first, and limit
// is the page size.
aws::QueryRequest windowQuery(const std::string& serial, const std::string& low, const std::string& high, int limit) {
    aws::QueryRequest q;
    q.tableName = "events";
    q.keyConditions = {{"devicesn", "EQ", {AttributeValue::S(serial)}},
                       {"alarmtime", "BETWEEN", {AttributeValue::S(low), AttributeValue::S(high)}}};
    q.limit = limit;
    q.scanIndexForward = false;
    return q;
}

TEST_F(AwsClientTest, QueryPagesNewestFirstWithinTheWindowBothEndsIncluded) {
    // 12 events of one device inside the window (its ends included), two just outside, and
    // another device's event at the same times.
    std::vector<std::string> inside;
    for (int i = 0; i < 12; ++i) {
        char t[32];
        // For i = 3 this gives 2015-06-01 03:27:00; the fixed-width format makes text order match
        // time order.
        std::snprintf(t, sizeof t, "2015-06-01 %02d:%02d:00", i, 30 - i);
        inside.push_back(t);
    }
    // The first and last entries are replaced by the window's exact ends to test that both ends
    // are included.
    inside.front() = "2015-05-31 16:00:00";
    inside.back() = "2015-06-01 15:59:59";
    for (const auto& t : inside) put("PAGEDEV1", t);
    // These two lie one second beyond each end, and the next is another device inside the window;
    // none of them may appear.
    put("PAGEDEV1", "2015-05-31 15:59:59");
    put("PAGEDEV1", "2015-06-01 16:00:00");
    put("OTHERDEV", "2015-06-01 05:00:00");

    std::vector<std::string> seen;
    aws::Item start;
    int pages = 0;
    do {
        auto q = windowQuery("PAGEDEV1", "2015-05-31 16:00:00", "2015-06-01 15:59:59", 5);
        // An empty start key asks for the first page, and each later page resumes from the
        // previous lastEvaluatedKey.
        q.exclusiveStartKey = start;
        auto r = table().query(q);
        ASSERT_FALSE(r.error) << aws::describe(r.error);
        ASSERT_LE(r.items.size(), 5u);
        for (const auto& item : r.items) {
            EXPECT_EQ(item.at("devicesn").text(), "PAGEDEV1");
            seen.push_back(item.at("alarmtime").text());
        }
        start = r.lastEvaluatedKey;
        ++pages;
        if (pages == 1) {
            EXPECT_EQ(r.items.size(), 5u);
            EXPECT_EQ(start.at("alarmtime"), r.items.back().at("alarmtime"));
        }
    } while (!start.empty() && pages < 10);
    // 12 items at 5 per page take at least three pages (5, 5, 2).
    EXPECT_GE(pages, 3);
    std::vector<std::string> expected = inside;
    // Reverse iterators sort the times in descending order, matching the query's newest-first
    // order.
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(seen, expected);
}

TEST_F(AwsClientTest, UpdateItemPutsTheAttributeAndDeleteItemRemovesTheItem) {
    put("MARKDEV1", "2015-06-02 10:00:00");
    aws::Item key = {{"devicesn", AttributeValue::S("MARKDEV1")}, {"alarmtime", AttributeValue::S("2015-06-02 10:00:00")}};
    // The PUT action sets status to the number 1; the note check after it shows that the other
    // attributes stay.
    aws::UpdateItemRequest u{"events", key, {{"status", {AttributeValue::N("1"), "PUT"}}}};
    auto error = table().updateItem(u);
    ASSERT_FALSE(error) << aws::describe(error);
    EXPECT_EQ(get("MARKDEV1", "2015-06-02 10:00:00")["status"], (nlohmann::json{{"N", "1"}}));
    EXPECT_EQ(get("MARKDEV1", "2015-06-02 10:00:00")["note"], (nlohmann::json{{"S", "x"}}));

    error = table().deleteItem({"events", key});
    ASSERT_FALSE(error) << aws::describe(error);
    EXPECT_TRUE(get("MARKDEV1", "2015-06-02 10:00:00").is_null());
}

TEST_F(AwsClientTest, TextThatIsNotUtf8GoesOutReplacedInsteadOfThrowing) {
    // A serial as a device may report it: the bad bytes are sent as U+FFFD, so the query finds the
    // item stored under the replaced text, and the other calls are answered rather than thrown.
    const std::string replaced = "BADUTF8\xEF\xBF\xBD";
    put(replaced, "2015-06-03 10:00:00");
    // 0xFF never appears in UTF-8, and 0xC3 starts a two-byte sequence that is cut off; both are
    // expected to become the replacement character.
    for (const std::string serial : {"BADUTF8\xFF", "BADUTF8\xC3"}) {
        SCOPED_TRACE(serial.size());
        auto page = table().query(windowQuery(serial, "2015-06-03 00:00:00", "2015-06-03 23:59:59", 5));
        ASSERT_FALSE(page.error) << aws::describe(page.error);
        ASSERT_EQ(page.items.size(), 1u);
        EXPECT_EQ(page.items[0].at("devicesn"), AttributeValue::S(replaced));
        aws::Item key = {{"devicesn", AttributeValue::S(serial)}, {"alarmtime", AttributeValue::S("2015-06-03 09:00:00")}};
        // The update and delete use a key with no stored item, so what is checked is only that a
        // non-UTF-8 key and value come back without an error.
        EXPECT_FALSE(table().updateItem({"events", key, {{"note", {AttributeValue::S("\xFE"), "PUT"}}}}));
        EXPECT_FALSE(table().deleteItem({"events", key}));
    }
}

TEST_F(AwsClientTest, ServiceRefusalsAreErrorsWithTheServiceCode) {
    struct Case {
        const char* name;
        aws::DynamoDBClient client;
        std::string tableName;
        int status;
        const char* code;
    };
    // A missing table and bad credentials each come back as a 400 Service error carrying the
    // service's code.
    std::vector<Case> cases = {
        {"missing table", table(), "no_such_table", 400, "ResourceNotFoundException"},
        {"wrong secret", table("wrong-secret"), "events", 400, "InvalidSignatureException"},
        {"unknown key id", table(kSecret, "AKIDUNKNOWN000000000"), "events", 400, "UnrecognizedClientException"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = windowQuery("PAGEDEV1", "2015-01-01 00:00:00", "2015-12-31 23:59:59", 5);
        q.tableName = c.tableName;
        auto r = c.client.query(q);
        EXPECT_EQ(r.error.kind, ErrorKind::Service);
        EXPECT_EQ(r.error.httpStatus, c.status);
        EXPECT_EQ(r.error.code, c.code);
        EXPECT_TRUE(r.items.empty());
        // The error message must not carry the secret used for signing.
        EXPECT_EQ(r.error.message.find("wrong-secret"), std::string::npos);
        aws::Item key = {{"devicesn", AttributeValue::S("X")}, {"alarmtime", AttributeValue::S("2015-01-01 00:00:00")}};
        // Delete and update report the same code as the query.
        EXPECT_EQ(c.client.deleteItem({c.tableName, key}).code, c.code);
        EXPECT_EQ(c.client.updateItem({c.tableName, key, {{"status", {AttributeValue::N("1"), "PUT"}}}}).code, c.code);
    }
}

TEST_F(AwsClientTest, NothingIsSentWithoutAUsableConfiguration) {
    // An empty endpoint, a region containing a colon, a non-http scheme and an empty secret each
    // count as NotConfigured.
    auto none = aws::DynamoDBClient(config("")).query(windowQuery("A", "a", "b", 5));
    EXPECT_EQ(none.error.kind, ErrorKind::NotConfigured);
    auto badRegion = config(peers->tableEndpoint());
    badRegion.region = "us-west-2:s3";
    EXPECT_EQ(aws::DynamoDBClient(badRegion).query(windowQuery("A", "a", "b", 5)).error.kind, ErrorKind::NotConfigured);
    EXPECT_EQ(aws::DynamoDBClient(config("ftp://127.0.0.1:1")).deleteItem({"events", {{"k", AttributeValue::S("v")}}}).kind,
              ErrorKind::NotConfigured);
    EXPECT_EQ(aws::S3Client(config("")).getObject(kBucket, "a.jpg").error.kind, ErrorKind::NotConfigured);
    EXPECT_EQ(aws::S3Client(config(peers->storageEndpoint(), "")).getObject(kBucket, "a.jpg").error.kind,
              ErrorKind::NotConfigured);
    // Requests out of bounds are refused before sending.
    EXPECT_EQ(table().query(windowQuery("A", "a", "b", 0)).error.kind, ErrorKind::BadArgument);
    // A bucket name with capitals and an underscore, and an empty key, are refused as BadArgument.
    EXPECT_EQ(storage().getObject("Bad_Bucket", "a.jpg").error.kind, ErrorKind::BadArgument);
    EXPECT_EQ(storage().getObject(kBucket, "").error.kind, ErrorKind::BadArgument);
}

TEST_F(AwsClientTest, AnEndpointWithNobodyListeningIsATransportError) {
    // A loopback port from closedPort, where the test expects no listener, so connecting fails
    // with a Transport error for both clients.
    const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
    EXPECT_EQ(aws::DynamoDBClient(config(dead)).query(windowQuery("A", "a", "b", 5)).error.kind, ErrorKind::Transport);
    EXPECT_EQ(aws::S3Client(config(dead)).getObject(kBucket, "a.jpg").error.kind, ErrorKind::Transport);
}

TEST_F(AwsClientTest, ObjectsComeBackByteForByteUnderAnyKey) {
    std::string bytes;
    // 31 is odd, so i * 31 + 7 cycles through all 256 byte values, zero and high bytes included.
    for (int i = 0; i < 70000; ++i) bytes += char(i * 31 + 7);
    // Keys with spaces, colons, slashes and the characters + ~ % test how a key is placed into the
    // signed request path.
    for (std::string key : {"PLAIN_0.jpg", "ABCD1234_1_2015-06-01 12:00:00_0.jpg", "dir/sub/x+y~z%.png"}) {
        SCOPED_TRACE(key);
        // Appending the key gives each object a distinct body.
        auto put = storage().putObject(kBucket, key, bytes + key, "image/jpeg");
        ASSERT_FALSE(put) << aws::describe(put);
        auto r = storage().getObject(kBucket, key);
        ASSERT_FALSE(r.error) << aws::describe(r.error);
        EXPECT_EQ(r.body, bytes + key);
    }
}

TEST_F(AwsClientTest, StorageRefusalsAndLimits) {
    // 200000 bytes of 'b', reused by the checks below.
    ASSERT_FALSE(storage().putObject(kBucket, "big.jpg", std::string(200000, 'b')));
    auto missing = storage().getObject(kBucket, "no_such_key_0.jpg");
    EXPECT_EQ(missing.error.kind, ErrorKind::Service);
    EXPECT_EQ(missing.error.httpStatus, 404);
    EXPECT_EQ(missing.error.code, "NoSuchKey");

    // Object storage reports a bad signature as 403, unlike the 400 returned by the table service.
    auto wrong = storage("wrong-secret").getObject(kBucket, "big.jpg");
    EXPECT_EQ(wrong.error.kind, ErrorKind::Service);
    EXPECT_EQ(wrong.error.httpStatus, 403);
    EXPECT_EQ(wrong.error.code, "SignatureDoesNotMatch");
    EXPECT_TRUE(wrong.body.empty());

    EXPECT_EQ(storage().getObject("no-such-bucket", "big.jpg").error.code, "NoSuchBucket");

    // The third argument caps the body size. 100000 is below the object's 200000 bytes, so the get
    // fails as Transport with no body, while a cap of exactly 200000 lets the whole object
    // through.
    auto tooBig = storage().getObject(kBucket, "big.jpg", 100000);
    EXPECT_EQ(tooBig.error.kind, ErrorKind::Transport);
    EXPECT_TRUE(tooBig.body.empty());
    EXPECT_EQ(storage().getObject(kBucket, "big.jpg", 200000).body.size(), 200000u);
}

} // namespace
