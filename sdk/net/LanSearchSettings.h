// Where the LAN search request goes and where its answers arrive.
#pragma once

#include <string>

struct LanSearchSettings {
    std::string broadcastAddress = "255.255.255.255"; // where the request goes
    int devicePort = 6060;                             // the devices' search port
    int localPort = 6061;                              // answers arrive here; 0 lets the system choose
    // The WS-Discovery probe for ONVIF cameras that goes out with each search: to this multicast
    // group and port, answers taken for onvifProbeWaitMs. When broadcastAddress is a loopback
    // address, the probe goes there instead (a unicast probe: nothing leaves the host).
    std::string onvifProbeGroup = "239.255.255.250";
    int onvifProbePort = 3702;
    int onvifProbeWaitMs = 2000;
};
