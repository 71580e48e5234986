#include "sdk/protocol/media/AVMediaChannel.h"

#include "sdk/net/qxnet.h"
#include "sdk/protocol/ByteOrder.h"
#include "sdk/protocol/channel/ChannelLog.h"
#include "sdk/protocol/channel/ControlRules.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

using nlohmann::json;

namespace {

int validPort(const std::string& text) {
    const int port = kry::intValue(text);
    return (port >= 1 && port <= 65535) ? port : 0;
}

bool isIPv4Text(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The configured clock, holding an object alive for as long as the clock lives.
class KeepAliveClock : public MediaClock {
public:
    KeepAliveClock(std::shared_ptr<MediaClock> base, std::shared_ptr<void> keep)
        : m_base(std::move(base)), m_keep(std::move(keep)) {}
    double now() override { return m_base->now(); }
    void sleep(double seconds) override { m_base->sleep(seconds); }

private:
    std::shared_ptr<MediaClock> m_base;
    std::shared_ptr<void> m_keep;
};

} // namespace

AVMediaChannel::AVMediaChannel(DeviceInfo* devInfo, MediaChannelSettings settings, const char* logName)
    : m_devInfo(devInfo), m_settings(std::move(settings)), m_logName(logName), m_qxnet(qxnet::sharedInstance()),
      m_pktBuf(std::make_unique<uint8_t[]>(kPacketBufferSize)) {
    const int kind = devInfo ? kry::intValue(devInfo->isP2P()) : kKindIp;
    m_baseKind = kind;
    m_isP2PDev = kind;
}

AVMediaChannel::~AVMediaChannel() {
    // Subclasses call invalidate() in their own destructors; this closes what is left.
    m_gate->close();
    delete_connection();
}

void AVMediaChannel::invalidate() {
    releaseDecoders();
    m_gate->close();
}

std::shared_ptr<MediaClock> AVMediaChannel::decoderClock(std::shared_ptr<void> keep) const {
    return std::make_shared<KeepAliveClock>(m_settings.clock ? m_settings.clock : MediaClock::system(),
                                            std::move(keep));
}

// ---- Connection ---------------------------------------------------------------------------------

int AVMediaChannel::openTcp(const std::string& host, int port, int timeout) {
    const int id = m_qxnet->ipserver_create_connect_host(host.c_str(), port, timeout);
    return id >= 1 ? id : -3;
}

int AVMediaChannel::create_connection() {
    std::lock_guard<std::mutex> guard(m_connLock);
    if (m_connId.load() > 0) return m_connId.load();
    if (!m_devInfo) return -3;
    {
        std::lock_guard<std::mutex> rx(m_rxLock);
        m_dataPacket.clearPacketBuffer();
    }
    const int kind = m_baseKind;
    m_isP2PDev = kind;
    m_isProxy = false;

    if (kind == kKindP2P) {
        if (m_qxnet->return_p2pserver_status() != 1) return -1;
        const std::string uuid = m_devInfo->uuid();
        char addr[100] = {};
        char upnp[1024] = {};
        m_qxnet->p2pserver_getStatus_uuid(uuid.c_str(), addr, sizeof addr, upnp, sizeof upnp);
        upnp[sizeof upnp - 1] = 0;
        if (upnp[0]) {
            const json status = json::parse(upnp, nullptr, false);
            if (status.is_object()) {
                auto ip = status.find("ip4address");
                if (ip != status.end() && ip->is_string()) m_upnpIPAddr = ip->get<std::string>();
                auto port = status.find("wanport");
                if (port != status.end()) {
                    if (port->is_number_integer()) m_upnpPort = std::to_string(port->get<int64_t>());
                    else if (port->is_string()) m_upnpPort = std::to_string(kry::intValue(port->get<std::string>()));
                }
            }
        }
        const int port = validPort(m_upnpPort);
        if (!m_upnpIPAddr.empty() && !control::isPrivateOrUnset(m_upnpIPAddr) && isIPv4Text(m_upnpIPAddr) && port) {
            const int id = m_qxnet->ipserver_create_connect_host(m_upnpIPAddr.c_str(), port,
                                                                 m_settings.directConnectTimeout);
            if (id >= 1) {
                m_isP2PDev = kKindP2PDirect;
                m_connId = id;
                return id;
            }
        }
        const int id = m_qxnet->p2pserver_create_connect_uuid(uuid.c_str());
        if (id < 1) return -2;
        P2PConnStatus st;
        if (m_qxnet->p2pserver_get_conn_status(id, &st) == 1) m_isProxy = st.relayed == 1;
        m_connId = id;
        return id;
    }

    const int port = validPort(m_devInfo->nPort());
    std::string host;
    if (kind == kKindIp) {
        host = m_devInfo->ipaddr();
    } else {
        const std::string domain = m_devInfo->domain();
        if (domain.empty()) return -3;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(domain.c_str(), nullptr, &hints, &res) != 0 || !res) {
            channelLog("%s::domain<%s> lookup failed", m_logName, domain.c_str());
            return -3;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        freeaddrinfo(res);
        host = text;
        channelLog("%s::domain<%s>to IP<%s>", m_logName, domain.c_str(), host.c_str());
    }
    if (host.empty() || !port) return -3;
    const int id = openTcp(host, port, m_settings.tcpConnectTimeout);
    if (id < 1) return -3;
    m_connId = id;
    return id;
}

void AVMediaChannel::delete_connection() {
    std::lock_guard<std::mutex> guard(m_connLock);
    const int id = m_connId.exchange(0);
    if (id == 0) return;
    if (m_isP2PDev.load() == kKindP2P) m_qxnet->p2pserver_close_connect(id);
    else m_qxnet->ipserver_close_connect(id);
}

int AVMediaChannel::send_command_data(const uint8_t* data, int len) {
    if (!data || len <= 0) return -1;
    std::lock_guard<std::mutex> guard(m_sendLock);
    const int id = m_connId.load();
    if (id <= 0) return -1;
    const bool p2p = m_isP2PDev.load() == kKindP2P;
    int sent = 0;
    while (sent < len) {
        const int n = p2p ? m_qxnet->p2pserver_send_connect(id, data + sent, len - sent)
                          : m_qxnet->ipserver_send_connect(id, data + sent, len - sent);
        if (n < 0) return n;
        if (n == 0) return -1;
        sent += n;
    }
    return sent;
}

// ---- Registration -------------------------------------------------------------------------------

int AVMediaChannel::registerWith(const uint8_t* request, int len, bool isResponse, const char* timeoutLine) {
    m_isReg = false;
    const int r = send_command_data(request, len);
    if (r < 0) return r;
    if (r == 0) return -1;
    if (!isResponse) return 1;
    if (waitFlag(m_isReg, m_settings.answerTimeout)) return 1;
    channelLog("%s", timeoutLine);
    return -3;
}

void AVMediaChannel::onRegistrationAnswer(int connId) {
    // Only the device's answer on this very connection confirms it.
    const int own = m_connId.load();
    if (own > 0 && connId == own) raise(m_isReg);
}

// ---- Receiving ----------------------------------------------------------------------------------

void AVMediaChannel::takeStreamBytes(int connId, const uint8_t* data, int len) {
    if (!data || len <= 0) return;
    std::lock_guard<std::mutex> rx(m_rxLock);
    m_dataPacket.inputData(data, len);
    for (;;) {
        std::memset(m_pktBuf.get(), 0, DataPacket::kHeaderLength);
        const int n = m_dataPacket.getData(m_pktBuf.get(), kPacketBufferSize);
        if (n <= 0) break;
        dispatchPacket(connId, m_pktBuf.get(), n);
    }
}

void AVMediaChannel::raise(std::atomic<bool>& flag) {
    if (!flag.exchange(true)) {
        std::lock_guard<std::mutex> l(m_waitLock);
        m_waitCv.notify_all();
    }
}

bool AVMediaChannel::waitFlag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_waitLock);
    return m_waitCv.wait_for(l, timeout, [&] { return flag.load(); });
}
