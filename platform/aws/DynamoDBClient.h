// A small client of the table service's JSON API (version 2012-08-10): query with key
// conditions, a limit, an order and an exclusive start key; update one item's attributes; delete
// one item; and a plain call of any other operation (tests and tools use it to create tables and
// put items). Each call blocks until the answer or the configured time-out. A client holds only its
// configuration, so one client may be used from several threads at once.
#pragma once

#include "platform/aws/AttributeValue.h"
#include "platform/aws/AwsTypes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace aws {

struct KeyCondition {
    std::string attribute;
    std::string op; // "EQ", "BETWEEN", "LE", "BEGINS_WITH", ...
    std::vector<AttributeValue> values;
};

struct QueryRequest {
    std::string tableName;
    std::vector<KeyCondition> keyConditions;
    std::optional<int> limit;     // 1..kMaxQueryLimit
    bool scanIndexForward = true; // false: descending range keys, newest first
    Item exclusiveStartKey;       // empty: from the start
};

struct QueryResult {
    Error error;
    std::vector<Item> items;  // in the order the service sent them
    Item lastEvaluatedKey;    // empty after the last page
};

struct AttributeUpdate {
    AttributeValue value;
    std::string action = "PUT"; // PUT, ADD or DELETE
};

struct UpdateItemRequest {
    std::string tableName;
    Item key;
    std::map<std::string, AttributeUpdate> attributeUpdates;
};

struct DeleteItemRequest {
    std::string tableName;
    Item key;
};

struct CallResult {
    Error error;
    nlohmann::json answer; // the answer's JSON object on success
};

class DynamoDBClient {
public:
    static constexpr int kMaxQueryLimit = 1000;
    static constexpr size_t kMaxAnswerBytes = 4u << 20;

    explicit DynamoDBClient(ServiceConfig config) : m_config(std::move(config)) {}

    QueryResult query(const QueryRequest& request) const;
    Error updateItem(const UpdateItemRequest& request) const;
    Error deleteItem(const DeleteItemRequest& request) const;

    // Any operation by name ("CreateTable", "PutItem") with its JSON request.
    CallResult call(const std::string& operation, const nlohmann::json& request) const;

    const ServiceConfig& config() const { return m_config; }

    // The request bodies as sent (for tests of what goes on the wire).
    static nlohmann::json queryBody(const QueryRequest& request);
    static nlohmann::json updateItemBody(const UpdateItemRequest& request);
    static nlohmann::json deleteItemBody(const DeleteItemRequest& request);
    // The error of an answer with a status other than 200: the code after the "#" of "__type",
    // the text of "message" (or "Message").
    static Error serviceError(int status, const std::string& body);

private:
    // call() without its guard against exceptions.
    CallResult send(const std::string& operation, const nlohmann::json& request) const;

    ServiceConfig m_config;
};

} // namespace aws
