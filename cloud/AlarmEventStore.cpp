/*
 * Builds and sends the event table calls and turns the table client's errors into
 * EventStoreResult. A page query first checks the serial and limit and converts the local day
 * window to UTC; any failure there is answered as BadArgument without sending. Service errors are
 * handed to the credential wipe before being mapped. The read mark and the delete change the
 * record or list only after the table reported no error.
 */
#include "cloud/AlarmEventStore.h"

#include "base/Common.h"
#include "cloud/AmazonClientManager.h"

#include "platform/aws/SignedHttp.h"

#include <algorithm>

// Texts for logs, with "?" for a value outside the enumeration.
const char* eventStoreResultName(EventStoreResult result) {
    switch (result) {
    case EventStoreResult::OK: return "ok";
    case EventStoreResult::NoService: return "no event service set";
    case EventStoreResult::BadArgument: return "bad argument";
    case EventStoreResult::Unreachable: return "event service unreachable";
    case EventStoreResult::Refused: return "refused by the event service";
    case EventStoreResult::BadAnswer: return "unreadable answer";
    }
    return "?";
}

// An error kind not listed here maps to BadAnswer.
EventStoreResult eventStoreResultFrom(const aws::Error& error) {
    switch (error.kind) {
    case aws::ErrorKind::None: return EventStoreResult::OK;
    case aws::ErrorKind::NotConfigured: return EventStoreResult::NoService;
    case aws::ErrorKind::BadArgument: return EventStoreResult::BadArgument;
    case aws::ErrorKind::Transport: return EventStoreResult::Unreachable;
    case aws::ErrorKind::Service: return EventStoreResult::Refused;
    case aws::ErrorKind::BadAnswer: return EventStoreResult::BadAnswer;
    }
    return EventStoreResult::BadAnswer;
}

namespace {

// A serial of 1 to 128 bytes, none of them a control character below 0x20.
bool validSerial(const std::string& serial) {
    if (serial.empty() || serial.size() > 128) return false;
    return std::none_of(serial.begin(), serial.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A failed table call: errors in the service's answer go to the credential wipe.
EventStoreResult failed(const aws::Error& error) {
    // Only Service errors reach the wipe; transport, settings and argument errors leave the
    // credentials alone.
    if (error.kind == aws::ErrorKind::Service) AmazonClientManager::wipeCredentialsOnAuthError(error);
    return eventStoreResultFrom(error);
}

} // namespace

std::optional<std::pair<std::string, std::string>> AlarmEventStore::utcWindow(const std::string& day,
                                                                               const std::string& startTime,
                                                                               const std::string& endTime) {
    // Both ends use the same day, so the window spans only the two times. substr keeps the first
    // 19 characters, exactly "yyyy-MM-dd HH:mm:ss", and drops anything the converter adds after
    // them.
    auto low = Common::getUTCFormateLocalDate(day + " " + startTime);
    auto high = Common::getUTCFormateLocalDate(day + " " + endTime);
    if (!low || !high) return std::nullopt;
    return std::make_pair(low->substr(0, 19), high->substr(0, 19));
}

std::optional<aws::QueryRequest> AlarmEventStore::pageQueryRequest(const std::string& serial, const std::string& day,
                                                                   const std::string& startTime,
                                                                   const std::string& endTime,
                                                                   const aws::Item& startKey, int limit) {
    // The limit must run from 1 to the client's query maximum; the default page size of 5 passes.
    if (!validSerial(serial) || limit < 1 || limit > aws::DynamoDBClient::kMaxQueryLimit) return std::nullopt;
    auto window = utcWindow(day, startTime, endTime);
    if (!window) return std::nullopt;
    aws::QueryRequest q;
    q.tableName = kTableName;
    q.keyConditions = {
        {"devicesn", "EQ", {aws::AttributeValue::S(serial)}},
        {"alarmtime", "BETWEEN", {aws::AttributeValue::S(window->first), aws::AttributeValue::S(window->second)}}};
    q.limit = limit;
    // Descending on the range key: these texts sort as times, so the newest alarmtime comes first.
    q.scanIndexForward = false;
    // Empty for the first page; the previous page's lastEvaluatedKey for each later one.
    q.exclusiveStartKey = startKey;
    return q;
}

EventPage AlarmEventStore::queryEventPage(const std::string& serial, const std::string& day,
                                          const std::string& startTime, const std::string& endTime,
                                          const aws::Item& startKey, int limit) {
    EventPage page;
    auto request = pageQueryRequest(serial, day, startTime, endTime, startKey, limit);
    // Nothing was sent, so the error for the caller's log is made here.
    if (!request) {
        page.result = EventStoreResult::BadArgument;
        page.error = aws::Error::make(aws::ErrorKind::BadArgument, "event page: bad serial, day, time or limit");
        return page;
    }
    aws::QueryResult answer = AmazonClientManager::ddb()->query(*request);
    if (answer.error) {
        page.error = answer.error;
        // failed() may wipe credentials; the raw error is kept in the page.
        page.result = failed(answer.error);
        return page;
    }
    size_t dropped = 0;
    for (auto& item : answer.items) {
        auto sn = item.find("devicesn");
        auto time = item.find("alarmtime");
        // The same test as tableKey, so every record kept here can be marked and deleted.
        if (sn == item.end() || time == item.end() || !sn->second.isS() || !time->second.isS()) {
            ++dropped;
            continue;
        }
        page.events.push_back(AlarmEventRecord::make(std::move(item)));
    }
    if (dropped) aws::logLine("event page: dropped " + std::to_string(dropped) + " item(s) without a key");
    // Passed on as it is; the caller sends it back as startKey for the next page.
    page.lastEvaluatedKey = std::move(answer.lastEvaluatedKey);
    return page;
}

EventStoreResult AlarmEventStore::markEventRead(const AlarmEventRecordPtr& record) {
    if (!record) return EventStoreResult::BadArgument;
    auto key = record->tableKey();
    if (!key) return EventStoreResult::BadArgument;
    // A single PUT of status N "1" on the item at its key; other attributes are left untouched.
    aws::UpdateItemRequest request{kTableName, *key, {{"status", {aws::AttributeValue::N("1"), "PUT"}}}};
    aws::Error error = AmazonClientManager::ddb()->updateItem(request);
    if (error) return failed(error);
    // The record changes only after the table accepted, so every list sharing this record shows it
    // read.
    record->setAttribute("status", aws::AttributeValue::N("1"));
    return EventStoreResult::OK;
}

EventStoreResult AlarmEventStore::deleteEvent(const AlarmEventRecordPtr& record) {
    if (!record) return EventStoreResult::BadArgument;
    auto key = record->tableKey();
    if (!key) return EventStoreResult::BadArgument;
    aws::Error error = AmazonClientManager::ddb()->deleteItem({kTableName, *key});
    if (error) return failed(error);
    return EventStoreResult::OK;
}

EventStoreResult AlarmEventStore::deleteEventFromList(std::vector<AlarmEventRecordPtr>& list,
                                                      const AlarmEventRecordPtr& record) {
    EventStoreResult result = deleteEvent(record);
    // Removes every entry pointing to this same record, and only on OK; a failed delete leaves the
    // list as it was.
    if (result == EventStoreResult::OK) list.erase(std::remove(list.begin(), list.end(), record), list.end());
    return result;
}
