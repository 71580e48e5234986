// The adapter between the multiplexer and the TCP client: it forwards the TCP operations down and
// the TCP client's notifications up, and adds nothing else.
#pragma once

#include "sdk/net/qxipnat_epoll.h"

#include <memory>
#include <string>

class ipdealDelegate {
public:
    virtual ~ipdealDelegate() = default;
    virtual void ipdeal_onConnect(int id) = 0;
    virtual void ipdeal_onDisconnect(int id) = 0;
    virtual void ipdeal_onRecv(int id, const uint8_t* data, int len) = 0;
    virtual void ipdeal_onRecvTCPDeviceIP(const std::string& ip, int port) = 0;
};

class ipdeal : public qxipnat_epoll_delegate {
public:
    // Creates the TCP client, whose reader thread starts at once. The delegate is not owned.
    explicit ipdeal(ipdealDelegate* delegate);
    ~ipdeal() override;
    ipdeal(const ipdeal&) = delete;
    ipdeal& operator=(const ipdeal&) = delete;

    int create_connect_host(const char* host, int port, int timeout);
    void close_connect(int id);
    int send_connect(int id, const uint8_t* data, int length);
    int broadcast_startSearchDevices();
    void broadcast_stopSearchDevices();
    void setLanSearchSettings(const LanSearchSettings& settings);

    qxipnat_epoll* tcpClient() const { return m_qxipnat.get(); }

    void qxipnat_onConnect(int id) override;
    void qxipnat_onDisconnect(int id) override;
    void qxipnat_onRecv(int id, const uint8_t* data, int len) override;
    void qxipnat_onRecvTCPDeviceIP(const std::string& ip, int port) override;

private:
    ipdealDelegate* m_delegate;
    std::unique_ptr<qxipnat_epoll> m_qxipnat;
};
