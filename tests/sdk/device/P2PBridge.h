// A stand-in P2P family for tests: an online "P2P client" whose connections are TCP connections to
// a simulated recorder on loopback. In frame mode it cuts the media packets (0xbc on live and
// auxiliary connections, 0x1d on the auxiliary connection) into whole media units and delivers
// them as frame-mode blocks, with the channel as media type and a bandwidth class in the frame
// type, as the real client does; everything else arrives as stream bytes.
#pragma once

#include "sdk/net/P2PFamily.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct P2PBridgeConfig {
    std::atomic<int> port{0};        // the recorder's TCP port
    std::atomic<bool> frameMode{true};
    std::atomic<int> relayed{0};     // reported in the connection status
    std::atomic<int> bandwidth{5};   // bandwidth class put into the frame type
    std::atomic<int> opened{0};      // connections opened so far
    std::atomic<bool> publicAddress{false}; // the status names 127.0.0.1 (not private): direct TCP
};

class P2PBridge : public P2PFamily {
public:
    explicit P2PBridge(std::shared_ptr<P2PBridgeConfig> config) : m_config(std::move(config)) {}
    ~P2PBridge() override;

    void initWithCallBack(p2p_callback* table) override { m_table = table; }
    int connectToServer() override { return 1; }
    int getP2PServerStatus() override { return 1; }
    std::string getP2PServerIPAddr() override { return "127.0.0.1:8000"; }
    int reconnect() override { return 1; }
    int getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen) override;
    int create_connect_uuid(const char* uuid) override;
    void close_connect(int id) override;
    int send_connect(int id, const uint8_t* data, int length) override;
    int get_conn_status(int id, P2PConnStatus* status) override;

private:
    struct Conn;
    void reader(std::shared_ptr<Conn> c);

    std::shared_ptr<P2PBridgeConfig> m_config;
    p2p_callback* m_table = nullptr;
    std::mutex m_lock;
    std::map<int, std::shared_ptr<Conn>> m_conns;
};
