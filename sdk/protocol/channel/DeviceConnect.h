// Opening a connection to a device, as the control connection and every media connection do it:
// an IP address or a domain name by TCP; a P2P device by asking the rendezvous server for its
// status first, trying a direct TCP connection to a public address it names, and otherwise
// opening a P2P connection (punched or relayed).
#pragma once

#include <string>

class DeviceInfo;
class qxnet;

namespace control {

// Connection kinds: 0 IP address, 1 P2P, 3 a P2P device reached by direct TCP, any other value a
// domain name.
constexpr int kKindIp = 0;
constexpr int kKindP2P = 1;
constexpr int kKindP2PDirect = 3;

struct DeviceConnection {
    // The connection id (>= 1), or -1 (the P2P client is offline), -2 (the P2P connection failed),
    // -3 (the TCP connection or the name lookup failed, or the record names no usable port).
    int id = 0;
    int kind = 0;        // the kind the connection was made as
    bool relayed = false; // a P2P connection through the relay
};

// logName prefixes the diagnostic lines ("MainChannel", "VideoChannel", ...).
DeviceConnection openDeviceConnection(qxnet& net, const DeviceInfo& info, int kind, int directTimeout,
                                      int tcpTimeout, const char* logName);

} // namespace control
