// Attribute values, request bodies and error answers of the table and object-storage clients.
#include "platform/aws/DynamoDBClient.h"
#include "platform/aws/S3Client.h"
#include "platform/aws/SignedHttp.h"

#include <gtest/gtest.h>

using aws::AttributeValue;
using nlohmann::json;

// Only S and N get their own type and text; other types such as BOOL and L must come back from
// itemToJson exactly as read.
TEST(AttributeValueTest, TextsNumbersAndOtherTypesRoundTrip) {
    auto item = aws::itemFromJson(json::parse(
        R"({"a":{"S":"text"},"b":{"N":"-12.5"},"c":{"BOOL":true},"d":{"L":[{"S":"x"}]}})"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->at("a").isS());
    EXPECT_EQ(item->at("a").text(), "text");
    EXPECT_TRUE(item->at("b").isN());
    EXPECT_EQ(item->at("b").text(), "-12.5");
    // BOOL is classed as Other, and text() of an Other value is empty.
    EXPECT_EQ(item->at("c").type(), AttributeValue::Type::Other);
    EXPECT_EQ(item->at("c").text(), "");
    EXPECT_EQ(aws::itemToJson(*item),
              json::parse(R"({"a":{"S":"text"},"b":{"N":"-12.5"},"c":{"BOOL":true},"d":{"L":[{"S":"x"}]}})"));
}

TEST(AttributeValueTest, MalformedValuesAreRefused) {
    // Each input breaks one rule: a value that is no object, an S that is no string, a null N, no
    // type, two types, and a top level that is an array or a string.
    for (const char* text : {R"({"a":"plain"})", R"({"a":{"S":1}})", R"({"a":{"N":null}})", R"({"a":{}})",
                             R"({"a":{"S":"x","N":"1"}})", R"([1])", R"("x")"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(aws::itemFromJson(json::parse(text)));
    }
}

TEST(DynamoDBClientTest, QueryBodyCarriesConditionsLimitOrderAndStartKey) {
    aws::QueryRequest q;
    q.tableName = "events";
    // BETWEEN carries two values, kept in list order as lo then hi.
    q.keyConditions = {{"devicesn", "EQ", {AttributeValue::S("SN")}},
                       {"alarmtime", "BETWEEN", {AttributeValue::S("lo"), AttributeValue::S("hi")}}};
    q.limit = 5;
    q.scanIndexForward = false;
    // Parsed JSON is compared, so key order in the expected text is irrelevant; no
    // ExclusiveStartKey appears while it is unset.
    EXPECT_EQ(aws::DynamoDBClient::queryBody(q), json::parse(R"({
        "TableName":"events","Limit":5,"ScanIndexForward":false,
        "KeyConditions":{
          "devicesn":{"AttributeValueList":[{"S":"SN"}],"ComparisonOperator":"EQ"},
          "alarmtime":{"AttributeValueList":[{"S":"lo"},{"S":"hi"}],"ComparisonOperator":"BETWEEN"}}})"));
    // Setting a start key, as for the next page, adds ExclusiveStartKey in the same
    // attribute-value form.
    q.exclusiveStartKey = {{"devicesn", AttributeValue::S("SN")}, {"alarmtime", AttributeValue::S("t")}};
    EXPECT_EQ(aws::DynamoDBClient::queryBody(q)["ExclusiveStartKey"],
              json::parse(R"({"devicesn":{"S":"SN"},"alarmtime":{"S":"t"}})"));
}

TEST(DynamoDBClientTest, UpdateAndDeleteBodies) {
    aws::Item key = {{"alarmtime", AttributeValue::S("t")}, {"devicesn", AttributeValue::S("SN")}};
    // Each attribute update becomes a Value and an Action under AttributeUpdates.
    EXPECT_EQ(aws::DynamoDBClient::updateItemBody({"events", key, {{"status", {AttributeValue::N("1"), "PUT"}}}}),
              json::parse(R"({"TableName":"events","Key":{"alarmtime":{"S":"t"},"devicesn":{"S":"SN"}},
                              "AttributeUpdates":{"status":{"Value":{"N":"1"},"Action":"PUT"}}})"));
    EXPECT_EQ(aws::DynamoDBClient::deleteItemBody({"events", key}),
              json::parse(R"({"TableName":"events","Key":{"alarmtime":{"S":"t"},"devicesn":{"S":"SN"}}})"));
}

TEST(ServiceErrorTest, CodesAndMessagesOfBothServices) {
    // Only the part of __type after the '#' is kept as the code.
    auto e = aws::DynamoDBClient::serviceError(
        400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})");
    EXPECT_EQ(e.kind, aws::ErrorKind::Service);
    EXPECT_EQ(e.httpStatus, 400);
    EXPECT_EQ(e.code, "ResourceNotFoundException");
    EXPECT_EQ(e.message, "Requested resource not found");
    // A body that is not JSON leaves the code as HTTP plus the status, here HTTP500.
    EXPECT_EQ(aws::DynamoDBClient::serviceError(500, "<html>").code, "HTTP500");
    // A capitalised Message key is read as well.
    EXPECT_EQ(aws::DynamoDBClient::serviceError(400, R"({"__type":"Throttling","Message":"slow"})").message, "slow");

    // S3 errors are XML; the Code and Message elements give code and message.
    auto s = aws::S3Client::serviceError(404, "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code>"
                                              "<Message>The specified key does not exist.</Message></Error>");
    EXPECT_EQ(s.code, "NoSuchKey");
    EXPECT_EQ(s.message, "The specified key does not exist.");
    // An empty body also falls back to HTTP plus the status.
    EXPECT_EQ(aws::S3Client::serviceError(403, "").code, "HTTP403");
    // A long hostile message is cut.
    EXPECT_LE(aws::S3Client::serviceError(400, "<Code>" + std::string(100000, 'x') + "</Code>").code.size(), 100u);
}

TEST(SignedHttpTest, UriEncodingKeepsOnlyUnreservedCharacters) {
    // With true, '/' is kept, and with false it becomes %2F; '%' itself becomes %25, and letters,
    // digits, '-', '_', '.' and '~' pass unchanged, with upper-case hex.
    EXPECT_EQ(aws::uriEncode("a b:c/d+e~f_g.h-i%", true), "a%20b%3Ac/d%2Be~f_g.h-i%25");
    EXPECT_EQ(aws::uriEncode("a/b", false), "a%2Fb");
    // Bytes above 0x7F, here one two-byte UTF-8 character, are escaped one byte at a time.
    EXPECT_EQ(aws::uriEncode("\xc3\xa9", false), "%C3%A9");
}

TEST(S3ClientTest, BucketNames) {
    // Accepted names use lower-case letters, digits, hyphens and single dots, at least three
    // characters.
    for (const char* ok : {"abc", "alarm-pictures", "a.b.c", "x1-2"}) EXPECT_TRUE(aws::S3Client::validBucketName(ok)) << ok;
    // Refused: too short, upper case, underscore, slash, space, a leading dot or hyphen, and two
    // dots in a row.
    for (const char* bad : {"ab", "Upper", "a_b", "a/b", "..ab", "a..b", "-ab", "a b"})
        EXPECT_FALSE(aws::S3Client::validBucketName(bad)) << bad;
}
