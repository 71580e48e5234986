// Whether the local network and whether the internet can be reached now, from the runtime's facts
// about the machine's interfaces and routes (or the source it was made on: rt::Reachability). It
// can't tell the medium (cable, radio): it never names one. Any thread.
#pragma once

#include "platform/runtime/Reachability.h"

namespace ui {

class ReachabilityMonitor {
public:
    explicit ReachabilityMonitor(rt::Reachability reachability = rt::Reachability()) : m_reachability(std::move(reachability)) {}

    bool isLocalNetworkReachable() const;
    bool isInternetReachable() const;
    // The toast text key of the home screen for the current network: "network_online" when the
    // internet is reachable, else "network_offline" when only the local network is, else
    // "network_no".
    const char* networkKindKey() const;

private:
    rt::Reachability m_reachability;
};

}  // namespace ui
