/*
 * Joins the P2P client and the TCP client behind one listener and forwards each public call to one
 * of them. The constructor fills the callback table that the P2P client copies. The table's slots
 * and the ipdeal callbacks all report through notify, so both families reach whichever listener is
 * set at the moment of each call. The LAN search settings live here under a lock and are pushed to
 * ipdeal only when a search starts. The destructor releases the P2P family before it deletes the
 * table that family's threads call.
 */
#include "sdk/net/qxnet.h"

#include <atomic>
#include <utility>

void qxnet::setLanSearchSettings(const LanSearchSettings& settings) {
    std::lock_guard<std::mutex> lk(m_lanLock);
    m_lan = settings;
}

LanSearchSettings qxnet::lanSearchSettings() const {
    std::lock_guard<std::mutex> lk(m_lanLock);
    return m_lan;
}

// The lambdas capture this, so the table is only valid while this object lives.
qxnet::qxnet(std::unique_ptr<P2PFamily> p2p, LanSearchSettings lan) : m_lan(std::move(lan)) {
    m_p2pCallBack = new p2p_callback{}; // every slot not filled here stays empty
    m_p2pCallBack->on_connect = [this](int id) { notify([&](qxnetDelegate* d) { d->qxnet_onConnect(id); }); };
    m_p2pCallBack->on_disconnect = [this](int id, int reason) {
        notify([&](qxnetDelegate* d) { d->qxnet_onDisconnect(id, reason); });
    };
    m_p2pCallBack->on_recv = [this](int id, const uint8_t* data, int len) {
        // A plain receive is marked as not a frame, with media and frame type both 0, the same as
        // a TCP receive.
        notify([&](qxnetDelegate* d) { d->qxnet_onRecv(id, data, len, false, 0, 0); });
    };
    m_p2pCallBack->on_recv_frame = [this](int id, uint16_t sub_id, uint16_t value, const uint8_t* data, int len) {
        // The frame slot's sub_id becomes media_type and its value becomes frame_type, in that
        // order.
        notify([&](qxnetDelegate* d) { d->qxnet_onRecv(id, data, len, true, sub_id, value); });
    };
    // The table is filled before initWithCallBack, because the client copies it when it starts.
    m_p2pdeal = p2p ? std::move(p2p) : std::make_unique<NullP2PFamily>();
    m_p2pdeal->initWithCallBack(m_p2pCallBack);
    m_ipdeal = std::make_unique<ipdeal>(this);
}

qxnet::~qxnet() {
    m_p2pdeal.reset(); // no P2P thread calls the table after this
    m_ipdeal.reset();  // the TCP reader and the LAN search have ended
    delete m_p2pCallBack;
}

// ---- listener ----

void qxnet::setDelegate(qxnetDelegate* delegate) {
    // A listener that changes the slot from inside its own callback does not wait for itself.
    m_delegate.set(delegate);
}

qxnetDelegate* qxnet::delegate() const { return m_delegate.get(); }

// The listener slot decides which listener, if any, receives the call.
template <class F> void qxnet::notify(F&& call) { m_delegate.call(std::forward<F>(call)); }

void qxnet::ipdeal_onConnect(int id) {
    notify([&](qxnetDelegate* d) { d->qxnet_onConnect(id); });
}

void qxnet::ipdeal_onDisconnect(int id) {
    // The TCP client gives no reason of its own, so every TCP disconnect reports
    // kTcpDisconnectReason (10).
    notify([&](qxnetDelegate* d) { d->qxnet_onDisconnect(id, kTcpDisconnectReason); });
}

void qxnet::ipdeal_onRecv(int id, const uint8_t* data, int len) {
    notify([&](qxnetDelegate* d) { d->qxnet_onRecv(id, data, len, false, 0, 0); });
}

void qxnet::ipdeal_onRecvTCPDeviceIP(const std::string& ip, int port) {
    notify([&](qxnetDelegate* d) { d->qxnet_onRecvTCPDeviceIP(ip, port); });
}

// ---- P2P family ----

int qxnet::p2pserver_sdk_init() { return m_p2pdeal->connectToServer(); }
int qxnet::return_p2pserver_status() { return m_p2pdeal->getP2PServerStatus(); }
std::string qxnet::getP2PServerIPAddr() { return m_p2pdeal->getP2PServerIPAddr(); }
int qxnet::p2pserver_reconnect() { return m_p2pdeal->reconnect(); }

int qxnet::p2pserver_getStatus_uuid(const char* uuid, char* ipaddr, int len, char* pUpnp, int upnpLen) {
    return m_p2pdeal->getStatus_uuid(uuid, ipaddr, len, pUpnp, upnpLen);
}

int qxnet::p2pserver_create_connect_uuid(const char* uuid) { return m_p2pdeal->create_connect_uuid(uuid); }
void qxnet::p2pserver_close_connect(int id) { m_p2pdeal->close_connect(id); }
int qxnet::p2pserver_send_connect(int id, const uint8_t* data, int length) {
    return m_p2pdeal->send_connect(id, data, length);
}
int qxnet::p2pserver_get_conn_status(int id, P2PConnStatus* callback) {
    return m_p2pdeal->get_conn_status(id, callback);
}
void qxnet::p2pserver_stopConnecting() { m_p2pdeal->stopConnecting(); }

// ---- TCP family ----

int qxnet::ipserver_create_connect_host(const char* host, int port, int timeout) {
    return m_ipdeal->create_connect_host(host, port, timeout);
}
void qxnet::ipserver_close_connect(int id) { m_ipdeal->close_connect(id); }
int qxnet::ipserver_send_connect(int id, const uint8_t* data, int length) {
    return m_ipdeal->send_connect(id, data, length);
}

int qxnet::broadcast_startSearchDevices() {
    // Settings are copied at each start, so a change reaches the next search, not one already
    // running.
    m_ipdeal->setLanSearchSettings(lanSearchSettings());
    return m_ipdeal->broadcast_startSearchDevices();
}
void qxnet::broadcast_stopSearchDevices() { m_ipdeal->broadcast_stopSearchDevices(); }
