/*
 * These are small pure rules for the control connection: extracting the login challenge's random
 * value, filtering status addresses by text prefix, translating advanced PTZ codes into wire
 * parameters, and a device-type test. None of them keeps state.
 */
#include "sdk/protocol/channel/ControlRules.h"

#include <cstdint>

namespace control {

bool challengeRandom(std::string_view text, std::string& random) {
    constexpr std::string_view kStart = "random=";
    constexpr std::string_view kEnd = "&&authorityType";
    // For example, "x&random=ab12&&authorityType=1" yields "ab12". Adjacent markers yield an empty
    // value and true. random is left untouched when the result is false.
    const size_t s = text.find(kStart);
    if (s == std::string_view::npos) return false;
    const size_t from = s + kStart.size();
    const size_t e = text.find(kEnd, from);
    if (e == std::string_view::npos) return false;
    random.assign(text.substr(from, e - from));
    return true;
}

bool isPrivateOrUnset(std::string_view ip) {
    if (ip == "0.0.0.0") return true;
    if (ip.starts_with("10.") || ip.starts_with("192.168.")) return true;
    for (int second = 16; second <= 31; ++second)
        if (ip.starts_with("172." + std::to_string(second) + ".")) return true;
    return false;
}

bool advancedPtzMapping(int ctrType, int prm, AdvancedPtz& out) {
    // Only the low byte is used, read as signed. For example, 0xFF and 0x1FF both become -1.
    const int code = int8_t(uint8_t(ctrType));
    switch (code) {
    case kPtzCallPreset:
    case kPtzSetPreset:
        out = {code, 0, prm, 0};
        return true;
    case kPtzStopCruise:
        out = {kPtzWireCruise, prm, 0, kPtzCruiseStop};
        return true;
    case kPtzCallCruise:
        out = {kPtzWireCruise, prm, 0, kPtzCruiseStart};
        return true;
    case kPtzCallPattern:
    case kPtzStopPattern:
        out = {code, prm, 0, 0};
        return true;
    // Go-home is sent as a call of preset 1.
    case kry::kPtzGoHome: // no home command on the wire: the closest is calling preset 1
        out = {kPtzCallPreset, 0, 1, 0};
        return true;
    default:
        return false;
    }
}

bool isZeroChannelType(int devType) {
    // Every other value is true, including 0 and negative values.
    return devType != 246 && devType != 249 && devType != 252;
}

} // namespace control
