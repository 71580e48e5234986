#include "liveview/ZeroChannelLink.h"

#include "app/stores/DeviceInfoSqlite.h"
#include "app/stores/StoreLocks.h"
#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <thread>

namespace live {

namespace {
constexpr int kConnecting = 0, kConnected = 1, kClosed = 2, kIdle = 3;

bool number(std::string_view text, int& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}
} // namespace

int ZeroMosaicMode::pictures(int mode) {
    switch (mode) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 9;
    case 4: return 16;
    default: return 0;
    }
}

int ZeroMosaicMode::firstMode(int channels) {
    switch (channels) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 4;
    }
}

int ZeroMosaicMode::keypadPictures(int channels) { return pictures(firstMode(channels)); }

std::optional<std::array<int, 3>> parseBuildDate(const std::string& text) {
    std::array<int, 3> v{};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? text.find('-', start) : text.size();
        if (end == std::string::npos) return std::nullopt;
        if (!number(std::string_view(text).substr(start, end - start), v[size_t(i)])) return std::nullopt;
        start = end + 1;
    }
    return v;
}

bool zeroChannelAllowed(const ZeroCapability& cap, bool typeAllows, bool isP2P) {
    if (cap.zeroAbility) return true;
    if (!typeAllows) return false;
    const std::string& v = cap.version;
    static const std::string prefix = "1.6.0000.";
    if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || v[0] - '0' > 1) return false;
    if (v.compare(0, prefix.size(), prefix) != 0) return false;
    // The number that follows the prefix (its leading digits).
    std::string_view rest = std::string_view(v).substr(prefix.size());
    size_t n = 0;
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n])))
        ++n;
    int s = 0;
    if (!number(rest.substr(0, n), s)) return false;
    if (!isP2P) return s > 1;
    if (s > 3) return true;
    if (s < 3) return false;
    auto date = parseBuildDate(cap.buildDate);
    return date && *date >= std::array<int, 3>{2014, 5, 15};
}

int ZeroChannelLink::waitWhileConnecting(const std::function<int()>& state, int limitMs) {
    int s = state();
    for (int waited = 0; s == kConnecting && waited < limitMs; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s = state();
    }
    return s;
}

int ZeroChannelLink::bringUp(bool reconnect, const std::function<void(StatusStep, int)>& show) {
    qxkry* k = m_sdk;
    const int d = m_devID;
    int state = waitWhileConnecting([k, d] { return k->devmanager_isConnectMainToDevice(d); });
    if (state == kConnected && !k->devmanager_test_mainIsConnected(d)) k->devmanager_logoutFromDevice_devID(d);
    state = k->devmanager_isConnectMainToDevice(d);
    if (state != kClosed && state != kIdle) return state; // logged in and working (or a code)

    int status = k->devmanager_loginToDevice_devID(d);
    show(StatusStep::Login, status);
    bool online = false;
    if (status < 1) {
        k->devmanager_logoutFromDevice_devID(d);
    } else {
        if (reconnect) k->devmanager_disconnectSubFromDevice_devID(d);
        const int sub = waitWhileConnecting([k, d] { return k->devmanager_isConnectSubToDevice(d); });
        if (sub == kClosed || sub == kIdle) {
            status = k->devmanager_connectSubToDevice_devID(d);
            show(StatusStep::SubConnect, status);
        } else {
            status = sub;
        }
        if (status < 1) {
            k->devmanager_disconnectSubFromDevice_devID(d);
            k->devmanager_logoutFromDevice_devID(d);
        } else {
            const int count = std::clamp(kry::intValue(m_info.nChnNum()), 0, 64);
            for (int c = 1; c <= count; ++c) {
                rt::dispatch_async(rt::globalQueue(), [k, d, c, keep = m_keepAlive]() mutable {
                    const int s = k->devmanager_isConnectVideoToDevice(d, c);
                    if (s == kClosed || s == kIdle) {
                        const int r = k->devmanager_connectVideoToDevice_devID(d, c);
                        if (r < 1 && r != -21) k->devmanager_disconnectVideoFromDevice_devID(d, c);
                    }
                    // The owner goes on the main thread, where its views live.
                    rt::dispatch_async(rt::mainQueue(), [keep = std::move(keep)] {});
                });
            }
            online = true;
        }
    }
    writeOnlineState(online);
    return status;
}

void ZeroChannelLink::writeOnlineState(bool online) {
    const int row = kry::intValue(m_info.djLsh());
    if (row <= 0) return;
    const app::DeviceListStore& store = m_isCloudList ? app::DeviceListSqlite<app::CloudDeviceList>::store()
                                                      : app::DeviceListSqlite<app::LocalDeviceList>::store();
    std::lock_guard<SqliteLock> lock(SqliteLock::sharedInstance());
    store.updateDevState(online, row);
}

void LinkStatusDisplay::busy() const {
    if (activity) {
        activity->setHidden(false);
        activity->startAnimating();
    }
    if (label) {
        label->setHidden(false);
        label->setText(rt::localizedString("connecting"));
    }
    if (retry) retry->setHidden(true);
}

void LinkStatusDisplay::playing() const {
    if (activity) {
        activity->stopAnimating();
        activity->setHidden(true);
    }
    if (retry) retry->setHidden(true);
    if (label) label->setHidden(true);
}

std::optional<std::string> LinkStatusDisplay::failed(StatusStep step, int code) const {
    if (code >= 1) return std::nullopt;
    auto key = StatusKeyTable::singleKey(step, code);
    if (activity) {
        activity->stopAnimating();
        activity->setHidden(true);
    }
    if (key && label) {
        label->setHidden(false);
        label->setText(rt::localizedString(*key));
    }
    if (retry) retry->setHidden(false);
    return key;
}

} // namespace live
