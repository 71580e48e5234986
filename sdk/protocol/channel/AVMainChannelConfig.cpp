// The control connection's device configuration: the version, attribute and record-set queries
// and writes, and the JSON exchanges. (Connection, dispatcher, login and commands are in
// AVMainChannel.cpp.)
#include "sdk/protocol/channel/AVMainChannel.h"

#include "sdk/base/ByteOrder.h"
#include "sdk/base/Log.h"
#include "sdk/base/ResultCodes.h"
#include "sdk/protocol/QXData.h"
#include "sdk/protocol/channel/AVMainChannelWaits.h"
#include "sdk/protocol/channel/MainChannelWire.h"

#include <algorithm>
#include <cstring>

using nlohmann::json;
using main_channel_detail::kHeader;
using main_channel_detail::kRecordWire;
using main_channel_detail::RecordWire;
using main_channel_detail::sentOrCode;
using main_channel_detail::kTimeoutResult;

// ---- Device configuration -----------------------------------------------------------------------

int AVMainChannel::searchDeviceVersionFromDevice() {
    // m_versionExchange is held across the request and the wait, so concurrent callers run one
    // whole exchange at a time, and a later caller reads whatever the earlier one left in
    // m_devVersion.
    std::lock_guard<std::mutex> exchange(m_versionExchange);
    std::string version;
    bool held;
    uint64_t before;
    {
        std::lock_guard<std::mutex> l(m_lock);
        held = m_devVersion.has_value();
        if (held) version = *m_devVersion;
        // The answer counter is read under the same lock as the cache check. An answer that lands
        // after this point, even before the wait begins, still counts as a change.
        before = m_versionAnswers;
    }
    if (!held) {
        const int r = sendRequest(
            kHeader, [](uint8_t* b, int n) { return QXData::searchDeviceAttribute0xa4Data(b, n, 8); });
        if (r < 0) return r;
        std::unique_lock<std::mutex> l(m_lock);
        // waitFor releases m_lock while it waits. The wait ends on any new version answer, because
        // the predicate compares the counter rather than testing the optional.
        if (!waitFor(l, [&] { return m_versionAnswers != before; })) {
            kryLog(LogTag::Channel, "查询设备版本超时");
            return kTimeoutResult;
        }
        // If an answer raised the counter without storing a version, the delegate receives an
        // empty string.
        version = m_devVersion.value_or(std::string());
    }
    // The delegate runs with m_lock released on both paths. The result is 1 on success, the
    // negative send code, or kTimeoutResult.
    tellDelegate([&](AVMainChannelDelegate* d) { d->didReceived_deviceVersion(this, version); });
    return 1;
}

int AVMainChannel::searchSystemAttributeFromDevice() {
    std::lock_guard<std::mutex> exchange(m_attributeExchange);
    __sysattr_t attr;
    bool held;
    uint64_t before;
    {
        std::lock_guard<std::mutex> l(m_lock);
        held = m_systemAttribute.has_value();
        if (held) attr = *m_systemAttribute;
        // This works like the version query, but with its own exchange mutex, counter and cached
        // __sysattr_t.
        before = m_attributeAnswers;
    }
    if (!held) {
        const int r = sendRequest(
            kHeader, [](uint8_t* b, int n) { return QXData::searchDeviceAttribute0xa4Data(b, n, 1); });
        if (r < 0) return r;
        std::unique_lock<std::mutex> l(m_lock);
        if (!waitFor(l, [&] { return m_attributeAnswers != before; })) {
            kryLog(LogTag::Channel, "查询系统属性参数超时");
            return kTimeoutResult;
        }
        // If an answer left no attribute stored, a value-initialised __sysattr_t is reported.
        attr = m_systemAttribute.value_or(__sysattr_t{});
    }
    tellDelegate([&](AVMainChannelDelegate* d) {
        d->didReceived_iAudioInCaps(this, attr.iAudioInCaps);
        // Any nonzero iAlarmInCaps is reported as true.
        d->didReceived_externAlarmAbility(this, attr.iAlarmInCaps != 0);
        d->didReceived_buildDate(this, attr.buildDateText());
    });
    return 1;
}

