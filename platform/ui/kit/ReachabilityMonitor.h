// Whether the local network and whether the internet can be reached now, from the runtime's facts
// about the machine's interfaces and routes. It can't tell the medium (cable, radio): it never
// names one. Any thread.
#pragma once

namespace ui {

class ReachabilityMonitor {
public:
    static bool isLocalNetworkReachable();
    static bool isInternetReachable();
    // The toast text key of the home screen for the current network: "network_online" when the
    // internet is reachable, else "network_offline" when only the local network is, else
    // "network_no".
    static const char* networkKindKey();
};

}  // namespace ui
