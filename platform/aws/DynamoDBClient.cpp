/*
 * Builds the JSON bodies of the table service's operations, sends each as a signed POST and turns
 * the answer into items or an Error. The public operations check their arguments first and refuse
 * without sending anything. call() wraps send() so that a JSON exception becomes a BadArgument
 * error, and send() maps call failures, statuses other than 200 and unreadable bodies to their
 * ErrorKind. query() then checks the answer's shape and returns either a whole page or an error
 * with no items.
 */
#include "platform/aws/DynamoDBClient.h"

#include "platform/aws/SignedHttp.h"

namespace aws {

namespace {

// Accepts 3 to 255 characters, each an ASCII letter, a digit, an underscore, a hyphen or a dot.
bool validTableName(const std::string& name) {
    if (name.size() < 3 || name.size() > 255) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// Cuts the text to max bytes and turns control characters into spaces, so the service's text stays
// on one log line: "bad\nkey" becomes "bad key".
std::string bounded(std::string text, size_t max = 300) {
    if (text.size() > max) text.resize(max);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

} // namespace

nlohmann::json DynamoDBClient::queryBody(const QueryRequest& request) {
    nlohmann::json conditions = nlohmann::json::object();
    for (const auto& kc : request.keyConditions) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto& v : kc.values) values.push_back(v.toJson());
        // Conditions are keyed by attribute, so a second condition on the same attribute replaces
        // the first.
        conditions[kc.attribute] = {{"AttributeValueList", values}, {"ComparisonOperator", kc.op}};
    }
    nlohmann::json body = {{"TableName", request.tableName}, {"KeyConditions", conditions},
                           {"ScanIndexForward", request.scanIndexForward}};
    // Limit and ExclusiveStartKey are sent only when set; passing a result's lastEvaluatedKey back
    // as exclusiveStartKey fetches the next page.
    if (request.limit) body["Limit"] = *request.limit;
    if (!request.exclusiveStartKey.empty()) body["ExclusiveStartKey"] = itemToJson(request.exclusiveStartKey);
    return body;
}

nlohmann::json DynamoDBClient::updateItemBody(const UpdateItemRequest& request) {
    nlohmann::json updates = nlohmann::json::object();
    for (const auto& [name, update] : request.attributeUpdates) {
        updates[name] = {{"Value", update.value.toJson()}, {"Action", update.action}};
    }
    return {{"TableName", request.tableName}, {"Key", itemToJson(request.key)}, {"AttributeUpdates", updates}};
}

nlohmann::json DynamoDBClient::deleteItemBody(const DeleteItemRequest& request) {
    return {{"TableName", request.tableName}, {"Key", itemToJson(request.key)}};
}

Error DynamoDBClient::serviceError(int status, const std::string& body) {
    std::string code, message;
    // Parses without exceptions; a body that is not JSON gives a discarded value and leaves code
    // and message empty.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object()) {
        if (auto t = json.find("__type"); t != json.end() && t->is_string()) {
            code = t->get<std::string>();
            // "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException" gives
            // "ResourceNotFoundException"; a type without "#" is kept whole.
            if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
        }
        // Both spellings are checked in this order, so when both are present "Message" wins.
        for (const char* key : {"message", "Message"})
            if (auto m = json.find(key); m != json.end() && m->is_string()) message = m->get<std::string>();
    }
    // Without a usable type the status stands in for the code: a 503 with an HTML body gives
    // "HTTP503".
    if (code.empty()) code = "HTTP" + std::to_string(status);
    return Error::make(ErrorKind::Service, bounded(message), status, bounded(code, 100));
}

CallResult DynamoDBClient::call(const std::string& operation, const nlohmann::json& request) const {
    // Callers run on worker threads, where an escaping exception would end the process: whatever
    // the JSON library still throws becomes a refused request.
    try {
        return send(operation, request);
    } catch (const std::exception& e) {
        CallResult result;
        result.error = Error::make(ErrorKind::BadArgument, bounded(operation + " refused: " + e.what()));
        logLine("table " + operation + " failed: " + describe(result.error));
        return result;
    }
}

