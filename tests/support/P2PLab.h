// The P2P lab's peers on loopback: a rendezvous server whose acks ask for a heartbeat every second,
// and P2P devices registered with it (a fast registration heartbeat, waited for at start), in front
// of a simulated recorder's port or echoing. Header-only: the tests that include it link the
// rendezvous server and the simulated devices.
#pragma once

#include "tools/devsim/p2p/P2PDevice.h"
#include "tools/rendezvous/RendezvousServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace testlab {

// The lab server's options: `faults` as given, with a heartbeat asked for every second.
inline rdv::ServerOptions labServerOptions(rdv::Faults faults = {}) {
    rdv::ServerOptions o;
    o.faults = faults;
    o.faults.interval = 1;
    return o;
}

// The settings of a P2P device for a path case: peer protocol `version`, the relay alone when
// `relayOnly` (direct attempts ignored), in front of the recorder at `recorderPort` (0: echoing),
// its UID `prefix`, the version and R or D.
inline devsim::P2PDeviceSettings pathDevice(const std::string& prefix, uint32_t version, bool relayOnly,
                                            uint16_t recorderPort = 0) {
    devsim::P2PDeviceSettings ds;
    ds.uid = prefix + std::to_string(version) + (relayOnly ? "R" : "D");
    ds.version = version;
    ds.ignore_direct = relayOnly;
    ds.device_port = recorderPort;
    return ds;
}

// A P2P device of `ds` registered with `server` (its port and the lab's 50 ms heartbeat set here),
// started and registered within 3 s; null, with the failure recorded, when it did not come up.
inline std::unique_ptr<devsim::P2PDevice> startLabDevice(devsim::P2PDeviceSettings ds,
                                                         const rdv::RendezvousServer& server) {
    ds.server_port = server.port(0);
    ds.heartbeat_ms = 50;
    auto device = std::make_unique<devsim::P2PDevice>(ds);
    if (!device->start()) {
        ADD_FAILURE() << "the P2P device " << ds.uid << " did not start";
        return nullptr;
    }
    if (!device->wait_registered(std::chrono::seconds(3))) {
        ADD_FAILURE() << "the P2P device " << ds.uid << " did not register";
        return nullptr;
    }
    return device;
}

} // namespace testlab
