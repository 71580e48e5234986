// WS-Discovery for ONVIF devices: a Probe for network video transmitters sent over UDP to the
// multicast group 239.255.255.250:3702 on the interface the caller names, and the ProbeMatches
// that come back within the wait. The message builder and the answer reader are plain functions.
#pragma once

#include "OnvifTypes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace onvif::discovery {

struct ProbeOptions {
    // The interface the search runs on: a name ("eth0") or its IPv4 address; empty: the system's choice.
    std::string interface;
    // Where the probe goes: the multicast group, or one address (a unicast probe).
    std::string target = "239.255.255.250";
    uint16_t port = 3702;
    std::chrono::milliseconds wait{2000};
    Limits limits;
};

// The Probe for NetworkVideoTransmitter devices with this message id ("urn:uuid:...").
std::string probeMessage(const std::string& messageId);

// The devices a ProbeMatches datagram lists, when it answers `messageId` (RelatesTo); an error
// when it isn't such an answer or breaks the bounds.
Result<std::vector<DiscoveredDevice>> readProbeMatches(const std::string& datagram, const std::string& messageId,
                                                       const Limits& limits);

// A scope's value after `prefix`, percent-decoded and without control characters
// ("onvif://www.onvif.org/name/Front%20door" -> "Front door"); "" when the scope has another prefix.
std::string scopeValue(const std::string& scope, const std::string& prefix);

// Sends the probe (twice, as SOAP over UDP asks) and collects the answers for `wait`; each device
// once (by its endpoint). Unreachable when the socket can't be made, the interface is unknown or
// neither probe could be sent (no route to the target), the last said at once.
Result<std::vector<DiscoveredDevice>> probe(const ProbeOptions& options);

}  // namespace onvif::discovery
