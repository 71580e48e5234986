// Device settings carried across the SDK: plain fixed-size records (one entry per channel, index 0
// is channel 1, each entry 0 or 1; at most 32 channels) and the pure functions that read them from
// and write them into the device's binary configuration records.
//
// Capture configuration (type 127, sub type 0): 180-byte records, one per channel; bit 1 (value 2)
// of byte 12 is the main stream's audio switch, of byte 36 the extra stream's.
// Event configurations (type 124): per-channel records whose size depends on the event and on
// whether the device has more than 16 channels; each holds the event's switch as a 32-bit
// little-endian value at a fixed offset. All other bytes pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kConfigMaxChannels = 32;

struct DeviceBaseConfig {
    int8_t mainAudio[kConfigMaxChannels] = {}; // audio on the main stream
    int8_t subAudio[kConfigMaxChannels] = {};  // audio on the extra stream
};

struct EventPushEnable {
    int8_t enable[kConfigMaxChannels] = {}; // the event is enabled
};

struct CloudStorageConfig {
    int8_t bMDCloud[kConfigMaxChannels] = {}; // motion detection pictures go to cloud storage
    int8_t bVLCloud[kConfigMaxChannels] = {}; // video loss
    int8_t bVMCloud[kConfigMaxChannels] = {}; // video masking (occlusion)
    int8_t bLACloud[kConfigMaxChannels] = {}; // local alarm input
};

// What a standard camera says of itself (an ONVIF camera's device information, its media profiles
// and its clock), for its settings screen. The SDK bounds the texts and the number of profiles.
struct CameraProfileDetails {
    std::string name;     // the profile's name
    std::string codec;    // "H.264", "H.265", "JPEG", "MPEG-4", or empty when unknown
    int width = 0, height = 0;
    double framerate = 0; // frames a second; 0 when the camera doesn't say
};

struct CameraDetails {
    std::string name, maker, model, firmware;
    std::vector<CameraProfileDetails> profiles;
    int64_t clockOffsetMs = 0; // the camera's clock minus this computer's
};

static_assert(sizeof(DeviceBaseConfig) == 64);
static_assert(sizeof(EventPushEnable) == 32);
static_assert(sizeof(CloudStorageConfig) == 128);

// The system-attribute record of the 0xb4 answer of type 1 (32 bytes; single bytes unless said).
struct __sysattr_t {
    uint8_t iVerMaj = 0;
    uint8_t iVerSub = 0;
    uint8_t iVideoInCaps = 0;
    uint8_t iAudioInCaps = 0; // number of audio inputs
    uint8_t iAlarmInCaps = 0; // number of alarm inputs
    uint8_t iAlarmOutCaps = 0;
    uint8_t iIdePortNum = 0;
    uint8_t iAetherNetPortNum = 0;
    uint8_t iUsbPortNum = 0;
    uint8_t iComPortNum = 0;
    uint8_t iParallelPortNum = 0;
    uint8_t iMatrixOutNum = 0;
    uint16_t year = 0; // firmware build date (little-endian on the wire)
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t iVerUser = 0;
    uint8_t iVerModify = 0;
    uint8_t iWebVersion[4] = {};
    uint8_t OEM[3] = {};
    uint8_t iReserved_01 = 0;
    uint8_t iReserved_02 = 0;
    uint8_t iReserved_03 = 0;
    uint8_t iReserved_04 = 0;
    uint8_t iReserved_05 = 0;
    uint8_t iIsMutiEthIf = 0;
    uint8_t chHardVersion = 0;

    static constexpr size_t kSize = 32;
    // Reads the record from its 32 wire bytes; false (out untouched) when fewer are given.
    static bool read(const uint8_t* p, size_t len, __sysattr_t& out);
    // "year-month-day" in decimal without leading zeros, e.g. "2015-3-7".
    std::string buildDateText() const;
};

// ---- Capture configuration ----------------------------------------------------------------------

inline constexpr int kConfigTypeCapture = 127;
inline constexpr int kConfigTypeEvent = 124;
inline constexpr size_t kCaptureRecordSize = 180;

// The audio switches of each whole 180-byte record (at most 32).
DeviceBaseConfig captureConfigFromRecords(const std::vector<uint8_t>& set);
// Sets bit 1 of bytes 12 and 36 of each record (at most 32) from the config; other bits unchanged.
void applyCaptureConfig(std::vector<uint8_t>& set, const DeviceBaseConfig& config);

// ---- Event configurations -----------------------------------------------------------------------

enum class EventKind { Motion, VideoLoss, Occlusion, LocalAlarm };

// The sub type of each kind on the wire: motion 4, video loss 6, occlusion 5, local alarm input 1.
int eventSubType(EventKind kind);
// The kind of a sub type; false for any other sub type.
bool eventKindFromSubType(int subType, EventKind& out);

struct EventRecordLayout {
    size_t recordSize = 0;
    size_t switchOffset = 0;
};
// The record size and switch offset of a kind for a device of channelCount channels.
EventRecordLayout eventRecordLayout(EventKind kind, int channelCount);

// Entry i from the low byte of record i's switch (whole records only, at most 32).
EventPushEnable eventPushEnableFromRecords(const std::vector<uint8_t>& set, EventKind kind, int channelCount);
// Stores entry i, sign-extended, as record i's whole 32-bit switch (at most 32 records).
void applyEventPushEnable(std::vector<uint8_t>& set, EventKind kind, int channelCount,
                          const EventPushEnable& config);
