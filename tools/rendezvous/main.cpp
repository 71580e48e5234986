// rendezvous: the simulated rendezvous server as a program.
//   rendezvous [--listen ADDR]... [--port N] [--key KEY] [--interval S] [--relay ADDR[:PORT] | --no-relay]
//              [--device UID=IP:PORT[=JSON]]... [--silent] [--refuse-key] [--not-found]
// Listens on 127.0.0.1 and 127.0.0.2, port 8000, with the relay on 127.0.0.3 (a port the system
// chooses), unless told otherwise; runs until interrupted.
#include "tools/rendezvous/RendezvousServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// The signal handler only sets this flag, and the main loop polls it.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

void usage() {
    std::fprintf(
        stderr,
        "usage: rendezvous [--listen ADDR]... [--port N] [--key KEY] [--interval S]\n"
        "                  [--relay ADDR[:PORT] | --no-relay]\n"
        "                  [--device UID=IP:PORT[=JSON]]... [--silent] [--refuse-key] [--not-found]\n");
}
} // namespace

int main(int argc, char** argv) {
    rdv::ServerOptions opts;
    // The program defaults to port 8000, unlike the options' 0.
    opts.port = 8000;
    bool own_listen = false;
    struct Dev {
        std::string uid, addr, json;
    };
    std::vector<Dev> devices;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // It takes the next argument as the option's value. A missing value prints usage and exits
        // with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--listen") {
            // The first --listen drops the default addresses, and each later one adds to the list.
            if (!own_listen) opts.addresses.clear();
            own_listen = true;
            opts.addresses.push_back(value());
        } else if (a == "--port") {
            // A non-numeric port gives 0, which lets the system choose. A larger value wraps in
            // the cast, so 70000 becomes 4464.
            opts.port = uint16_t(std::atoi(value().c_str()));
        } else if (a == "--key") {
            opts.access_key = value();
        } else if (a == "--interval") {
            opts.faults.interval = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--device") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) {
                usage();
                return 2;
            }
            Dev d{v.substr(0, eq), v.substr(eq + 1), ""};
            const size_t eq2 = d.addr.find('=');
            if (eq2 != std::string::npos) {
                d.json = d.addr.substr(eq2 + 1);
                d.addr = d.addr.substr(0, eq2);
            }
            devices.push_back(d);
        } else if (a == "--relay") {
            const std::string v = value();
            const size_t colon = v.find(':');
            opts.relay_address = v.substr(0, colon);
            // Without a colon, the whole value is the address and the relay port stays as it was.
            if (colon != std::string::npos) opts.relay_port = uint16_t(std::atoi(v.c_str() + colon + 1));
        } else if (a == "--no-relay") {
            // An empty relay address means start() makes no relay socket.
            opts.relay_address.clear();
        } else if (a == "--silent") {
            opts.faults.silent = true;
        } else if (a == "--refuse-key") {
            opts.faults.refuse_key = true;
        } else if (a == "--not-found") {
            opts.faults.lookup_not_found = true;
        } else {
            usage();
            return 2;
        }
    }
    rdv::RendezvousServer server(opts);
    // Devices are added before start, so lookups find them from the first datagram.
    for (const auto& d : devices)
        server.add_device(d.uid, d.addr, d.json);
    if (!server.start()) {
        std::fprintf(stderr, "rendezvous: cannot listen\n");
        return 1;
    }
    for (size_t i = 0; i < server.listeners(); ++i)
        std::printf("listening on %s:%u\n", server.address(i).c_str(), server.port(i));
    // The relay port is non-zero only when a relay socket was bound.
    if (server.relay_port())
        std::printf("relay on %s:%u\n", server.relay_address().c_str(), server.relay_port());
    std::fflush(stdout);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // pause() returns after each handled signal, and the flag decides whether to stop.
    while (!g_stop)
        ::pause();
    server.stop();
    return 0;
}
