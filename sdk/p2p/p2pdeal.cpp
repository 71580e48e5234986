#include "sdk/p2p/p2pdeal.h"

#include "sdk/base/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

using namespace p2p;

p2pdeal::p2pdeal(P2PSettings settings, std::shared_ptr<P2PClient> client) : p2pdeal(std::move(settings), client.get()) {
    m_held = std::move(client);
}

p2pdeal::p2pdeal(P2PSettings settings, P2PClient* client)
    : m_settings(std::move(settings)), m_client(client),
      m_svrip(m_settings.server_host), m_svrport(m_settings.server_port) {}

p2pdeal::~p2pdeal() {
    stopConnecting();
    stop_monitor();
    if (m_started) m_client->stop();
}

void p2pdeal::stopConnecting() {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_closing = true;
        m_isRunThread = false;
        m_monitorWake.notify_all();
    }
    std::lock_guard<std::mutex> lk(m_startLock);
    if (m_started) m_client->stop(); // also ends a connect a caller or the monitor may be waiting in
}

int p2pdeal::connectToServer() {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_svrstatus == 3) return 0;
        m_svrstatus = 3;
    }
    return connect_started();
}

int p2pdeal::reconnect() {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_svrstatus == 3) return 0;
        m_svrstatus = 3;
    }
    m_client->stop();
    return connect_started();
}

int p2pdeal::connect_started() {
    m_svrport = m_settings.server_port;
    kryLog(LogTag::P2P, "Start Connect to P2P Server!");

    m_client->set_options(m_settings.client);
    // The key is the stored text from its fifth character on.
    const std::string key =
        m_settings.access_key.size() > 4 ? m_settings.access_key.substr(4) : std::string();
    {
        // A start never slips in after the destructor stopped the client.
        std::lock_guard<std::mutex> lk(m_startLock);
        if (closing() || !m_client->start(m_svrip.c_str(), m_svrport, nullptr, 0, m_callback, key.c_str())) {
            m_svrstatus = 2;
            return 0;
        }
        m_started = true;
    }
    // Set at once: the link may come up after this wait has given up.
    m_client->set_stream_buffer_sizes(m_settings.send_pool_bytes, m_settings.receive_pool_bytes);
    m_client->set_peer_connect_timeout(m_settings.peer_connect_timeout_ms);
    ensure_monitor();
    if (!m_client->wait_online(m_settings.connect_polls, m_settings.connect_poll_ms)) {
        kryLog(LogTag::P2P, "P2P: the rendezvous server did not acknowledge in time");
        m_svrstatus = 2;
        return 0;
    }
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_svrIPAddr = m_client->server_address_text();
    }
    m_svrstatus = 1;
    return 1;
}

int p2pdeal::getP2PServerStatus() {
    const int s = m_svrstatus;
    if (s == 3 || !m_started) return s;
    const int link = m_client->status();
    if (link > 0) {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_svrIPAddr.empty()) m_svrIPAddr = m_client->server_address_text();
        return 1;
    }
    return 2;
}

std::string p2pdeal::getP2PServerIPAddr() {
    getP2PServerStatus(); // picks the address up when the link came up on its own
    std::lock_guard<std::mutex> lk(m_lock);
    return m_svrIPAddr;
}

bool p2pdeal::closing() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_closing;
}

void p2pdeal::ensure_monitor() {
    // Started once, never from the monitor itself (it reconnects through here) and never while
    // the object is going away.
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_monitorStarted || m_closing) return;
    m_monitorStarted = true;
    m_isRunThread = true;
    m_monitor = std::thread([this] { monitor(); });
}

void p2pdeal::stop_monitor() {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_closing = true;
        m_isRunThread = false;
        m_monitorWake.notify_all();
    }
    if (m_monitor.joinable()) m_monitor.join();
}

// Keeps the reported status with the link, and starts the client afresh when the link can no
// longer recover by itself (no socket, key refused, registration refused). A link that merely
// lost the server starts over on its own.
void p2pdeal::monitor() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_lock);
            m_monitorWake.wait_for(lk, std::chrono::milliseconds(m_settings.monitor_ms),
                                   [&] { return !m_isRunThread.load(); });
            if (!m_isRunThread) return;
            if (m_svrstatus == 3) continue;
        }
        const int link = m_client->status();
        if (link > 0) {
            m_svrstatus = 1;
            std::lock_guard<std::mutex> lk(m_lock);
            m_svrIPAddr = m_client->server_address_text();
        } else {
            m_svrstatus = 2;
            if (link < 0) {
                kryLog(LogTag::P2P, "P2P: link status %d, connecting again", link);
                reconnect();
            }
        }
    }
}

int p2pdeal::getStatus_uuid(const char* uuid, char* ipaddr, int buffer, char* pUpnp, int upnpSize) {
    if (!uuid || !ipaddr || buffer <= 0 || (pUpnp && upnpSize <= 0)) return -3;
    ipaddr[0] = '\0';
    LookupAnswer answer;
    const int r = m_client->lookup(uuid, answer);
    if (r < 0) return r;
    if (answer.address.size() >= size_t(buffer)) {
        kryLogError(LogTag::P2P, "P2P错误：外部缓存不够大！");
        return -101;
    }
    std::memcpy(ipaddr, answer.address.c_str(), answer.address.size() + 1);
    if (pUpnp && !answer.status_text.empty()) {
        // The status text is handed on only when it names the same host as the address.
        const std::string host = answer.address.substr(0, answer.address.find(':'));
        auto j = nlohmann::json::parse(answer.status_text, nullptr, false);
        const bool same = j.is_object() && j.contains("ip4address") && j["ip4address"].is_string() &&
                          j["ip4address"].get<std::string>() == host;
        if (same && answer.status_text.size() < size_t(upnpSize))
            std::memcpy(pUpnp, answer.status_text.c_str(), answer.status_text.size() + 1);
    }
    return int(answer.status_text.size());
}

int p2pdeal::create_connect_uuid(const char* uuid) {
    if (!uuid) return -1;
    int code = -2;
    const int attempts = std::max(1, m_settings.client.peer.create_attempts);
    for (int i = 0; i < attempts; ++i) {
        kryLog(LogTag::P2P, "%i - P2P: connect %s start", i, uuid);
        code = m_client->connect(uuid, true);
        kryLog(LogTag::P2P, "%i - P2P: connect %s finish - conn_id = %i", i, uuid, code);
        if (code > 0) return code;
    }
    kryLog(LogTag::P2P, "P2P: connect %s failed! connect code = %i", uuid, code);
    return -2;
}

void p2pdeal::close_connect(int id) {
    kryLog(LogTag::P2P, "P2P: closeConnect conn_id = %d", id);
    m_client->close(id);
}

int p2pdeal::send_connect(int id, const uint8_t* data, int length) {
    if (id <= 0 || !data || length <= 0) return -1;
    kryLog(LogTag::P2P, "P2P: sendData conn_id = %d, command = 0x%x, len = %d", id, unsigned(data[0]), length);
    const int sent = m_client->send(id, 0, 0, data, length, true, false);
    if (sent < length) {
        kryLog(LogTag::P2P, "P2P: sendData conn_id = %d sent %d of %d bytes", id, sent, length);
        return -2;
    }
    return sent;
}

int p2pdeal::get_conn_status(int id, P2PConnStatus* status) {
    return m_client->conn_status(id, status);
}
