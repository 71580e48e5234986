// Common: the one cross-screen object of the application and the helpers every screen shares.
//
// Three fields shared by the screens and their background work, safe from any thread: the loading
// state of the cloud device list, the device serial number of the last alarm push and the event
// centre's reload flag. Class operations: the text of a string key, the title of an alarm type,
// JSON conversion, local/UTC date texts and the fetch of one alarm picture through the picture
// cache and the cloud object store.
#pragma once

#include "platform/media/Image.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class Common {
public:
    // Loading states of the cloud device list.
    enum : uint64_t { kP2PListIdle = 0, kP2PListLoading = 1, kP2PListLoaded = 2, kP2PListFailed = 3 };

    // The one instance, made on first use (thread-safe) and never released.
    static Common& sharedInstance();

    uint64_t isP2PListNew() const { return m_isP2PListNew.load(); }
    void setIsP2PListNew(uint64_t state) { m_isP2PListNew.store(state); }
    std::optional<std::string> pushDeviceUID() const;
    void setPushDeviceUID(std::optional<std::string> uid);
    // Answers the serial number and clears it in one step (the event centre's read-and-clear).
    std::optional<std::string> takePushDeviceUID();
    bool isPullInEvent() const { return m_isPullInEvent.load(); }
    void setIsPullInEvent(bool on) { m_isPullInEvent.store(on); }
    // Answers the flag and clears it in one step.
    bool takeIsPullInEvent() { return m_isPullInEvent.exchange(false); }

    // The text of a key in the application's string table; a key the table lacks answers itself.
    static std::string LocalizedString(const std::string& key);

    // "alarmPush_alarm_0x" and the code in four hex digits, for the fifteen codes that have a
    // title; nothing for any other code.
    static std::optional<std::string> alarmTitleKey(int32_t alarmType);
    // The localised title of an alarm type; nothing for a code without one.
    static std::optional<std::string> getAlarmTitleFromAlarmType(int32_t alarmType);

    // Pretty-printed JSON of an object or array; nothing for any other value or a tree that
    // cannot be written (text that is not UTF-8).
    static std::optional<std::string> JSONString(const nlohmann::json& object);
    // The parsed value (a bare text or number too); nothing when the bytes are not JSON.
    static std::optional<nlohmann::json> objectFromJSON(std::string_view bytes);

    // "yyyy-MM-dd HH:mm:ss" in the phone's zone -> "yyyy-MM-dd HH:mm:ss Z" in UTC; nothing when the
    // text does not match exactly.
    static std::optional<std::string> getUTCFormateLocalDate(const std::string& localDate);
    // "yyyy-MM-dd HH:mm:ss Z" (any offset) -> "yyyy-MM-dd HH:mm:ss" in the phone's zone.
    static std::optional<std::string> getLocalDateFormateUTCDate(const std::string& utcDate);

    // The name of an alarm picture: media key, "_", index - 1, extension (".jpg" when none).
    // Nothing when the media key is empty, the index is 0, or the name could leave the picture
    // folder (it holds "/", "\" or "..") - the media key comes from a push or a cloud answer.
    static std::optional<std::string> alarmPictureKey(const std::string& mediaKey, int32_t index,
                                                      const std::optional<std::string>& extension);

    // What the picture fetch needs of the cloud side: the picture cache and one object-store GET.
    // Without them (the default) the cloud's own cache ("EventImage") and storage client serve.
    struct AlarmPictureServices {
        // The cached picture of a key, or an empty image.
        std::function<rt::Image(const std::string& key)> cachedImage;
        // Stores a picture under a key.
        std::function<void(const rt::Image& image, const std::string& key)> saveImage;
        // The bytes of the object of that key in the alarm-picture bucket; nothing on any failure.
        std::function<std::optional<std::string>(const std::string& key)> downloadObject;
    };
    // Replaces the cache and storage (tests); empty services restore the cloud's.
    static void setAlarmPictureServices(AlarmPictureServices services);

    // The picture from the cache, else downloaded, decoded and cached; an empty image on any
    // failure. Blocks on the network: background queues only.
    static rt::Image downloadPictureFromAmazonKey(const std::string& mediaKey, int32_t index,
                                                  const std::optional<std::string>& extend);

    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    // Back to the fields of a fresh launch (tests run several launches in one process).
    void resetForLaunch();

private:
    Common() = default;

    std::atomic<uint64_t> m_isP2PListNew{0};
    mutable std::mutex m_mutex;
    std::optional<std::string> m_pushDeviceUID;
    std::atomic<bool> m_isPullInEvent{true};
};
