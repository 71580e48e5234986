// Diagnostic lines of the SDK, written to the console (stderr). One logger for every layer; the tag
// says which layer wrote the line. A line gets a newline at its end unless it already has one.
//
// Two kinds of line:
//   kryLog       free-form diagnostics (connections made, heartbeats, timeouts the caller handles,
//                P2P progress): written only while the log is verbose;
//   kryLogError  errors and warnings a user may need (a socket or a thread resource that cannot be
//                had, a buffer too small): always written.
// The log starts verbose only when the environment variable KRY_VERBOSE is set to anything but ""
// or "0"; the program also turns it on for "--verbose" (kryLogConfigure). A sink, when set,
// receives every line of both kinds instead of stderr (tests that read the log).
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class LogTag {
    Net,     // the network layer (sdk/net)
    P2P,     // the P2P client (sdk/p2p)
    Channel, // the control and media connections (sdk/protocol/channel, sdk/protocol/media)
    Sdk,     // the registry, the device objects and the facade (sdk/device)
    Camera,  // the standard cameras: RTSP streams and libavformat's own lines (sdk/camera)
};

enum class LogLevel { Error, Diagnostic };

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void kryLog(LogTag tag, const char* fmt, ...);

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void kryLogError(LogTag tag, const char* fmt, ...);

// Whether diagnostics are written. Any thread.
bool kryLogIsVerbose();
void kryLogSetVerbose(bool on);
// Verbose when `args` hold "--verbose" or KRY_VERBOSE asks for it; quiet otherwise.
void kryLogConfigure(const std::vector<std::string>& args);

// Every line (without its newline) goes to `sink` instead of stderr; an empty sink restores stderr.
using LogSink = std::function<void(LogTag, LogLevel, const std::string& line)>;
void kryLogSetSink(LogSink sink);
