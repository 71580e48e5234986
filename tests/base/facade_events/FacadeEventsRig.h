// Test rig for the screens' event adapter: the facade with short time limits and a Documents
// folder of its own, logged in to a simulated recorder on loopback.
#pragma once

#include "base/FacadeEvents.h"
#include "tools/devsim/Device.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct EventsRig {
    std::string docs;
    devsim::Device sim;
    std::unique_ptr<qxkry> facade;
    qxkry* sdk = nullptr;
    int dev = 0;

    explicit EventsRig(const devsim::Settings& s);
    ~EventsRig();

    // Logs in (and opens the auxiliary connection); false when the device does not answer.
    bool login();
    // Connects and requests the live streams of channels 1..count, all at once.
    bool playChannels(int count);
};

// Small pictures keep decoding cheap under the sanitizers.
devsim::Settings smallSim(int channels);

// Serves the main run loop until pred holds (up to `limit`).
bool runMainUntil(const std::function<bool()>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
// Polls pred without serving the main loop (the main thread stays "busy").
bool waitWithoutMain(const std::function<bool()>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