// The result holds either an error or a JSON object in answer, never both.
CallResult DynamoDBClient::send(const std::string& operation, const nlohmann::json& request) const {
    CallResult result;
    HttpCall http;
    http.method = "POST";
    http.path = "/";
    http.headers = {{"Content-Type", "application/x-amz-json-1.0"},
                    {"X-Amz-Target", "DynamoDB_20120810." + operation}};
    // Text that is not UTF-8 (a serial as a device reported it) goes out with U+FFFD in place of
    // the bad bytes, as the cloud client does: such a value matches nothing stored, and is no error.
    http.body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    http.maxAnswerBytes = kMaxAnswerBytes;
    HttpAnswer answer = signedHttpCall(m_config, "dynamodb", http);
    // Errors of the call itself, such as configuration or transport errors, pass through
    // unchanged.
    if (answer.error) {
        result.error = answer.error;
    } else if (answer.status != 200) {
        result.error = serviceError(answer.status, answer.body);
    } else {
        result.answer = nlohmann::json::parse(answer.body, nullptr, false);
        if (!result.answer.is_object()) {
            // Resets the answer, so a failed call never carries a parsed value that is not an
            // object.
            result.answer = nlohmann::json();
            result.error = Error::make(ErrorKind::BadAnswer, operation + " answer is not a JSON object", 200);
        }
    }
    // NotConfigured is not logged, so a service left without an endpoint stays quiet on every
    // call; every other error is logged here once.
    if (result.error && result.error.kind != ErrorKind::NotConfigured)
        logLine("table " + operation + " failed: " + describe(result.error));
    return result;
}

QueryResult DynamoDBClient::query(const QueryRequest& request) const {
    QueryResult result;
    // Arguments are checked before anything is sent; a limit must lie within 1..kMaxQueryLimit
    // (1000).
    if (!validTableName(request.tableName) || request.keyConditions.empty() ||
        (request.limit && (*request.limit < 1 || *request.limit > kMaxQueryLimit))) {
        result.error = Error::make(ErrorKind::BadArgument, "query refused: table name, conditions or limit");
        return result;
    }
    CallResult answer = call("Query", queryBody(request));
    if (answer.error) {
        result.error = answer.error;
        return result;
    }
    const nlohmann::json& json = answer.answer;
    // A page may not hold more items than the limit asked for, or 1000 without a limit; a larger
    // page counts as an unreadable answer.
    const size_t maxItems = request.limit ? size_t(*request.limit) : size_t(kMaxQueryLimit);
    // A missing Items member is accepted as an empty page.
    if (auto items = json.find("Items"); items != json.end()) {
        if (!items->is_array() || items->size() > maxItems) {
            result.error = Error::make(ErrorKind::BadAnswer, "query answer: Items missing or more than asked", 200);
            logLine("table Query failed: " + describe(result.error));
            return result;
        }
        for (const auto& it : *items) {
            auto item = itemFromJson(it);
            if (!item) {
                result.error = Error::make(ErrorKind::BadAnswer, "query answer: an item is not an attribute map", 200);
                logLine("table Query failed: " + describe(result.error));
                // Items are cleared on every error, so callers never get part of a page.
                result.items.clear();
                return result;
            }
            result.items.push_back(std::move(*item));
        }
    }
    // A null LastEvaluatedKey counts as absent, which leaves the key empty to mark the last page.
    if (auto key = json.find("LastEvaluatedKey"); key != json.end() && !key->is_null()) {
        auto item = itemFromJson(*key);
        if (!item) {
            result.error = Error::make(ErrorKind::BadAnswer, "query answer: LastEvaluatedKey is not an attribute map", 200);
            logLine("table Query failed: " + describe(result.error));
            result.items.clear();
            return result;
        }
        result.lastEvaluatedKey = std::move(*item);
    }
    return result;
}

Error DynamoDBClient::updateItem(const UpdateItemRequest& request) const {
    // Only the error is returned; the body of the answer is not read.
    if (!validTableName(request.tableName) || request.key.empty() || request.attributeUpdates.empty())
        return Error::make(ErrorKind::BadArgument, "update refused: table name, key or updates");
    return call("UpdateItem", updateItemBody(request)).error;
}

Error DynamoDBClient::deleteItem(const DeleteItemRequest& request) const {
    if (!validTableName(request.tableName) || request.key.empty())
        return Error::make(ErrorKind::BadArgument, "delete refused: table name or key");
    return call("DeleteItem", deleteItemBody(request)).error;
}

} // namespace aws