// This takes no exchange mutex of its own, so callers must hold the kind's st.exchange. Every
// caller in this file does, which keeps a fetch from interleaving with a write of the same kind.
int AVMainChannel::fetchRecordSet(RecordKind kind, const char* timeoutLine) {
    // st is used outside m_lock as a reference. Its fields are only read or written with m_lock
    // held.
    RecordSetState& st = m_records[kind];
    uint64_t before;
    {
        std::lock_guard<std::mutex> l(m_lock);
        before = st.received;
    }
    // kRecordWire gives the type and subType pair that identifies this record set on the wire.
    const RecordWire w = kRecordWire[kind];
    const int r = sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::searchDeviceConfig0xa3Data(b, n, w.type, w.subType);
    });
    if (r < 0) return r;
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(l, [&] { return st.received != before; })) {
        kryLog(LogTag::Channel, "%s", timeoutLine);
        return kTimeoutResult;
    }
    return 1;
}

// The set is copied under m_lock so that the send and its buffer build run without the lock.
// Success needs the device's acknowledgement counter to change, not just a completed send.
int AVMainChannel::writeRecordSet(RecordKind kind, const char* timeoutLine) {
    RecordSetState& st = m_records[kind];
    std::vector<uint8_t> set;
    uint64_t before;
    {
        std::lock_guard<std::mutex> l(m_lock);
        set = st.set;
        before = st.acknowledged;
    }
    const RecordWire w = kRecordWire[kind];
    // The request buffer is the header plus the record bytes. For example, a 40-byte set needs
    // kHeader + 40 bytes.
    const int r = sendRequest(kHeader + int(set.size()), [&](uint8_t* b, int n) {
        return QXData::updateDeviceConfig0xc1Data(b, n, w.type, w.subType, set.data(), int(set.size()));
    });
    if (r < 0) return r;
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(l, [&] { return st.acknowledged != before; })) {
        kryLog(LogTag::Channel, "%s", timeoutLine);
        return kTimeoutResult;
    }
    return 1;
}

int AVMainChannel::searchCaptureConfigFromDevice() {
    std::lock_guard<std::mutex> exchange(m_records[kCapture].exchange);
    const int r = fetchRecordSet(kCapture, "查询双码流图像配置超时");
    // Any result other than 1 (a send error or kTimeoutResult) is passed on unchanged.
    if (r != 1) return r;
    DeviceBaseConfig config;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The set is decoded while m_lock is held, like every other access to the record set in
        // this file.
        config = captureConfigFromRecords(m_records[kCapture].set);
    }
    tellDelegate([&](AVMainChannelDelegate* d) { d->didReceived_deviceBaseConfig(this, config); });
    return 1;
}

int AVMainChannel::updateCaptureConfigFromDevice_audioEnable(const DeviceBaseConfig& config) {
    RecordSetState& st = m_records[kCapture];
    std::lock_guard<std::mutex> exchange(st.exchange);
    bool held;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // held records whether a record set has been stored for this kind.
        held = st.held;
    }
    // Without a record set from an earlier query there is nothing to change: fetch it first.
    if (!held) {
        const int r = fetchRecordSet(kCapture, "查询双码流图像配置超时");
        if (r != 1) return r;
    }
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The stored set is edited in place before the write. If writeRecordSet then fails or
        // times out, the local set keeps the change anyway.
        applyCaptureConfig(st.set, config);
    }
    return writeRecordSet(kCapture, "修改双码流图像配置超时");
}

namespace {

// Each event kind has its EventKind plus the log lines used when a query or a write times out.
struct EventNames {
    EventKind kind;
    const char* queryTimeout;
    const char* writeTimeout;
};

} // namespace

// Values 1, 2 and 3 map to motion, video loss and occlusion. Every other value, including
// out-of-range ones, maps to the local alarm entry.
static EventNames eventNames(int kind) {
    switch (kind) {
    case 1:
        return {EventKind::Motion, "查询动检事件配置超时", "修改动检事件配置超时"};
    case 2:
        return {EventKind::VideoLoss, "查询丢失事件配置超时", "修改丢失事件配置超时"};
    case 3:
        return {EventKind::Occlusion, "查询遮挡事件配置超时", "修改遮挡事件配置超时"};
    default:
        return {EventKind::LocalAlarm, "查询本地事件配置超时", "修改本地事件配置超时"};
    }
}

