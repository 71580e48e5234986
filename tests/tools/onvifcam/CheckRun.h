// Runs tools/onvifcam/check.js (the npm onvif client against the camera peer) and collects its
// step lines: "ok STEP ...", "FAIL STEP: why", "check passed".
#pragma once

#include "support/OnvifCam.h"
#include "support/PeerProcess.h"

#include <algorithm>
#include <string>
#include <vector>

namespace onvifcheck {

struct CheckResult {
    bool passed = false;
    std::vector<std::string> lines;
    std::string status;

    bool did(const std::string& step) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind("ok " + step, 0) == 0; });
    }
    std::string output() const {
        std::string s;
        for (const auto& l : lines) s += "\n  " + l;
        return s + "\n  (" + status + ")";
    }
};

// `netns`: run the client inside that network namespace.
inline CheckResult runCheck(const std::vector<std::string>& args, const std::string& netns = "") {
    using namespace std::chrono_literals;
    std::string program = testsupport::programOnPath("node");
    std::vector<std::string> argv = {testsupport::onvifCamDir() + "/check.js"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!netns.empty()) {
        argv.insert(argv.begin(), {"netns", "exec", netns, program});
        program = testsupport::programOnPath("ip");
    }
    testsupport::PeerProcess check;
    CheckResult r;
    if (!check.start(program, argv)) {
        r.status = check.error();
        return r;
    }
    check.waitUntil(
        [](const std::vector<std::string>& lines) {
            return !lines.empty() && (lines.back() == "check passed" || lines.back().rfind("FAIL", 0) == 0);
        },
        120s);
    // The client exits by itself once it has said its last line.
    for (int i = 0; i < 100 && check.running(); ++i) std::this_thread::sleep_for(50ms);
    const int st = check.stop(2s);
    r.lines = check.lines();
    r.status = testsupport::PeerProcess::exitDescription(st);
    r.passed = !r.lines.empty() && r.lines.back() == "check passed" && r.status == "exit status 0";
    return r;
}

}  // namespace onvifcheck
