// The P2P side of the network multiplexer: what qxnet needs of the P2P client, as an interface.
// The SDK runtime hands qxnet the real client's family (p2pdeal) when the settings ask for one;
// without one a qxnet gets a NullP2PFamily that stays offline and refuses every connection.
#pragma once

#include "sdk/net/p2p_callback.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// State of one P2P connection as the client reports it (get_conn_status).
struct P2PConnStatus {
    char peerAddr[20] = {}; // peer address text
    int peerPort = 0;
    int relayed = 0;        // 1 when the connection runs through the relay (secondary socket)
    float lossRatio = 0;
    int rate = 0;           // estimated rate, KB/s
    int peerNatType = 0;
    int ownNatType = 0;
    int peerVersion = 0;
    int streamHandle = 0;   // above 0 in stream mode
};

class P2PFamily {
public:
    // Destroying a family stops every thread of it that may call the callback table: once the
    // destructor returns, no slot of the table is called again.
    virtual ~P2PFamily() = default;

    // The table stays owned by qxnet and outlives the family. Called once, before anything else.
    virtual void initWithCallBack(p2p_callback* table) = 0;
    // Connects to the rendezvous server: 1 online, 0 not.
    virtual int connectToServer() = 0;
    // 1 online, 2 offline, 3 connecting.
    virtual int getP2PServerStatus() = 0;
    // "ip:port" of the rendezvous server in use; empty until the first success.
    virtual std::string getP2PServerIPAddr() = 0;
    // Stops the client and connects again: as connectToServer.
    virtual int reconnect() = 0;
    // Device lookup by UID. ipaddr receives "ip:port" (len bytes); pUpnp, when not null, receives
    // the device's status text (upnpLen bytes, always zero-terminated when a text is written).
    virtual int getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen) = 0;
    // Connection id 1-100, or a negative failure code.
    virtual int create_connect_uuid(const char* uuid) = 0;
    virtual void close_connect(int id) = 0;
    // Bytes sent, or a negative failure code.
    virtual int send_connect(int id, const uint8_t* data, int length) = 0;
    // 1 in use (status filled when given), 0 free slot, -1 id outside 1-100.
    virtual int get_conn_status(int id, P2PConnStatus* status) = 0;
    // Ends a rendezvous connect under way (it answers 0) and refuses later ones: the first step of
    // a release while operations may still be running in the family.
    virtual void stopConnecting() {}
};

// Answers as a P2P client that never got online would.
class NullP2PFamily : public P2PFamily {
public:
    void initWithCallBack(p2p_callback* table) override { m_callback = table; }
    int connectToServer() override { return 0; }
    int getP2PServerStatus() override { return 2; }
    std::string getP2PServerIPAddr() override { return {}; }
    int reconnect() override { return 0; }
    int getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen) override;
    int create_connect_uuid(const char* uuid) override { return uuid ? -2 : -1; }
    void close_connect(int) override {}
    int send_connect(int id, const uint8_t* data, int length) override;
    int get_conn_status(int id, P2PConnStatus*) override { return (id < 1 || id > 100) ? -1 : 0; }

private:
    p2p_callback* m_callback = nullptr;
};
