/*
 * Carries Common's shared state and helpers: the push serial number under its own mutex, the
 * launch reset, alarm-title keys, JSON and date text conversion, and the alarm-picture fetch. The
 * fetch builds a key from the media key and index, then tries the cache, the download and the save
 * callbacks installed by setAlarmPictureServices. When neither a cache nor a download callback is
 * installed, it falls back to EventPictureFetch.
 */
#include "app/shell/Common.h"

#include "cloud/EventPictureFetch.h"

#include "platform/media/ImageCodec.h"
#include "platform/runtime/DateFormatter.h"
#include "platform/runtime/StringTable.h"

#include <array>
#include <cstdio>

namespace {

// Guards g_services; readers take a copy, so the callbacks run without this lock held.
std::mutex g_servicesMutex;
Common::AlarmPictureServices g_services;

Common::AlarmPictureServices services() {
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    return g_services;
}

constexpr std::array<int32_t, 15> kAlarmTitleCodes = {
    0x0000, 0x0001, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
    0x0107, 0x0201, 0x0301, 0x0302, 0x0303, 0x0304, 0x0305,
};

constexpr const char* kLocalPattern = "yyyy-MM-dd HH:mm:ss";
constexpr const char* kZonedPattern = "yyyy-MM-dd HH:mm:ss Z";

} // namespace

Common& Common::sharedInstance() {
    // A function-local static is initialised once, even with concurrent first calls, and is never
    // deleted, so it stays usable during static destruction.
    static Common* instance = new Common(); // never released
    return *instance;
}

std::optional<std::string> Common::pushDeviceUID() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushDeviceUID;
}

void Common::setPushDeviceUID(std::optional<std::string> uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pushDeviceUID = std::move(uid);
}

// The swap moves the value out and leaves the field empty under one lock, so two callers cannot
// both receive the same serial number.
std::optional<std::string> Common::takePushDeviceUID() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<std::string> uid;
    uid.swap(m_pushDeviceUID);
    return uid;
}

// Fresh-launch values: list idle, the pull flag on and no push serial number.
void Common::resetForLaunch() {
    m_isP2PListNew.store(kP2PListIdle);
    m_isPullInEvent.store(true);
    setPushDeviceUID(std::nullopt);
}

std::string Common::LocalizedString(const std::string& key) {
    return rt::StringTable::main().text(key);
}

std::optional<std::string> Common::alarmTitleKey(int32_t alarmType) {
    // Linear search of the fifteen codes: 0x0105 gives "alarmPush_alarm_0x0105", while 0x0200
    // gives nothing.
    for (int32_t code : kAlarmTitleCodes) {
        if (code != alarmType) continue;
        char key[32];
        // %04X zero-pads to four upper-case hex digits, which fits easily in 32 bytes.
        std::snprintf(key, sizeof key, "alarmPush_alarm_0x%04X", unsigned(code));
        return std::string(key);
    }
    return std::nullopt;
}

std::optional<std::string> Common::getAlarmTitleFromAlarmType(int32_t alarmType) {
    auto key = alarmTitleKey(alarmType);
    if (!key) return std::nullopt;
    return LocalizedString(*key);
}

std::optional<std::string> Common::JSONString(const nlohmann::json& object) {
    // Only objects and arrays are converted, and a scalar or null answers nothing; dump(2) indents
    // by two spaces and throws on invalid UTF-8.
    if (!object.is_object() && !object.is_array()) return std::nullopt;
    try {
        return object.dump(2);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

std::optional<nlohmann::json> Common::objectFromJSON(std::string_view bytes) {
    // A non-throwing parse turns malformed text into a discarded value, which is answered as
    // nothing.
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> Common::getUTCFormateLocalDate(const std::string& localDate) {
    auto date = rt::DateFormatter(kLocalPattern, rt::DateFormatter::Zone::Local).parse(localDate);
    if (!date) return std::nullopt;
    return rt::DateFormatter(kZonedPattern, rt::DateFormatter::Zone::UTC).format(*date);
}

std::optional<std::string> Common::getLocalDateFormateUTCDate(const std::string& utcDate) {
    auto date = rt::DateFormatter(kZonedPattern, rt::DateFormatter::Zone::Local).parse(utcDate);
    if (!date) return std::nullopt;
    return rt::DateFormatter(kLocalPattern, rt::DateFormatter::Zone::Local).format(*date);
}

std::optional<std::string> Common::alarmPictureKey(const std::string& mediaKey, int32_t index,
                                                   const std::optional<std::string>& extension) {
    // The index is 1-based: "abc" with index 2 and no extension gives "abc_1.jpg". The int64 cast
    // keeps a negative index from overflowing when 1 is subtracted.
    if (mediaKey.empty() || index == 0) return std::nullopt;
    std::string key = mediaKey + "_" + std::to_string(int64_t(index) - 1) + extension.value_or(".jpg");
    // The key names a file in the picture folder: nothing that could climb out of it.
    if (key.find('/') != std::string::npos || key.find('\\') != std::string::npos ||
        key.find("..") != std::string::npos || key.find('\0') != std::string::npos)
        return std::nullopt;
    return key;
}

void Common::setAlarmPictureServices(AlarmPictureServices s) {
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    g_services = std::move(s);
}

rt::Image Common::downloadPictureFromAmazonKey(const std::string& mediaKey, int32_t index,
                                               const std::optional<std::string>& extend) {
    auto key = alarmPictureKey(mediaKey, index, extend);
    if (!key) return {};
    auto s = services();
    // With neither callback installed, the fetch falls back to EventPictureFetch, passing "" for a
    // missing extension; any result other than OK answers an empty image.
    if (!s.cachedImage && !s.downloadObject) {
        // The cloud's picture cache and storage client.
        PictureResult r = EventPictureFetch::downloadPictureFromAmazonKey(mediaKey, index, extend.value_or(""));
        return r.result == EventStoreResult::OK ? r.image : rt::Image();
    }
    // The cache is tried first, and an empty image counts as a miss.
    if (s.cachedImage) {
        rt::Image cached = s.cachedImage(*key);
        if (!cached.empty()) return cached;
    }
    // A cache without a downloader answers empty on a miss.
    if (!s.downloadObject) return {};
    std::optional<std::string> body;
    try {
        body = s.downloadObject(*key);
    } catch (...) {
        body.reset(); // an error raised by the client is a failed download
    }
    if (!body || body->empty()) return {};
    rt::Image image = rt::ImageCodec::decode(*body);
    // Only a successfully decoded picture is saved under its key, so the next call for the same
    // key can find it in the cache.
    if (!image.empty() && s.saveImage) s.saveImage(image, *key);
    return image;
}
