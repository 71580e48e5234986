// The P2P client as the network multiplexer uses it: brings the rendezvous link up, reports its
// status and the server in use, and looks devices up by UID.
#pragma once

#include "sdk/p2p/P2PClient.h"
#include "sdk/p2p/P2PSettings.h"
#include "sdk/p2p/p2p_callback.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class p2pdeal {
public:
    // The size of the status-text buffer the control connection passes to getStatus_uuid.
    static constexpr int kStatusTextSize = 1024;

    // initWithCallBack: offline (2). The table must outlive the object; the client copies it at
    // every start. client null: the process-wide client.
    explicit p2pdeal(const p2p_callback* callback, p2p::P2PSettings settings = {}, p2p::P2PClient* client = nullptr);
    ~p2pdeal();
    p2pdeal(const p2pdeal&) = delete;
    p2pdeal& operator=(const p2pdeal&) = delete;

    // 1 online, 0 not (also 0 at once while another connect runs).
    int connectToServer();
    // Stops the client and connects again.
    int reconnect();
    // 1 online, 2 offline, 3 connecting. Follows the link: it falls to 2 while heartbeats go
    // unanswered or the key is refused, and rises to 1 when the link is back.
    int getP2PServerStatus();
    // "ip:port" of the server in use; empty until the link first came up.
    std::string getP2PServerIPAddr();
    // Device lookup by UID. ipaddr receives "ip:port" (buffer bytes); pUpnp, when not null,
    // receives the device's status text (upnpSize bytes) when its "ip4address" is the address's
    // host. The length of the status text received, 0 none, -1 not found, -2 no valid answer,
    // -3 bad arguments or no socket, -101 the address does not fit the buffer.
    int getStatus_uuid(const char* uuid, char* ipaddr, int buffer, char* pUpnp, int upnpSize = kStatusTextSize);

    const p2p::P2PSettings& settings() const { return m_settings; }
    p2p::P2PClient& client() { return *m_client; }

private:
    void monitor();
    void ensure_monitor();
    void stop_monitor();

    p2p::P2PSettings m_settings;
    p2p::P2PClient* m_client;
    std::string m_svrip;
    int m_svrport;
    const p2p_callback* m_callback;
    std::atomic<int> m_svrstatus{2};
    std::string m_svrIPAddr;
    std::atomic<bool> m_isRunThread{false};
    std::atomic<bool> m_started{false};
    std::mutex m_lock;
    std::condition_variable m_monitorWake;
    std::thread m_monitor;
};
