// TlsRelay: the TLS of an rtsps:// camera, with its certificate checked. libavformat's own RTSP
// over TLS checks no certificate (its RTSP demuxer opens its TLS connection without the options
// that would), so a camera's TLS connection is made here instead: OpenSSL (opened when the first
// rtsps:// camera connects) verifies the chain against the system's trusted certificates (or the
// file SSL_CERT_FILE names, as OpenSSL reads it) and the certificate's name against the camera's
// host. libavformat then speaks plain RTSP to a loopback port of this relay, which accepts one
// connection and carries its bytes through the verified TLS connection both ways.
//
// Every wait is bounded and ends as soon as the `stop` predicate holds: closing never waits on the
// network.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace camera {

class TlsRelay {
public:
    // Connects to host:port, completes a verified TLS handshake and opens the loopback port; *code
    // is 1, or kResultTcpFailed (no connection), kResultCertificate (the certificate is not
    // trusted or not the host's), kResultTimeout (the deadline passed) or kResultSendFailed
    // (stopped). The relay then serves on its own thread until stop() or either side closes.
    static std::unique_ptr<TlsRelay> open(const std::string& host, int port,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::function<bool()>& stop, int* code);
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    // The loopback port libavformat connects to.
    int localPort() const { return m_localPort; }
    // Ends the relay; its thread goes at once (nothing waits on the network).
    void stop();

private:
    struct Shared;
    TlsRelay() = default;

    std::shared_ptr<Shared> m_shared;
    int m_localPort = 0;
};

} // namespace camera
