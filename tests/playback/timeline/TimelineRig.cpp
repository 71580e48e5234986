/*
 * Builds the test rig for timeline playback tests: a temporary home seeded with the bundled
 * databases, a simulated two-channel recorder with recordings, the facade, and one stored device
 * named "Yard" with its event adapter and sessions. The Rig constructor runs these steps in order
 * and stops at the first failure, leaving the reason in m_error and m_ok false. The other Rig
 * helpers read recordings from disk, search a day's record list through a temporarily swapped
 * delegate, and check login state. probe opens a media file with libavformat and reports its video
 * size, packet count and duration.
 */
#include "kry/BuildPaths.h"
#include "TimelineRig.h"

#include "support/SessionsForTests.h"
#include "base/BackgroundExit.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "base/stores/MediaFileStores.h"
#include "platform/runtime/Paths.h"
#include "platform/services/PhotoAlbum.h"
#include "platform/ui/Application.h"
#include "sdk/device/facade/qxkrySettings.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace timelinetest {

// Small frame sizes and no LAN search; the recordings start on 2024-05-06 at 08:00:00 on each
// channel.
devsim::Settings recorderSettings() {
    devsim::Settings s;
    s.channels = 2;
    s.main_width = 160, s.main_height = 128;
    s.sub_width = 96, s.sub_height = 64;
    s.loop_frames = 25;
    s.gop = 10;
    s.lan_search = false;
    s.recordings = devsim::make_recordings({2024, 5, 6, 8, 0, 0}, s.channels, 3, 20, 10);
    s.playback_speed = 4;
    return s;
}

namespace {

// Collects the record list of one search (the facade hands it over before the call returns).
struct ListCatcher : qxkryDelegate_devmanager {
    std::vector<DirInfo> files;
    void didReceivedVideoData(qxkry*, int, int, const uint8_t*, int, int, int, int, int, uint64_t) override {}
    void didReceivedAudioData(qxkry*, int, int, const uint8_t*, int, int) override {}
    void didReceivedAlarmType(qxkry*, int, int, const uint8_t*, int) override {}
    void didReceivedVideoFileData(qxkry*, int, const uint8_t*, int, int, double) override {}
    void didReceivedAudioFileData(qxkry*, int, const uint8_t*, int, int) override {}
    void didReceivedVideoFileDownPercent(qxkry*, int, double) override {}
    void didReceivedVideoFileResult(qxkry*, int, const std::vector<DirInfo>& f) override { files = f; }
    void didReceivedVoiceTalkData(qxkry*, int, const uint8_t*, int, int) override {}
};

// tm_year 124 and tm_mon 4 mean May 2024, so localTime(0, 0, 0) is local midnight of 2024-05-06.
// tm_isdst -1 lets mktime decide daylight saving itself.
time_t localTime(int hour, int minute, int second, int day = 6) {
    std::tm t{};
    t.tm_year = 124, t.tm_mon = 4, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

Rig::Rig(devsim::Settings settings) : sim(std::move(settings)) {
    // An empty path means the temporary home could not be made; nothing else is set up.
    if (m_home.path().empty()) {
        m_error = "no temporary home";
        return;
    }
    rt::Paths::setHome(m_home.path());
    const fs::path docs = rt::Paths::documents();
    std::error_code ec;
    fs::create_directories(docs, ec);
    // A missing source database is skipped, and copy errors land in ec without stopping the setup.
    for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite"}) {
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
        if (fs::exists(src)) fs::copy_file(src, docs / name, fs::copy_options::overwrite_existing, ec);
    }
    PhotoManager::createPhotoFolder(); // as the application does at start-up
    // The recorder must be running before the device row is written, since that row stores the
    // recorder's port.
    if (!sim.start()) {
        m_error = sim.error();
        return;
    }
    qxkrySettings k;
    k.useP2PClient = false;
    k.device.main.answerTimeout = std::chrono::milliseconds(1500);
    k.device.firstFrameTimeout = std::chrono::milliseconds(3000);
    k.documentsPath = docs.string();
    facade = std::make_unique<qxkry>(k);
    sdk = facade.get();

    DeviceInfo info;
    info.setDevname("Yard");
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(sim.port()));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setNChnNum("2");
    DeviceInfoSqlite::addItem(info);
    // The row is read back so that device carries the djLsh the store assigned; m_ok requires it
    // to be positive.
    device = DeviceInfoSqlite::getRecentItem();
    devID = sdk->devmanager_createDevice_deviceInfo(device);
    events = base::FacadeEvents::make(sdk);
    sessions = base::DeviceSessions::make(base::DeviceSessionsTestKey::key(), sdk);
    facilities = {&svc::PhotoAlbum::shared(), &BackgroundExit::shared(), nullptr, &ui::Application::shared()};
    m_ok = devID > 0 && kry::intValue(device.djLsh()) > 0;
    if (!m_ok) m_error = "device not created";
}

