/*
 * Forwards each TCP and LAN-search operation to the owned qxipnat_epoll, and relays that client's
 * notifications to the delegate when one is set. The client is given this object as its delegate
 * at construction, so notifications can arrive from the client's side for as long as it exists.
 */
#include "sdk/net/ipdeal.h"

ipdeal::ipdeal(ipdealDelegate* delegate)
    : m_delegate(delegate), m_qxipnat(std::make_unique<qxipnat_epoll>(this)) {}

// Resetting in the destructor body, rather than leaving it to member destruction, stops the client
// while this object's overrides can still be called.
ipdeal::~ipdeal() { m_qxipnat.reset(); } // its threads end before this object goes

int ipdeal::create_connect_host(const char* host, int port, int timeout) {
    return m_qxipnat->create_connect_host(host, port, timeout);
}
void ipdeal::close_connect(int id) { m_qxipnat->close_connect(id); }
int ipdeal::send_connect(int id, const uint8_t* data, int length) {
    return m_qxipnat->send_connect(id, data, length);
}
int ipdeal::broadcast_startSearchDevices() { return m_qxipnat->broadcast_startSearchDevices(); }
void ipdeal::broadcast_stopSearchDevices() { m_qxipnat->broadcast_stopSearchDevices(); }
void ipdeal::setLanSearchSettings(const LanSearchSettings& settings) {
    m_qxipnat->setLanSearchSettings(settings);
}

// With a null delegate every notification is dropped.
void ipdeal::qxipnat_onConnect(int id) {
    if (m_delegate) m_delegate->ipdeal_onConnect(id);
}
void ipdeal::qxipnat_onDisconnect(int id) {
    if (m_delegate) m_delegate->ipdeal_onDisconnect(id);
}
void ipdeal::qxipnat_onRecv(int id, const uint8_t* data, int len) {
    if (m_delegate) m_delegate->ipdeal_onRecv(id, data, len);
}
void ipdeal::qxipnat_onRecvTCPDeviceIP(const std::string& ip, int port) {
    if (m_delegate) m_delegate->ipdeal_onRecvTCPDeviceIP(ip, port);
}
