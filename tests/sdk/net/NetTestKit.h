// Helpers for the network-layer tests: loopback sockets, event recorders and process counters.
#pragma once

#include "sdk/net/qxipnat_epoll.h"
#include "sdk/net/qxnet.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

// A TCP listener on 127.0.0.1 with a port the system chose.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog = 16);
    ~Listener();
    int acceptOne(int timeoutMs = 2000); // the accepted socket, or -1
};

// A UDP socket on 127.0.0.1 with a port the system chose.
struct UdpPeer {
    int fd = -1;
    int port = 0;
    UdpPeer();
    ~UdpPeer();
};

int openDescriptorCount();
int threadCount();
// Polls until pred holds or the time is up.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(2));

struct Event {
    enum Kind { Connect, Disconnect, Recv, DeviceIP };
    Event(Kind k, int i = 0) : kind(k), id(i) {}
    Kind kind;
    int id = 0;
    int reason = 0;
    std::vector<uint8_t> data;
    bool isP2P_frame = false;
    uint16_t media_type = 0;
    uint16_t frame_type = 0;
    std::string ip;
    int port = 0;
};

// Records every notification of the TCP client or of the multiplexer.
class Recorder : public qxipnat_epoll_delegate, public qxnetDelegate {
public:
    void qxipnat_onConnect(int id) override { add({Event::Connect, id}); }
    void qxipnat_onDisconnect(int id) override { add({Event::Disconnect, id}); }
    void qxipnat_onRecv(int id, const uint8_t* data, int len) override;
    void qxipnat_onRecvTCPDeviceIP(const std::string& ip, int port) override;

    void qxnet_onConnect(int id) override { add({Event::Connect, id}); }
    void qxnet_onDisconnect(int id, int ret) override;
    void qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                      uint16_t frame_type) override;
    void qxnet_onRecvTCPDeviceIP(const std::string& ip, int port) override;

    std::vector<Event> events() const;
    std::vector<Event> of(Event::Kind kind) const;
    size_t bytesReceived() const { return bytesIn(events()); }
    static size_t bytesIn(const std::vector<Event>& events);
    // Waits until pred holds over the recorded events (pred must not call back into the recorder).
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(3)) const;

    std::function<void(const Event&)> onEvent; // runs on the notifying thread, after recording

private:
    void add(Event e);
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::vector<Event> m_events;
};

} // namespace nettest
