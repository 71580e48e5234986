// PlayerController: life, settings, the login pass, device bring-ups, connects and requests,
// retries, close, reload, the grid's pages and leaving.
#include "liveview/PlayerController.h"

#include "platform/runtime/Dispatch.h"
#include "platform/runtime/StringTable.h"
#include "sdk/device/facade/qxkry.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace live {

namespace {

constexpr int kConnecting = base::DeviceSessions::kConnecting, kConnected = base::DeviceSessions::kConnected;
constexpr int kNoDevice = base::DeviceSessions::kNoDevice;

} // namespace

std::shared_ptr<PlayerController> PlayerController::make(int tiles, Services services) {
    return std::shared_ptr<PlayerController>(new PlayerController(tiles, std::move(services)));
}

PlayerController::PlayerController(int tiles, Services services) : m_services(std::move(services)) {
    m_tiles.resize(size_t(std::clamp(tiles, 1, 36)));
}

PlayerController::~PlayerController() {
    // Normally exit ran; make sure nothing reaches a released controller.
    m_sink.reset();
}

void PlayerController::changed(int n) {
    publishWatchList();
    if (on_tile) on_tile(n);
}

void PlayerController::alert(const std::string& key, const std::string& text) {
    if (on_alert) on_alert(key, text);
}

void PlayerController::result(const std::string& key, bool ok) {
    if (on_result) on_result(key, ok);
}

void PlayerController::saved(const std::string& key, const std::string& path) {
    if (path.empty() || !on_saved) return result(key, true);
    on_saved(key, path);
}

void PlayerController::toolsChanged() {
    if (on_tools) on_tools();
}

bool PlayerController::recording() const {
    return std::any_of(m_tiles.begin(), m_tiles.end(), [](const TileSession& t) { return t.state().recording; });
}

bool PlayerController::busy() const {
    // Work still under way for a player that left is no reason to refuse anything.
    if (m_exited) return false;
    return std::any_of(m_tiles.begin(), m_tiles.end(), [](const TileSession& t) { return t.state().busy(); });
}

std::map<LiveTool, std::string> PlayerController::unavailableTools() const {
    // What the selected tile's device can't do: a capability the device lacks (a camera that only
    // streams has no talk and no PTZ; an ONVIF camera has PTZ when it offers a PTZ service and
    // talk when it has an audio back channel); a recorder supports every tool. Before the tile's
    // device is made, what its record's kind can do.
    std::map<LiveTool, std::string> out;
    const int n = selected();
    const DeviceInfo* device = n >= 1 && n <= tileCount() ? tile(n).device() : nullptr;
    if (!device) return out;
    const int devID = tile(n).devID;
    std::optional<DeviceAbilities> made;
    if (m_sdk && devID > 0) made = m_sdk->devmanager_deviceAbilities_devID(devID);
    const DeviceAbilities can = made ? *made : qxkry::deviceAbilities(*device);
    const kry::KindDescriptor& kind = kry::descriptorOf(*device);
    if (!can.talk) out[LiveTool::Talk] = kind.noTalkKey;
    if (!can.ptz) out[LiveTool::Ptz] = kind.noPtzKey;
    return out;
}

