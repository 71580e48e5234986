// A LAN of two hosts made of network namespaces joined by a veth pair: "cam" (10.77.0.1) and
// "client" (10.77.0.2), each with eth0 and a route for multicast on it, so that WS-Discovery probes
// to 239.255.255.250 stay between them. Needs root and ip; make() answers false without them. The
// namespaces go with the object.
#pragma once

#include "OnvifCam.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TwoHostLan {
public:
    static constexpr const char* kCam = "10.77.0.1";
    static constexpr const char* kClient = "10.77.0.2";

    TwoHostLan() : m_p("ko" + std::to_string(::getpid() % 100000) + "_") {}
    ~TwoHostLan() {
        for (const auto& n : m_ns) run("ip netns del " + n);
    }
    bool make() {
        if (::geteuid() != 0 || programOnPath("ip").empty()) return false;
        for (const auto& n : {cam(), client()}) {
            if (!run("ip netns add " + n)) return false;
            m_ns.push_back(n);
        }
        const std::vector<std::string> cmds = {
            "ip -n " + cam() + " link add eth0 type veth peer name eth0 netns " + client(),
            "ip -n " + cam() + " addr add 10.77.0.1/24 dev eth0",
            "ip -n " + client() + " addr add 10.77.0.2/24 dev eth0",
        };
        for (const auto& c : cmds)
            if (!run(c)) return false;
        for (const auto& n : {cam(), client()})
            if (!run("ip -n " + n + " link set lo up") || !run("ip -n " + n + " link set eth0 up") ||
                !run("ip -n " + n + " route add 224.0.0.0/4 dev eth0"))
                return false;
        return true;
    }
    std::string cam() const { return m_p + "cam"; }
    std::string client() const { return m_p + "cli"; }

    // Runs fn on a thread inside the namespace `ns`; false when it couldn't enter it.
    static bool in(const std::string& ns, const std::function<void()>& fn) {
        bool ok = false;
        std::thread t([&] {
            const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            ok = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (ok) fn();
        });
        t.join();
        return ok;
    }

private:
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    std::string m_p;
    std::vector<std::string> m_ns;
};

}  // namespace testsupport