int AVMainChannel::searchEventConfig(RecordKind kind, const char* timeoutLine) {
    std::lock_guard<std::mutex> exchange(m_records[kind].exchange);
    const int r = fetchRecordSet(kind, timeoutLine);
    if (r != 1) return r;
    // The RecordKind is passed as an int, so the event kind is chosen by its numeric value through
    // eventNames.
    const EventKind ek = eventNames(kind).kind;
    // channelCount() is read before m_lock is taken.
    const int chn = channelCount();
    EventPushEnable config;
    {
        std::lock_guard<std::mutex> l(m_lock);
        config = eventPushEnableFromRecords(m_records[kind].set, ek, chn);
    }
    tellDelegate([&](AVMainChannelDelegate* d) {
        switch (ek) {
        case EventKind::Motion:
            d->didReceived_motionEventPushEnable(this, config);
            break;
        case EventKind::VideoLoss:
            d->didReceived_lostEventPushEnable(this, config);
            break;
        case EventKind::Occlusion:
            d->didReceived_occlusionEventPushEnable(this, config);
            break;
        case EventKind::LocalAlarm:
            d->didReceived_localEventPushEnable(this, config);
            break;
        }
    });
    return 1;
}

int AVMainChannel::updateEventConfig(RecordKind kind, const EventPushEnable& config,
                                     const char* timeoutLine) {
    RecordSetState& st = m_records[kind];
    std::lock_guard<std::mutex> exchange(st.exchange);
    const EventNames names = eventNames(kind);
    bool held;
    {
        std::lock_guard<std::mutex> l(m_lock);
        held = st.held;
    }
    if (!held) {
        // A fetch that times out here logs the query line. A timeout on the write below logs the
        // caller's write line instead.
        const int r = fetchRecordSet(kind, names.queryTimeout);
        if (r != 1) return r;
    }
    const int chn = channelCount();
    {
        std::lock_guard<std::mutex> l(m_lock);
        applyEventPushEnable(st.set, names.kind, chn, config);
    }
    // The write counts as done only once the device acknowledges it.
    return writeRecordSet(kind, timeoutLine);
}

// Each of these wrappers pairs a record kind with its own timeout line from eventNames.
int AVMainChannel::searchMotionEventConfigFromDevice() {
    return searchEventConfig(kMotion, eventNames(kMotion).queryTimeout);
}
int AVMainChannel::searchLostEventConfigFromDevice() {
    return searchEventConfig(kLost, eventNames(kLost).queryTimeout);
}
int AVMainChannel::searchOcclusionEventConfigFromDevice() {
    return searchEventConfig(kOcclusion, eventNames(kOcclusion).queryTimeout);
}
int AVMainChannel::searchLocalEventConfigFromDevice() {
    return searchEventConfig(kLocal, eventNames(kLocal).queryTimeout);
}

int AVMainChannel::updateMotionEventConfigFromDevice_config(const EventPushEnable& config) {
    return updateEventConfig(kMotion, config, eventNames(kMotion).writeTimeout);
}
int AVMainChannel::updateLostEventConfigFromDevice_config(const EventPushEnable& config) {
    return updateEventConfig(kLost, config, eventNames(kLost).writeTimeout);
}
int AVMainChannel::updateOcclusionEventConfigFromDevice_config(const EventPushEnable& config) {
    return updateEventConfig(kOcclusion, config, eventNames(kOcclusion).writeTimeout);
}
int AVMainChannel::updateLocalEventConfigFromDevice_config(const EventPushEnable& config) {
    return updateEventConfig(kLocal, config, eventNames(kLocal).writeTimeout);
}

// ---- JSON configuration -------------------------------------------------------------------------

uint32_t AVMainChannel::lastJsonSequence() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_json_seq;
}

