// Whether the local Wi-Fi network and whether the internet can be reached now, from the runtime's
// facts about the machine's interfaces and routes. Any thread.
#pragma once

namespace ui {

class ReachabilityMonitor {
public:
    static bool isLocalWiFiReachable();
    static bool isInternetReachable();
    // The toast text key of the home screen for the current network: "network_wifi" when the local
    // network is reachable, else "network_4G" when the internet is, else "network_no".
    static const char* networkKindKey();
};

}  // namespace ui
