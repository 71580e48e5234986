// The network multiplexer: the one door through which the device SDK reaches the network. It
// offers the P2P family (forwarded to the P2P client) and the TCP family (forwarded through
// ipdeal to the TCP client) behind one set of connection ids and one listener:
//   1-100               a P2P connection slot
//   descriptor + 100    a direct TCP connection (101 and up)
//   0 or negative       none; negative values are failure codes of the open operations
// The owner of a connection remembers which family opened it and sends and closes through it.
// The SDK runtime (SdkRuntime) makes one and hands it to the device connections; two multiplexers
// in one process share nothing.
#pragma once

#include "sdk/net/LanSearch.h"
#include "sdk/net/P2PFamily.h"
#include "sdk/net/ipdeal.h"
#include "sdk/base/ListenerSlot.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The one listener of the multiplexer. Calls arrive on the thread that produced them (the TCP
// reader, the LAN receive thread or a P2P client thread) and must not block there for long.
class qxnetDelegate {
public:
    virtual ~qxnetDelegate() = default;
    virtual void qxnet_onConnect(int id) = 0;
    virtual void qxnet_onDisconnect(int id, int ret) = 0;
    // The bytes are valid only during the call.
    virtual void qxnet_onRecv(int id, const uint8_t* data, int len, bool isP2P_frame, uint16_t media_type,
                              uint16_t frame_type) = 0;
    virtual void qxnet_onRecvTCPDeviceIP(const std::string& ip, int port) = 0;
};

class qxnet : public ipdealDelegate {
public:
    // Disconnect reason of a TCP connection.
    static constexpr int kTcpDisconnectReason = 10;

    // A multiplexer over the P2P family (null: a NullP2PFamily, which stays offline), the TCP
    // reader running, with the LAN search's settings. Nothing is sent.
    explicit qxnet(std::unique_ptr<P2PFamily> p2p = nullptr, LanSearchSettings lan = {});
    // Its threads end and its connections close. Must not be called from a listener callback.
    ~qxnet() override;
    qxnet(const qxnet&) = delete;
    qxnet& operator=(const qxnet&) = delete;

    // Where the LAN search sends its request and listens for answers; read at each search start.
    void setLanSearchSettings(const LanSearchSettings& settings);
    LanSearchSettings lanSearchSettings() const;

    // The listener is not owned. Replacing or clearing it waits until no callback is still
    // running in the previous one (except a call on the caller's own thread).
    void setDelegate(qxnetDelegate* delegate);
    qxnetDelegate* delegate() const;

    // P2P family: forwarded unchanged to the P2P client.
    int p2pserver_sdk_init();
    int return_p2pserver_status();
    std::string getP2PServerIPAddr();
    int p2pserver_reconnect();
    // ipaddr receives "ip:port" (len bytes); pUpnp, when not null, the device's status text
    // (upnpLen bytes).
    int p2pserver_getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen = 1024);
    int p2pserver_create_connect_uuid(const char* uuid);
    void p2pserver_close_connect(int id);
    int p2pserver_send_connect(int id, const uint8_t* data, int length);
    int p2pserver_get_conn_status(int id, P2PConnStatus* callback);
    // Ends a rendezvous connect under way and refuses later ones (before a release).
    void p2pserver_stopConnecting();

    // TCP family: forwarded through ipdeal to the TCP client.
    int ipserver_create_connect_host(const char* host, int port, int timeout);
    void ipserver_close_connect(int id);
    int ipserver_send_connect(int id, const uint8_t* data, int length);
    int broadcast_startSearchDevices();
    void broadcast_stopSearchDevices();

    // The callback table handed to the P2P client (owned here).
    const p2p_callback* p2pCallBack() const { return m_p2pCallBack; }

    void ipdeal_onConnect(int id) override;
    void ipdeal_onDisconnect(int id) override;
    void ipdeal_onRecv(int id, const uint8_t* data, int len) override;
    void ipdeal_onRecvTCPDeviceIP(const std::string& ip, int port) override;

private:
    template <class F> void notify(F&& call);

    // The P2P client's slots reach this multiplexer's listener at the moment of each call.
    p2p_callback* m_p2pCallBack = nullptr;
    mutable std::mutex m_lanLock;
    LanSearchSettings m_lan; // under m_lanLock
    std::unique_ptr<P2PFamily> m_p2pdeal;
    std::unique_ptr<ipdeal> m_ipdeal;

    ListenerSlot<qxnetDelegate> m_delegate;
};
