/*
 * Reads and writes the device's JSON configuration texts with nlohmann::json. Answer texts are
 * cleaned and parsed without exceptions, then read by two lenient helpers that turn anything
 * missing or mistyped into 0. The write builders start from the last answer, so every key the
 * device sent goes back unchanged and only the request name and the switch fields are replaced.
 * Both the reader and the writer of the cloud-storage switches count entries the same way, through
 * cloudEntryCount.
 */
#include "sdk/protocol/ConfigJson.h"

#include <algorithm>

using nlohmann::json;

namespace configjson {

namespace {

// An integer value of an object's key; 0 when absent or not a number (booleans read as 0 or 1).
int64_t intOf(const json& obj, const char* key) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    // Unsigned first: is_number_integer() holds for unsigned numbers too.
    if (it->is_number_unsigned()) return int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // The negated range test also catches NaN, because every comparison with NaN is false;
        // out-of-range floats read as 0 instead of being converted to int64, which would be
        // undefined.
        if (!(d > -9.0e18 && d < 9.0e18)) return 0;
        return int64_t(d);
    }
    return 0;
}

int64_t elementOf(const json& arr, size_t i) {
    if (!arr.is_array() || i >= arr.size()) return 0;
    const json& v = arr[i];
    // Unsigned values keep only their low 32 bits, so 4294967295 stays a positive mask rather than
    // being cut down to a negative int.
    if (v.is_number_unsigned()) return int64_t(v.get<uint64_t>() & 0xffffffffu); // a 32-bit mask
    if (v.is_number_integer()) return v.get<int64_t>();
    return 0;
}

// How many "detect" entries a cloud-storage object covers.
size_t cloudEntryCount(const json& answer) {
    const int64_t n = intOf(answer, "nChannel");
    if (n <= 0) return 0;
    auto it = answer.find("detect");
    if (it == answer.end() || !it->is_array()) return 0;
    // The count is the smallest of "nChannel", kConfigMaxChannels and the array's length; for
    // example, nChannel 40 with 36 entries gives 32 when the cap is 32, and a negative or missing
    // nChannel gives 0.
    return std::min<size_t>({size_t(std::min<int64_t>(n, kConfigMaxChannels)), it->size()});
}

const char* const kCloudKeys[4] = {"bMDCloud", "bVLCloud", "bVMCloud", "bLACloud"};

} // namespace

json parseAnswer(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\0') clean.push_back(c);
    // With exceptions off, a malformed text yields a discarded value that is_object() rejects, so
    // every reader then returns its defaults.
    return json::parse(clean, nullptr, false);
}

DeviceAbility abilityFromAnswer(const json& answer) {
    DeviceAbility a;
    if (!answer.is_object()) return a;
    auto it = answer.find("dwEnMask");
    if (it == answer.end()) return a;
    // For example, element 3 equal to 32 has bit 5 set, so mobilePush is true.
    a.mobilePush = (elementOf(*it, 3) >> 5) & 1;
    a.zeroChannel = (elementOf(*it, 0) >> 11) & 1;
    return a;
}

bool pushEnableFromAnswer(const json& answer) {
    return intOf(answer, "nEnable") != 0;
}

CloudStorageConfig cloudStorageFromAnswer(const json& answer) {
    CloudStorageConfig c;
    const size_t n = cloudEntryCount(answer);
    int8_t* const fields[4] = {c.bMDCloud, c.bVLCloud, c.bVMCloud, c.bLACloud};
    for (size_t i = 0; i < n; ++i) {
        // at() cannot throw here, because cloudEntryCount returned nonzero only after checking
        // that "detect" is an array with at least n entries.
        const json& e = answer.at("detect").at(i);
        for (int k = 0; k < 4; ++k)
            fields[k][i] = int8_t(intOf(e, kCloudKeys[k]));
    }
    return c;
}

std::string pushWriteText(const json& lastAnswer, bool enable) {
    json obj = lastAnswer.is_object() ? lastAnswer : json::object();
    obj["Request"] = {{"Name", "PUSH_CFG"}, {"OperateType", "SetConfig"}};
    obj["nEnable"] = enable ? 1 : 0;
    // With the replace handler, invalid UTF-8 in a copied string is written as a replacement
    // character instead of making dump throw.
    return obj.dump(4, ' ', false, json::error_handler_t::replace);
}

std::string cloudWriteText(const json& lastAnswer, const CloudStorageConfig& config, int fallbackChannels) {
    json obj;
    if (lastAnswer.is_object() && lastAnswer.contains("detect") && lastAnswer["detect"].is_array()) {
        obj = lastAnswer;
    } else {
        // A negative fallbackChannels gives an empty "detect" array, so nothing is written.
        const int n = std::clamp(fallbackChannels, 0, kConfigMaxChannels);
        obj = json::object();
        obj["nChannel"] = n;
        obj["detect"] = json::array();
        for (int i = 0; i < n; ++i)
            obj["detect"].push_back(json::object());
    }
    obj["Request"] = {{"Name", "CLOUD_STORAGE_ALARM"}, {"OperateType", "SetConfig"}};
    obj["nSize"] = 0;
    // The count is taken again on the object being sent; for the fallback object it equals n, and
    // for a copied answer its own "nChannel" limits it.
    const size_t n = cloudEntryCount(obj);
    const int8_t* const fields[4] = {config.bMDCloud, config.bVLCloud, config.bVMCloud, config.bLACloud};
    json& detect = obj["detect"];
    for (size_t i = 0; i < n; ++i) {
        // A non-object entry is replaced, since assigning a key through operator[] on a number or
        // string would throw.
        if (!detect[i].is_object()) detect[i] = json::object();
        for (int k = 0; k < 4; ++k)
            detect[i][kCloudKeys[k]] = int(fields[k][i]);
    }
    return obj.dump(4, ' ', false, json::error_handler_t::replace);
}

} // namespace configjson
