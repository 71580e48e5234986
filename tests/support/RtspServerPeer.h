// GStreamer's RTSP server as a test peer (tools/rtspserver): test cameras on loopback.
//
//   testsupport::PeerLauncher peers;
//   auto cam = testsupport::RtspServerPeer::start(peers);           // digest, viewer / secret
//   ASSERT_TRUE(cam) << peers.error();
//   cam->url("/main")                 rtsp://127.0.0.1:PORT/main (no credentials)
//   cam->command("stop /main")        the stream goes away (viewers cut off, DESCRIBE answers 404)
//
// The streams and commands are listed in tools/rtspserver/rtspserver.py. The server needs the
// system's Python with GStreamer's RTSP server (scripts/packages.txt); available() says whether
// it can run here.
#pragma once

#include "PeerProcess.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class RtspServerPeer {
public:
    static constexpr const char* kUser = "viewer";
    static constexpr const char* kPassword = "secret";

    // Starts the server with `args` (e.g. {"--auth", "basic"}); nothing on failure, with
    // launcher.error() saying why. The launcher owns the process.
    static std::optional<RtspServerPeer> start(PeerLauncher& launcher, const std::vector<std::string>& args = {});
    // The launcher script and the Python with GStreamer's RTSP server are there.
    static bool available();

    uint16_t port() const { return m_peer->port; }
    uint16_t controlPort() const { return m_control; }
    // rtsp://127.0.0.1:PORT/path (rtsps:// when started with --tls-cert), without credentials.
    std::string url(const std::string& path) const;
    // Sends one command on the control port and waits for its answer; true for "ok ...".
    bool command(const std::string& line, std::string* reply = nullptr) const;
    Peer* peer() const { return m_peer; }

private:
    Peer* m_peer = nullptr;
    uint16_t m_control = 0;
    bool m_tls = false;
};

} // namespace testsupport
