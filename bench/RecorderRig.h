// What the benchmarks against a simulated recorder share: the facade on loopback without the P2P
// client, the login record of a recorder there, a facade listener that ignores every report (a
// benchmark overrides what it counts), and the process's CPU time and peak memory.
#pragma once

#include "bench/ChildRecorder.h"
#include "sdk/device/facade/qxkry.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

// Applies the settings (the P2P client off; recordings under `documents` when given) and makes
// the facade.
inline qxkry* startLoopbackFacade(const std::string& documents = {}) {
    qxkrySettings settings;
    settings.useP2PClient = false;
    if (!documents.empty()) settings.documentsPath = documents;
    qxkry::setSettings(settings);
    return qxkry::sharedInstance();
}

// The login record of a simulated recorder listening on loopback at `port`.
inline DeviceInfo loopbackRecorder(int port) {
    DeviceInfo info;
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(port));
    info.setUserName("admin");
    info.setPasswd("123456");
    return info;
}

struct IgnoringListener : qxkryDelegate_devmanager {
    void didReceivedVideoData(qxkry*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {}
    void didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) override {}
    void didReceivedAlarmType(qxkry*, int, int, const uint8_t*, int) override {}
    void didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double) override {}
    void didReceivedAudioFileData(qxkry*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(qxkry*, int, double) override {}
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>&) override {}
    void didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int, int) override {}
};

// User and system CPU time of this process so far, in seconds.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Peak resident memory of this process (VmHWM), in MiB.
inline double peakMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