std::vector<int> PlayerController::tilesOf(const DeviceInfo* device) const {
    std::vector<int> out;
    for (int n = 1; n <= tileCount(); ++n)
        if (device && tile(n).device() == device) out.push_back(n);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Life

void PlayerController::init(std::shared_ptr<std::vector<DevCart>> carts) {
    if (m_inited) return;
    m_inited = true;
    m_sdk = m_services.sdk;
    m_sessions = m_services.sessions;
    m_talk = TalkSession::make(m_sdk, m_services.makeRecorder, m_services.facilities.audioSession);
    if (!carts) carts = std::make_shared<std::vector<DevCart>>();
    if (int(carts->size()) > tileCount()) carts->resize(size_t(tileCount()));
    m_carts = carts;
    for (size_t i = 0; i < carts->size(); ++i)
        m_tiles[i].assign((*carts)[i], m_stream);

    // The four-tile grid pages through the channels of one device: every cart of the same row.
    m_pages = tileCount() == 4 && !carts->empty();
    std::vector<int> channels;
    std::shared_ptr<DeviceInfo> reference;
    for (size_t i = 0; i < carts->size(); ++i) {
        auto info = (*carts)[i].devInfo();
        if (!info) m_pages = false;
        else if (i == 0) reference = info;
        else if (!reference || info->djLsh() != reference->djLsh() || info->isP2P() != reference->isP2P())
            m_pages = false;
        channels.push_back((*carts)[i].chnNum());
    }
    m_pageStart = 0;
    if (m_pages) {
        std::sort(channels.begin(), channels.end());
        // Pages start at channels 1, 5, 9, ...: a grid whose lowest channel is elsewhere pages
        // from the start of that channel's page.
        if (channels.front() >= 1) m_pageStart = ((channels.front() - 1) / 4) * 4 + 1;
    }

    startMediaSink();
    updateInterest();
    loadStandIns();
    // The settings are read off the main thread; the login pass waits for them (the stream).
    onGlobal([catalogue = m_services.catalogueOrOwn()](PlayerController& c) {
        const SetInfo set = catalogue->settings();
        c.onMain([set](PlayerController& m) { m.applySettings(set); });
    });
}

void PlayerController::applySettings(const SetInfo& set) {
    if (m_settingsLoaded) return;
    m_settingsLoaded = true;
    m_alarmList = set.alarmContent != 0;
    m_listening = set.monitorAudio != 0;
    m_stream = set.stream != 0 ? 1 : 0;
    m_saveToAlbum = set.saveAlbum != 0;
    if (set.alarmAudio != 0 && m_services.makeAlarmSound) m_sound = m_services.makeAlarmSound();
    // No tile has been connected yet: they all take the stream of the settings.
    for (auto& t : m_tiles)
        if (t.state().cart && t.state().phase == TilePhase::Idle) t.setStream(m_stream);
    updateInterest();
    if (on_settings) on_settings();
    toolsChanged();
    if (m_startPending && !leaving()) start();
    m_startPending = false;
}

void PlayerController::loadStandIns() {
    // The channels' last thumbnails stand in until their first pictures (a cloud-list row's under
    // its own name). They are read and decoded off the main thread, and shown only on a tile that
    // still holds the same channel and has no stream yet.
    struct StandIn {
        int tile;
        const DeviceInfo* device;
        int row, channel;
        std::optional<rt::Image> picture;
    };
    std::vector<StandIn> standIns;
    for (int n = 1; n <= tileCount(); ++n) {
        const auto& t = tile(n);
        if (!t.cart || !t.cart->devInfo()) continue;
        standIns.push_back({n, t.device(), kry::intValue(t.cart->devInfo()->djLsh()), t.chnNum(), std::nullopt});
    }
    if (standIns.empty()) return;
    onGlobal([standIns = std::move(standIns), cloud = cloudList()](PlayerController& c) mutable {
        for (auto& s : standIns)
            s.picture = MediaSink::storedThumbnail(s.row, s.channel, cloud);
        c.onMain([standIns = std::move(standIns)](PlayerController& m) {
            if (m.leaving()) return;
            for (const auto& s : standIns) {
                const auto& t = m.tile(s.tile);
                if (!s.picture || t.phase == TilePhase::Playing || t.chnNum() != s.channel || t.device() != s.device)
                    continue;
                if (m.on_stand_in) m.on_stand_in(s.tile, *s.picture);
            }
        });
    });
}

void PlayerController::start() {
    if (leaving()) return;
    if (!m_settingsLoaded) {
        m_startPending = true; // once the settings are known
        return;
    }
    // Every device of a tile that has nothing under way, in cart order: a closed (empty) tile may
    // sit between tiles that still hold carts.
    std::vector<std::shared_ptr<DeviceInfo>> devices;
    for (int n = 1; n <= tileCount(); ++n) {
        const auto& t = tile(n);
        if (!t.cart || !t.cart->devInfo()) continue;
        if (t.phase != TilePhase::Idle && !t.showsFailure()) continue;
        auto info = t.cart->devInfo();
        if (std::find(devices.begin(), devices.end(), info) == devices.end()) devices.push_back(info);
    }
    for (auto& info : devices)
        bringUp(info, false);
}

void PlayerController::reload(const std::vector<DevCart>& added) {
    size_t next = 0;
    for (int n = 1; n <= tileCount() && next < added.size(); ++n) {
        if (tile(n).cart) continue;
        session(n).assign(added[next++], m_stream);
        changed(n);
    }
    auto& carts = *m_carts;
    carts.clear();
    for (const auto& t : m_tiles)
        if (t.state().cart) carts.push_back(*t.state().cart);
    updateInterest();
}

// ---------------------------------------------------------------------------------------------
// Bring-up

void PlayerController::bringUp(const std::shared_ptr<DeviceInfo>& device, bool retry) {
    if (!device || leaving()) return;
    // The tiles that wait for this bring-up: on a retry every tile of the device that has nothing
    // else under way (a new login takes their links), on the pass the ones that are not playing.
    std::set<int> own;
    for (int n : tilesOf(device.get())) {
        const auto& t = tile(n);
        const bool routed = t.phase == TilePhase::Retrying && t.wait == TileWait::Device;
        const bool takes = routed || (!t.busy() && (retry || t.phase == TilePhase::Idle || t.showsFailure()));
        if (!takes) continue;
        session(n).bringingUp();
        if (t.chnNum() > 0) own.insert(t.chnNum());
        changed(n);
    }
    updateInterest();
    // One bring-up per device at a time: the tiles above wait for the one under way.
    if (!m_bringingUp.insert(device.get()).second) return;

    auto flight = std::make_shared<InFlight>(*this);
    const auto list = m_services.deviceListKind();
    onGlobal([device, retry, own, list, flight](PlayerController& c) {
        const int devID = c.m_sdk->devmanager_get_devID_fromDeviceInfo(*device);
        base::DeviceSessions::Request req;
        req.devID = devID;
        req.list = list;
        req.retry = retry;
        // The tiles' own channels are connected by their connects.
        req.ownChannels = own;
        req.leaving = [&c] { return c.leaving(); };
        const auto out = c.m_sessions->bringUp(req);
        if (out.up() && !c.leaving()) {
            for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
                c.m_sdk->devmanager_openAlarmToDevice_devID(devID, 0, type);
            // Left meanwhile: the exit's closes may have gone out before these opens.
            if (c.leaving())
                for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
                    c.m_sdk->devmanager_closeAlarmToDevice_devID(devID, 0, type);
        }
        c.onMain([device = device.get(), devID, out, flight](PlayerController& m) { m.broughtUp(device, devID, out); });
    });
}

void PlayerController::broughtUp(const DeviceInfo* device, int devID, const base::DeviceSessions::Outcome& out) {
    m_bringingUp.erase(device);
    const StatusStep step = statusStepOf(out.failedAt.value_or(base::SessionStep::Login));
    for (int n : tilesOf(device)) {
        if (tile(n).wait != TileWait::Device) continue;
        const TileEffects e = session(n).deviceResult(devID, out.code, step);
        changed(n);
        // A player that left connects nothing more.
        if (e.connect && !leaving()) connect(n);
    }
    updateInterest();
}

// ---------------------------------------------------------------------------------------------
// Connects and requests

void PlayerController::connect(int n) {
    const TileEffects e = session(n).beginConnect();
    changed(n);
    if (e.connect) connectWork(n, e, session(n).takeReopen());
}

void PlayerController::connectWork(int n, const TileEffects& e, bool reopen) {
    if (e.devID == 0 || e.channel < 1) return;
    auto flight = std::make_shared<InFlight>(*this);
    onGlobal([n, e, reopen, flight](PlayerController& c) {
        const int d = e.devID, chn = e.channel, sub = e.stream;
        const auto link = c.m_sessions->openVideoLink(d, chn, reopen, [&c] { return c.leaving(); });
        // A player that is leaving leaves the link open: the next player may already use it.
        if (link.code < 1 || c.leaving()) {
            const int code = link.code;
            c.onMain([n, e, code, flight](PlayerController& m) {
                m.connected(n, e.ticket, StatusStep::VideoConnect, code, e.devID, e.channel, e.stream);
            });
            return;
        }
        const int q = c.m_sdk->devmanager_requestVideoFromDevice_devID(d, chn, sub);
        // A refused request leaves no decoder behind; the exit's own stop may have gone out
        // before this request was answered.
        if (q < 1 || c.leaving()) c.m_sdk->devmanager_stopVideoFromDevice_devID(d, chn, sub);
        c.onMain([n, e, q, flight](PlayerController& m) {
            m.connected(n, e.ticket, StatusStep::Request, q, e.devID, e.channel, e.stream);
        });
    });
}

void PlayerController::requestWork(int n, const TileEffects& e) {
    auto flight = std::make_shared<InFlight>(*this);
    // After any stop still on its way, so a stop never lands on the new stream.
    onSerial([n, e, flight](PlayerController& c) {
        int q = c.m_sdk->devmanager_requestVideoFromDevice_devID(e.devID, e.channel, e.stream);
        if (q >= 1 && c.leaving()) {
            c.m_sdk->devmanager_stopVideoFromDevice_devID(e.devID, e.channel, e.stream);
            q = -1;
        }
        c.onMain([n, e, q, flight](PlayerController& m) {
            m.connected(n, e.ticket, StatusStep::Request, q, e.devID, e.channel, e.stream);
        });
    });
}

void PlayerController::connected(int n, int ticket, StatusStep step, int code, int d, int chn, int sub) {
    const TileEffects e = session(n).connected(ticket, step, code);
    if (leaving()) {
        // The exit's own stop may have gone out before this request was answered.
        if (step == StatusStep::Request && code >= 1) releaseStream(d, chn, sub);
        return;
    }
    // Decided here, where tiles are closed and changed: a tile that moved on while its request
    // was under way gives the stream back instead of leaving it running.
    if (e.release) return releaseStream(d, chn, sub);
    changed(n);
    updateInterest();
}

void PlayerController::releaseStream(int d, int chn, int sub) {
    // Another tile that plays the channel, or is being connected to it, keeps the stream.
    if (!leaving())
        for (const auto& t : m_tiles) {
            const auto& s = t.state();
            if (s.devID == d && s.chnNum() == chn && s.stream == sub && (s.phase == TilePhase::Playing || s.busy()))
                return;
        }
    if (leaving()) {
        // Sent by the exit's hand-over, before the next player starts.
        std::lock_guard<std::mutex> lock(m_exitStopsMu);
        m_exitStops.push_back({d, chn, sub});
        return;
    }
    onSerial([d, chn, sub](PlayerController& c) { c.m_sdk->devmanager_stopVideoFromDevice_devID(d, chn, sub); });
}

void PlayerController::stopStreamOf(const TileEffects& e) {
    if (e.devID <= 0 || e.channel < 1) return;
    onSerial([e](PlayerController& c) { c.m_sdk->devmanager_stopVideoFromDevice_devID(e.devID, e.channel, e.stream); });
}

void PlayerController::stopRecordingOf(const TileEffects& e) {
    // In order before any stop that follows, so the file is finished while its stream still runs.
    onSerial([e](PlayerController& c) {
        const auto res = actions::stopRecord(c.m_sdk, e.devID, e.channel);
        c.m_lastRecordEmpty = !res.ok;
        c.m_lastRecordPath = res.path;
    });
    toolsChanged();
}

void PlayerController::apply(int n, const TileEffects& e) {
    if (e.stopRecording) stopRecordingOf(e);
    if (e.stopStream) stopStreamOf(e);
    if (e.clearPicture) {
        // Nor does an alarm or a thumbnail take the picture the tile no longer shows.
        if (m_sink && e.devID > 0 && e.channel > 0) m_sink->forgetPicture(e.devID, e.channel);
        if (on_clear_picture) on_clear_picture(n);
    }
    if (e.connect) {
        // After the old stream's stop.
        auto work = [n, ticket = e.ticket](PlayerController& m) {
            if (m.tile(n).ticket != ticket) return;
            // The channel the tile shows now (the effects' stream is the one it had).
            TileEffects c;
            c.connect = true;
            c.ticket = ticket;
            c.devID = m.tile(n).devID;
            c.channel = m.tile(n).chnNum();
            c.stream = m.tile(n).stream;
            m.connectWork(n, c, m.session(n).takeReopen());
        };
        if (e.stopStream) onSerial([work](PlayerController& c) { c.onMain(work); });
        else work(*this);
    }
    if (e.request) requestWork(n, e);
    if (e.retry) retry(n);
}

// ---------------------------------------------------------------------------------------------
// Retry

void PlayerController::retry(int n) {
    if (!valid(n) || leaving()) return;
    const TileEffects e = session(n).retry();
    if (e.ticket == 0) return;
    changed(n);
    auto flight = std::make_shared<InFlight>(*this);
    const int dev = e.devID;
    onGlobal([n, dev, ticket = e.ticket, flight](PlayerController& c) {
        const int main = dev > 0 ? c.m_sdk->devmanager_isConnectMainToDevice(dev) : kNoDevice;
        const bool up = main == kConnected || main == kConnecting;
        c.onMain([n, ticket, up, flight](PlayerController& m) { m.routeRetry(n, ticket, up); });
    });
}

void PlayerController::routeRetry(int n, int ticket, bool deviceUp) {
    if (leaving()) return;
    const auto& t = tile(n);
    if (!t.cart) return;
    auto device = t.cart->devInfo();
    // A device that is being brought up (by another retry or the pass) connects this tile too: a
    // second bring-up would log out under the first one's links.
    const bool joins = m_bringingUp.count(device.get()) > 0;
    if (!joins && t.deviceCode > 0 && deviceUp) {
        if (session(n).routeRetry(ticket, TileWait::Channel)) connect(n);
        return;
    }
    // The device itself failed or went away (login, auxiliary link, lost link, no device): it is
    // brought up again, and its tiles connected.
    if (session(n).routeRetry(ticket, TileWait::Device)) bringUp(device, true);
}

// ---------------------------------------------------------------------------------------------
// Close, page

void PlayerController::closeSelected() {
    const int n = m_selected;
    if (!valid(n)) return;
    const auto cart = tile(n).cart;
    apply(n, session(n).clear());
    if (cart && cart->devInfo()) {
        const std::string lsh = cart->devInfo()->djLsh();
        auto& carts = *m_carts;
        for (auto it = carts.begin(); it != carts.end(); ++it) {
            if (!it->devInfo() || it->devInfo()->djLsh() != lsh || it->chnNum() != cart->chnNum()) continue;
            const DevCart closed = *it;
            carts.erase(it);
            if (on_remove_cart) on_remove_cart(closed);
            break;
        }
    }
    changed(n);
    updateInterest();
    toolsChanged();
}

bool PlayerController::place(int n, const DevCart& in, std::string* refusal) {
    auto refuse = [refusal](const char* key) {
        if (refusal) *refusal = key;
        return false;
    };
    if (!valid(n) || leaving() || !in.devInfo() || in.chnNum() < 1) return refuse("alertMsg17");
    const auto& t = tile(n);
    if (t.recording) return refuse("alertMsg13");
    if (t.busy()) return refuse("alertMsg1");
    const std::string row = in.devInfo()->djLsh();
    const std::string p2p = in.devInfo()->isP2P();
    // The device as the player already holds it, so that its tiles share one record (and one
    // bring-up) whichever list object the cart came from.
    DevCart cart = in;
    int devID = 0, deviceCode = 0;
    for (int i = 1; i <= tileCount(); ++i) {
        const auto& o = tile(i);
        if (!o.cart || !o.cart->devInfo() || o.cart->devInfo()->djLsh() != row || o.cart->devInfo()->isP2P() != p2p)
            continue;
        if (o.chnNum() == cart.chnNum()) {
            if (i == n) return true;
            return refuse("alertMsg35");
        }
        cart.setDevInfo(o.cart->devInfo());
        if (o.deviceCode > 0 && o.devID > 0) {
            devID = o.devID;
            deviceCode = o.deviceCode;
        }
    }
    const std::optional<DevCart> old = t.cart;
    apply(n, session(n).clear());
    session(n).assign(cart, m_stream, devID, deviceCode);
    auto& carts = *m_carts;
    bool replaced = false;
    if (old && old->devInfo())
        for (auto& c : carts)
            if (c.devInfo() && c.devInfo()->djLsh() == old->devInfo()->djLsh() && c.chnNum() == old->chnNum()) {
                c = cart;
                replaced = true;
                break;
            }
    if (!replaced && int(carts.size()) < tileCount()) carts.push_back(cart);
    // A grid that paged through one device's channels and shows another's now pages no more.
    if (m_pages)
        for (const auto& c : carts)
            if (!c.devInfo() || c.devInfo()->djLsh() != row || c.devInfo()->isP2P() != p2p) m_pages = false;
    changed(n);
    updateInterest();
    toolsChanged();
    if (!m_settingsLoaded) {
        m_startPending = true;
    } else if (deviceCode > 0) {
        connect(n);
    } else {
        bringUp(cart.devInfo(), false);
    }
    return true;
}

void PlayerController::page(int step) {
    if (recording()) return alert("alertMsg13");
    if (busy()) return alert("alertMsg1");
    if (!m_pages || m_pageStart < 1 || leaving()) return;
    const auto first = tile(1);
    if (!first.cart || !first.cart->devInfo()) return;
    const int count = kry::intValue(first.cart->devInfo()->nChnNum());
    // A next page while it starts at or below the count (a last page may hold one channel).
    int base;
    if (step > 0 && m_pageStart + 4 <= count) base = m_pageStart + 4;
    else if (step < 0 && m_pageStart >= 5) base = m_pageStart - 4;
    else return;

    // The old channels are stopped and closed, the tiles given the next page's channels (a tile
    // past the device's last channel stays empty), then connected.
    std::vector<TileEffects> old;
    for (int n = 1; n <= tileCount(); ++n) {
        const auto& t = tile(n);
        TileEffects e;
        e.devID = t.devID;
        e.channel = t.chnNum();
        e.stream = t.stream;
        if (t.recording) stopRecordingOf(e);
        if (e.channel > 0) old.push_back(e);
        if (m_sink && e.devID > 0 && e.channel > 0) m_sink->forgetPicture(e.devID, e.channel);
        if (on_clear_picture) on_clear_picture(n);
    }
    auto& carts = *m_carts;
    carts.clear();
    std::vector<std::pair<int, TileEffects>> connects;
    for (int n = 1; n <= tileCount(); ++n) {
        const int chn = base + n - 1;
        const auto was = tile(n);
        if (chn > count) {
            session(n).clear();
            changed(n);
            continue;
        }
        DevCart nc;
        nc.setDevInfo(first.cart->devInfo());
        nc.setChnNum(chn);
        session(n).assign(nc, was.chnNum() > 0 ? was.stream : m_stream, first.devID, first.deviceCode);
        carts.push_back(nc);
        if (first.deviceCode > 0) {
            connects.push_back({n, session(n).beginConnect()});
        } else if (first.deviceCode < 0) {
            // The device did not come up: the tiles show its failure and offer the retry.
            session(n).bringingUp();
            session(n).deviceResult(first.devID, first.deviceCode,
                                    first.showsFailure() ? first.step : StatusStep::Login);
        }
        changed(n);
    }
    m_pageStart = base;
    updateInterest();
    if (on_page) on_page(carts);
    onSerial([old, connects](PlayerController& c) {
        for (auto& o : old)
            c.m_sdk->devmanager_stopVideoFromDevice_devID(o.devID, o.channel, o.stream);
        for (auto& o : old)
            c.m_sdk->devmanager_disconnectVideoFromDevice_devID(o.devID, o.channel);
        c.onMain([connects](PlayerController& m) {
            for (auto& [n, e] : connects)
                if (m.tile(n).ticket == e.ticket) m.connectWork(n, e, false);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Leaving

void PlayerController::exit(std::function<void()> stopped) {
    auto tell = [this, stopped] {
        if (stopped) onSerial([stopped](PlayerController& c) { c.onMain([stopped](PlayerController&) { stopped(); }); });
    };
    if (m_exited) {
        // After the first exit's calls, which the serial chain keeps in order.
        tell();
        return;
    }
    m_exited = true;
    m_leaving = true;
    // No more media, the two threads ended, the sound output closed. The last pictures become
    // the thumbnails, written off the main thread (Home reads them again once they are).
    if (m_sink) m_sink->stop();
    if (m_sink) m_sink->saveThumbnailsInBackground();
    if (m_talking) {
        m_talking = false;
        m_talkDevID = 0;
        auto talk = m_talk;
        onSerial([talk](PlayerController&) { talk->close(); });
    }
    // Recordings first, so their files are finished before the streams stop.
    for (auto& t : m_tiles)
        if (t.state().recording) {
            TileEffects e;
            e.devID = t.state().devID;
            e.channel = t.state().chnNum();
            t.setRecording(false);
            stopRecordingOf(e);
        }
    std::vector<int> alarmDevs;
    std::vector<std::array<int, 3>> stops;
    for (const auto& t : m_tiles) {
        const auto& s = t.state();
        if (s.devID <= 0) continue;
        if (std::find(alarmDevs.begin(), alarmDevs.end(), s.devID) == alarmDevs.end()) alarmDevs.push_back(s.devID);
        if (s.chnNum() > 0) stops.push_back({s.devID, s.chnNum(), s.stream});
    }
    onSerial([alarmDevs, stops](PlayerController& c) {
        for (int d : alarmDevs)
            for (int type = LiveAlarmType::kFirst; type <= LiveAlarmType::kLast; ++type)
                c.m_sdk->devmanager_closeAlarmToDevice_devID(d, 0, type);
        for (auto& s : stops)
            c.m_sdk->devmanager_stopVideoFromDevice_devID(s[0], s[1], s[2]);
        // Connects and requests still under way end soon (their waits see the exit); a stream
        // one of them started for a tile that had moved on is stopped here, before the next
        // player is told to start.
        while (c.m_inFlight.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::array<int, 3>> late;
        {
            std::lock_guard<std::mutex> lock(c.m_exitStopsMu);
            late.swap(c.m_exitStops);
        }
        for (auto& s : late)
            c.m_sdk->devmanager_stopVideoFromDevice_devID(s[0], s[1], s[2]);
    });
    toolsChanged();
    tell();
}

} // namespace live
