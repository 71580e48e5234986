// Where the LAN search request goes and where its answers arrive.
#pragma once

#include <string>

struct LanSearchSettings {
    std::string broadcastAddress = "255.255.255.255"; // where the request goes
    int devicePort = 6060;                             // the devices' search port
    int localPort = 6061;                              // answers arrive here; 0 lets the system choose
};
