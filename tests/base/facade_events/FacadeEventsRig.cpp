/*
 * Builds a qxkry facade with short answer timeouts, a loopback broadcast address and its own
 * temporary Documents folder, then logs it in to a devsim recorder. The constructor only builds
 * the facade. login() starts the simulator and stores the device id that playChannels() and the
 * destructor use. The destructor stops that device's video, destroys the facade while the
 * simulator is still running, and then removes the folder. The two wait helpers differ only in
 * whether the main run loop is served while the predicate is polled.
 */
#include "FacadeEventsRig.h"

#include "platform/runtime/RunLoop.h"
#include "sdk/device/facade/qxkrySettings.h"

#include <filesystem>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

EventsRig::EventsRig(const devsim::Settings& s) : sim(s) {
    // mkdtemp rewrites the X's in place; if it fails, docs stays empty, the facade gets an empty
    // documentsPath, and the destructor removes nothing.
    char tmpl[] = "/tmp/kry-events-XXXXXX";
    if (mkdtemp(tmpl)) docs = tmpl;
    qxkrySettings k;
    k.device.firstFrameTimeout = std::chrono::milliseconds(6000);
    k.device.main.answerTimeout = std::chrono::milliseconds(4000);
    k.device.media.answerTimeout = std::chrono::milliseconds(4000);
    k.lan.broadcastAddress = "127.0.0.1";
    k.lan.localPort = 0;
    k.documentsPath = docs;
    facade = std::make_unique<qxkry>(k);
    sdk = facade.get();
}

EventsRig::~EventsRig() {
    // dev is set only by login(), so this runs only for a rig that created a device.
    if (dev > 0) sdk->devmanager_stopAllVideoFromDevice_devID(dev);
    // The facade goes before sim.stop(), so it is torn down while the simulated recorder still
    // answers.
    facade.reset();
    sim.stop();
    if (!docs.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(docs, ec);
    }
}

bool EventsRig::login() {
    if (!sim.start()) return false;
    DeviceInfo info;
    info.setDjLsh("1");
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(sim.port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setDevname("recorder");
    info.setNChnNum("0");
    dev = sdk->devmanager_createDevice_deviceInfo(info);
    // Login counts only if the device login returns a positive value and the auxiliary connection
    // returns exactly 1.
    return sdk->devmanager_loginToDevice_devID(dev) > 0 && sdk->devmanager_connectSubToDevice_devID(dev) == 1;
}

bool EventsRig::playChannels(int count) {
    // Slot ch-1 holds channel ch's request result; a slot whose connect failed keeps its 0 and
    // fails the check below.
    std::vector<int> results(size_t(count), 0);
    std::vector<std::thread> ts;
    for (int ch = 1; ch <= count; ++ch)
        ts.emplace_back([&, ch] {
            // ch is captured by value because the loop variable moves on; each thread writes only
            // its own slot of results.
            if (sdk->devmanager_connectVideoToDevice_devID(dev, ch) > 0)
                results[size_t(ch - 1)] = sdk->devmanager_requestVideoFromDevice_devID(dev, ch, 0);
        });
    // All threads are joined before results is read.
    for (auto& t : ts)
        t.join();
    for (int r : results)
        if (r != 1) return false;
    return true;
}

devsim::Settings smallSim(int channels) {
    devsim::Settings s;
    s.channels = channels;
    s.main_width = 64, s.main_height = 48;
    s.sub_width = 64, s.sub_height = 48;
    s.loop_frames = 25;
    s.gop = 10;
    return s;
}

bool runMainUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return rt::RunLoop::main().runUntil(pred, limit);
}

bool waitWithoutMain(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // The predicate is checked before the deadline, so one that already holds succeeds even with a
    // zero limit. Polling every 5 ms makes a 10 s limit about 2000 checks.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}
