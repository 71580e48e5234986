// tools/rtspredirect as a test peer: an RTSP server on 127.0.0.1 that redirects, and the other host
// it redirects to (127.0.0.2 unless told), which lets nobody in and keeps every request it is sent.
//
//   testsupport::PeerLauncher peers;
//   auto r = testsupport::RtspRedirectPeer::start(peers, {"--auth", "basic"});
//   ASSERT_TRUE(r) << peers.error();
//   r->url("/main")              rtsp://127.0.0.1:PORT/main (redirected to rtsp://127.0.0.2:TARGET/main)
//   r->requests("target")        "METHOD URI | Header: value | ..." of each request the target got
//
// Its options are listed in tools/rtspredirect/rtspredirect.py.
#pragma once

#include "PeerProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class RtspRedirectPeer {
public:
    static std::optional<RtspRedirectPeer> start(PeerLauncher& launcher, const std::vector<std::string>& args = {});

    uint16_t port() const { return m_peer->port; }
    uint16_t targetPort() const { return m_target; }
    std::string url(const std::string& path) const;
    // The requests "redirect" or "target" got so far, in order.
    std::vector<std::string> requests(const std::string& server) const;
    // Whether any request `server` got carries an Authorization header.
    bool sawAuthorization(const std::string& server) const;
    // Waits until `server` has got at least `count` requests (they are printed as they come).
    bool waitForRequests(const std::string& server, size_t count, std::chrono::milliseconds limit = 10s) const;

private:
    Peer* m_peer = nullptr;
    uint16_t m_target = 0;
};

} // namespace testsupport
