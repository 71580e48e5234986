// The kinds of device the program reaches, one enumeration for the forms, the stores and the SDK.
// A record keeps its kind as the decimal text of the kind's stored value (the `kind` column of the
// device databases): those values never change, so that every stored file still opens. A kind
// added later takes the next free value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kry {

enum class DeviceKind : int {
    Recorder = 0, // the maker's recorders: their own protocol, P2P, IP address or domain name
    Rtsp = 1,     // a standard camera given by its RTSP stream addresses
    Onvif = 2,    // an ONVIF camera, given by its address; it says what its streams are
    Mjpeg = 3,    // an MJPEG camera over HTTP, given by its stream address
};

// Every kind, for reading stored values.
inline constexpr DeviceKind kDeviceKinds[] = {DeviceKind::Recorder, DeviceKind::Rtsp, DeviceKind::Onvif,
                                            DeviceKind::Mjpeg};

// The value stored for a kind.
constexpr int storedValue(DeviceKind kind) { return static_cast<int>(kind); }
// The kind of a stored value; nothing for a value no kind has.
std::optional<DeviceKind> kindFromStored(int value);
// The kind of a record's stored text, read as the record has always been read: leniently, a
// number or 0, and a value no kind has taken as a recorder (the record's default).
DeviceKind kindOfStoredText(std::string_view text);
// The text a record stores for a kind ("0", "1", "2").
std::string storedText(DeviceKind kind);

// How a device is given on the add and modify forms. The recorders have three forms (by P2P UID,
// IP address or domain name); each camera kind has one. Every screen numbers the forms by this.
enum class DeviceForm : int {
    P2P,
    IPAddress,
    Domain,
    Stream,
    Onvif,
    Mjpeg,
};

} // namespace kry
