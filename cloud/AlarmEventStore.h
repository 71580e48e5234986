// The three operations of the event screens on the cloud event table "zevizoverura" (hash key
// devicesn, range key alarmtime, both texts): one page of a device's events of a day within a time
// window, newest first; the read mark; the delete. Each blocks until the table answers (or the
// client's time-out), so callers run them off the main thread.
//
// A read mark or a delete changes the record or the caller's list only after the table accepted
// it: an event that stays unread or present in the table also stays so on the screen.
#pragma once

#include "cloud/AlarmEventRecord.h"

#include "platform/aws/DynamoDBClient.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class EventStoreResult {
    OK,
    NoService,   // no event service set (no endpoint configured, or unusable settings); nothing sent
    BadArgument, // the request was refused before sending (bad day, time, serial or record)
    Unreachable, // no answer from the service
    Refused,     // the service answered with an error (throttling, missing table, bad signature, ...)
    BadAnswer,   // the answer could not be read, or a picture did not decode
};

const char* eventStoreResultName(EventStoreResult result);
EventStoreResult eventStoreResultFrom(const aws::Error& error);

struct EventPage {
    EventStoreResult result = EventStoreResult::OK;
    aws::Error error;
    std::vector<AlarmEventRecordPtr> events; // newest first
    aws::Item lastEvaluatedKey;              // the next page's start key; empty after the last page
};

class AlarmEventStore {
public:
    static constexpr const char* kTableName = "zevizoverura";
    static constexpr int kPageSize = 5;

    // The window's ends, local "yyyy-MM-dd" + " " + "HH:mm:ss", as UTC texts of the same form;
    // nothing when a text is not a valid date or time.
    static std::optional<std::pair<std::string, std::string>> utcWindow(const std::string& day,
                                                                        const std::string& startTime,
                                                                        const std::string& endTime);
    // The query as sent: devicesn EQ serial, alarmtime BETWEEN low and high, newest first.
    static std::optional<aws::QueryRequest> pageQueryRequest(const std::string& serial, const std::string& day,
                                                             const std::string& startTime,
                                                             const std::string& endTime,
                                                             const aws::Item& startKey, int limit = kPageSize);

    // One page of up to `limit` events. Items the table sends without a text devicesn and
    // alarmtime are dropped (they could be neither marked nor deleted).
    static EventPage queryEventPage(const std::string& serial, const std::string& day, const std::string& startTime,
                                    const std::string& endTime, const aws::Item& startKey = {},
                                    int limit = kPageSize);
    // Sets status N "1" in the table, then in the record.
    static EventStoreResult markEventRead(const AlarmEventRecordPtr& record);
    static EventStoreResult deleteEvent(const AlarmEventRecordPtr& record);
    // Deletes the event and, once the table accepted, removes that record from the list.
    static EventStoreResult deleteEventFromList(std::vector<AlarmEventRecordPtr>& list,
                                                const AlarmEventRecordPtr& record);
};