int AVMainChannel::jsonExchange(const std::string& text, bool isWrite, const char* timeoutLine,
                                std::string* answer) {
    uint32_t seq;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Each exchange gets a fresh number. It wraps to 0 after 4294967295 because the counter is
        // unsigned. The empty entry is created before sending, so the wait has a slot to watch.
        seq = ++m_json_seq;
        m_jsonSeqDict[seq] = std::nullopt;
    }
    // The destructor erases the sequence entry on every return path, including a send failure, a
    // timeout and a rejected answer.
    struct Forget {
        AVMainChannel* self;
        uint32_t seq;
        ~Forget() {
            std::lock_guard<std::mutex> l(self->m_lock);
            self->m_jsonSeqDict.erase(seq);
        }
    } forget{this, seq};
    const int r = sendRequest(kHeader + int(text.size()), [&](uint8_t* b, int n) {
        return QXData::useDeviceJsonConfig0xf5Data(b, n, seq, text.data(), int(text.size()));
    });
    if (r < 0) return r;
    std::string got;
    {
        std::unique_lock<std::mutex> l(m_lock);
        // The loop waits until the dispatcher stores text for this number, the connection closes,
        // or the answer timeout expires.
        const bool answered = waitFor(l, [&] { return m_jsonSeqDict[seq].has_value(); });
        if (answered) got = *m_jsonSeqDict[seq];
        if (!answered) {
            kryLog(LogTag::Channel, "%s", timeoutLine);
            return kTimeoutResult;
        }
    }
    // A query needs the device's text, a write its empty acknowledgement; the other form of answer
    // means the request failed, and no second answer comes for this number.
    const bool ok = isWrite ? got == "1" : got.size() > 1;
    if (!ok) {
        kryLog(LogTag::Channel, "%s", timeoutLine);
        return kTimeoutResult;
    }
    // answer may be null; the write callers pass nullptr.
    if (answer) *answer = std::move(got);
    return 1;
}

int AVMainChannel::searchDeviceAbilityFromDevice() {
    std::string text;
    const int r = jsonExchange(std::string(configjson::kAbilityQuery), false, "查询设备能力参数超时", &text);
    if (r != 1) return r;
    // Only the mobile push and zero channel abilities are taken from the parsed answer.
    const configjson::DeviceAbility a = configjson::abilityFromAnswer(configjson::parseAnswer(text));
    tellDelegate([&](AVMainChannelDelegate* d) {
        d->didReceived_mobilePushAbility(this, a.mobilePush);
        d->didReceived_zeroAbility(this, a.zeroChannel);
    });
    return 1;
}

int AVMainChannel::searchMobilePushConfigFromDevice() {
    std::string text;
    const int r = jsonExchange(std::string(configjson::kPushQuery), false, "查询手机推送设置超时", &text);
    if (r != 1) return r;
    json parsed = configjson::parseAnswer(text);
    const bool enable = configjson::pushEnableFromAnswer(parsed);
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The parsed answer is kept as the base that the push write builds its text from.
        m_pushDict = std::move(parsed);
    }
    tellDelegate([&](AVMainChannelDelegate* d) { d->didReceived_mobilePushEnable(this, enable); });
    return 1;
}

int AVMainChannel::updateMobilePushConfigFromDevice_enable(bool enable) {
    json last;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The write text is built from whatever m_pushDict holds, which is the last successful
        // query's answer once one has run.
        last = m_pushDict;
    }
    return jsonExchange(configjson::pushWriteText(last, enable), true, "修改手机推送设置超时", nullptr);
}

int AVMainChannel::searchCloudStorageConfigFromDevice() {
    std::string text;
    const int r = jsonExchange(std::string(configjson::kCloudQuery), false, "查询云存储配置超时", &text);
    if (r != 1) return r;
    json parsed = configjson::parseAnswer(text);
    const CloudStorageConfig config = configjson::cloudStorageFromAnswer(parsed);
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_cloudDict = std::move(parsed);
    }
    tellDelegate([&](AVMainChannelDelegate* d) { d->didReceived_cloudStorageConfig(this, config); });
    return 1;
}

int AVMainChannel::updateCloudStorageConfigFromDevice_config(const CloudStorageConfig& config) {
    json last;
    {
        std::lock_guard<std::mutex> l(m_lock);
        last = m_cloudDict;
    }
    // The channel count is clamped into 0..kConfigMaxChannels. For example, a count of -1 becomes
    // 0.
    const int fallback = std::clamp(channelCount(), 0, kConfigMaxChannels);
    return jsonExchange(configjson::cloudWriteText(last, config, fallback), true, "修改云存储配置超时",
                        nullptr);
}

int AVMainChannel::updateDeviceDate_year(int year, int month, int day, int hour, int minute, int second) {
    // No answer is awaited here. sentOrCode turns the send result into the return code.
    return sentOrCode(sendRequest(kHeader, [&](uint8_t* b, int n) {
        return QXData::updateDeviceDate0x24Data(b, n, year, month, day, hour, minute, second);
    }));
}
