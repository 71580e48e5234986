/*
 * Builds the shared test harness for the facade tests. TempDir makes a private directory and
 * removes it with everything inside when destroyed. Recorder stores every facade callback under
 * one mutex and wakes waitFor through its condition variable. SdkRig builds the facade with
 * shortened time limits and that directory as Documents, points all three listener slots at the
 * Recorder, and clears them before releasing the facade. The free helpers make records for
 * simulated recorders, small simulator settings and timestamps on one fixed local day.
 */
#include "SdkRig.h"

#include "sdk/device/facade/qxkrySettings.h"

#include <gtest/gtest.h>

#include <filesystem>

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place. If it fails, path stays empty, the destructor removes
    // nothing and the facade gets an empty Documents path.
    char tmpl[] = "/tmp/kry-facade-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
}

TempDir::~TempDir() {
    if (!path.empty()) {
        std::error_code ec;
        // The error_code overload is used so that a failed removal cannot throw from a destructor.
        std::filesystem::remove_all(path, ec);
    }
}

void Recorder::didReceivedVideoData(qxkry*, int devID, int videoNum, const uint8_t* rgb, int width, int height,
                                    int, int, int, uint64_t) {
    // Touch the first and last byte: the picture must be width x height x 3 readable bytes.
    volatile uint8_t sink = 0;
    // Reads the first byte and the byte at width*height*3-1 before taking the lock, so a short
    // buffer shows up as an out-of-bounds read. For 160x128 that index is 61439, and volatile
    // keeps the reads from being dropped.
    if (rgb && width > 0 && height > 0) sink = uint8_t(rgb[0] ^ rgb[size_t(width) * size_t(height) * 3 - 1]);
    (void)sink;
    std::lock_guard<std::mutex> l(mu);
    // A null or non-positive picture sets the flag but is still counted.
    if (!rgb || width <= 0 || height <= 0) badPicture = true;
    ++frames[{devID, videoNum}];
    sizes[{devID, videoNum}] = {width, height};
    cv.notify_all();
}

void Recorder::didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) {
    std::lock_guard<std::mutex> l(mu);
    ++liveAudio;
}

void Recorder::didReceivedAlarmType(qxkry*, int devID, int type, const uint8_t* info, int len) {
    std::lock_guard<std::mutex> l(mu);
    // A length of zero or less stores an empty payload.
    alarms.emplace_back(devID, type, std::vector<uint8_t>(info, info + (len > 0 ? len : 0)));
    cv.notify_all();
}

void Recorder::didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double percent) {
    std::lock_guard<std::mutex> l(mu);
    ++filePictures;
    // Every picture appends its position, including zero-channel pictures, which the integration
    // test expects at 0.
    filePercents.push_back(percent);
    cv.notify_all();
}

void Recorder::didReceivedVideoFileDownPercent(qxkry*, int, double percent) {
    std::lock_guard<std::mutex> l(mu);
    downPercents.push_back(percent);
    cv.notify_all();
}

void Recorder::didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>& files) {
    std::lock_guard<std::mutex> l(mu);
    // There is no notify here, because callers read the list after the search call has returned.
    fileResults.push_back(files);
}

void Recorder::didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int len, int rate) {
    std::lock_guard<std::mutex> l(mu);
    // Only non-empty blocks at 8000 Hz are counted, but waiters are woken either way.
    if (len > 0 && rate == 8000) ++talkAudio;
    cv.notify_all();
}

void Recorder::didReceivedDeviceVersion(qxkry*, int, const std::string& v) {
    std::lock_guard<std::mutex> l(mu);
    version = v;
    // The version answer is also counted in config, so every configuration answer gets one count
    // per arrival.
    ++config["version"];
}

void Recorder::didReceivedBuildDate(qxkry*, int, const std::string& v) {
    std::lock_guard<std::mutex> l(mu);
    buildDate = v;
    ++config["buildDate"];
}

void Recorder::note(const std::string& what) {
    std::lock_guard<std::mutex> l(mu);
    ++config[what];
}

void Recorder::didReceivedTCPDeviceIP(qxkry*, const std::string& ip, int port) {
    std::lock_guard<std::mutex> l(mu);
    lanAnswers.emplace_back(ip, port);
    cv.notify_all();
}

int Recorder::framesOf(int devID, int videoNum) {
    std::lock_guard<std::mutex> l(mu);
    auto it = frames.find({devID, videoNum});
    // A missing key answers 0 without inserting an entry, unlike operator[] in the callbacks.
    return it == frames.end() ? 0 : it->second;
}

bool Recorder::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate form rechecks pred under mu after each wake-up and returns its last value when
    // the limit runs out. This lets pred read the fields directly.
    return cv.wait_for(l, limit, pred);
}

SdkRig::SdkRig(int lanDevicePort) {
    qxkrySettings s;
    // The time limits are cut short so that failing waits end quickly.
    s.device.firstFrameTimeout = std::chrono::milliseconds(4000);
    s.device.seekResumeDelay = std::chrono::milliseconds(150);
    s.device.talkStopPause = std::chrono::milliseconds(20);
    s.device.main.answerTimeout = std::chrono::milliseconds(3000);
    s.device.media.answerTimeout = std::chrono::milliseconds(3000);
    // LAN search broadcasts to loopback at the simulator's port, and local port 0 lets the system
    // choose one.
    s.lan.broadcastAddress = "127.0.0.1";
    s.lan.devicePort = lanDevicePort;
    s.lan.localPort = 0;
    s.documentsPath = docs.path;
    facade = std::make_unique<qxkry>(s);
    sdk = facade.get();
    sdk->setDelegate_devmanager(&rec);
    sdk->setDelegate_devconfig(&rec);
    sdk->setDelegate_broadcast(&rec);
}

SdkRig::~SdkRig() {
    // All slots are emptied before the facade is destroyed.
    sdk->setDelegate_devmanager(nullptr);
    sdk->setDelegate_devconfig(nullptr);
    sdk->setDelegate_broadcast(nullptr);
    facade.reset();
}

DeviceInfo SdkRig::recordFor(const devsim::Device& sim, const std::string& row, const std::string& uid,
                             int channels) {
    DeviceInfo info;
    info.setDjLsh(row);
    info.setUuid(uid);
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(sim.port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setDevname("recorder " + row);
    info.setNChnNum(std::to_string(channels));
    return info;
}

devsim::Settings smallSim(int channels) {
    devsim::Settings s;
    s.channels = channels;
    s.main_width = 160, s.main_height = 128;
    s.sub_width = 96, s.sub_height = 64;
    s.loop_frames = 25;
    s.gop = 10;
    return s;
}

time_t localTime(int hour, int minute, int second) {
    std::tm t{};
    // Year 124 and month 4 are May 6, 2024, because tm counts years from 1900 and months from 0.
    // tm_isdst -1 lets mktime decide daylight time.
    t.tm_year = 124, t.tm_mon = 4, t.tm_mday = 6;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}
