// devsim: runs one simulated recorder until interrupted, for the demo and for trying things by
// hand. Prints "port N" (and "lan-port N") on standard output once it listens; with --p2p UID it is
// also reachable by that serial number through a rendezvous server, and prints "p2p UID" once the
// server has taken its registration.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/devsim/Device.h"
#include "tools/devsim/p2p/P2PDevice.h"

#include <memory>

namespace {

// Set only by the signal handler and polled by the waiting loops of main; sig_atomic_t is the type
// a handler may write.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage() {
    fprintf(stderr,
            "usage: devsim [options]\n"
            "  --port N               TCP port (0: the OS chooses; default 0)\n"
            "  --bind ADDR            TCP bind address (default 127.0.0.1)\n"
            "  --lan-port N           LAN search UDP port (default 0; recorders use 6060)\n"
            "  --lan-bind ADDR        LAN search bind address (default 127.0.0.1)\n"
            "  --no-lan               do not answer the LAN search\n"
            "  --channels N           channel count (default 4)\n"
            "  --user NAME:PASSWORD   a user (repeatable; default admin:123456)\n"
            "  --type N               device type byte (default 0)\n"
            "  --single               single-connection device\n"
            "  --confirm              confirm registrations of media connections\n"
            "  --challenge            ask for the challenge login\n"
            "  --main WxH             main stream size (default 640x480)\n"
            "  --sub WxH              sub stream size (default 320x240)\n"
            "  --recordings DATE      ten-minute files every half hour on every channel that day (yyyy-mm-dd;\n"
            "                         repeatable; give --channels first)\n"
            "  --recording 'START+S'  one file of S seconds from START (yyyy-mm-dd hh:mm:ss) on every\n"
            "                         channel, which may run into the next day; it replaces the files of\n"
            "                         a channel given before that it overlaps (repeatable)\n"
            "  --refuse-talk          refuse two-way talk\n"
            "  --version TEXT         version text\n"
            "  --fps N                frames per second (default 25)\n"
            "  --stamp                live pictures show the moment they were made (encoded as they go out)\n"
            "  --raw-stream           also serve raw H.264 of stamped pictures on another port (raw-port N)\n"
            "  --bunch N              a link that bunches frames: after the first, send them N at a time\n"
            "  --silent CODE          never answer requests of this code (e.g. 0xa1; repeatable)\n"
            "  --drop CODE            close the connection on requests of this code (repeatable)\n"
            "  --late CODE:MS         answer requests of this code MS milliseconds late (repeatable)\n"
            "  --idle-timeout MS      close control connections silent for MS milliseconds\n"
            "  --p2p UID              also register under this serial number with a rendezvous server\n"
            "  --p2p-server ADDR:PORT that server (default 127.0.0.1:8000)\n"
            "  --p2p-version N        the P2P protocol version (default 36: the reliable stream)\n");
}

// Both dimensions must be positive; text after the height is ignored, so "640x480p" parses.
bool parse_size(const char* s, int& w, int& h) { return sscanf(s, "%dx%d", &w, &h) == 2 && w > 0 && h > 0; }

