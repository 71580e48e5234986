// A NAT lab made of network namespaces: a "public" namespace with the rendezvous server
// (198.18.0.1 and .2) and its relay (198.18.0.3), two NAT routers (nftables masquerade) and
// behind each one host: the phone (10.1.0.2) and the device (10.2.0.2). A router is
// port-restricted (mapping kept per source port, replies only from where packets went) or
// symmetric (a random port per destination). Needs root (ip netns, nft); make() answers null
// without the rights or the tools.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace natlab {

enum class Nat { PortRestricted, Symmetric };

class NatLab {
public:
    static constexpr const char* kServer1 = "198.18.0.1";
    static constexpr const char* kServer2 = "198.18.0.2";
    static constexpr const char* kRelay = "198.18.0.3";
    static constexpr const char* kPhone = "10.1.0.2";
    static constexpr const char* kDevice = "10.2.0.2";

    static std::unique_ptr<NatLab> make(Nat phone_nat, Nat device_nat) {
        if (::geteuid() != 0 ||
            std::system("command -v ip >/dev/null 2>&1 && command -v nft >/dev/null 2>&1") != 0)
            return nullptr;
        std::unique_ptr<NatLab> lab(new NatLab());
        if (!lab->build(phone_nat, device_nat)) return nullptr;
        return lab;
    }

    ~NatLab() {
        for (const auto& n : m_ns)
            run("ip netns del " + n);
    }
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    std::string pub() const { return m_p + "pub"; }
    std::string phone() const { return m_p + "ph"; }
    std::string device() const { return m_p + "dv"; }

    // Runs fn on a thread inside the namespace; threads it starts stay there.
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
    NatLab() { m_p = "kl" + std::to_string(::getpid() % 100000) + "_"; }

    static bool run(const std::string& cmd) {
        const bool ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
        if (!ok) std::fprintf(stderr, "NAT lab: failed: %s\n", cmd.c_str());
        return ok;
    }

    bool build(Nat phone_nat, Nat device_nat) {
        const std::string P = m_p;
        for (const char* n : {"pub", "na", "nb", "ph", "dv"}) {
            if (!run("ip netns add " + P + n)) return false;
            m_ns.push_back(P + n);
            if (!run("ip -n " + P + n + " link set lo up")) return false;
        }
        const std::vector<std::string> cmds = {
            // public side
            "ip -n " + P + "pub link add wa type veth peer name wan netns " + P + "na",
            "ip -n " + P + "pub link add wb type veth peer name wan netns " + P + "nb",
            "ip -n " + P + "pub addr add 198.18.1.254/24 dev wa",
            "ip -n " + P + "pub addr add 198.18.2.254/24 dev wb",
            "ip -n " + P + "pub addr add 198.18.0.1/32 dev lo",
            "ip -n " + P + "pub addr add 198.18.0.2/32 dev lo",
            "ip -n " + P + "pub addr add 198.18.0.3/32 dev lo",
            "ip -n " + P + "pub link set wa up",
            "ip -n " + P + "pub link set wb up",
            "ip netns exec " + P + "pub sysctl -qw net.ipv4.ip_forward=1",
            // routers
            "ip -n " + P + "na link add lan type veth peer name eth0 netns " + P + "ph",
            "ip -n " + P + "nb link add lan type veth peer name eth0 netns " + P + "dv",
            "ip -n " + P + "na addr add 198.18.1.1/24 dev wan",
            "ip -n " + P + "nb addr add 198.18.2.1/24 dev wan",
            "ip -n " + P + "na addr add 10.1.0.1/24 dev lan",
            "ip -n " + P + "nb addr add 10.2.0.1/24 dev lan",
            "ip -n " + P + "na link set wan up",
            "ip -n " + P + "nb link set wan up",
            "ip -n " + P + "na link set lan up",
            "ip -n " + P + "nb link set lan up",
            "ip -n " + P + "na route add default via 198.18.1.254",
            "ip -n " + P + "nb route add default via 198.18.2.254",
            "ip netns exec " + P + "na sysctl -qw net.ipv4.ip_forward=1",
            "ip netns exec " + P + "nb sysctl -qw net.ipv4.ip_forward=1",
            // hosts
            "ip -n " + P + "ph addr add 10.1.0.2/24 dev eth0",
            "ip -n " + P + "dv addr add 10.2.0.2/24 dev eth0",
            "ip -n " + P + "ph link set eth0 up",
            "ip -n " + P + "dv link set eth0 up",
            "ip -n " + P + "ph route add default via 10.1.0.1",
            "ip -n " + P + "dv route add default via 10.2.0.1",
        };
        for (const auto& c : cmds)
            if (!run(c)) return false;
        return nat(P + "na", phone_nat) && nat(P + "nb", device_nat);
    }

    // Masquerade out of "wan"; nothing new comes in. Packets that are dropped on the way in never
    // leave a connection-tracking entry behind, so they cannot disturb a later mapping.
    bool nat(const std::string& ns, Nat kind) {
        const std::string rules = std::string("table ip lab {\n") +
                                  "  chain lab_in {\n    type filter hook input priority 0; policy accept;\n"
                                  "    iifname \"wan\" ct state new drop;\n  }\n"
                                  "  chain lab_fwd {\n    type filter hook forward priority 0; policy drop;\n"
                                  "    ct state established,related accept;\n"
                                  "    iifname \"lan\" accept;\n  }\n"
                                  "  chain lab_post {\n    type nat hook postrouting priority 100;\n"
                                  "    oifname \"wan\" masquerade" +
                                  (kind == Nat::Symmetric ? " random" : "") +
                                  ";\n  }\n"
                                  "}\n";
        FILE* f = ::popen(("ip netns exec " + ns + " nft -f - >/dev/null 2>&1").c_str(), "w");
        if (!f) return false;
        std::fputs(rules.c_str(), f);
        const bool ok = ::pclose(f) == 0;
        if (!ok) std::fprintf(stderr, "NAT lab: nft refused the rules in %s\n", ns.c_str());
        return ok;
    }

    std::string m_p;
    std::vector<std::string> m_ns;
};

} // namespace natlab
