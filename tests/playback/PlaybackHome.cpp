/*
 * Installs a temporary home for the playback tests: the constructor points rt::Paths at the
 * TempHome folder, creates Documents and copies three database templates from the build tree into
 * it, while the destructor resets the home to an empty path. addDevice and setCloudList write
 * through the store classes and are meant to be called while the object lives.
 */
#include "kry/BuildPaths.h"
#include "PlaybackHome.h"

#include "base/stores/AppInfoSqlite.h"
#include "base/stores/DeviceInfoSqlite.h"
#include "platform/runtime/Paths.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace playbacktest {

PlaybackHome::PlaybackHome() {
    // Without a temporary folder the home is not installed and ok() stays false.
    if (m_home.path().empty()) return;
    rt::Paths::setHome(m_home.path());
    const fs::path docs = rt::Paths::documents();
    std::error_code ec;
    fs::create_directories(docs, ec);
    m_ok = !ec;
    for (const char* name : {"Kavo1.2.sqlite", "Kavo_P2PDeviceInfo.sqlite", "AppInfo1.1.sqlite"}) {
        const fs::path src = fs::path(KRY_BINARY_DIR) / "resources" / "databases" / name;
        // Overwriting gives each test fresh templates; because m_ok is only ever cleared here, one
        // failed copy keeps it false even if later copies succeed.
        fs::copy_file(src, docs / name, fs::copy_options::overwrite_existing, ec);
        if (ec) m_ok = false;
    }
}

PlaybackHome::~PlaybackHome() { rt::Paths::setHome(""); }

std::string PlaybackHome::documents() const { return rt::Paths::documents(); }

DeviceInfo PlaybackHome::addDevice(const std::string& name, int channels, int port, bool cloud) {
    DeviceInfo info;
    info.setDevname(name);
    info.setIsP2P("0");
    info.setIpaddr("127.0.0.1");
    info.setNPort(std::to_string(port));
    info.setUserName("admin");
    info.setPasswd("123456");
    info.setNChnNum(std::to_string(channels));
    if (cloud) {
        P2PDeviceInfoSqlite::addItem(info);
        // The stored record is read back right after adding so the caller gets its row id.
        return P2PDeviceInfoSqlite::getRecentItem();
    }
    DeviceInfoSqlite::addItem(info);
    return DeviceInfoSqlite::getRecentItem();
}

void PlaybackHome::setCloudList(bool cloud) {
    AppInfoSqlite::modify([cloud](AppInfo& a) { a.isOnlineDevices = cloud ? "1" : "0"; });
}

}  // namespace playbacktest
