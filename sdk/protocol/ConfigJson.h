// The device's JSON configuration texts (carried by command 0xf5 with a sequence number): the
// ability mask ("DEVICE_ENABLE"), the mobile-push switch ("PUSH_CFG") and the cloud-storage-on-alarm
// switches ("CLOUD_STORAGE_ALARM"). Pure functions: request texts, answer readers and the texts of
// the two writes. Answers are read leniently: anything missing or of the wrong type reads as 0.
#pragma once

#include "sdk/protocol/DeviceConfig.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace configjson {

// The three queries, exactly as sent (no terminator).
inline constexpr std::string_view kAbilityQuery =
    R"({"Request":{"Name":"DEVICE_ENABLE","OperateType":"GetConfig"}})";
inline constexpr std::string_view kPushQuery = R"({"Request":{"Name":"PUSH_CFG","OperateType":"GetConfig"}})";
inline constexpr std::string_view kCloudQuery =
    R"({"Request":{"Name":"CLOUD_STORAGE_ALARM","OperateType":"GetConfig"}})";

// An answer text with every carriage return and NUL removed, parsed; a discarded value (not an
// object) when it does not parse.
nlohmann::json parseAnswer(std::string_view text);

struct DeviceAbility {
    bool mobilePush = false;  // bit 5 of "dwEnMask" element 3
    bool zeroChannel = false; // bit 11 of "dwEnMask" element 0
};
DeviceAbility abilityFromAnswer(const nlohmann::json& answer);

// "nEnable" read as a boolean.
bool pushEnableFromAnswer(const nlohmann::json& answer);
// The first "nChannel" entries of "detect" (at most 32 and no more than the array holds).
CloudStorageConfig cloudStorageFromAnswer(const nlohmann::json& answer);

// The push write: the last push answer (an empty object when there is none) with "Request"
// replaced by {"Name":"PUSH_CFG","OperateType":"SetConfig"} and "nEnable" 0 or 1; pretty-printed.
std::string pushWriteText(const nlohmann::json& lastAnswer, bool enable);
// The cloud-storage write: the last answer with "Request" replaced, "nSize" 0 and the four keys of
// each of the first "nChannel" entries of "detect" (at most 32, no more than the array holds) set
// from the config; pretty-printed. Without a usable last answer, an object of its own with
// fallbackChannels entries (at most 32).
std::string cloudWriteText(const nlohmann::json& lastAnswer, const CloudStorageConfig& config,
                           int fallbackChannels);

} // namespace configjson
