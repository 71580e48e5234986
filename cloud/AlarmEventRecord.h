// One alarm event as an item of the cloud event table: a map from attribute name to a typed value,
// shared by every list that holds it (lists hold AlarmEventRecordPtr), so a read mark is seen
// everywhere. Guarded by a lock: a background read mark may change it while the main thread reads.
#pragma once

#include "platform/aws/AttributeValue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class AlarmEventRecord;
using AlarmEventRecordPtr = std::shared_ptr<AlarmEventRecord>;

class AlarmEventRecord {
public:
    explicit AlarmEventRecord(aws::Item item) : m_item(std::move(item)) {}
    static AlarmEventRecordPtr make(aws::Item item) { return std::make_shared<AlarmEventRecord>(std::move(item)); }

    aws::Item item() const;
    std::optional<aws::AttributeValue> attribute(const std::string& name) const;
    void setAttribute(const std::string& name, aws::AttributeValue value);

    // The attributes the screens read. A missing attribute, or one of another type, reads as the
    // default given; numbers read as whole numbers only.
    std::string alarmtime() const;             // UTC "yyyy-MM-dd HH:mm:ss"
    std::string devicesn() const;
    int alarmtype() const;                     // 0 when missing
    int channel() const;                       // counted from 0; -1 when missing or beyond an int (no channel)
    std::string mediakey() const;
    std::string mediaext() const;              // ".jpg" when missing
    int medianum() const;                      // 0 when missing
    bool isRead() const;                       // status N "1"
    std::string alarmdata() const;             // the JSON text

    struct AlarmData {
        int64_t channelMask = 0; // bit i: channel i + 1
        int diskNo = 0;          // counted from 0
    };
    // The "data" member of alarmdata; nothing when the text is not such JSON.
    std::optional<AlarmData> parsedAlarmData() const;

    // The table's key of this item: devicesn and alarmtime, both S; nothing when either is missing.
    std::optional<aws::Item> tableKey() const;

private:
    std::string text(const char* name, const std::string& fallback = {}) const;
    int64_t number(const char* name, int64_t fallback) const;

    mutable std::mutex m_mutex;
    aws::Item m_item;
};