bool parse_code(const char* s, uint8_t& code) {
    char* end = nullptr;
    // Base 0 takes 0x for hexadecimal (0xa1), a leading 0 for octal and decimal otherwise;
    // characters after the number are not checked, but a value outside 0..255 or no digits fails.
    const long v = strtol(s, &end, 0);
    if (end == s || v < 0 || v > 255) return false;
    code = uint8_t(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    devsim::Settings s;
    bool users_given = false;
    std::string p2p_uid;
    devsim::P2PDeviceSettings ps;
    // The P2P protocol version defaults to 36 unless --p2p-version overrides it.
    ps.version = 36;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's argument and moves i past it; a missing argument prints the usage and
        // exits with 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--port") s.port = uint16_t(atoi(value()));
        else if (a == "--bind") s.bind_address = value();
        else if (a == "--lan-port") s.lan_port = uint16_t(atoi(value()));
        else if (a == "--lan-bind") s.lan_bind_address = value();
        else if (a == "--no-lan") s.lan_search = false;
        else if (a == "--channels") s.channels = atoi(value());
        else if (a == "--user") {
            const std::string u = value();
            const size_t colon = u.find(':');
            // The first --user replaces the default user list and later ones add to it; without a
            // colon the whole text is the name and the password is empty.
            if (!users_given) s.users.clear();
            users_given = true;
            s.users.push_back({u.substr(0, colon), colon == std::string::npos ? "" : u.substr(colon + 1)});
        } else if (a == "--type") s.device_type = uint8_t(atoi(value()));
        else if (a == "--single") s.single_connection = true;
        else if (a == "--confirm") s.confirms_registrations = true;
        else if (a == "--challenge") s.challenge_login = true;
        else if (a == "--main") {
            if (!parse_size(value(), s.main_width, s.main_height)) return usage(), 2;
        } else if (a == "--sub") {
            if (!parse_size(value(), s.sub_width, s.sub_height)) return usage(), 2;
        } else if (a == "--recordings") {
            devsim::CivilTime day;
            if (!devsim::parse_time(value(), day)) return usage(), 2;
            // Uses the channel count set so far, which is why --channels must come earlier on the
            // command line.
            auto more = devsim::day_recordings(day, s.channels);
            s.recordings.insert(s.recordings.end(), more.begin(), more.end());
        } else if (a == "--recording") {
            const std::string v = value();
            // The last '+' splits the start from the duration; the duration must be 1 second to 7
            // days (604800 s), and a missing '+', a bad time or a non-numeric duration (atoi gives
            // 0) prints the usage and exits 2.
            const size_t plus = v.rfind('+');
            devsim::CivilTime start;
            const int seconds = plus == std::string::npos ? 0 : atoi(v.c_str() + plus + 1);
            if (plus == std::string::npos || !devsim::parse_time(v.substr(0, plus), start) || seconds < 1 ||
                seconds > 7 * 86400)
                return usage(), 2;
            devsim::add_recording(s.recordings, start, seconds, s.channels);
        } else if (a == "--refuse-talk") s.refuse_talk = true;
        else if (a == "--version") s.version_text = value();
        else if (a == "--fps") s.fps = atoi(value());
        else if (a == "--stamp") s.stamp_pictures = true;
        else if (a == "--raw-stream") s.raw_stream = true;
        else if (a == "--bunch") s.bunch_frames = atoi(value());
        else if (a == "--idle-timeout") s.idle_timeout_ms = atoi(value());
        else if (a == "--silent" || a == "--drop") {
            uint8_t code;
            // --silent and --drop share the code parsing; only the target set differs.
            if (!parse_code(value(), code)) return usage(), 2;
            (a == "--silent" ? s.faults.silent : s.faults.drop).insert(code);
        } else if (a == "--late") {
            const std::string v = value();
            uint8_t code;
            const size_t colon = v.find(':');
            // The code part must parse; the milliseconds after the colon go through atoi, and a
            // later --late for the same code overwrites the earlier value.
            if (colon == std::string::npos || !parse_code(v.substr(0, colon).c_str(), code)) return usage(), 2;
            s.faults.late_ms[code] = atoi(v.c_str() + colon + 1);
        }
        else if (a == "--p2p") p2p_uid = value();
        else if (a == "--p2p-server") {
            const std::string v = value();
            // The last colon splits host from port, so the host part may itself contain colons; a
            // missing colon gives port 0, and an empty host or a port outside 1..65535 is
            // rejected.
            const size_t colon = v.rfind(':');
            const int port = colon == std::string::npos ? 0 : atoi(v.c_str() + colon + 1);
            if (colon == 0 || port <= 0 || port > 65535) return usage(), 2;
            ps.server_address = v.substr(0, colon);
            ps.server_port = uint16_t(port);
        } else if (a == "--p2p-version") ps.version = uint32_t(strtoul(value(), nullptr, 10));
        else {
            // An unknown option, --help or -h prints the usage; only the two help forms exit with
            // 0.
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    // The settings are complete only here, after every option has been read.
    devsim::Device dev(s);
    if (!dev.start()) {
        fprintf(stderr, "devsim: %s\n", dev.error().c_str());
        return 1;
    }
    // Printed only after start succeeds, so whoever reads them knows the recorder listens; the
    // flush lets a parent reading through a pipe see them at once.
    printf("port %u\n", dev.port());
    if (s.lan_search) printf("lan-port %u\n", dev.lan_port());
    if (s.raw_stream) printf("raw-port %u\n", dev.raw_port());
    fflush(stdout);
    // Handlers go in after listening starts, so a signal before that ends the process the default
    // way.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    // The P2P side carries each connection to the TCP port above.
    std::unique_ptr<devsim::P2PDevice> p2p;
    if (!p2p_uid.empty()) {
        ps.uid = p2p_uid;
        // P2P connections are carried to the port the running recorder reports, not to the one
        // requested.
        ps.device_port = dev.port();
        p2p = std::make_unique<devsim::P2PDevice>(ps);
        if (!p2p->start()) {
            fprintf(stderr, "devsim: the P2P side could not start\n");
            // The recorder is already running, so it is stopped before the error exit.
            dev.stop();
            return 1;
        }
        // The server may start after the recorder: its registration is retried until it answers.
        while (!g_stop && !p2p->wait_registered(std::chrono::milliseconds(500))) {}
        // A signal during the registration wait skips the p2p line and goes straight to shutdown.
        if (!g_stop) {
            printf("p2p %s\n", p2p_uid.c_str());
            fflush(stdout);
        }
    }
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The P2P side stops before the recorder it forwards connections to.
    if (p2p) p2p->stop();
    dev.stop();
    return 0;
}
