// cloudsim: runs the simulated cloud account service until interrupted, for the demo and for
// trying things by hand. Prints "port N" on standard output once it listens on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/cloudsim/Service.h"

namespace {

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
            "  --fault MODE[:STATE]     answer every API request so: no-answer, close, http500,\n"
            "                           http401, no-state, not-json, empty, state:N\n"
            "\n"
            "Control endpoints (JSON bodies): GET /control/requests, GET /control/state,\n"
            "POST /control/requests/clear, /control/fault {mode,state,endpoint,count},\n"
            "/control/account {loginname,password,email}, /control/device {loginname,devicesn,\n"
            "devicename,password,devstate|devstate_missing}, /control/register {devicesn,pushtoken},\n"
            "/control/expire {token|loginname}, /control/captcha {captcha},\n"
            "/control/push-socket {path}, /control/alarm {devicesn,channel,alarmtype,time,extend,num,\n"
            "channelMask,diskNo,now}.\n");
}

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

} // namespace

int main(int argc, char** argv) {
    cloudsim::Service service;
    uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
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
            if (parts.size() != 4 || !service.addDevice(parts[0], parts[1], parts[2], parts[3])) {
                fprintf(stderr, "cloudsim: --device needs NAME:SN:DEVNAME:DEVPASSWORD of a known account\n");
                return 2;
            }
        } else if (a == "--state") {
            if (!service.setStateFile(value())) {
                fprintf(stderr, "cloudsim: the state file is not a JSON object\n");
                return 2;
            }
        } else if (a == "--push-socket") service.setPushSocket(value());
        else if (a == "--captcha") service.setCaptcha(value());
        else if (a == "--fault") {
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
    if (!service.start(port)) {
        fprintf(stderr, "cloudsim: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    printf("port %u\n", unsigned(service.port()));
    fflush(stdout);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service.stop();
    return 0;
}
