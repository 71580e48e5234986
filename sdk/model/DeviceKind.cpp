/*
 * Maps a kind to its stored number and text and back. kindOfStoredText reads the text leniently
 * with intValue and takes any value with no matching case, such as "7" or "abc", as a recorder.
 */
#include "sdk/model/DeviceKind.h"

#include "sdk/model/DeviceInfo.h"

namespace kry {

// A kind added to the enumeration also needs its case here, or its stored value reads back as
// nothing.
std::optional<DeviceKind> kindFromStored(int value) {
    switch (value) {
    case storedValue(DeviceKind::Recorder): return DeviceKind::Recorder;
    case storedValue(DeviceKind::Rtsp): return DeviceKind::Rtsp;
    case storedValue(DeviceKind::Onvif): return DeviceKind::Onvif;
    case storedValue(DeviceKind::Mjpeg): return DeviceKind::Mjpeg;
    }
    return std::nullopt;
}

DeviceKind kindOfStoredText(std::string_view text) {
    return kindFromStored(intValue(text)).value_or(DeviceKind::Recorder);
}

std::string storedText(DeviceKind kind) { return std::to_string(storedValue(kind)); }

} // namespace kry
