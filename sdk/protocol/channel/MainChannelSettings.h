// Time limits and sizes of a device's control connection, settable so tests can shorten them, and
// the network layer it is made through.
#pragma once

#include <chrono>
#include <memory>

class qxnet;

struct MainChannelSettings {
    // Longest wait for each answer (the device protocol's 100 polls of 0.1 s).
    std::chrono::milliseconds answerTimeout{10000};
    // Connect time-outs in seconds: the direct attempt to a P2P device's public address, and a
    // TCP connection to an IP address or domain name (0: the network layer's default of 8 s).
    int directConnectTimeout = 3;
    int tcpConnectTimeout = 0;
    // Capacity of the packet buffer the replies are taken into: large enough for the
    // configuration record sets of 32-channel devices (the media connections' size).
    int packetBufferSize = 1048576;
    // A day's record search asks for at most this many pages of 16 files: 16,384 files, more than
    // one file every six seconds around the clock, which no recorder's day comes near.
    int maxSearchPages = 1024;
    // The network layer the connection is opened through: the SDK runtime's (the registry fills
    // it in). Null: every open fails as for an unreachable device (-3).
    std::shared_ptr<qxnet> net;
};
