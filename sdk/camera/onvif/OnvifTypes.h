// What the ONVIF client reads from a camera, its errors and the bounds it keeps what a camera sends
// within.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace onvif {

enum class ErrorCode {
    Ok,
    Unreachable,     // no connection, or no answer in time
    NotAuthorized,   // user or password refused (ter:NotAuthorized fault or HTTP 401)
    ClockOffset,     // refused while the camera's clock is too far from ours for its password digest
    NotOnvif,        // it answers, but not as an ONVIF device (no SOAP, no such service address)
    NoVideoProfile,  // no media profile with H.264 or H.265 video
    NotSupported,    // the camera doesn't offer that service (PTZ, events, recording search)
    Fault,           // any other SOAP fault (its codes are in the message)
    BadAnswer,       // an answer that breaks the bounds or isn't what the operation returns
    TooLarge,        // an answer larger than the size bound (refused before its body is read)
    TlsFailure,      // the certificate (or the trusted key) didn't check out
    Cancelled,       // cancel() was called
};

const char* errorName(ErrorCode code);

struct Error {
    Error() = default;
    Error(ErrorCode code_, std::string message_, std::string certificate_ = {})
        : code(code_), message(std::move(message_)), certificate(std::move(certificate_)) {}
    ErrorCode code = ErrorCode::Ok;
    std::string message;  // for logs and diagnostics; never holds a password
    // A TlsFailure's certificate, as certificateFingerprint() writes it, when the camera showed one:
    // what a user is asked to trust.
    std::string certificate;
    explicit operator bool() const { return code != ErrorCode::Ok; }
};

// A value or an error.
template <class T>
struct Result {
    T value{};
    Error error;
    bool ok() const { return error.code == ErrorCode::Ok; }
    static Result fail(ErrorCode code, std::string message) { return Result{T{}, Error{code, std::move(message)}}; }
    static Result fail(Error e) { return Result{T{}, std::move(e)}; }
};
using Status = Error;

// Bounds on what a camera sends. Answers that break one are refused with BadAnswer (TooLarge for
// an answer over its size bound).
struct Limits {
    size_t maxAnswerBytes = 1 << 20;      // one SOAP answer
    size_t maxSnapshotBytes = 8 << 20;    // one snapshot picture
    size_t maxDepth = 40;                 // element nesting of an answer
    size_t maxString = 1024;              // one text (names, tokens)
    size_t maxUri = 2048;                 // one address
    size_t maxProfiles = 128;
    size_t maxSources = 64;
    size_t maxPresets = 256;
    size_t maxNodes = 64;
    size_t maxEventsPerPull = 256;
    size_t maxRecordings = 256;
    size_t maxSearchResults = 4096;       // results of one search, over all its pages
    size_t maxServices = 64;
    size_t maxDiscoveryAnswers = 256;     // devices one probe lists
};

struct DeviceInformation {
    std::string manufacturer, model, firmware, serial, hardwareId;
};

// Where each service answers (empty: not offered). Addresses point at the device's own host and port.
struct Services {
    std::string device, media, media2, ptz, events, recording, search, replay, deviceIo;
};

struct Resolution {
    int width = 0, height = 0;
};

struct VideoSource {
    std::string token;
    Resolution resolution;
    double framerate = 0;
};

enum class VideoCodec { Unknown, H264, H265, Jpeg, Mpeg4 };

struct Profile {
    std::string token, name;
    std::string videoSourceToken;  // the source this profile encodes
    VideoCodec codec = VideoCodec::Unknown;
    Resolution resolution;
    double framerate = 0;
    int bitrateKbps = 0;
    std::string ptzConfigurationToken, ptzNodeToken;
    bool audioBackChannel = false;  // it carries an audio output (talk)
};

// The main and sub profile of one video source: its largest and smallest H.264/H.265 profiles.
struct SourceStreams {
    VideoSource source;
    std::string mainProfile, subProfile;  // equal when the source has one usable profile
};

struct PtzNode {
    std::string token, name;
    int maxPresets = 0;
    bool continuousPanTilt = false, continuousZoom = false, home = false;
};

struct PtzPreset {
    std::string token, name;
    std::optional<double> pan, tilt, zoom;
};

struct PtzStatus {
    double pan = 0, tilt = 0, zoom = 0;
    bool panTiltMoving = false, zoomMoving = false;
};

// A PullPoint subscription: the address to pull from and when it ends on the camera's clock.
struct Subscription {
    std::string address;
    std::chrono::system_clock::time_point termination;  // on our clock (the offset taken off)
};

enum class EventKind { Other, Motion, Tampering, DigitalInput };

struct EventMessage {
    EventKind kind = EventKind::Other;
    std::string topic;                                   // as the camera wrote it, e.g. "tns1:VideoSource/MotionAlarm"
    std::string operation;                               // "Initialized", "Changed" or "Deleted"
    std::chrono::system_clock::time_point time;          // on our clock
    std::vector<std::pair<std::string, std::string>> source, data;  // SimpleItems
    std::string sourceToken;                             // the video source or input it concerns, when named
    std::optional<bool> state;                           // the boolean data item (State, LogicalState, IsMotion ...)
};

struct RecordingInfo {
    std::string token, sourceName, videoSourceToken;
    std::string videoTrack;
    std::chrono::system_clock::time_point earliest, latest;  // on our clock
};

// A span of recorded data of one recording.
struct RecordedSpan {
    std::string recordingToken;
    std::chrono::system_clock::time_point from, to;  // on our clock
};

struct DiscoveredDevice {
    std::string endpoint;                 // the WS-Addressing endpoint reference (urn:uuid:...)
    std::vector<std::string> xaddrs;      // the device service addresses it gave
    std::vector<std::string> types, scopes;
    std::string name, hardware;           // from the onvif://www.onvif.org/name/ and /hardware/ scopes
    std::string from;                     // the address the answer came from
};

}  // namespace onvif
