// Time limits of a device's media connections, the clock of their decoders, and the SDK runtime's
// parts they are made with (the network layer, the decoder lock).
#pragma once

#include <chrono>
#include <memory>

class AVDecoderLock;
class MediaClock;
class qxnet;

struct MediaChannelSettings {
    // Longest wait for the registration confirmation (the protocol's 100 polls of 0.1 s).
    std::chrono::milliseconds answerTimeout{10000};
    // Connect time-outs in seconds: the direct attempt to a P2P device's public address, and a
    // TCP connection to an IP address or a domain (0: the network layer's default of 8 s).
    int directConnectTimeout = 3;
    int tcpConnectTimeout = 0;
    // Clock of the decoders this connection creates (null: the system clock).
    std::shared_ptr<MediaClock> clock;
    // The network layer the connections are opened through (null: every open fails with -3) and
    // the lock their decoders are made under (null: each decoder's own). The registry fills both
    // in from its runtime.
    std::shared_ptr<qxnet> net;
    std::shared_ptr<AVDecoderLock> decoders;
};
