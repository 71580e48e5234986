#include "sdk/model/DeviceKind.h"

#include "sdk/model/DeviceInfo.h"

namespace kry {

std::optional<DeviceKind> kindFromStored(int value) {
    for (DeviceKind k : kDeviceKinds)
        if (storedValue(k) == value) return k;
    return std::nullopt;
}

DeviceKind kindOfStoredText(std::string_view text) {
    return kindFromStored(intValue(text)).value_or(DeviceKind::Recorder);
}

std::string storedText(DeviceKind kind) { return std::to_string(storedValue(kind)); }

} // namespace kry
