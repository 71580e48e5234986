// cloudsim: runs the simulated cloud account service until interrupted, for the demo and for
// trying things by hand. Prints "port N" on standard output once it listens on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tools/cloudsim/Service.h"

namespace {

// Set only by on_signal and polled every 100 ms by the wait loop at the end of main; volatile
// sig_atomic_t is the type a signal handler may safely write.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage() {
    fprintf(stderr,
            "usage: cloudsim [options]\n"
            "  --port N                 TCP port on 127.0.0.1 (0: the OS chooses; default 0)\n"
            "  --account NAME:PASSWORD  an account (repeatable)\n"
            "  --device NAME:SN:DEVNAME:DEVPASSWORD\n"
            "                           a device of account NAME (repeatable)\n"
            "  --state FILE             keep the state in this JSON file (loaded at start)\n"
            "  --push-socket PATH       the app's push socket (UNIX stream socket)\n"
            "  --captcha TEXT           the sign-up captcha (default: the app's built-in one)\n"
            "  --defaults FILE          once listening, store this service's address as the app's\n"
            "                           \"cloud_base_url\" in that user-defaults file (a JSON object;\n"
            "                           e.g. HOME/Library/Preferences/defaults.json)\n"
            "  --fault MODE[:STATE]     answer every API request so: no-answer, close, http500,\n"
            "                           http401, no-state, not-json, empty, state:N\n"
            "\n"
            "Control endpoints (JSON bodies): GET /control/requests, GET /control/state,\n"
            "POST /control/requests/clear, /control/fault {mode,state,endpoint,count,body},\n"
            "/control/account {loginname,password,email}, /control/device {loginname,devicesn,\n"
            "devicename,password,devstate|devstate_missing}, /control/register {devicesn,pushtoken},\n"
            "/control/expire {token|loginname}, /control/captcha {captcha},\n"
            "/control/push-socket {path}, /control/alarm {devicesn,channel,alarmtype,time,extend,num,\n"
            "channelMask,diskNo,now}.\n");
}

// Keeps empty fields and always returns at least one element: "a::b" gives "a", "", "b" and ""
// gives one empty string. A password containing ':' therefore yields too many parts and the option
// is refused.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return out;
        start = p + 1;
    }
}

// Sets "cloud_base_url" in a user-defaults file (a JSON object), keeping its other keys; the file
// is replaced atomically. A file that is not a JSON object is left alone.
bool writeBaseAddress(const std::string& path, const std::string& address) {
    // Starts as an empty object, so a missing or unreadable file produces a new file holding only
    // "cloud_base_url".
    nlohmann::json values = nlohmann::json::object();
    if (std::ifstream in{path}) {
        std::stringstream ss;
        ss << in.rdbuf();
        // Parsing without exceptions returns a discarded value for invalid or empty text; that
        // value is not an object, so such a file is left unchanged and the call fails.
        values = nlohmann::json::parse(ss.str(), nullptr, false);
        if (!values.is_object()) return false;
    }
    values["cloud_base_url"] = address;
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // Directory creation errors are ignored here; a missing directory then surfaces as the failed
    // write below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // The temporary file sits beside the target, so the rename stays on one filesystem and
    // replaces the target in one step.
    const std::string tmp = path + ".cloudsim.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << values.dump(2) << "\n";
        // The stream closes at the end of this block, before the rename, so the temporary file is
        // complete when it is moved into place.
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    cloudsim::Service service;
    uint16_t port = 0;
    std::string defaultsFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i; an option given without a value prints the
        // usage and exits with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
        // atoi yields 0 for text that is not a number, which means the OS chooses the port.
        if (a == "--port") port = uint16_t(atoi(value().c_str()));
        else if (a == "--account") {
            const auto parts = split(value(), ':');
            if (parts.size() != 2) {
                usage();
                return 2;
            }
            service.addAccount(parts[0], parts[1]);
        } else if (a == "--device") {
            const auto parts = split(value(), ':');
            // addDevice fails for an unknown account, so each --account must come before the
            // --device options that use it.
            if (parts.size() != 4 || !service.addDevice(parts[0], parts[1], parts[2], parts[3])) {
                fprintf(stderr, "cloudsim: --device needs NAME:SN:DEVNAME:DEVPASSWORD of a known account\n");
                return 2;
            }
        } else if (a == "--state") {
            if (!service.setStateFile(value())) {
                fprintf(stderr, "cloudsim: the state file is not a JSON object\n");
                return 2;
            }
        } else if (a == "--defaults") defaultsFile = value();
        else if (a == "--push-socket") service.setPushSocket(value());
        else if (a == "--captcha") service.setCaptcha(value());
        else if (a == "--fault") {
            // "state:7" gives mode State with state 7. parts[0] always exists because split never
            // returns an empty vector, and fields after the second are ignored.
            const auto parts = split(value(), ':');
            const auto mode = cloudsim::faultModeFromName(parts[0]);
            if (!mode) {
                usage();
                return 2;
            }
            cloudsim::Fault f;
            f.mode = *mode;
            if (parts.size() > 1) f.state = atoi(parts[1].c_str());
            service.setFault(f);
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    // With port 0 the requested port stays 0, which is why the message below may print 0 while
    // later output uses service.port().
    if (!service.start(port)) {
        fprintf(stderr, "cloudsim: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    // Written only after start succeeds, so the stored address carries the actual bound port.
    if (!defaultsFile.empty() && !writeBaseAddress(defaultsFile, service.baseAddress())) {
        fprintf(stderr, "cloudsim: cannot write %s (not a JSON object?)\n", defaultsFile.c_str());
        return 1;
    }
    // Flushed at once so a parent process reading a pipe sees the port line without waiting for
    // buffer flushes.
    printf("port %u\n", unsigned(service.port()));
    fflush(stdout);
    // The handlers are installed only after the port line is printed; a signal that arrives
    // earlier ends the process with the default action.
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Reached after SIGINT or SIGTERM; the server is stopped before main returns with status 0.
    service.stop();
    return 0;
}
