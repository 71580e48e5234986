// The P2P client as the network multiplexer uses it (its P2P family): brings the rendezvous link
// up, reports its status and the server in use, and looks devices up by UID.
#pragma once

#include "sdk/net/P2PFamily.h"
#include "sdk/p2p/P2PClient.h"
#include "sdk/p2p/P2PSettings.h"
#include "sdk/net/p2p_callback.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class p2pdeal : public P2PFamily {
public:
    // Offline (2) until connectToServer; drives `client`, which must outlive it.
    p2pdeal(p2p::P2PSettings settings, p2p::P2PClient* client);
    // The same, holding the client for as long as it lives (the SDK runtime's).
    p2pdeal(p2p::P2PSettings settings, std::shared_ptr<p2p::P2PClient> client);
    // Stops the client (when this object started it): no callback runs once it returns.
    ~p2pdeal() override;
    p2pdeal(const p2pdeal&) = delete;
    p2pdeal& operator=(const p2pdeal&) = delete;

    // The callback table; it must outlive the object. The client copies it at every start.
    void initWithCallBack(p2p_callback* table) override { m_callback = table; }
    // 1 online, 0 not (also 0 at once while another connect runs).
    int connectToServer() override;
    // Stops the client and connects again.
    int reconnect() override;
    // 1 online, 2 offline, 3 connecting. Follows the link: it falls to 2 while heartbeats go
    // unanswered or the key is refused, and rises to 1 when the link is back.
    int getP2PServerStatus() override;
    // "ip:port" of the server in use; empty until the link first came up.
    std::string getP2PServerIPAddr() override;
    // Device lookup by UID. ipaddr receives "ip:port" (len bytes); pUpnp, when not null, receives
    // the device's status text (upnpLen bytes) when its "ip4address" is the address's host. The
    // length of the status text received, 0 none, -1 not found, -2 no valid answer, -3 bad
    // arguments or no socket, -101 the address does not fit the buffer.
    int getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen) override;

    // Peer connections. create: the connection id 1-100, -1 without a UID, -2 when every attempt
    // failed. send: the length, -1 for a bad id or no bytes, -2 when not all was delivered.
    int create_connect_uuid(const char* uuid) override;
    void close_connect(int id) override;
    int send_connect(int id, const uint8_t* data, int length) override;
    int get_conn_status(int id, P2PConnStatus* status) override;
    void stopConnecting() override;

    const p2p::P2PSettings& settings() const { return m_settings; }
    p2p::P2PClient& client() { return *m_client; }

private:
    int connect_started(); // the connect, once the status is 3
    bool closing();
    void monitor();
    void ensure_monitor();
    void stop_monitor();

    p2p::P2PSettings m_settings;
    std::shared_ptr<p2p::P2PClient> m_held;
    p2p::P2PClient* m_client;
    std::string m_svrip;
    int m_svrport;
    const p2p_callback* m_callback = nullptr;
    std::atomic<int> m_svrstatus{2};
    std::string m_svrIPAddr;
    std::atomic<bool> m_isRunThread{false};
    std::atomic<bool> m_started{false};
    bool m_monitorStarted = false; // under m_lock
    bool m_closing = false;        // under m_lock
    std::mutex m_lock;
    std::mutex m_startLock; // orders client starts against the destructor's stop
    std::condition_variable m_monitorWake;
    std::thread m_monitor;
};
