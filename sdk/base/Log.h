// Diagnostic lines of the SDK, written to the console (stderr). One logger for every layer; the tag
// says which layer wrote the line. A line gets a newline at its end unless it already has one.
#pragma once

enum class LogTag {
    Net,     // the network layer (sdk/net)
    P2P,     // the P2P client (sdk/p2p)
    Channel, // the control and media connections (sdk/protocol/channel, sdk/protocol/media)
    Sdk,     // the registry, the device objects and the facade (sdk/device)
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void kryLog(LogTag tag, const char* fmt, ...);