// Sessions and events were made from sdk, so they go before the facade. The recorder stops last,
// and the home is cleared.
Rig::~Rig() {
    sessions.reset();
    events.reset();
    facade.reset();
    sim.stop();
    rt::Paths::setHome("");
}

std::string Rig::documents() const { return rt::Paths::documents(); }

std::vector<std::string> Rig::recordings() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(recordFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".mp4") out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
}

DevCart Rig::cart(int channel) const {
    DevCart c;
    c.setDevInfo(std::make_shared<DeviceInfo>(device));
    c.setChnNum(channel);
    return c;
}

// Logs in only when the main connection does not report 1, and logs out again afterwards, so the
// connection is left as it was found. An empty list comes back if that login fails.
std::vector<DirInfo> Rig::files(int channel, int day) {
    const bool wasOut = sdk->devmanager_isConnectMainToDevice(devID) != 1;
    if (wasOut && sdk->devmanager_loginToDevice_devID(devID) < 1) return {};
    ListCatcher catcher;
    auto* before = sdk->delegate_devmanager();
    // The previous delegate is put back right after the search; it does not see this list.
    sdk->setDelegate_devmanager(&catcher);
    // The search covers the whole local day, 00:00:00 to 23:59:59.
    sdk->playback_searchVideoFile_devID(devID, channel, localTime(0, 0, 0, day), localTime(23, 59, 59, day));
    sdk->setDelegate_devmanager(before);
    if (wasOut) sdk->devmanager_logoutFromDevice_devID(devID);
    return catcher.files;
}

bool Rig::loginThenLogout() {
    if (sdk->devmanager_isConnectMainToDevice(devID) != 1 && sdk->devmanager_loginToDevice_devID(devID) < 1)
        return false;
    sdk->devmanager_logoutFromDevice_devID(devID);
    // True only when, after the logout, the main connection reports state 2.
    return sdk->devmanager_isConnectMainToDevice(devID) == 2;
}

bool Rig::online() const {
    // Reads the stored row's online flag, not the facade's connection state.
    return DeviceInfoSqlite::getItem(kry::intValue(device.djLsh())).online() == "1";
}

Probe probe(const std::string& path) {
    Probe p;
    AVFormatContext* fmt = nullptr;
    // On an open or stream-info failure, p comes back untouched with ok false.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return p;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return p;
    }
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
        AVStream* st = fmt->streams[v];
        p.width = st->codecpar->width;
        p.height = st->codecpar->height;
        AVPacket* pkt = av_packet_alloc();
        // Counts every packet of the chosen video stream by reading the file to its end.
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == v) ++p.frames;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        // Prefers the stream's own duration in its time base, else the container's, which is in
        // AV_TIME_BASE units.
        if (st->duration > 0) p.seconds = double(st->duration) * av_q2d(st->time_base);
        else if (fmt->duration > 0) p.seconds = double(fmt->duration) / AV_TIME_BASE;
        p.ok = p.frames > 0;
    }
    avformat_close_input(&fmt);
    return p;
}

} // namespace timelinetest
